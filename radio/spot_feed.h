#pragma once
// The one shared source of spots of a data root for the target-alert and band-site windows. Each
// window subscribes with the sources it wants; the feed runs at most one domestic polling worker and
// at most one telnet rotation for all of them, starts and stops them as the wishes change, restarts
// the rotation after the slot settings are saved (only once the old one has ended), holds back
// repeated telnet spots, keeps a cache a new window fills itself from, and stops its workers when the
// application quits. It lives on the GUI thread; worker reports reach it through a queued call.

#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "radio/cluster_monitor.h"

namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::radio {

class RbnSettings;
class RetryBook;
class SpotInbox;
class Worker;
struct RbnData;
struct WorkerSink;

inline constexpr std::size_t FEED_MEMORY = 20'000;
inline constexpr std::chrono::seconds REPEAT_WINDOW{300};
inline constexpr std::chrono::milliseconds SHUTDOWN_WAIT{17'000};
inline constexpr std::string_view KIND_LOCAL = "local";
inline constexpr std::string_view KIND_RBN = "rbn";

class SpotFeed : public QObject {
    Q_OBJECT

  public:
    using Clock = std::chrono::steady_clock;
    // Seams for tests; every empty member means the program's own.
    struct Options {
        std::function<Clock::time_point()> clock;
        std::function<std::shared_ptr<Worker>(WorkerSink sink)> make_local;
        std::function<std::shared_ptr<Worker>(WorkerSink sink, std::shared_ptr<const RbnData> settings,
                                              std::shared_ptr<RetryBook> retries)>
            make_rotation;
        std::chrono::milliseconds shutdown_wait = SHUTDOWN_WAIT;
    };

    // `settings`: the slot settings of the data root (none: telnet spots cannot be had); it must
    // outlive the feed.
    explicit SpotFeed(RbnSettings* settings, QObject* parent = nullptr);
    SpotFeed(RbnSettings* settings, QObject* parent, Options options);
    ~SpotFeed() override;

    // Records what `owner` wants (replacing earlier wishes) and starts or stops workers to match.
    // Wanting telnet spots needs usable settings: std::invalid_argument "共通RBN設定がありません。" or the
    // message of RbnSettings::validate_start, and nothing is recorded.
    void subscribe(const QObject* owner, bool wants_local, bool wants_telnet);
    // Forgets `owner` (no error when unknown) and stops what nobody wants any more.
    void unsubscribe(const QObject* owner);
    // After a save of the slot settings: retires the running rotation; the next one, with the saved
    // settings, starts once it has ended.
    void configuration_changed();
    // The cached spots of the chosen sources, least recently updated first.
    std::vector<Spot> snapshot(bool wants_local, bool wants_telnet) const;
    // Forgets all subscribers, stops every worker and waits for each up to the shutdown wait (17 s);
    // after that nothing is started, received or emitted.
    void shutdown();

    // The receiver of worker spots (GUI thread): caches them, holds back telnet repeats, and emits
    // `delivered` and `updated` while anybody is subscribed.
    void receive(const std::vector<Spot>& spots, bool notify);

    // What the connection test reads: a rotation in `active` (also one still stopping), whether any
    // subscriber wants telnet spots, and the shared dial times.
    bool has_active(std::string_view kind) const;
    bool is_retiring(std::string_view kind) const;
    bool telnet_wanted() const;
    // Spots the hand-over to the GUI thread dropped because the windows could not keep up (the oldest
    // waiting go first), for the windows' status lines.
    std::uint64_t dropped_spots() const;
    const std::map<const QObject*, std::pair<bool, bool>>& clients() const { return clients_; }
    std::shared_ptr<RetryBook> retries() const { return retries_; }
    RbnSettings* settings() const { return settings_; }
    bool shutting_down() const { return shutting_down_; }

  signals:
    void delivered(const std::vector<kavlo::radio::Spot>& spots, bool notify);
    void updated(const std::vector<kavlo::radio::Spot>& spots);
    void message(const std::string& text);

  private:
    Q_INVOKABLE void drain_inbox();

    struct Running;
    struct Memory;
    using Inbox = SpotInbox;

    void synchronise();
    void start_worker(std::string_view kind);
    void retire(Running& running);
    void worker_finished(std::uint64_t id);

    RbnSettings* settings_;
    Options options_;
    std::map<const QObject*, std::pair<bool, bool>> clients_;
    std::map<std::string, std::unique_ptr<Running>, std::less<>> active_;
    std::unique_ptr<Memory> memory_;
    std::shared_ptr<RetryBook> retries_;
    std::shared_ptr<Inbox> inbox_;
    std::uint64_t next_id_ = 1;
    bool shutting_down_ = false;
};

// The one feed of the repository's data root (its absolute path with links resolved), created on
// first use as a child of the application object (which must exist) with that root's slot settings;
// the application's aboutToQuit shuts it down.
SpotFeed& get_feed(const store::storage::Repository& repository);

}  // namespace kavlo::radio
