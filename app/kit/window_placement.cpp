/*
 * Turns show, window-state and screen signals into calls of fit_widget. The first shown() queues
 * restore_window, which applies the saved record; after that, state_changed, the screen signals
 * and the title-bar watcher lead to correct_window, which refits the current geometry. Zero timers
 * let the event being handled finish before the window is resized, and correcting_ keeps a
 * correction's own state changes from queuing another.
 */
#include "app/kit/window_placement.h"

#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

#include "app/kit/window_geometry.h"

namespace kavlo::app::kit {

WindowPlacement::WindowPlacement(QWidget* window, bool reset_window,
                                 std::function<nlohmann::ordered_json()> saved_geometry)
    : QObject(window),
      window_(window),
      reset_window_(reset_window),
      saved_geometry_(std::move(saved_geometry)) {
    connect(qApp, &QGuiApplication::screenAdded, this, &WindowPlacement::screen_environment_changed);
    connect(qApp, &QGuiApplication::screenRemoved, this, &WindowPlacement::screen_environment_changed);
    watch_screens();
    keep_title_bar_reachable(window, [this] { correct_window(); });
}

void WindowPlacement::watch_screens() {
    for (QScreen* screen : QGuiApplication::screens()) {
        // This runs again on every screen change, so a screen already connected is skipped;
        // otherwise each signal would reach its slot several times.
        if (watched_.contains(screen)) continue;
        watched_.insert(screen);
        connect(screen, &QScreen::availableGeometryChanged, this,
                &WindowPlacement::screen_environment_changed);
        connect(screen, &QScreen::logicalDotsPerInchChanged, this,
                &WindowPlacement::screen_environment_changed);
        // Dropping the pointer lets a later screen allocated at the same address be connected
        // instead of skipped.
        connect(screen, &QObject::destroyed, this, [this, screen] { watched_.remove(screen); });
    }
}

void WindowPlacement::shown() {
    if (geometry_ready_) return;
    geometry_ready_ = true;
    QTimer::singleShot(0, this, &WindowPlacement::restore_window);
}

void WindowPlacement::state_changed() {
    // Minimizing leaves was_maximized_ alone: a window maximized and then minimized still reads
    // true.
    if (window_->isMinimized()) return;
    was_maximized_ = window_->isMaximized();
    if (geometry_ready_ && !window_->isMaximized() && !correcting_) {
        QTimer::singleShot(0, this, &WindowPlacement::correct_window);
    }
}

void WindowPlacement::restore_window() {
    if (!window_->isVisible()) return;
    nlohmann::ordered_json saved = nlohmann::ordered_json::object();
    if (!reset_window_ && saved_geometry_) {
        nlohmann::ordered_json stored = saved_geometry_();
        // A null setting leaves the empty object, which fit_widget treats as no saved rectangle.
        if (!stored.is_null()) saved = std::move(stored);
    }
    // Fitting comes before maximizing, so the fitted rectangle is the one the window returns to
    // when it is restored.
    fit_widget(window_, &saved, DEFAULT_SIZE, MINIMUM_SIZE);
    if (!reset_window_ && saved.is_object()) {
        const auto maximized = saved.find("maximized");
        if (maximized != saved.end() && maximized->is_boolean() && maximized->get<bool>())
            window_->showMaximized();
    }
    // The native window handle exists by now only if the window was created; the flag prevents a
    // second connection when restore_window runs again.
    if (!screen_change_connected_ && window_->windowHandle() != nullptr) {
        screen_change_connected_ = true;
        connect(window_->windowHandle(), &QWindow::screenChanged, this,
                &WindowPlacement::screen_environment_changed);
    }
}

void WindowPlacement::screen_environment_changed() {
    watch_screens();
    if (window_->isVisible() && !correcting_) QTimer::singleShot(0, this, &WindowPlacement::correct_window);
}

void WindowPlacement::correct_window() {
    if (!window_->isVisible() || window_->isMinimized() || correcting_) return;
    correcting_ = true;
    // Clears the flag on every way out, exceptions included; left set, it would block all later
    // corrections.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{correcting_};
    const bool maximized = window_->isMaximized();
    // The record is taken while the window is still maximized, before showNormal changes the state
    // it describes.
    const nlohmann::ordered_json record = state(window_, was_maximized_);
    if (maximized) window_->showNormal();
    fit_widget(window_, &record, DEFAULT_SIZE, MINIMUM_SIZE);
    if (maximized) window_->showMaximized();
}

}  // namespace kavlo::app::kit
