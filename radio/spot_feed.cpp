/*
 * Runs at most one local and one telnet worker for all subscribers and passes their spots on,
 * holding back telnet repeats. subscribe(), unsubscribe() and a settings change end in
 * synchronise(), which compares the wishes in clients_ with the workers in active_. Workers post
 * spots, status texts and their end to the inbox; its wake queues drain_inbox() on the feed's
 * thread, which hands them to receive(), the message signal or worker_finished(). The clients,
 * workers and spot memories therefore need no lock while the public methods are called on that
 * thread. shutdown() is final: no worker starts and no spot is delivered after it.
 */
#include "radio/spot_feed.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "radio/cluster_workers.h"
#include "radio/rbn_cycle.h"
#include "radio/rbn_settings.h"
#include "radio/spot_display.h"
#include "radio/spot_inbox.h"
#include "store/kit/decimal.h"
#include "store/kit/text.h"
#include "store/storage/repository.h"

namespace kavlo::radio {

namespace fs = std::filesystem;
using store::kit::Decimal;

// The remembered identities are key types of SpotFeed::Memory, which the header declares: a member's
// type may not be local to one file, so they have a namespace of their own.
namespace feed_memory {

// A telnet spot's identity: callsign, frequency key and mode, upper case.
struct Identity {
    std::string call;
    std::string frequency;
    std::string mode;
    bool operator==(const Identity&) const = default;
};

// Must cover no field that equality ignores. Each step mixes in the hash so far, so the same texts
// in other fields give a different sequence.
struct IdentityHash {
    std::size_t operator()(const Identity& id) const noexcept {
        std::size_t h = std::hash<std::string>{}(id.call);
        h ^= std::hash<std::string>{}(id.frequency) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<std::string>{}(id.mode) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

struct StampedIdentity {
    Identity identity;
    std::string stamp;
    bool operator==(const StampedIdentity&) const = default;
};

struct StampedIdentityHash {
    std::size_t operator()(const StampedIdentity& s) const noexcept {
        return IdentityHash{}(s.identity) ^ (std::hash<std::string>{}(s.stamp) * 31);
    }
};

}  // namespace feed_memory

namespace {

using feed_memory::Identity;
using feed_memory::IdentityHash;
using feed_memory::StampedIdentity;
using feed_memory::StampedIdentityHash;

// For FT8 and FT4 the 10-kHz bucket, else the frequency with trailing zeros not counting; none when
// the frequency is no number.
std::optional<std::string> frequency_key(const Spot& spot) {
    // FT spots at 7074.0 and 7074.3 both get "7070" and so count as one identity; in another mode
    // they stay two.
    if (ft_mode(spot.mode)) {
        const std::optional<std::int64_t> bucket = ft_frequency_key(spot.freq);
        if (!bucket) return std::nullopt;
        return std::to_string(*bucket);
    }
    const std::optional<Decimal> value = Decimal::parse(spot.freq);
    if (!value) return std::nullopt;
    return value->to_string();
}

// A telnet spot is cached as the latest of its identity; the source keeps it apart from every
// domestic key.
SpotKey latest_key(const Identity& id) {
    return SpotKey{"RBN-latest", {}, {}, id.call, id.frequency, id.mode};
}

}  // namespace

// The three memories, each bounded at FEED_MEMORY entries.
struct SpotFeed::Memory {
    // The cache, least recently updated first.
    std::list<std::pair<SpotKey, Spot>> cache;
    // Holds list iterators, which stay valid when other entries come and go and when splice()
    // moves their own entry.
    std::unordered_map<SpotKey, std::list<std::pair<SpotKey, Spot>>::iterator, SpotKeyHash> cache_index;
    // Identity -> when last delivered, dropped in order of first insertion.
    std::deque<Identity> recent_order;
    std::unordered_map<Identity, Clock::time_point, IdentityHash> recent;
    // Identities with their stamp, oldest dropped first.
    std::deque<StampedIdentity> exact_order;
    std::unordered_set<StampedIdentity, StampedIdentityHash> exact;

