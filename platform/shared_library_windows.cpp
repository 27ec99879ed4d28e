// Windows implementation of platform/shared_library.h.
#ifdef _WIN32

#include <windows.h>

#include <stdexcept>
#include <system_error>

#include "platform/shared_library.h"
#include "platform/windows_support.h"

namespace kavlo::platform {

namespace {

std::string library_failure(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

}  // namespace

// The name stays in name_ for the error texts of symbol(). A failed load throws before handle_ is
// set, so a constructed object has a module to search.
SharedLibrary::SharedLibrary(const std::string& name) : name_(name) {
    // A bare name: the program's folder and the system folders only, never the working folder.
    const bool bare = name.find_first_of("\\/") == std::string::npos;
    // For a path, the library's own folder is searched too, so libraries it depends on can lie
    // beside it; that flag requires a fully qualified path.
    const DWORD flags = bare ? LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                             : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    HMODULE module = LoadLibraryExW(wide(name).c_str(), nullptr, flags);
    if (module == nullptr) throw std::runtime_error(library_failure(GetLastError()));
    handle_ = reinterpret_cast<void*>(module);
}

void* SharedLibrary::symbol(const char* name) const {
    // Export names are matched exactly, upper and lower case included.
    FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(handle_), name);
    if (address == nullptr)
        throw std::runtime_error(name_ + ": " + name + ": " + library_failure(GetLastError()));
    return reinterpret_cast<void*>(address);
}

}  // namespace kavlo::platform

#endif  // _WIN32
