#include "platform/single_instance.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kavlo::platform {

#ifdef _WIN32

SingleInstanceGuard::SingleInstanceGuard(const std::filesystem::path&) {
    const std::wstring name(NAME.begin(), NAME.end());
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = ::GetLastError();
    if (mutex == nullptr) {
        throw SingleInstanceError(
            error, "[WinError " + std::to_string(error) + "] " + std::string(CREATE_FAILED_MESSAGE));
    }
    if (error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        already_running = true;
        return;
    }
    handle = reinterpret_cast<std::uintptr_t>(mutex);
}

void SingleInstanceGuard::release() noexcept {
    if (handle != 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
    handle = 0;
}

#else

namespace {

[[noreturn]] void refuse(int error) {
    throw SingleInstanceError(
        static_cast<unsigned long>(error),
        "[Errno " + std::to_string(error) + "] " + std::string(SingleInstanceGuard::CREATE_FAILED_MESSAGE));
}

}  // namespace

// Without a guard two copies would each hold the same settings and tabs, and the one closed last would
// only find at its exit that the other had saved. The lock is on a file of its own, never on a folder the
// writers lock, so that no save of this copy ever meets its own guard.
SingleInstanceGuard::SingleInstanceGuard(const std::filesystem::path& data_root) {
    const std::filesystem::path path = data_root / LOCK_FILE;
    std::error_code made;
    std::filesystem::create_directories(path.parent_path(), made);
    if (made) refuse(made.value());
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) refuse(errno);
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK) refuse(error);
        already_running = true;
        return;
    }
    handle = static_cast<std::uintptr_t>(fd) + 1;
}

void SingleInstanceGuard::release() noexcept {
    // Closing the descriptor releases the lock; the file stays for the next start.
    if (handle != 0) ::close(static_cast<int>(handle - 1));
    handle = 0;
}

#endif

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

}  // namespace kavlo::platform