    // Stores `spot` under `key` as the most recently updated entry.
    void cache_put(const SpotKey& key, const Spot& spot) {
        // An update moves the existing node to the back without changing the count, so it needs no
        // trimming.
        if (const auto found = cache_index.find(key); found != cache_index.end()) {
            found->second->second = spot;
            cache.splice(cache.end(), cache, found->second);
            return;
        }
        cache.emplace_back(key, spot);
        cache_index.emplace(key, std::prev(cache.end()));
        trim_cache();
    }

    void trim_cache() {
        while (cache.size() > FEED_MEMORY) {
            // The index entry goes first, because its key is read from the list node that
            // pop_front() destroys.
            cache_index.erase(cache.front().first);
            cache.pop_front();
        }
    }
};

// One worker and its thread, as `active` holds it.
struct SpotFeed::Running {
    std::uint64_t id = 0;
    std::string kind;
    // Set once a stop has been asked for. The entry stays in active_ until the thread reports its
    // end, which keeps a second worker of the same kind from starting beside it.
    bool retiring = false;
    std::unique_ptr<WorkerThread> thread;
};

SpotFeed::SpotFeed(RbnSettings* settings, QObject* parent) : SpotFeed(settings, parent, Options{}) {}

SpotFeed::SpotFeed(RbnSettings* settings, QObject* parent, Options options)
    : QObject(parent),
      settings_(settings),
      options_(std::move(options)),
      memory_(std::make_unique<Memory>()),
      retries_(std::make_shared<RetryBook>()),
      inbox_(std::make_shared<Inbox>(
          // By name, so that nothing of ours crosses the threads inside the toolkit's event. The inbox is
          // closed before this object goes, and no wake comes after the close.
          [this] { QMetaObject::invokeMethod(this, "drain_inbox", Qt::QueuedConnection); })) {
    if (!options_.clock) options_.clock = [] { return Clock::now(); };
    // Without a settings object the feed serves local spots only: subscribe() refuses telnet
    // wishes.
    if (settings_ != nullptr)
        connect(settings_, &RbnSettings::changed, this, &SpotFeed::configuration_changed);
}

SpotFeed::~SpotFeed() {
    if (!shutting_down_) shutdown();
    inbox_->close();
}

// ---- subscribers and workers ------------------------------------------------------------------------

void SpotFeed::subscribe(const QObject* owner, bool wants_local, bool wants_telnet) {
    // The checks come before clients_ is touched, so a refused call leaves an earlier subscription
    // of the same owner in force. A repeated call replaces the owner's wishes, and the entry lasts
    // until unsubscribe() or shutdown().
    if (wants_telnet) {
        if (settings_ == nullptr) throw std::invalid_argument("共通RBN設定がありません。");
        settings_->validate_start();
    }
    clients_[owner] = {wants_local, wants_telnet};
    synchronise();
}

void SpotFeed::unsubscribe(const QObject* owner) {
    clients_.erase(owner);
    synchronise();
}

// A rotation keeps the data object it was given, so new settings need a new worker. While the old
// one is still ending, synchronise() finds its kind active and starts nothing; worker_finished()
// calls it again and the replacement starts then. If no rotation was running, this call can start
// one at once.
void SpotFeed::configuration_changed() {
    const auto found = active_.find(KIND_RBN);
    if (found != active_.end() && !found->second->retiring) retire(*found->second);
    synchronise();
}

bool SpotFeed::has_active(std::string_view kind) const { return active_.find(kind) != active_.end(); }

bool SpotFeed::is_retiring(std::string_view kind) const {
    const auto found = active_.find(kind);
    return found != active_.end() && found->second->retiring;
}

std::uint64_t SpotFeed::dropped_spots() const { return inbox_->dropped(); }

bool SpotFeed::telnet_wanted() const {
    return std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c.second.second; });
}

// Only asks the thread to stop and does not wait. Its end arrives later through the inbox, so
// active_ is not changed under the loop in synchronise() that calls this.
void SpotFeed::retire(Running& running) {
    running.retiring = true;
    running.thread->stop();
}

void SpotFeed::synchronise() {
    if (shutting_down_) return;
    const bool want_local =
        std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c.second.first; });
    bool want_rbn = false;
    // Subscribers may still want telnet after a save that disabled every slot; then the rotation
    // is retired and none follows until a slot is enabled again.
    if (telnet_wanted() && settings_ != nullptr) {
        const std::shared_ptr<const RbnData> data = settings_->data();
        want_rbn =
            std::any_of(data->nodes.begin(), data->nodes.end(), [](const RbnNode& n) { return n.enabled; });
    }
    for (auto& [kind, running] : active_) {
        const bool wanted = kind == KIND_LOCAL ? want_local : want_rbn;
        if (!wanted && !running->retiring) retire(*running);
    }
    // A retiring worker still counts as active here, so a wish that returns during its stop is met
    // only after it has ended.
    if (want_local && !has_active(KIND_LOCAL)) start_worker(KIND_LOCAL);
    if (want_rbn && !has_active(KIND_RBN)) start_worker(KIND_RBN);
}

