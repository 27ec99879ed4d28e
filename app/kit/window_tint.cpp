/*
 * Colours a dialog in two layers: Qt's palette and style sheet for the window body, and the native
 * caption through a replaceable painter function. apply_window_tint looks up the family, styles
 * the body at once and defers the caption by a zero timer. Each caption goes through
 * native_caption, which converts the colours with colorref and hands them to the current painter.
 */
#include "app/kit/window_tint.h"

#include <QtCore/QTimer>
#include <QtGui/QPalette>
#include <QtWidgets/QWidget>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/kit/plain_text.h"
#include "app/logic/failures.h"
#include "platform/window_caption.h"
#include "store/kit/dates.h"

namespace kavlo::app::kit {

namespace {

// Returns a reference into the constant TINTS table, so the string views taken from it stay valid
// in a deferred call.
const Tint& tint_of(std::string_view family) {
    for (const Tint& tint : TINTS) {
        if (tint.family == family) return tint;
    }
    throw std::invalid_argument("unknown window tint family: " + std::string(family));
}

// winId() creates the native window if there is none yet, so calling this too early would force
// its creation.
void platform_painter(QWidget* window, std::uint32_t caption, std::uint32_t text) {
    platform::set_caption_colors(static_cast<std::uintptr_t>(window->winId()), caption, text);
}

// Holds the one painter shared by all windows, set up on first use; the returned reference lets
// set_caption_painter replace it in place.
CaptionPainter& painter() {
    static CaptionPainter current = platform_painter;
    return current;
}

}  // namespace

std::uint32_t colorref(std::string_view color) {
    if (color.size() != 7 || color[0] != '#') {
        throw std::invalid_argument("not a #RRGGBB colour: " + std::string(color));
    }
    std::uint32_t channels[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const int high = store::kit::dates::hex_value(color[1 + 2 * i]);
        const int low = store::kit::dates::hex_value(color[2 + 2 * i]);
        // A negative value marks a character that is not a hex digit.
        if (high < 0 || low < 0) throw std::invalid_argument("not a #RRGGBB colour: " + std::string(color));
        channels[i] = static_cast<std::uint32_t>(high * 16 + low);
    }
    // Red ends up in the lowest byte: "#6fa37d" gives 111 + 163 * 256 + 125 * 65536 = 8233839,
    // which is 0x7DA36F.
    return channels[0] + channels[1] * 256u + channels[2] * 65536u;
}

void apply_window_tint(QWidget* dialog, std::string_view family) {
    // The lookup comes first, so an unknown family throws before the dialog is changed.
    const Tint& tint = tint_of(family);
    const QString body = qt_text(tint.body);

    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, QColor(body));
    dialog->setPalette(palette);
    dialog->setAutoFillBackground(true);

    const QString name = qt_text(TINT_OBJECT_NAME);
    dialog->setObjectName(name);

    // The selectors name the object, so they win over the application's plain "QDialog" rule, and they
    // reach the scroll area SafeDialog wraps around the content.
    const QString scope = QStringLiteral("QDialog#") + name;
    const QString rules = QStringLiteral(
                              "%1 { background-color: %2; }\n"
                              "%1 QScrollArea { background-color: %2; }\n"
                              "%1 QScrollArea QWidget#qt_scrollarea_viewport { background-color: %2; }\n"
                              "%1 QTabWidget::pane { background-color: %2; }")
                              .arg(scope, body);
    const QString sheet = dialog->styleSheet();
    // The rules go after the dialog's own sheet because, at equal specificity, the later rule wins
    // in a Qt style sheet.
    dialog->setStyleSheet(sheet.isEmpty() ? rules : sheet + QLatin1Char('\n') + rules);

    // The native window exists only once the dialog is shown, which callers do after construction.
    const std::string_view caption = tint.caption;
    // With the dialog as context object, the timer is dropped if the dialog is destroyed first, so
    // the captured pointer is not used after that.
    QTimer::singleShot(0, dialog, [dialog, caption] { native_caption(dialog, caption); });
}

void native_caption(QWidget* window, std::string_view caption, std::string_view text) {
    // Child widgets are turned away because they have no caption of their own.
    if (!window || !window->isWindow()) return;
    // A caption colour is decoration: a bad colour leaves the system's caption.
    logic::best_effort("ウィンドウ枠の色", [&] { painter()(window, colorref(caption), colorref(text)); });
}

CaptionPainter set_caption_painter(CaptionPainter next) {
    CaptionPainter previous = std::move(painter());
    // The move above leaves the stored painter in an unspecified state, so it is always assigned
    // anew here.
    painter() = next ? std::move(next) : CaptionPainter(platform_painter);
    return previous;
}

void apply_native_titlebar(QWidget* main_window) {
    native_caption(main_window, MAIN_CAPTION, MAIN_CAPTION_TEXT);
}

}  // namespace kavlo::app::kit
