/*
 * Keeps the link to the transceiver running on a worker thread and hands out its state as copies.
 * configure ends the former run, normalises the settings and gives a self-contained Run to a new
 * thread, which either polls over CI-V itself or passes control to run_hamlib. A CI-V run finds
 * port and speed, may open a relay port for another program, then loops until its stop event is
 * raised. Worker and manager meet in Shared, whose mutex guards the state and a generation number
 * that shuts out the writes of earlier runs.
 */
#include "radio/radio_manager.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QThread>
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "radio/civ_frames.h"
#include "radio/cluster_workers.h"
#include "radio/hamlib_link.h"
#include "radio/radio_control.h"
#include "store/kit/dates.h"
#include "store/kit/text.h"
#include "store/settings/preferences.h"

namespace kavlo::radio {

using store::storage::Settings;
using Clock = std::chrono::steady_clock;
namespace text = store::kit::text;
namespace preferences = store::settings;
namespace dates = store::kit::dates;

// Held by shared pointer from the manager and from each run, so a worker that outlasts its stop
// still has a valid object to lock.
struct RadioManager::Shared {
    mutable std::mutex mutex;
    RadioState state;
    // Raised by every stop: a worker writes only while its run is the current one.
    std::uint64_t generation = 0;

    template <typename Change>
    void set(std::uint64_t run, Change&& change) {
        // The number is compared under the same lock that stop takes to raise it, so no late write
        // slips in between: a run started at 4 finds 5 after a stop, and its change is dropped.
        // The change runs with the mutex held and must not call set or state again.
        std::lock_guard lock(mutex);
        if (run == generation) change(state);
    }
};

namespace {

// One run of the link. Everything it touches is its own or shared by handle.
struct Run {
    std::shared_ptr<RadioManager::Shared> shared;
    // Copied once at the start and not renewed, which is what makes an old run recognisable.
    std::uint64_t generation = 0;
    // The run's own handle: configure replaces the manager's event, while an older worker must go
    // on seeing the one that was raised for it.
    std::shared_ptr<StopEvent> stop;
    Settings settings;
    SerialBackend serial;
    VirtualPairProvider virtual_pairs;
    // Times the polls and the loss of the answer in the main loop; the probing deadline uses the
    // steady clock directly.
    SteadyNow now;
    std::filesystem::path data_root;
    RigctldTimeouts rigctld_timeouts;

    template <typename Change>
    void set(Change&& change) const {
        shared->set(generation, std::forward<Change>(change));
    }

