#pragma once
// One geometry rule for every window: a wanted rectangle is fitted into the available area of the
// screen it overlaps most, its frame (title bar included) inside that area, never larger than that
// area and never below a minimum. SafeDialog, the base of the tool dialogs, applies it on every show
// and screen change, keeps its bottom button row in view and scrolls the rest of its content instead
// of cutting it off on a small screen. All sizes are Qt logical pixels.

#include <QtCore/QList>
#include <QtCore/QMargins>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtWidgets/QDialog>
#include <QtWidgets/QScrollArea>
#include <functional>
#include <nlohmann/json_fwd.hpp>

class QShowEvent;
class QWidget;

namespace kavlo::app::kit {

inline constexpr QSize DEFAULT_SIZE{1360, 850};
inline constexpr QSize MINIMUM_SIZE{640, 420};
// The area used when no screen reports a usable one.
inline constexpr QRect FALLBACK_AREA{0, 0, 800, 600};
// The smallest a SafeDialog is made, each side capped by the dialog's own size at its first show.
inline constexpr QSize SAFE_DIALOG_MINIMUM{400, 280};

// The rectangle of a geometry record ({x, y, width, height, maximized, screen_width, screen_height})
// fitted into `areas`. A record that is not an object with whole-number x, y, width and height
// (absolute values below 10,000,000, width and height at least 1) counts as no saved rectangle: the
// default size is centred on the first area. A record saved on a screen (screen_width, screen_height:
// its available size) narrower or lower than the area it comes back to is not carried over either:
// the small screen's size would waste the large one, so the default size is centred on that area. A
// record larger than its area is cut down to it. `frame` is what the areas were shrunk by (the
// window's frame), so that the areas' screen sizes compare with a record's.
QRect fitted(const nlohmann::ordered_json& saved, const QList<QRect>& areas,
             QSize default_size = DEFAULT_SIZE, QSize minimum_size = MINIMUM_SIZE, QMargins frame = {});

// The widget's geometry record: its normal geometry while maximized or minimized, else its current
// one (client area, frame excluded), and the available size of its screen. `maximized` is true when
// the widget is maximized, or minimized while `was_maximized` (the owner's memory of the state before
// minimizing) is set.
nlohmann::ordered_json state(const QWidget* widget, bool was_maximized = false);

// The frame the window system puts around the widget's window (title bar and borders): its own once
// the window has one; before that (a window manager frames a window only some time after it is
// shown) the frame of another visible framed window, which the same manager draws alike; none for a
// frameless window or when no window has a frame.
QMargins frame_margins(const QWidget* widget);

// Tests: what the window system reports as the frame of a widget's window (by default its native
// window's frame margins). Returns the previous source; an empty function restores the default.
using FrameSource = std::function<QMargins(const QWidget*)>;
FrameSource set_frame_source(FrameSource source);

// The available areas of the screens, the primary screen first, each shrunk by the widget's frame
// margins (frame_margins).
QList<QRect> areas(const QWidget* widget);

// Whether the widget's window with its frame lies inside the available area of a screen, so that its
// title bar can be reached. A maximized, full-screen or minimized window counts as placed.
bool title_bar_reachable(const QWidget* widget);

// Watches a top-level widget from each show until it stands on a screen with its real frame known:
// whenever it moves or is resized meanwhile (a window manager framing it moves it) and its title bar
// cannot be reached, `refit` runs on the next event-loop turn. Once placed, the user may move it
// anywhere. The watcher is a child of the widget.
void keep_title_bar_reachable(QWidget* widget, std::function<void()> refit);

// Fits a saved record (an empty or unusable one means none) or, when `saved` is null, the widget's
// current state into the widget's areas; lowers the widget's minimum size to the result where needed
// and applies the result as its geometry, which is returned.
QRect fit_widget(QWidget* widget, const nlohmann::ordered_json* saved, QSize default_size = DEFAULT_SIZE,
                 QSize minimum_size = MINIMUM_SIZE);

// A scroll area for one part of a window, its content resizable and unframed. It asks its layout for
// the content's whole size, so that with room to spare the content shows whole (as if not in a scroll
// area), and with less it shrinks and scrolls while the rows beside it in the layout stay in view.
class PartScrollArea : public QScrollArea {
    Q_OBJECT
  public:
    explicit PartScrollArea(QWidget* content, QWidget* parent = nullptr);
    QSize sizeHint() const override;
};

// The base of every tool dialog. Subclass contract: build the complete layout and give the dialog its
// size (`resize`) in the constructor, never install another layout after the first show, and set
// `own_scroll_area_` in the constructor when the dialog scrolls on its own. On the first show the
// layout is moved into a scroll area, except a row of buttons that ends a vertical layout, which stays
// below it in view; on every show and screen change the dialog is fitted into the screen, never below
// SAFE_DIALOG_MINIMUM unless its own first size is smaller on that side.
class SafeDialog : public QDialog {
    Q_OBJECT
  public:
    explicit SafeDialog(QWidget* parent = nullptr);

    // The dialog's size at its first show; empty before.
    QSize preferred() const { return preferred_; }

  public slots:
    // Fits the dialog on the next event-loop turn, while it is visible.
    void schedule_fit();
    // Fits the dialog now, while it is visible.
    void fit_screen();

  protected:
    // Final: the wrapping and fitting must run for every show of every subclass.
    void showEvent(QShowEvent* event) final;

    bool own_scroll_area_ = false;

  private:
    void install_scroll_area();
    void watch_screens();

    QSize preferred_;
    bool scroll_installed_ = false;
};

}  // namespace kavlo::app::kit
