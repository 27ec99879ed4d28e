#pragma once
// Alert sounds: AlertPlayer plays notification sounds one at a time from a queue, each after the
// previous one has ended. The sound device sits behind SoundEffect, so tests put a fake in its place.
//
// A device that reports "playing" and never "stopped" (no audio output) would otherwise hold every
// later sound back for good: each sound gets a watchdog of its clip's length plus 2 s, and the queue
// is capped.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "radio/alert_sound.h"

class QTimer;

namespace kavlo::radio {

// The shipped sounds folder: "sounds" in the runtime folder beside the program.
std::filesystem::path sounds_folder();

// The device that plays one sound at a time. It reports through its signals: playing_changed(true)
// once it plays, playing_changed(false) once it has stopped, failed() for a file it cannot play.
class SoundEffect : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    virtual void set_volume(double linear) = 0;
    virtual void set_source(const std::filesystem::path& file) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;

  signals:
    void playing_changed(bool playing);
    void failed();
};

// Qt Multimedia's sound effect.
std::unique_ptr<SoundEffect> make_qt_sound_effect();

inline constexpr std::size_t MAX_QUEUED_SOUNDS = 20;
inline constexpr std::chrono::milliseconds WATCHDOG_MARGIN{2000};

class AlertPlayer : public QObject {
    Q_OBJECT
  public:
    using EffectFactory = std::function<std::unique_ptr<SoundEffect>()>;
    // `make`: the device, made at the first play (Qt Multimedia when empty); `folder`: where the
    // sound files are (the shipped folder when empty).
    explicit AlertPlayer(QObject* parent = nullptr, EffectFactory make = {},
                         std::filesystem::path folder = {});
    ~AlertPlayer() override;

    // Queues the sound and starts it when nothing plays; nothing for a volume of 0 or less, or when
    // MAX_QUEUED_SOUNDS are already waiting.
    void play(int volume = 50, const std::string& identifier = "standard");
    // Empties the queue and stops the sound playing now.
    void stop();

    bool active() const { return active_; }
    std::size_t queued() const { return queue_.size(); }

  private:
    void next();
    void on_playing_changed(bool playing);
    void finish_current();

    EffectFactory make_;
    std::filesystem::path folder_;
    std::unique_ptr<SoundEffect> effect_;
    std::deque<std::pair<int, std::string>> queue_;
    bool active_ = false;
    bool started_ = false;
    QTimer* watchdog_ = nullptr;
};

}  // namespace kavlo::radio
