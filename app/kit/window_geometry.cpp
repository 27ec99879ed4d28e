#include "app/kit/window_geometry.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/kit/input_guard.h"
#include "store/kit/json_text.h"

namespace kavlo::app::kit {

namespace {

constexpr std::int64_t COORDINATE_LIMIT = 10'000'000;

// A whole number below the coordinate limit; booleans and fractions are no whole numbers.
std::optional<int> coordinate(const nlohmann::ordered_json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end()) return std::nullopt;
    const std::optional<std::int64_t> value = store::kit::json_text::whole_number(*it);
    if (!value || *value <= -COORDINATE_LIMIT || *value >= COORDINATE_LIMIT) return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<QRect> saved_rect(const nlohmann::ordered_json& saved) {
    if (!saved.is_object()) return std::nullopt;
    const auto x = coordinate(saved, "x");
    const auto y = coordinate(saved, "y");
    const auto width = coordinate(saved, "width");
    const auto height = coordinate(saved, "height");
    if (!x || !y || !width || !height || *width < 1 || *height < 1) return std::nullopt;
    return QRect(*x, *y, *width, *height);
}

// Overlap of two rectangles as width x height, each side taken as 0 when negative. 64 bits: saved
// rectangles may be up to 10,000,000 on a side.
std::int64_t overlap(const QRect& a, const QRect& b) {
    const std::int64_t w =
        std::min<std::int64_t>(std::int64_t{a.x()} + a.width(), std::int64_t{b.x()} + b.width()) -
        std::max(a.x(), b.x());
    const std::int64_t h =
        std::min<std::int64_t>(std::int64_t{a.y()} + a.height(), std::int64_t{b.y()} + b.height()) -
        std::max(a.y(), b.y());
    return std::max<std::int64_t>(w, 0) * std::max<std::int64_t>(h, 0);
}

}  // namespace

QRect fitted(const nlohmann::ordered_json& saved, const QList<QRect>& areas, QSize default_size,
             QSize minimum_size) {
    QList<QRect> usable;
    for (const QRect& area : areas) {
        if (area.width() >= 1 && area.height() >= 1) usable.append(area);
    }
    if (usable.isEmpty()) usable.append(FALLBACK_AREA);

    const std::optional<QRect> old = saved_rect(saved);
    QRect area = usable.front();
    if (old) {
        std::int64_t best = overlap(*old, area);
        for (const QRect& candidate : usable) {
            const std::int64_t value = overlap(*old, candidate);
            if (value > best) {  // strictly larger: the earlier area (the primary screen) wins ties
                best = value;
                area = candidate;
            }
        }
    }

    const QSize wanted = old ? old->size() : default_size;
    const int width = std::min(area.width(), std::max(minimum_size.width(), wanted.width()));
    const int height = std::min(area.height(), std::max(minimum_size.height(), wanted.height()));

    int x = 0;
    int y = 0;
    if (old && overlap(*old, area) > 0) {
        x = std::min(std::max(old->x(), area.x()), area.x() + area.width() - width);
        y = std::min(std::max(old->y(), area.y()), area.y() + area.height() - height);
    } else {
        // Both differences are at least 0, so the division rounds down.
        x = area.x() + (area.width() - width) / 2;
        y = area.y() + (area.height() - height) / 2;
    }
    return QRect(x, y, width, height);
}

nlohmann::ordered_json state(const QWidget* widget, bool was_maximized) {
    const bool minimized = widget->isMinimized();
    const bool maximized = widget->isMaximized();
    const QRect rect = (maximized || minimized) ? widget->normalGeometry() : widget->geometry();
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["x"] = rect.x();
    record["y"] = rect.y();
    record["width"] = rect.width();
    record["height"] = rect.height();
    record["maximized"] = maximized || (minimized && was_maximized);
    return record;
}

QList<QRect> areas(const QWidget* widget) {
    QList<QScreen*> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen()) screens.append(primary);
    for (QScreen* screen : QGuiApplication::screens()) {
        if (!screens.contains(screen)) screens.append(screen);
    }
    QMargins frame;
    if (const QWindow* window = widget->window()->windowHandle()) frame = window->frameMargins();
    QList<QRect> result;
    for (const QScreen* screen : screens) {
        result.append(screen->availableGeometry().marginsRemoved(frame));
    }
    return result;
}

QRect fit_widget(QWidget* widget, const nlohmann::ordered_json* saved, QSize default_size,
                 QSize minimum_size) {
    const QRect rect = fitted(saved ? *saved : state(widget), areas(widget), default_size, minimum_size);
    widget->setMinimumSize(std::min(minimum_size.width(), rect.width()),
                           std::min(minimum_size.height(), rect.height()));
    widget->setGeometry(rect);
    return rect;
}

SafeDialog::SafeDialog(QWidget* parent) : QDialog(parent) { install_input_guard(); }

void SafeDialog::showEvent(QShowEvent* event) {
    if (!scroll_installed_) {
        scroll_installed_ = true;
        if (!own_scroll_area_ && layout()) install_scroll_area();
        preferred_ = size();
        watch_screens();
    }
    QDialog::showEvent(event);
    // After Qt has finished the show, so that the native window and its frame exist.
    QTimer::singleShot(0, this, &SafeDialog::fit_screen);
}

void SafeDialog::install_scroll_area() {
    // Moving the widgets drops the field the dialog chose to start in; it is given back below.
    QPointer<QWidget> focused = focusWidget();
    auto* body = new QWidget;
    // setLayout takes the layout off the dialog and moves every widget in it onto the body.
    body->setLayout(layout());
    body->setMinimumSize(body->minimumSizeHint());
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(body);
    // setWidget makes the body paint its palette's window colour; under a style sheet that is the
    // style's plain grey, which would hide the background the dialog's rules give the scroll area.
    body->setAutoFillBackground(false);
    // The wrapper is no stop of its own on the way through the fields; a focused field scrolls into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    if (focused) focused->setFocus();
}

void SafeDialog::watch_screens() {
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &SafeDialog::schedule_fit);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &SafeDialog::schedule_fit);
    for (QScreen* screen : QGuiApplication::screens()) {
        connect(screen, &QScreen::availableGeometryChanged, this, &SafeDialog::schedule_fit);
    }
    if (QWindow* window = windowHandle())
        connect(window, &QWindow::screenChanged, this, &SafeDialog::schedule_fit);
}

void SafeDialog::schedule_fit() {
    if (isVisible()) QTimer::singleShot(0, this, &SafeDialog::fit_screen);
}

void SafeDialog::fit_screen() {
    if (!isVisible()) return;
    const QSize minimum(std::min(SAFE_DIALOG_MINIMUM.width(), preferred_.width()),
                        std::min(SAFE_DIALOG_MINIMUM.height(), preferred_.height()));
    fit_widget(this, nullptr, preferred_, minimum);
}

}  // namespace kavlo::app::kit
