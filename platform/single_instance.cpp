#include "platform/single_instance.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kavlo::platform {

#ifdef _WIN32

SingleInstanceGuard::SingleInstanceGuard() {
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

// No guard here: the per-folder writer locks keep two copies from writing the same files at once.
SingleInstanceGuard::SingleInstanceGuard() = default;

void SingleInstanceGuard::release() noexcept { handle = 0; }

#endif

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

}  // namespace kavlo::platform