    void civ() const;
    void hamlib() const;
};

// Accepts one or two hexadecimal digits in either case: "A4" gives 10, then 10 * 16 + 4 = 164. The
// limit of two digits keeps the result within a byte, and it also refuses a form such as "0x94".
std::optional<std::uint8_t> civ_address(std::string_view value) {
    const std::string_view digits = text::trim(value);
    if (digits.empty() || digits.size() > 2) return std::nullopt;
    unsigned result = 0;
    for (const char c : digits) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        result = result * 16 + digit;
    }
    return static_cast<std::uint8_t>(result);
}

// Sends one poll at one port and speed and listens until PROBE_TIMEOUT or a stop. A port that
// cannot be opened, written or read counts the same as a silent one, so the search can move on to
// the next pair.
std::optional<double> probe_civ(const SerialBackend& serial, const std::string& port, int baud,
                                std::uint8_t radio, const StopEvent& stop) {
    std::unique_ptr<SerialPort> device;
    try {
        device = open_serial_safe(serial, port, baud, std::chrono::milliseconds{30},
                                  std::chrono::milliseconds{500});
        try {
            device->discard_input();
        } catch (const std::exception&) {
            // Stale input only delays the answer; the cutter skips it.
        }
        device->write(civ_poll(radio));
        CivStream stream;
        const auto deadline = Clock::now() + PROBE_TIMEOUT;
        while (Clock::now() < deadline && !stop.is_set()) {
            const std::size_t waiting = device->bytes_waiting();
            if (waiting > 0) {
                for (const std::string& frame : stream.feed(device->read(waiting)).frames) {
                    if (const auto hz = parse_civ_frequency(frame)) {
                        device->close();
                        return hz;
                    }
                }
            }
            // Waits on the stop event instead of sleeping, so that a stop need not sit out the
            // pause.
            stop.wait_for(std::chrono::milliseconds{10});
        }
    } catch (const std::exception&) {
        // No answer on this port and speed.
    }
    // Reached after a time-out, a stop and an exception alike. The pointer is still null when the
    // opening itself failed, since open_serial_safe closes its own device then.
    if (device) device->close();
    return std::nullopt;
}

struct Resolved {
    std::string port;
    int baud = 0;
    std::optional<double> frequency_hz;
};

// Gives the port and speed to use, or throws with the text that Run::civ shows as the error. Ports
// form the outer loop, so all speeds are tried on one port before the next: two ports with the
// eight automatic speeds make at most 16 probes.
Resolved resolve_civ(const SerialBackend& serial, const Settings& settings, std::uint8_t radio,
                     const StopEvent& stop) {
    const std::string port_setting = preferences::text(settings, preferences::Text::radio_port);
    const Settings baud_setting = preferences::radio_baud(settings);
    const std::vector<std::string> ports = candidate_ports(serial, port_setting);
    const std::vector<int> bauds = candidate_bauds(baud_setting);
    if (ports.empty()) throw std::runtime_error(std::string(NO_PORTS));
    if (bauds.empty()) throw std::runtime_error(std::string(BAD_SPEED));
    // The count alone does not tell a fixed port from an automatic one, because AUTO on a computer
    // with a single port also yields one candidate. That port must still be probed, hence the look
    // at the setting's text.
    const bool auto_port = ports.size() != 1 || text::ascii_lower(text::trim(port_setting)) == "auto" ||
                           text::trim(port_setting).empty();
    const bool auto_baud =
        baud_setting.is_string() && text::ascii_lower(baud_setting.get<std::string>()) == "auto";
    // With both values fixed nothing is probed. The frequency stays empty, and the run starts as
    // not connected until the main loop hears the radio.
    if (!auto_port && !auto_baud) return {ports.front(), bauds.front(), std::nullopt};
    for (const std::string& port : ports) {
        for (const int baud : bauds) {
            if (stop.is_set()) throw std::runtime_error(std::string(SEARCH_STOPPED));
            if (const auto hz = probe_civ(serial, port, baud, radio, stop)) return {port, baud, hz};
        }
    }
    // A stop during the last probe also leaves it without an answer; this check keeps it from
    // being reported as a silent radio.
    if (stop.is_set()) throw std::runtime_error(std::string(SEARCH_STOPPED));
    throw std::runtime_error(std::string(AUTO_NO_ANSWER));
}

// Checks the backend and the address, settles port and speed, opens the relay if wanted, then
// polls until stopped. A failure of the radio's port ends the run through the outer catch; silence
// does not, it only clears `connected`.
void Run::civ() const {
    if (!serial.make) {
        set([&](RadioState& s) { s.error = serial.name + std::string(LIBRARY_MISSING); });
        return;
    }
    const std::optional<std::uint8_t> radio =
        civ_address(preferences::text(settings, preferences::Text::radio_civ_address));
    if (!radio) {
        set([](RadioState& s) { s.error = BAD_ADDRESS; });
        return;
    }
    std::unique_ptr<SerialPort> device;
    std::unique_ptr<SerialPort> relay;
    try {
        const Resolved found = resolve_civ(serial, settings, *radio, *stop);
        // The probe has closed its own device by now, so the port is free to be opened again for
        // the run.
        device = open_serial_safe(serial, found.port, found.baud);
        set([&](RadioState& s) {
            s.port = found.port;
            s.baud = found.baud;
            s.frequency_hz = found.frequency_hz;
            s.connected = found.frequency_hz.has_value();
            s.error.clear();
            s.virtual_status.clear();
        });
        // Starting from now gives a frequency found by the probe the full ANSWER_LOST_AFTER before
        // it counts as lost.
        auto last_answer = now();
        bool connected = found.frequency_hz.has_value();
        // The address our polls are sent from. It changes when the relay opens, so that own_answer
        // can tell replies to us from replies to the other program.
        std::uint8_t own = CIV_OWN_ADDRESS;
        if (preferences::flag(settings, preferences::Flag::radio_virtual_enabled)) {
            // Trouble with the relay stays inside this block: it is told in `virtual_status`, and
            // the radio is polled without a relay.
            try {
                const std::optional<VirtualPair> pair = virtual_pairs(
                    data_root, preferences::text(settings, preferences::Text::radio_setupc_path));
                if (!pair) {
                    set([](RadioState& s) { s.virtual_status = NO_VIRTUAL_PAIR; });
                } else {
                    relay = open_serial_safe(serial, pair->internal_path(), found.baud);
                    own = CIV_RELAY_ADDRESS;
                    set([&](RadioState& s) {
                        s.virtual_port = pair->external_port;
                        s.virtual_status.clear();
                    });
                }
            } catch (const std::exception& failure) {
                relay.reset();
                set([&](RadioState& s) {
                    s.virtual_port.clear();
                    s.virtual_status = std::string(RELAY_UNUSABLE) + failure.what();
                });
            }
        }
        // Called for a frequency from either side. The local `connected` mirrors the shared one,
        // so the loop can test it without taking the lock.
        const auto heard = [&](std::optional<double> hz) {
            last_answer = now();
            connected = true;
            set([&](RadioState& s) {
                s.frequency_hz = hz;
                s.connected = true;
                s.error.clear();
            });
        };
        // The answers to our own polls are ours; the other program gets every other frame of the radio.
        const auto own_answer = [&](const std::string& frame) {
            // The length is tested before any byte is indexed. Byte 2 is the receiver, byte 3 the
            // sender and byte 4 the command; the casts matter because a plain char may be signed
            // and an address such as 0x94 would then compare as negative.
            return frame.size() >= 6 && static_cast<std::uint8_t>(frame[2]) == own &&
                   static_cast<std::uint8_t>(frame[3]) == *radio &&
                   static_cast<unsigned char>(frame[4]) == CIV_READ_FREQUENCY;
        };
        const std::string poll = civ_poll(*radio, own);
        CivStream stream;
        CivStream client_stream;
        std::optional<Clock::time_point> last_poll;
        while (!stop->is_set()) {
            const auto turn = now();
            // An empty `last_poll` makes the first turn poll at once.
            if (!last_poll || turn - *last_poll >= POLL_PERIOD) {
                device->write(poll);
                last_poll = turn;
            }
            if (relay) {
                // The other program's bytes go to the radio unchanged and before they are parsed.
                // They have a stream of their own, since mixing both directions in one would cut
                // frames apart.
                if (const std::size_t waiting = relay->bytes_waiting(); waiting > 0) {
                    const std::string bytes = relay->read(waiting);
                    device->write(bytes);
                    // A set-frequency command of the other program shows at once.
                    for (const std::string& frame : client_stream.feed(bytes).frames) {
                        if (const auto hz = parse_civ_frequency(frame)) heard(hz);
                    }
                }
            }
            if (const std::size_t waiting = device->bytes_waiting(); waiting > 0) {
                const CivStream::Received received = stream.feed(device->read(waiting));
                if (relay) {
                    for (const std::string& raw : received.raw) {
                        if (!raw.empty()) relay->write(raw);
                    }
                }
                // Any frame carrying a frequency refreshes the state, whoever asked for it. Only
                // the replies to our own polls are then held back from the relay, as the other
                // program did not ask for them.
                for (const std::string& frame : received.frames) {
                    if (const auto hz = parse_civ_frequency(frame)) heard(hz);
                    if (relay && !own_answer(frame)) relay->write(frame);
                }
            }
            // Reports the loss once and leaves the last frequency in the state. Polling goes on,
            // and the next frequency heard sets `connected` again.
            if (connected && now() - last_answer > ANSWER_LOST_AFTER) {
                connected = false;
                set([](RadioState& s) { s.connected = false; });
            }
            stop->wait_for(std::chrono::milliseconds{10});
        }
    } catch (const std::exception& failure) {
        set([&](RadioState& s) {
            s.error = std::string(CONNECT_PREFIX) + failure.what();
            s.connected = false;
        });
    }
    // Both a stop and a failure come through here, and either pointer may be null.
    if (relay) relay->close();
    if (device) device->close();
    set([](RadioState& s) {
        // `error` is left alone, so the reason for a failed run can still be read after the worker
        // has ended.
        s.connected = false;
        s.virtual_port.clear();
        s.virtual_status.clear();
    });
}

// The wrapper turns the member template into the std::function that run_hamlib takes and keeps the
// generation check in force for its writes.
void Run::hamlib() const {
    run_hamlib(
        settings, serial, *stop, [this](const std::function<void(RadioState&)>& change) { set(change); },
        rigctld_timeouts);
}

}  // namespace

