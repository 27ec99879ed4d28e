/*
 * Keeps one window per slot, reusing it until it begins to close and then replacing it.
 */
#include "app/kit/spot_windows.h"

namespace kavlo::app::kit {

SpotWindow* SpotWindowSlot::show(const std::function<SpotWindow*()>& make) {
    if (!window_ || window_->closing) {
        SpotWindow* window = make();
        window->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(window, &QDialog::finished, window, [this, window] {
            // A closing window may finish after its replacement is kept; the comparison stops it
            // from clearing the newer one.
            if (window_ == window) window_.clear();
        });
        window_ = window;
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    return window_.data();
}

void SpotWindowSlot::close(bool save) {
    if (!window_) return;
    if (!save) window_->settings_error = true;
    window_->close();
}

}  // namespace kavlo::app::kit
