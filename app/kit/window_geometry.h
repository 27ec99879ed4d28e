#pragma once
// One geometry rule for every window: a wanted rectangle is fitted into the available area of the
// screen it overlaps most, never larger than that area and never below a minimum. SafeDialog, the base
// of the tool dialogs, applies it on every show and screen change and scrolls its content instead of
// cutting it off on a small screen. All sizes are Qt logical pixels.

#include <QtCore/QList>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtWidgets/QDialog>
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

// The rectangle of a geometry record ({x, y, width, height, maximized}) fitted into `areas`. A record
// that is not an object with whole-number x, y, width and height (absolute values below 10,000,000,
// width and height at least 1) counts as no saved rectangle: the default size is centred on the
// first area.
QRect fitted(const nlohmann::ordered_json& saved, const QList<QRect>& areas,
             QSize default_size = DEFAULT_SIZE, QSize minimum_size = MINIMUM_SIZE);

// The widget's geometry record: its normal geometry while maximized or minimized, else its current
// one (client area, frame excluded). `maximized` is true when the widget is maximized, or minimized
// while `was_maximized` (the owner's memory of the state before minimizing) is set.
nlohmann::ordered_json state(const QWidget* widget, bool was_maximized = false);

// The available areas of the screens, the primary screen first, each shrunk by the widget's frame
// margins once it has a native window.
QList<QRect> areas(const QWidget* widget);

// Fits a saved record (an empty or unusable one means none) or, when `saved` is null, the widget's
// current state into the widget's areas; lowers the widget's minimum size to the result where needed
// and applies the result as its geometry, which is returned.
QRect fit_widget(QWidget* widget, const nlohmann::ordered_json* saved, QSize default_size = DEFAULT_SIZE,
                 QSize minimum_size = MINIMUM_SIZE);

// The base of every tool dialog. Subclass contract: build the complete layout and give the dialog its
// size (`resize`) in the constructor, never install another layout after the first show, and set
// `own_scroll_area_` in the constructor when the dialog scrolls on its own. On the first show the
// layout is moved into a scroll area; on every show and screen change the dialog is fitted into the
// screen, never below SAFE_DIALOG_MINIMUM unless its own first size is smaller on that side.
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
