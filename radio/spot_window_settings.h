#pragma once
// The file of one spot window's own choices in config/ of the data root (band_site.json,
// cluster_monitor.json): read once when the window opens, written whole under the config folder's lock
// and only over the state last read or written, so that a file someone else changed is kept.

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "store/storage/guarded_file.h"

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::radio {

class WindowSettings {
  public:
    // Reads config/`name`; a failure to take the file's snapshot propagates.
    WindowSettings(const store::storage::Repository& repository, std::string_view name);

    // The document read: an empty object for a missing or empty file. std::invalid_argument (with the
    // text shown to the user) for one that is no JSON object; the parser's failure for broken JSON.
    nlohmann::ordered_json document() const;

    // Writes `document` (two-space indentation, a final line feed) and renews the snapshot. The failure's
    // text, with the snapshot unchanged; none on success.
    std::optional<std::string> save(const nlohmann::ordered_json& document);

  private:
    std::filesystem::path path_;
    store::storage::Snapshot snapshot_;
};

}  // namespace kavlo::radio
