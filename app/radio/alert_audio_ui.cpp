/*
 * Plays queued alert sounds one by one through a single device that is created when first needed.
 * play() queues and next() starts; the end of a sound comes either from the device's report or
 * from the watchdog, and both lead through finish_current() back to next(). active_ marks a sound
 * in hand and started_ that the device has confirmed it, so reports that belong to no current
 * sound are ignored.
 */
#include "app/radio/alert_audio_ui.h"

#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtMultimedia/QSoundEffect>

#include "app/logic/startup.h"
#include "store/kit/paths.h"

namespace kavlo::radio {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

fs::path sounds_folder() { return app::logic::app_resource("sounds"); }

namespace {

class QtSoundEffect final : public SoundEffect {
  public:
    QtSoundEffect() {
        // Qt's signal carries no value, so the state is read when it arrives.
        connect(&effect_, &QSoundEffect::playingChanged, this,
                [this] { emit playing_changed(effect_.isPlaying()); });
        connect(&effect_, &QSoundEffect::statusChanged, this, [this] {
            if (effect_.status() == QSoundEffect::Error) emit failed();
        });
    }
    void set_volume(double linear) override { effect_.setVolume(static_cast<float>(linear)); }
    void set_source(const fs::path& file) override {
        effect_.setSource(QUrl::fromLocalFile(QString::fromStdString(store::kit::path_utf8(file))));
    }
    void play() override { effect_.play(); }
    void stop() override { effect_.stop(); }

  private:
    QSoundEffect effect_;
};

}  // namespace

std::unique_ptr<SoundEffect> make_qt_sound_effect() { return std::make_unique<QtSoundEffect>(); }

AlertPlayer::AlertPlayer(QObject* parent, EffectFactory make, fs::path folder)
    : QObject(parent), make_(std::move(make)), folder_(std::move(folder)) {
    if (!make_) make_ = make_qt_sound_effect;
    if (folder_.empty()) folder_ = sounds_folder();
    watchdog_ = new QTimer(this);
    watchdog_->setSingleShot(true);
    connect(watchdog_, &QTimer::timeout, this, [this] {
        // The device never said the sound ended: count it as ended, so the queue moves on.
        finish_current();
        // Stopped after finish_current() has cleared active_, so the device's "stopped" report
        // does not finish the sound twice. The next sound starts from a zero timer, so this stop
        // cannot hit it.
        if (effect_) effect_->stop();
    });
}

AlertPlayer::~AlertPlayer() = default;

void AlertPlayer::play(int volume, const std::string& identifier) {
    if (volume <= 0) return;
    // The sound playing now is no longer in the queue, so the limit counts waiting sounds alone.
    if (queue_.size() >= MAX_QUEUED_SOUNDS) return;
    queue_.emplace_back(volume, identifier);
    next();
}

void AlertPlayer::stop() {
    queue_.clear();
    watchdog_->stop();
    active_ = false;
    started_ = false;
    // The flags are already cleared here, so a "stopped" report caused by this call starts
    // nothing.
    if (effect_) effect_->stop();
}

void AlertPlayer::next() {
    // A call left over from finish_current() may come after stop() or after play() has started
    // another sound; this test makes it do nothing.
    if (active_ || queue_.empty()) return;
    if (!effect_) {
        effect_ = make_();
        if (!effect_) {
            queue_.clear();
            return;
        }
        connect(effect_.get(), &SoundEffect::playing_changed, this, &AlertPlayer::on_playing_changed);
        connect(effect_.get(), &SoundEffect::failed, this, &AlertPlayer::stop);
    }
    // Copied, not referenced, because pop_front() destroys the element.
    const auto [volume, identifier] = queue_.front();
    queue_.pop_front();
    const fs::path file = folder_ / sound_file(identifier);
    const std::optional<milliseconds> length = wav_duration(file);
    if (!length) {
        // A missing or unreadable file: the device would fail on it too; nothing is heard and nothing
        // queued behind it plays.
        stop();
        return;
    }
    active_ = true;
    started_ = false;
    // 50 becomes 0.5; anything above 100 becomes 1.0.
    effect_->set_volume(std::min(volume, 100) / 100.0);
    effect_->set_source(file);
    // A clip of 1500 ms gets 3500 ms. Armed before play(), so that a failure reported during that
    // call, which runs stop(), also disarms it.
    watchdog_->start(*length + WATCHDOG_MARGIN);
    effect_->play();
}

void AlertPlayer::on_playing_changed(bool playing) {
    if (playing) {
        if (active_) started_ = true;
        return;
    }
    // A "stopped" that comes before this sound's "playing" is not its end.
    if (active_ && started_) finish_current();
}

void AlertPlayer::finish_current() {
    watchdog_->stop();
    active_ = false;
    started_ = false;
    // Put off to the event loop, so that the next sound does not start inside the device's own
    // signal.
    QTimer::singleShot(0, this, [this] { next(); });
}

}  // namespace kavlo::radio
