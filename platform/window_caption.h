#pragma once
// Native title-bar colours. Windows 11 lets a window colour its caption through the desktop window
// manager; other systems draw captions themselves, so there is nothing to do there.

#include <cstdint>

namespace kavlo::platform {

// Sets the caption colour and the caption text colour of the top-level window whose native handle
// is `window` (an HWND on Windows). Colours are COLORREF values (red + green * 256 + blue * 65536).
// Every failure, including a Windows version that does not know the attributes, is ignored.
void set_caption_colors(std::uintptr_t window, std::uint32_t caption, std::uint32_t text) noexcept;

}  // namespace kavlo::platform