// The provider captures its own copy of the backend, so it does not depend on the caller's object
// when a worker calls it later.
VirtualPairProvider saved_virtual_pair(const SerialBackend& serial) {
    return [serial](const std::filesystem::path& data_root, const std::string& setupc) {
        VirtualComSystem system = VirtualComSystem::current();
        system.serial = serial;
        return VirtualPortProvider(data_root, setupc, std::move(system)).load_existing(true);
    };
}

// The label adds the description only when it tells something new: "COM3" with "USB Serial" reads
// "COM3 — USB Serial", while "n/a" or a repeated port name leaves "COM3". An exception while
// listing gives an empty list, not a partial one.
std::vector<std::pair<std::string, std::string>> list_serial_port_choices(const SerialBackend& serial) {
    std::vector<std::pair<std::string, std::string>> choices;
    try {
        if (!serial.list) return choices;
        for (const PortInfo& info : serial.list()) {
            const std::string description(text::trim(info.description));
            const std::string folded = text::ascii_lower(description);
            std::string label = info.name;
            if (!description.empty() && folded != "n/a" && folded != text::ascii_lower(info.name)) {
                label += " — " + description;
            }
            choices.emplace_back(info.name, std::move(label));
        }
    } catch (const std::exception&) {
        choices.clear();
    }
    return choices;
}

