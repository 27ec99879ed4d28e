// The rename test seam of platform/files.h, the same on every system.

#include <mutex>

#include "platform/files.h"

namespace kavlo::platform {
namespace {

// Keeps one process-wide hook that supplies rename errors; installing and asking it share this
// mutex, so it is never replaced while it runs.
std::mutex fault_mutex;
RenameFault& current_fault() {
    static RenameFault fault;
    return fault;
}

}  // namespace

void inject_rename_fault(RenameFault fault) {
    const std::lock_guard<std::mutex> hold(fault_mutex);
    current_fault() = std::move(fault);
}

std::error_code injected_rename_fault(const std::filesystem::path& from,
                                      const std::filesystem::path& to) noexcept {
    // Held while the hook runs, so the hook must not call back into either function.
    const std::lock_guard<std::mutex> hold(fault_mutex);
    if (!current_fault()) return {};
    try {
        return current_fault()(from, to);
    } catch (...) {
        // An exception leaving this noexcept function would terminate the program, so a throwing
        // hook counts as an I/O error.
        return std::make_error_code(std::errc::io_error);
    }
}

}  // namespace kavlo::platform
