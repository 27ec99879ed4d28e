#pragma once
// Reading log files one after another for a look at each (counts, checks, exports): one buffer and one
// parse whose memory is reused, so that a reader of thirty yearly files faults in memory once.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "store/logfile/kv_format.h"

namespace kavlo::store::storage {

class LogReader {
  public:
    // The file's parse, read with Snapshot::read's checks and failures; nullopt when nothing exists at
    // the path. A Log that is let go before the next read gives its memory to that read; one that is
    // kept stays as it is (the next read then takes fresh memory).
    std::optional<logfile::Log> read(const std::filesystem::path& path);

  private:
    std::shared_ptr<std::string> buffer_;
    logfile::Parser parser_;
};

}  // namespace kavlo::store::storage
