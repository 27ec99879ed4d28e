#pragma once
// Window tints: a tool dialog shows by a light background which family of work it belongs to, and on
// Windows 11 its native caption takes a matching colour. Only the window background and the caption
// are tinted; controls and text keep the application style.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

class QWidget;

namespace kavlo::app::kit {

struct Tint {
    std::string_view family;
    std::string_view body;     // window background, "#RRGGBB"
    std::string_view caption;  // native caption, "#RRGGBB"
};

inline constexpr std::array<Tint, 7> TINTS{{
    {"contest", "#E7F1FB", "#D6E7F7"},
    {"award", "#FCEDE8", "#F4DDD5"},
    {"qso_party", "#FFF0DA", "#F5DFC0"},
    {"blacklist", "#FCE9E9", "#F3D5D5"},
    {"import", "#E6F4F7", "#D3E9EE"},
    {"export", "#F2EBF8", "#E5D8F0"},
    {"edit", "#FFF7D9", "#F2E8B9"},
}};

inline constexpr std::string_view TINT_CAPTION_TEXT = "#202020";
inline constexpr std::string_view MAIN_CAPTION = "#6fa37d";
inline constexpr std::string_view MAIN_CAPTION_TEXT = "#1f2a24";
// The object name a tinted dialog carries; the tint's style rules select it.
inline constexpr std::string_view TINT_OBJECT_NAME = "kavloTintWindow";

// The Windows COLORREF of "#RRGGBB": red + green * 256 + blue * 65536. std::invalid_argument for
// anything else.
std::uint32_t colorref(std::string_view color);

// Tints a dialog with the family's colours: palette and filled background, the object name
// "kavloTintWindow", style rules appended to the dialog's own style sheet (the dialog, its scroll
// areas and their viewports, tab panes), and the native caption once the dialog has a window.
// A family other than the seven of TINTS is a programming error: std::invalid_argument.
void apply_window_tint(QWidget* dialog, std::string_view family);

// Sets the native caption colours of a top-level window; nothing happens where the system has no
// caption colours. A colour that is not "#RRGGBB" leaves the system's caption and is logged. Never
// fails.
void native_caption(QWidget* window, std::string_view caption, std::string_view text = TINT_CAPTION_TEXT);

// Where native_caption sends the COLORREF values of a window: the platform layer, unless a test put a
// painter of its own. Returns the painter it replaces; an empty painter restores the platform's.
using CaptionPainter = std::function<void(QWidget* window, std::uint32_t caption, std::uint32_t text)>;
CaptionPainter set_caption_painter(CaptionPainter painter);

// The main window's own caption colours, applied after every show.
void apply_native_titlebar(QWidget* main_window);

}  // namespace kavlo::app::kit
