#pragma once
// A folder's writer lock held by another process (flock(1)) until release(), for the "busy" paths.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/process.h"

namespace kavlo::test {

class FolderHolder {
  public:
    // Holds `folder`; `marker` is created once the lock is taken, so a test can wait for it.
    FolderHolder(const std::filesystem::path& folder, const std::filesystem::path& marker) {
        pid_ = platform::start_detached(
            {"flock", "-n", "-o", folder.string(), "-c", "touch '" + marker.string() + "'; exec sleep 60"},
            "/");
    }
    ~FolderHolder() { release(); }
    FolderHolder(const FolderHolder&) = delete;
    FolderHolder& operator=(const FolderHolder&) = delete;
    void release() {
        platform::terminate_detached(pid_);
        pid_ = 0;
    }

  private:
    std::int64_t pid_ = 0;
};

}  // namespace kavlo::test
