#include "app/kit/window_geometry.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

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

// The available size of the screen a record was saved on, when it says.
std::optional<QSize> saved_screen(const nlohmann::ordered_json& saved) {
    if (!saved.is_object()) return std::nullopt;
    const auto width = coordinate(saved, "screen_width");
    const auto height = coordinate(saved, "screen_height");
    if (!width || !height || *width < 1 || *height < 1) return std::nullopt;
    return QSize(*width, *height);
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
             QSize minimum_size, QMargins frame) {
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

    // A size made for a smaller screen is not carried to a larger one (a larger one is cut below).
    const std::optional<QSize> screen = saved_screen(saved);
    const QSize area_screen = area.size().grownBy(frame);
    const bool other_screen =
        old && screen && (area_screen.width() > screen->width() || area_screen.height() > screen->height());
    const bool keep = old && !other_screen;
    const QSize wanted = keep ? old->size() : default_size;
    const int width = std::min(area.width(), std::max(minimum_size.width(), wanted.width()));
    const int height = std::min(area.height(), std::max(minimum_size.height(), wanted.height()));

    int x = 0;
    int y = 0;
    if (keep && overlap(*old, area) > 0) {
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
    if (const QScreen* screen = widget->screen()) {
        record["screen_width"] = screen->availableGeometry().width();
        record["screen_height"] = screen->availableGeometry().height();
    }
    return record;
}

namespace {

FrameSource& frame_source() {
    static FrameSource source;
    return source;
}

QMargins reported_frame(const QWidget* window) {
    if (const FrameSource& source = frame_source()) return source(window);
    if (const QWindow* handle = window->windowHandle()) return handle->frameMargins();
    return {};
}

bool frameless(const QWidget* window) {
    const Qt::WindowFlags flags = window->windowFlags();
    const Qt::WindowType type = window->windowType();
    return flags.testFlag(Qt::FramelessWindowHint) || type == Qt::Popup || type == Qt::ToolTip ||
           type == Qt::SplashScreen;
}

// The frame of the widget's window, and whether it is the window's own (not an estimate).
std::pair<QMargins, bool> frame_of(const QWidget* widget) {
    const QWidget* window = widget->window();
    if (frameless(window)) return {QMargins(), true};
    const QMargins own = reported_frame(window);
    if (!own.isNull()) return {own, true};
    QMargins estimate;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() || frameless(other)) continue;
        const QMargins m = reported_frame(other);
        if (m.top() > estimate.top()) estimate = m;
    }
    return {estimate, false};
}

QList<QScreen*> screens_primary_first() {
    QList<QScreen*> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen()) screens.append(primary);
    for (QScreen* screen : QGuiApplication::screens()) {
        if (!screens.contains(screen)) screens.append(screen);
    }
    return screens;
}

}  // namespace

FrameSource set_frame_source(FrameSource source) { return std::exchange(frame_source(), std::move(source)); }

QMargins frame_margins(const QWidget* widget) { return frame_of(widget).first; }

QList<QRect> areas(const QWidget* widget) {
    const QMargins frame = frame_margins(widget);
    QList<QRect> result;
    for (const QScreen* screen : screens_primary_first()) {
        result.append(screen->availableGeometry().marginsRemoved(frame));
    }
    return result;
}

bool title_bar_reachable(const QWidget* widget) {
    const QWidget* window = widget->window();
    if (window->isMaximized() || window->isFullScreen() || window->isMinimized()) return true;
    const QRect framed = window->geometry().marginsAdded(frame_margins(window));
    for (const QScreen* screen : screens_primary_first()) {
        if (screen->availableGeometry().contains(framed)) return true;
    }
    return false;
}