void SpotFeed::start_worker(std::string_view kind) {
    const std::uint64_t id = next_id_++;
    // The callbacks below hold the inbox and the id, not this object, so a thread that outlives
    // the feed can still post without reaching a destroyed feed.
    std::shared_ptr<Inbox> inbox = inbox_;
    WorkerSink sink;
    sink.spots = [inbox, id](std::vector<Spot> spots, bool notify) {
        inbox->post({Inbox::Event::Type::spots, id, std::move(spots), notify, {}});
    };
    sink.status = [inbox, id](const std::string& text) {
        inbox->post({Inbox::Event::Type::status, id, {}, false, text});
    };
    std::shared_ptr<Worker> worker;
    if (kind == KIND_LOCAL) {
        worker = options_.make_local ? options_.make_local(std::move(sink))
                                     : std::make_shared<LocalWorker>(std::move(sink));
    } else {
        // The worker gets the settings as they are now and the feed's one retry book, so what the
        // book holds carries over from one rotation to the next.
        std::shared_ptr<const RbnData> data = settings_->data();
        worker = options_.make_rotation
                     ? options_.make_rotation(std::move(sink), std::move(data), retries_)
                     : std::make_shared<RbnCycleWorker>(std::move(sink), std::move(data), retries_);
    }
    auto running = std::make_unique<Running>();
    running->id = id;
    running->kind = kind;
    running->thread = std::make_unique<WorkerThread>(
        std::move(worker),
        [inbox, id] {
            inbox->post({Inbox::Event::Type::finished, id, {}, false, {}});
        },
        kind == KIND_LOCAL ? "Kavlo-local" : "Kavlo-RBN");
    active_.emplace(std::string(kind), std::move(running));
}

// Finds the worker by id rather than by kind, so the report cannot remove another worker of the
// same kind. Only a retired worker leads to synchronise(); one that ended by itself is not
// restarted until a subscription or the settings change.
void SpotFeed::worker_finished(std::uint64_t id) {
    const auto found =
        std::find_if(active_.begin(), active_.end(), [&](const auto& a) { return a.second->id == id; });
    if (found == active_.end()) return;
    const bool was_retiring = found->second->retiring;
    // The thread has reported its end, so this joins at once.
    active_.erase(found);
    if (was_retiring) synchronise();
}

void SpotFeed::shutdown() {
    // Set first, so that synchronise() and receive() do nothing from here on. All threads are
    // asked to stop before the first wait, so they wind down side by side instead of one after the
    // other. The destructor skips this when aboutToQuit has already run it.
    shutting_down_ = true;
    clients_.clear();
    for (auto& [kind, running] : active_) running->thread->stop();
    for (auto& [kind, running] : active_) running->thread->wait(options_.shutdown_wait);
    // Threads that have not ended by now are left to end alone; they report into a closed inbox.
    inbox_->close();
    active_.clear();
}

void SpotFeed::drain_inbox() {
    for (Inbox::Event& event : inbox_->take(TAKE_SPOTS)) {
        // Checked for each event, because a slot connected to one of the signals may shut the feed
        // down in the middle of a batch.
        if (shutting_down_) return;
        switch (event.type) {
            case Inbox::Event::Type::spots:
                receive(event.spots, event.notify);
                break;
            case Inbox::Event::Type::status:
                emit message(event.text);
                break;
            case Inbox::Event::Type::finished:
                worker_finished(event.worker);
                break;
        }
    }
}

// ---- spots ------------------------------------------------------------------------------------------