std::vector<std::string> list_serial_ports(const SerialBackend& serial) {
    std::vector<std::string> names;
    for (auto& [name, label] : list_serial_port_choices(serial)) names.push_back(std::move(name));
    return names;
}

// A named port is passed on without looking whether it exists; a missing one shows when it is
// opened.
std::vector<std::string> candidate_ports(const SerialBackend& serial, std::string_view radio_port) {
    const std::string_view value = text::trim(radio_port);
    if (value.empty() || text::ascii_lower(value) == "auto") return list_serial_ports(serial);
    return {std::string(value)};
}

// An empty result means the value is unusable, and resolve_civ reports it as a bad speed. An
// integer is taken as it stands, "auto" in any case gives the whole search list, and other text
// must be digits.
std::vector<int> candidate_bauds(const Settings& radio_baud) {
    if (radio_baud.is_number_integer()) return {static_cast<int>(radio_baud.get<std::int64_t>())};
    if (!radio_baud.is_string()) return {};
    const std::string value = radio_baud.get<std::string>();
    if (text::ascii_lower(value) == "auto") return {AUTO_BAUDS.begin(), AUTO_BAUDS.end()};
    const std::string_view digits = text::trim(value);
    // Nine digits at most keep std::stoi from overflowing: 999999999 still fits in a 32-bit int.
    if (digits.size() > 9 || !dates::is_digits(digits)) {
        return {};
    }
    return {std::stoi(std::string(digits))};
}

// Opens a port with DTR and RTS held low, because an interface may key the transmitter on either
// line. On any exception the device is closed before the exception goes on to the caller.
std::unique_ptr<SerialPort> open_serial_safe(const SerialBackend& serial, const std::string& port, int baud,
                                             std::chrono::milliseconds read_timeout,
                                             std::chrono::milliseconds write_timeout) {
    std::unique_ptr<SerialPort> device = serial.make();
    try {
        device->configure({port, baud, read_timeout, write_timeout});
        // Set before opening so that the device can come up with both lines already low.
        device->set_dtr(false);
        device->set_rts(false);
        device->open();
        // Repeated in case opening raised the lines. A refusal is ignored, as a port without such
        // lines has nothing to lower.
        device->set_dtr(false);
        device->set_rts(false);
    } catch (...) {
        device->close();
        throw;
    }
    return device;
}

// ---- the manager ------------------------------------------------------------------------------------

RadioManager::RadioManager(std::filesystem::path data_root, SerialBackend serial,
                           VirtualPairProvider virtual_pairs, SteadyNow now)
    : data_root_(std::move(data_root)),
      serial_(std::move(serial)),
      virtual_pairs_(virtual_pairs ? std::move(virtual_pairs) : saved_virtual_pair(serial_)),
      now_(now ? std::move(now) : SteadyNow(&Clock::now)),
      shared_(std::make_shared<Shared>()) {}

