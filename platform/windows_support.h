#pragma once
// What the Windows sources of this folder share (it includes windows.h, so no other folder may include
// it): UTF-8 to the system's UTF-16, and a failed system call as an exception.

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

namespace kavlo::platform {

inline std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// The failure of the call named by `what`, with the system's error code.
[[noreturn]] inline void fail(const std::string& what, DWORD error = GetLastError()) {
    throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

}  // namespace kavlo::platform