void SpotFeed::receive(const std::vector<Spot>& spots, bool notify) {
    if (shutting_down_) return;
    const Clock::time_point now = options_.clock();
    Memory& m = *memory_;
    std::vector<Spot> out;
    std::vector<Spot> updates;
    for (const Spot& spot : spots) {
        if (spot.source == SOURCE_RBN) {
            std::optional<std::string> frequency = frequency_key(spot);
            // Without a numeric frequency there is no identity, so the spot is neither cached nor
            // delivered.
            if (!frequency) continue;
            Identity id{store::kit::text::ascii_upper(spot.call), std::move(*frequency),
                        store::kit::text::ascii_upper(spot.mode)};
            const bool ft = ft_mode(spot.mode).has_value();

            const SpotKey key = latest_key(id);
            const auto cached = m.cache_index.find(key);
            // An older spot arriving late does not replace a newer one; with equal stamps the
            // later arrival wins.
            if (cached == m.cache_index.end() || spot.stamp >= cached->second->second.stamp)
                m.cache_put(key, spot);

            StampedIdentity stamped{id, spot.stamp};
            // This memory has no time limit, only a size limit, so a spot sent again with the same
            // stamp is held back even after the repeat window has passed.
            if (m.exact.contains(stamped)) {
                if (ft) updates.push_back(spot);
                continue;
            }
            m.exact.insert(stamped);
            m.exact_order.push_back(std::move(stamped));
            if (m.exact_order.size() > FEED_MEMORY) {
                m.exact.erase(m.exact_order.front());
                m.exact_order.pop_front();
            }

            const auto recent = m.recent.find(id);
            // The window runs on the feed's clock from the last delivery, and a held-back spot
            // does not extend it. With a window W, a spot delivered at 0 holds back one at W/2,
            // while one at W goes out again.
            if (recent != m.recent.end() && now - recent->second < REPEAT_WINDOW) {
                if (ft) updates.push_back(spot);
                continue;
            }
            if (recent != m.recent.end()) {
                recent->second = now;
            } else {
                m.recent.emplace(id, now);
                m.recent_order.push_back(std::move(id));
                if (m.recent_order.size() > FEED_MEMORY) {
                    // The set entry is erased through the queue's front, so the queue may drop it
                    // only afterwards. A renewed time does not move an identity back in the queue.
                    m.recent.erase(m.recent_order.front());
                    m.recent_order.pop_front();
                }
            }
        } else {
            m.cache_put(spot.key(), spot);
        }
        out.push_back(spot);
    }
    // The memories above are kept up even without subscribers, so a later snapshot() can show what
    // arrived meanwhile. The signals are not split by what each client asked for.
    if (clients_.empty()) return;
    if (!out.empty()) emit delivered(out, notify);
    if (!updates.empty()) emit updated(updates);
}

// Follows the cache order, so the least recently updated spot comes first; a telnet identity
// appears once, with its latest spot.
std::vector<Spot> SpotFeed::snapshot(bool wants_local, bool wants_telnet) const {
    std::vector<Spot> out;
    for (const auto& [key, spot] : memory_->cache) {
        const bool telnet = spot.source == SOURCE_RBN;
        if (telnet ? wants_telnet : wants_local) out.push_back(spot);
    }
    return out;
}

// ---- one feed per data root -----------------------------------------------------------------------

SpotFeed& get_feed(const store::storage::Repository& repository) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) throw std::logic_error("get_feed needs the application object");
    // GUI thread only, like the feeds; an entry leaves when its feed is destroyed.
    // Never destroyed, so that an object outliving the statics can still leave it.
    static auto& by_root = *new std::map<fs::path, SpotFeed*>;
    const auto found = by_root.find(repository.root);
    if (found != by_root.end()) return *found->second;
    RbnSettings& settings = get_settings(repository);
    auto* feed = new SpotFeed(&settings, app);
    by_root.emplace(repository.root, feed);
    // Takes the entry out when the feed is destroyed, so a later call for the same root makes a
    // new feed rather than returning a dangling pointer.
    QObject::connect(feed, &QObject::destroyed, [root = repository.root] { by_root.erase(root); });
    // Stops the workers while the application object still exists, before it deletes the feed as
    // its child.
    QObject::connect(app, &QCoreApplication::aboutToQuit, feed, &SpotFeed::shutdown);
    return *feed;
}

}  // namespace kavlo::radio
