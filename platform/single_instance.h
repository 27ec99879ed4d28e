#pragma once
// The guard against a second copy of the program. On Windows a named mutex in the session's namespace
// marks a running copy: it is never waited on or owned, its existence is the signal, and the system
// removes it when the last handle closes, also after a crash. Elsewhere an exclusive lock on the file
// bak/.kavlo-instance.lock of the data root marks it, with the same properties: never waited for, and
// gone with the process that holds it. It guards that one data root (the installation), so copies
// installed in other folders run side by side.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kavlo::platform {

// The mutex could not be created: the Windows error code (elsewhere the errno of the lock file) followed
// by the sentence.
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

    // The lock file of the guard, relative to the data root (not on Windows).
    static constexpr std::string_view LOCK_FILE = "bak/.kavlo-instance.lock";

    // Takes the guard of the program whose data root is `data_root`; SingleInstanceError when the mutex
    // (or the lock file) cannot be created.
    explicit SingleInstanceGuard(const std::filesystem::path& data_root);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // Closes the handle; the guard then no longer marks this copy.
    void release() noexcept;

    // The mutex handle while this copy holds one (a HANDLE on Windows; the lock file's descriptor + 1
    // elsewhere), else 0.
    std::uintptr_t handle = 0;
    // Another copy holds the mutex.
    bool already_running = false;
};

}  // namespace kavlo::platform
