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

std::string exception_text(const std::exception_ptr& error) {
    if (!error) return "不明なエラー";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "不明なエラー";
    }
}

void log_failure(std::string_view what, const std::exception_ptr& error) noexcept {
    try {
        log_warning(std::string(what) + ": " + exception_text(error));
    } catch (...) {
        // Out of memory while composing the line: the warning is lost, the caller goes on.
    }
}

}  // namespace kavlo::store::kit