// Waits here have no time limit, unlike in stop, because a QThread must not be destroyed while it
// runs. Every thread left over has had its stop event raised already.
RadioManager::~RadioManager() {
    stop();
    if (worker_) leftovers_.push_back(std::move(worker_));
    for (const std::unique_ptr<QThread>& thread : leftovers_) thread->wait();
}

// Starts a new run, or none when the link is disabled or no radio is chosen. The old run must be
// stopped first: that raises its event before the handle is replaced and moves the generation on
// before the new run copies it. The thread members and `stop_` have no lock, so calls belong on
// one thread.
void RadioManager::configure(const Settings& settings) {
    stop();
    stop_ = std::make_shared<StopEvent>();
    {
        std::lock_guard lock(shared_->mutex);
        // stop leaves the last error standing; a new configuration begins with a blank state.
        shared_->state = RadioState{};
    }
    const Settings normalized = normalized_radio_settings(settings);
    if (!preferences::flag(normalized, preferences::Flag::radio_enabled)) return;
    if (infer_radio_model(normalized).empty()) {
        std::lock_guard lock(shared_->mutex);
        shared_->state.error = NO_MODEL;
        return;
    }
    auto run = std::make_shared<Run>();
    run->shared = shared_;
    {
        std::lock_guard lock(shared_->mutex);
        run->generation = shared_->generation;
    }
    run->stop = stop_;
    run->settings = normalized;
    run->serial = serial_;
    run->virtual_pairs = virtual_pairs_;
    run->now = now_;
    run->data_root = data_root_;
    // Zero or a negative value leaves the link's own default in the run.
    if (rigctld_connect_.count() > 0) run->rigctld_timeouts.connect = rigctld_connect_;
    if (rigctld_read_.count() > 0) run->rigctld_timeouts.read = rigctld_read_;
    // Any method other than CI-V, in upper or lower case, goes to Hamlib.
    const bool civ = text::to_upper(preferences::text(normalized, preferences::Text::radio_method)) == "CI-V";
    // The thread function owns the run through its shared pointer and captures nothing of the
    // manager, so a worker may outlive the configuration that started it.
    worker_.reset(QThread::create([run, civ] {
        if (civ) {
            run->civ();
        } else {
            run->hamlib();
        }
    }));
    worker_->setObjectName(QStringLiteral("KavloRadio"));
    worker_->start();
}

// Read when configure builds a run, so a worker already running keeps its old limits.
void RadioManager::set_rigctld_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read) {
    rigctld_connect_ = connect;
    rigctld_read_ = read;
}

// Raises the event without waiting. The generation stays, so the worker can still write its
// closing state; stop does the waiting and the clearing.
void RadioManager::request_stop() {
    if (stop_) stop_->set();
}

// Raises the event, waits up to STOP_WAIT and sets a worker that is still busy aside in
// `leftovers_` rather than destroying it. Calling it with nothing running is allowed and just
// clears the state again.
void RadioManager::stop() {
    if (stop_) stop_->set();
    if (worker_) {
        // The stopped worker may still leave its last error during the wait.
        if (!worker_->wait(QDeadlineTimer(STOP_WAIT.count()))) leftovers_.push_back(std::move(worker_));
        worker_.reset();
    }
    forget_finished();
    std::lock_guard lock(shared_->mutex);
    // Raised after the wait: what the worker wrote while ending is accepted, and whatever a
    // leftover writes from here on is dropped.
    ++shared_->generation;
    RadioState& s = shared_->state;
    s.connected = false;
    s.frequency_hz.reset();
    s.virtual_port.clear();
    s.port.clear();
    s.virtual_status.clear();
    s.baud.reset();
}

RadioState RadioManager::state() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
}

// Speaks of the current worker alone; threads set aside by stop do not count, and a run that ended
// by itself gives false.
bool RadioManager::is_running() const { return worker_ && worker_->isRunning(); }

// Destroys the set-aside threads that have ended in the meantime. Running it at every stop keeps
// them from piling up until the destructor.
void RadioManager::forget_finished() {
    std::erase_if(leftovers_, [](const std::unique_ptr<QThread>& thread) { return thread->isFinished(); });
}

}  // namespace kavlo::radio
