#include "platform/system_folders.h"

#include <cstdlib>
#include <string>

namespace kavlo::platform {

std::filesystem::path windows_directory() {
#ifdef _WIN32
    // The wide form: a Windows directory may lie on a path outside the ANSI code page.
    const wchar_t* value = _wgetenv(L"WINDIR");
    if (value != nullptr && *value != L'\0') return std::filesystem::path(std::wstring(value));
#else
    const char* value = std::getenv("WINDIR");
    if (value != nullptr && *value != '\0') return std::filesystem::path(std::string(value));
#endif
    return std::filesystem::path("C:\\Windows");
}

std::filesystem::path windows_fonts_folder() { return windows_directory() / "Fonts"; }

}  // namespace kavlo::platform
