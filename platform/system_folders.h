#pragma once
// Folders the operating system names for the program: the Windows directory, whose Fonts folder holds
// the system's font files.

#include <filesystem>

namespace kavlo::platform {

// The Windows directory as the system's environment value WINDIR names it, "C:\Windows" when that is
// unset or empty. The same variable is read on every system, so that a test can point it at a folder
// of its own; elsewhere than on Windows the default names nothing that exists.
std::filesystem::path windows_directory();

// The folder "Fonts" of the Windows directory.
std::filesystem::path windows_fonts_folder();

}  // namespace kavlo::platform
