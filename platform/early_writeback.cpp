#include "platform/early_writeback.h"

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kavlo::platform {

#if defined(__linux__)

EarlyWriteback::EarlyWriteback(const std::filesystem::path& path) noexcept {
    // Never through a link, never waiting (a hint is all it gives).
    handle_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}

EarlyWriteback::~EarlyWriteback() {
    if (handle_ >= 0) ::close(handle_);
}

void EarlyWriteback::start(std::uint64_t offset, std::uint64_t length) noexcept {
    if (handle_ < 0 || length == 0) return;
    // A hint: a failure changes nothing, the force writes whatever is left.
    (void)::sync_file_range(handle_, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                            SYNC_FILE_RANGE_WRITE);
}

#else

EarlyWriteback::EarlyWriteback(const std::filesystem::path&) noexcept {}
EarlyWriteback::~EarlyWriteback() = default;
void EarlyWriteback::start(std::uint64_t, std::uint64_t) noexcept {}

#endif

}  // namespace kavlo::platform
