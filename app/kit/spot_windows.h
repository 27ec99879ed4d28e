#pragma once
// The two modeless spot windows (target alerts and band site): the main window keeps at most one of
// each, brings a kept one to the front instead of opening another, and closes them when it closes.

#include <QtCore/QPointer>
#include <functional>

#include "app/kit/window_geometry.h"

namespace kavlo::app::kit {

// The base of both spot windows: the two attributes the main window reads and sets.
class SpotWindow : public SafeDialog {
    Q_OBJECT
  public:
    using SafeDialog::SafeDialog;

    // True once the window has begun to close; such a window is never shown again.
    bool closing = false;
    // Set by the main window before it closes the window after a full restore or an update hand-over:
    // the window then closes without saving its own settings file.
    bool settings_error = false;
};

// The place of one kind of spot window in the main window.
class SpotWindowSlot {
  public:
    // Keeps a new window from `make` when none is kept or the kept one is closing (deleted when it is
    // closed, forgotten when it finishes); then shows, raises and activates the kept window.
    SpotWindow* show(const std::function<SpotWindow*()>& make);
    // Closes the kept window, if any; with `save` false it first gets settings_error.
    void close(bool save);
    SpotWindow* window() const { return window_.data(); }

  private:
    QPointer<SpotWindow> window_;
};

}  // namespace kavlo::app::kit
