#pragma once
// The main window's geometry over its life: the saved rectangle is fitted onto the screens when the
// window is first shown (or ignored once with "--reset-window"), and the window is fitted again
// whenever screens come, go or change, or it leaves the maximized state.

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <functional>
#include <nlohmann/json.hpp>

class QScreen;
class QWidget;

namespace kavlo::app::kit {

class WindowPlacement : public QObject {
    Q_OBJECT
  public:
    // `saved_geometry` gives the setting window_geometry (null when absent) at the time of the restore.
    WindowPlacement(QWidget* window, bool reset_window,
                    std::function<nlohmann::ordered_json()> saved_geometry);

    // To be called from the window's showEvent and from its changeEvent on a window-state change.
    void shown();
    void state_changed();

    // The window was maximized before it was minimized.
    bool was_maximized() const { return was_maximized_; }
    bool geometry_ready() const { return geometry_ready_; }

    void restore_window();
    void watch_screens();
    void screen_environment_changed();
    void correct_window();

  private:
    QWidget* window_;
    bool reset_window_;
    std::function<nlohmann::ordered_json()> saved_geometry_;
    bool geometry_ready_ = false;
    bool was_maximized_ = false;
    bool correcting_ = false;
    bool screen_change_connected_ = false;
    QSet<QScreen*> watched_;
};

}  // namespace kavlo::app::kit