namespace {

// Re-fits its window after a show while the window manager moves it about, until it stands on a
// screen with its own frame known. A window manager may frame a window without moving it (the frame
// put around where the window stands, its title bar above the screen's top): the first exposure of the
// native window, which follows the framing, is checked too.
class TitleBarGuard : public QObject {
  public:
    TitleBarGuard(QWidget* window, std::function<void()> refit)
        : QObject(window), window_(window), refit_(std::move(refit)) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == handle_) {
            // Only an exposure with the frame known tells something new.
            if (event->type() == QEvent::Expose && armed_ && window_->isVisible() &&
                !reported_frame(window_).isNull())
                check();
            return false;
        }
        if (watched != window_) return false;
        switch (event->type()) {
            case QEvent::Show:
                armed_ = true;
                corrections_ = 0;
                if (QWindow* handle = window_->windowHandle(); handle && handle != handle_) {
                    handle_ = handle;
                    handle->installEventFilter(this);
                }
                break;
            case QEvent::Move:
            case QEvent::Resize:
                if (armed_ && window_->isVisible()) check();
                break;
            default:
                break;
        }
        return false;
    }

  private:
    void check() {
        if (title_bar_reachable(window_)) {
            // Placed with its own frame: from now on where it stands is the user's choice.
            if (frame_of(window_).second && !reported_frame(window_).isNull()) armed_ = false;
            return;
        }
        // A bound, should a window manager keep putting it back.
        if (corrections_ >= 4) return;
        ++corrections_;
        QTimer::singleShot(0, this, [this] {
            if (window_->isVisible() && !title_bar_reachable(window_)) refit_();
        });
    }

    QWidget* window_;
    QPointer<QWindow> handle_;
    std::function<void()> refit_;
    bool armed_ = false;
    int corrections_ = 0;
};

// Whether the widget is a plain separating line (a QFrame drawn as a line, no subclass).
bool separator(const QWidget* widget) {
    const auto* frame = qobject_cast<const QFrame*>(widget);
    return frame && frame->metaObject() == &QFrame::staticMetaObject &&
           (frame->frameShape() == QFrame::VLine || frame->frameShape() == QFrame::HLine);
}

// Whether the layout item is a row of buttons (a button box, or buttons with labels, separating
// lines and spaces).
bool button_row(QLayoutItem* item) {
    if (QWidget* widget = item->widget()) return qobject_cast<QDialogButtonBox*>(widget) != nullptr;
    QLayout* row = item->layout();
    if (!row) return false;
    bool button = false;
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem* part = row->itemAt(i);
        if (part->spacerItem()) continue;
        QWidget* widget = part->widget();
        if (!widget) return false;
        if (qobject_cast<QAbstractButton*>(widget)) {
            button = true;
        } else if (!qobject_cast<QLabel*>(widget) && !separator(widget)) {
            return false;
        }
    }
    return button;
}

}  // namespace

void keep_title_bar_reachable(QWidget* widget, std::function<void()> refit) {
    new TitleBarGuard(widget, std::move(refit));
}

QRect fit_widget(QWidget* widget, const nlohmann::ordered_json* saved, QSize default_size,
                 QSize minimum_size) {
    const QMargins frame = frame_margins(widget);
    QList<QRect> shrunk;
    for (const QScreen* screen : screens_primary_first())
        shrunk.append(screen->availableGeometry().marginsRemoved(frame));
    const QRect rect = fitted(saved ? *saved : state(widget), shrunk, default_size, minimum_size, frame);
    widget->setMinimumSize(std::min(minimum_size.width(), rect.width()),
                           std::min(minimum_size.height(), rect.height()));
    widget->setGeometry(rect);
    return rect;
}

PartScrollArea::PartScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setWidget(content);
}

QSize PartScrollArea::sizeHint() const {
    // QScrollArea caps its hint at a few dozen text lines, which would cut a long form short even on a
    // large screen.
    const QWidget* content = widget();
    if (!content) return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    return content->sizeHint().expandedTo(content->minimumSizeHint()) + QSize(frame, frame);
}

SafeDialog::SafeDialog(QWidget* parent) : QDialog(parent) {
    install_input_guard();
    keep_title_bar_reachable(this, [this] { fit_screen(); });
}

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
    // A row of buttons that ends the dialog stays in view below the scrolling part: the dialog's main
    // button must never be scrolled away.
    QLayoutItem* buttons = nullptr;
    if (auto* box = qobject_cast<QBoxLayout*>(layout()); box && box->direction() == QBoxLayout::TopToBottom &&
                                                         box->count() > 1 &&
                                                         button_row(box->itemAt(box->count() - 1)))
        buttons = box->takeAt(box->count() - 1);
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
    outer->addWidget(scroll, 1);
    if (buttons) {
        // The row keeps the margins it had inside the dialog's layout.
        auto* row = new QWidget;
        auto* row_layout = new QVBoxLayout(row);
        const QMargins margins = body->layout()->contentsMargins();
        row_layout->setContentsMargins(margins.left(), 0, margins.right(), margins.bottom());
        if (QLayout* inner = buttons->layout()) {
            row_layout->addLayout(inner);  // its widgets move onto the row
        } else {
            row_layout->addWidget(buttons->widget());
            delete buttons;  // the item that held the widget, not the widget
        }
        outer->addWidget(row);
    }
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
