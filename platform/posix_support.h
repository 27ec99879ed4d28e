#pragma once
// What the POSIX sources of this folder share (no other folder may include it): a failed system call as
// an exception, and the descriptor a platform handle holds.

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

namespace kavlo::platform {

// The failure of the call named by `what`, with errno's code.
[[noreturn]] inline void fail(const std::string& what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

inline int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace kavlo::platform
