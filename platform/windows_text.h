#pragma once
// UTF-8 to the system's UTF-16, for the Windows sources of this folder only (it includes windows.h).

#include <windows.h>

#include <string>
#include <string_view>

namespace kavlo::platform {

inline std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

}  // namespace kavlo::platform
