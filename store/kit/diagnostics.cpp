#include "store/kit/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace kavlo::store::kit {

void log_warning(std::string_view text) noexcept {
    static std::mutex mutex;
    try {
        std::string line(text);
        line += '\n';
        // One write per line, so that warnings of two threads never interleave.
        std::lock_guard guard(mutex);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // Out of memory while logging: the warning is lost, the caller goes on.
    }
}

}  // namespace kavlo::store::kit
