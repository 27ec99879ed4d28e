#pragma once
// The guard against a second copy of the program. On Windows a named mutex in the session's namespace
// marks a running copy: it is never waited on or owned, its existence is the signal, and the system
// removes it when the last handle closes, also after a crash. Other systems have no guard.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kavlo::platform {

// The mutex could not be created: the Windows error code followed by the sentence.
class SingleInstanceError : public std::runtime_error {
  public:
    SingleInstanceError(unsigned long code, const std::string& text) : std::runtime_error(text), code(code) {}
    unsigned long code;
};

class SingleInstanceGuard {
  public:
    static constexpr std::string_view NAME = "Local\\Kavlo_SingleInstance";
    static constexpr unsigned long ERROR_ALREADY_EXISTS = 183;
    static constexpr std::string_view CREATE_FAILED_MESSAGE = "Kavloの二重起動確認用Mutexを作成できません。";

    // Takes the guard; SingleInstanceError when the mutex cannot be created.
    SingleInstanceGuard();
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Closes the handle; the guard then no longer marks this copy.
    void release() noexcept;

    // The mutex handle while this copy holds one (a HANDLE on Windows), else 0.
    std::uintptr_t handle = 0;
    // Another copy holds the mutex.
    bool already_running = false;
};

}  // namespace kavlo::platform
