#include "platform/window_caption.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kavlo::platform {

#ifdef _WIN32

void set_caption_colors(std::uintptr_t window, std::uint32_t caption, std::uint32_t text) noexcept {
    // Looked up at run time so that the program needs no import of dwmapi and older systems simply
    // go without coloured captions.
    using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    static const auto set_attribute = [] {
        HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
        if (!dwm) return SetAttribute{};
        // GetProcAddress gives every function the one type FARPROC; its real type is passed through
        // the generic function-pointer type, which says so to the compiler.
        return reinterpret_cast<SetAttribute>(
            reinterpret_cast<void (*)()>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
    }();
    if (!set_attribute || window == 0) return;
    constexpr DWORD CAPTION_COLOR = 35;  // DWMWA_CAPTION_COLOR
    constexpr DWORD TEXT_COLOR = 36;     // DWMWA_TEXT_COLOR
    const auto hwnd = reinterpret_cast<HWND>(window);
    const DWORD caption_value = caption;
    const DWORD text_value = text;
    set_attribute(hwnd, CAPTION_COLOR, &caption_value, sizeof caption_value);
    set_attribute(hwnd, TEXT_COLOR, &text_value, sizeof text_value);
}

#else

void set_caption_colors(std::uintptr_t, std::uint32_t, std::uint32_t) noexcept {}

#endif

}  // namespace kavlo::platform
