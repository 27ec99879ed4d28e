#pragma once
// What the spot window tests share: a sound device that records what it plays and ends each sound on
// the next event-loop turn (or never, like an output without a device), a data root with usable slot
// settings, and a loop pump with a deadline.

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QTextDocument>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/radio/alert_audio_ui.h"

namespace kavlo::test {

struct SoundLog {
    std::vector<std::string> files;  // file names in play order
    std::vector<double> volumes;
    int overlaps = 0;  // plays that began while another sound still played
    int stops = 0;
    bool playing = false;
};

class FakeEffect : public radio::SoundEffect {
  public:
    FakeEffect(std::shared_ptr<SoundLog> log, bool ends) : log_(std::move(log)), ends_(ends) {}
    void set_volume(double linear) override { volume_ = linear; }
    void set_source(const std::filesystem::path& file) override { file_ = file.filename().string(); }
    void play() override {
        if (log_->playing) ++log_->overlaps;
        log_->playing = true;
        log_->files.push_back(file_);
        log_->volumes.push_back(volume_);
        emit playing_changed(true);
        if (ends_) {
            QTimer::singleShot(5, this, [this] {
                if (!log_->playing) return;
                log_->playing = false;
                emit playing_changed(false);
            });
        }
    }
    void stop() override {
        ++log_->stops;
        const bool was = log_->playing;
        log_->playing = false;
        if (was) emit playing_changed(false);
    }

  private:
    std::shared_ptr<SoundLog> log_;
    bool ends_;
    double volume_ = 0;
    std::string file_;
};

inline std::function<std::unique_ptr<radio::SoundEffect>()> fake_sound(std::shared_ptr<SoundLog> log,
                                                                       bool ends = true) {
    return [log, ends] { return std::make_unique<FakeEffect>(log, ends); };
}

// The shipped sounds of the source tree.
inline std::filesystem::path shipped_sounds() {
    return std::filesystem::path(KAVLO_TEST_DATA).parent_path() / "assets" / "sounds";
}

inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Whether a tooltip shows `literal` as written: Qt renders a tooltip as rich text when it looks like
// markup, so such a tooltip must hold the text escaped.
inline bool shows_literally(const QString& tooltip, const QString& literal) {
    if (Qt::mightBeRichText(tooltip)) return tooltip.contains(literal.toHtmlEscaped());
    return tooltip.contains(literal);
}

// Runs the event loop for a while (to see that nothing more happens).
inline void pump_for(std::chrono::milliseconds period) {
    pump_until([] { return false; }, period);
}

}  // namespace kavlo::test
