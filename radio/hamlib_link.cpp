/*
 * Reads a radio's frequency through a rigctld child process that listens on a loopback TCP port.
 * run_hamlib checks the settings, asks the program once what the model supports, then tries the
 * candidate ports and bauds in turn until open_rigctld returns a link that has already reported a
 * positive frequency. From then on it polls that link until stop is set or an exchange fails,
 * passing results on through the state callback. The link owns both socket and child, and they are
 * closed in that order.
 */
#include "radio/hamlib_link.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "platform/process.h"
#include "radio/cluster_workers.h"
#include "radio/radio_manager.h"
#include "store/kit/diagnostics.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/settings/preferences.h"

namespace kavlo::radio {

using store::storage::Settings;
using Clock = std::chrono::steady_clock;
namespace text = store::kit::text;
namespace preferences = store::settings;

namespace {

using store::kit::is_file;

// Used both as the address rigctld listens on and as the one dialled, so the daemon is not offered
// to the network.
constexpr std::string_view LOOPBACK = "127.0.0.1";

// Decimal text with an optional sign; anything else (the model number field left as "abc") is 0.
int model_number(std::string_view value) {
    value = text::trim(value);
    // from_chars accepts a leading minus but no plus, so the plus is removed first: "+3073" gives
    // 3073.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // Trailing text and overflow count as no number too: "12x" stops before the end and gives 0,
    // which run_hamlib refuses as a missing model.
    if (error != std::errc{} || end != value.data() + value.size()) return 0;
    return number;
}

// False only for a port that opens and refuses the DTR call (a pseudo-terminal, a virtual port without
// modem lines). A port that cannot be opened here, or a backend without ports, tells nothing: the lines
// are then held off as usual.
bool has_modem_lines(const SerialBackend& serial, const std::string& port, int baud) {
    if (!serial.make) return true;
    try {
        const std::unique_ptr<SerialPort> device = serial.make();
        device->configure({port, baud, std::chrono::milliseconds{30}, std::chrono::milliseconds{500}});
        device->set_dtr(false);
        device->set_rts(false);
        device->open();
        // Only this call, made on the open port, decides the answer; the results of the earlier
        // ones are ignored.
        const bool dtr = device->set_dtr(false);
        device->set_rts(false);
        device->close();
        return dtr;
    } catch (const std::exception&) {
        return true;
    }
}

}  // namespace

// A configured file wins over the search path, and on Windows the usual install folders come last.
// The result is empty when nothing is found.
std::string find_rigctld(const std::string& configured) {
    if (!configured.empty() && is_file(configured)) return configured;
    for (const char* name : {"rigctld", "rigctld.exe"}) {
        if (std::string found = platform::find_on_search_path(name); !found.empty()) return found;
    }
#ifdef _WIN32
    for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)", ""}) {
        const char* value = *variable != '\0' ? std::getenv(variable) : "C:\\WSJT\\wsjtx";
        // getenv returns null for an unset variable, and a path must not be built from null.
        if (value == nullptr || *value == '\0') continue;
        for (const char* below : {"Hamlib\\bin\\rigctld.exe", "bin\\rigctld.exe"}) {
            const std::filesystem::path candidate = std::filesystem::path(value) / below;
            if (is_file(candidate)) return candidate.string();
        }
    }
#endif
    return {};
}

// Each option and value is an element of its own, so a path or port name containing spaces stays
// one argument.
std::vector<std::string> rigctld_command(const std::string& path, int model, const std::string& port,
                                         int baud, int tcp_port, RigctldLines lines) {
    std::vector<std::string> command = {path,
                                        "-m",
                                        std::to_string(model),
                                        "-r",
                                        port,
                                        "-s",
                                        std::to_string(baud),
                                        "-T",
                                        std::string(LOOPBACK),
                                        "-t",
                                        std::to_string(tcp_port),
                                        "-P",
                                        "NONE"};
    if (lines == RigctldLines::both_off) command.insert(command.end(), {"-C", "dtr_state=OFF,rts_state=OFF"});
    // RTS is left out here because a model with CTS/RTS handshake needs that line for its flow
    // control. With RigctldLines::untouched neither -C option is added.
    if (lines == RigctldLines::dtr_off) command.insert(command.end(), {"-C", "dtr_state=OFF"});
    return command;
}

RigctldModel read_rigctld_model(std::string_view caps_dump, int exit_code) {
    RigctldModel result;
    // After a failed dump only `known` is decided; the other fields keep their defaults, since
    // there is no capability text to rely on.
    if (exit_code != 0) {
        // rigctld's own words for a number it has no backend for.
        result.known = caps_dump.find("Unknown rig num") == std::string_view::npos;
        return result;
    }
    for (std::size_t start = 0; start < caps_dump.size();) {
        std::size_t end = caps_dump.find('\n', start);
        // A last line without a newline is still read; start then passes the end of the text and
        // the loop finishes.
        if (end == std::string_view::npos) end = caps_dump.size();
        const std::string_view line = caps_dump.substr(start, end - start);
        // "Port type:\tRS-232", "Serial speed: 4800..38400 bauds, 8N2 CTS/RTS"
        if (line.starts_with("Port type:")) result.serial = line.find("RS-232") != std::string_view::npos;
        if (line.starts_with("Serial speed:") && line.find("CTS/RTS") != std::string_view::npos)
            result.hardware_handshake = true;
        start = end + 1;
    }
    return result;
}

RigctldModel ask_rigctld_model(const std::string& path, int model) {
    try {
        const platform::ProcessResult dump =
            platform::run_process({path, "-m", std::to_string(model), "-u"}, {}, RIGCTLD_CAPS_TIMEOUT);
        // Both output streams are joined, so the texts searched for are found whichever one they
        // were written to.
        return read_rigctld_model(dump.out + dump.err, dump.exit_code);
    } catch (const std::exception& failure) {
        // The attempts themselves report a program that cannot run.
        store::kit::log_warning(std::string("rigctld caps dump: ") + failure.what());
        return {};
    }
}

std::string unknown_model_message(int model) {
    return "Hamlibの無線機番号" + std::to_string(model) +
           "は、このrigctldでは使用できません。Hamlibを更新するか、無線機番号を確認してください。";
}

// Accepts a line only if it is one finite number as a whole: "14074000" gives 14074000.0, while an
// error reply such as "RPRT -5" gives nothing. Bytes outside ASCII are dropped before parsing.
std::optional<double> rigctld_number(std::string_view line) {
    std::string ascii;
    for (const char c : line) {
        if (static_cast<unsigned char>(c) < 0x80) ascii += c;
    }
    std::string_view value = text::trim(ascii);
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    double number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // from_chars also parses "inf" and "nan", hence the separate finite check.
    if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
        !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

// Sends one query and returns one reply line without its newline. Bytes received after that
// newline stay in `pending` and are looked at first by the next call.
std::string RigctldLink::ask_frequency() {
    socket.send_all("f\n");
    // The deadline is fixed once for the whole reply, so a peer that sends a byte now and then
    // cannot extend it.
    const auto deadline = Clock::now() + read_timeout;
    while (true) {
        if (const auto newline = pending.find('\n'); newline != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast drops fractions, so with 0.4 ms left the count is 0 and the call times out
        // without another receive.
        const std::optional<std::string> got =
            left.count() > 0 ? socket.receive(4096, left) : std::optional<std::string>{};
        if (!got) throw platform::NetworkError("TimeoutError", "rigctldから0.7秒以内に応答がありません。");
        // An empty string means the peer closed the connection, unlike the missing value above,
        // which means time ran out.
        if (got->empty())
            throw platform::NetworkError("ConnectionResetError", "rigctldとの接続が切れました。");
        pending += *got;
        // A peer that never ends its line cannot grow this without bound.
        if (pending.size() > 65536) pending.erase(0, pending.size() - 4096);
    }
}

// One attempt at one port and baud. Returns nothing when the radio does not answer, so the caller
// can try the next pair, but throws when the program cannot be started, which ends the caller's
// search.
std::optional<RigctldLink> open_rigctld(const std::string& path, int model, const std::string& port, int baud,
                                        const StopEvent& stop, RigctldLines lines, RigctldTimeouts timeouts) {
    RigctldLink link;
    link.read_timeout = timeouts.read;
    const int tcp_port = platform::free_loopback_port();
    try {
        link.child = platform::ChildProcess::start(rigctld_command(path, model, port, baud, tcp_port, lines));
    } catch (const std::system_error& failure) {
        throw std::runtime_error("rigctldを起動できません（" + path + "）: " + failure.code().message());
    }
    const auto deadline = Clock::now() + timeouts.connect;
    // The stop event is looked at between tries; a single try is short enough not to need it.
    const std::atomic<bool> never{false};
    // The child needs a moment before it listens, so refused dials are repeated until one
    // succeeds, the time is up or stop is set.
    while (!link.socket.is_open() && Clock::now() < deadline && !stop.is_set()) {
        try {
            link.socket =
                platform::TcpStream::connect(std::string(LOOPBACK), tcp_port, RIGCTLD_DIAL_TRY, never);
        } catch (const platform::NetworkError&) {
            // A child that has exited will never listen, so waiting for the rest of the deadline
            // would be pointless.
            if (!link.child.running()) break;
            stop.wait_for(RIGCTLD_DIAL_PAUSE);
        }
    }
    if (link.socket.is_open()) {
        try {
            const std::optional<double> hz = rigctld_number(link.ask_frequency());
            // An open socket only shows that rigctld is up. A positive frequency shows that the
            // radio answers with these settings; 0 or an error reply fails the attempt.
            if (hz && *hz > 0) {
                link.frequency_hz = *hz;
                return link;
            }
        } catch (const platform::NetworkError&) {
            // Silence or a closed connection: this attempt failed.
        }
        link.socket.close();
    }
    // The child must be gone before the next baud is tried, or two of them would compete for the
    // same serial port.
    link.child.end(FAILED_RIGCTLD_GRACE);
    return std::nullopt;
}

// Blocks until stop is set or the link fails, and does not reconnect. The checks up front report
// an error and return before any link is attempted.
void run_hamlib(const Settings& settings, const SerialBackend& serial, const StopEvent& stop,
                const StateChange& set, RigctldTimeouts timeouts) {
    if (preferences::flag(settings, preferences::Flag::radio_virtual_enabled)) {
        set([](RadioState& s) { s.error = HAMLIB_RELAY_REFUSED; });
        return;
    }
    // Only the configured program is run; a search result reaches the run only once the user has seen
    // it in the settings and kept it.
    const std::string configured = preferences::text(settings, preferences::Text::radio_hamlib_path);
    const std::string path = !configured.empty() && is_file(configured) ? configured : std::string();
    const int model = model_number(preferences::text(settings, preferences::Text::radio_hamlib_model));
    if (path.empty()) {
        set([](RadioState& s) { s.error = RIGCTLD_NOT_FOUND; });
        return;
    }
    if (model <= 0) {
        set([](RadioState& s) { s.error = HAMLIB_NO_MODEL; });
        return;
    }
    const std::vector<std::string> ports =
        candidate_ports(serial, preferences::text(settings, preferences::Text::radio_port));
    if (ports.empty()) {
        set([](RadioState& s) { s.error = NO_PORTS; });
        return;
    }
    const std::vector<int> bauds = candidate_bauds(preferences::radio_baud(settings));
    // Asked once, ahead of the loops, because the answer depends on the model and not on port or
    // baud.
    const RigctldModel caps = ask_rigctld_model(path, model);
    if (!caps.known) {
        set([&](RadioState& s) { s.error = std::string(HAMLIB_PREFIX) + unknown_model_message(model); });
        return;
    }

    std::optional<RigctldLink> link;
    // A stop before an attempt that was still due ends the run quietly; a stop during the last attempt
    // leaves that attempt failed like any other.
    bool abandoned = false;
    try {
        for (const std::string& port : ports) {
            // A model with CTS/RTS gets dtr_off, other serial ones both_off. Non-serial models,
            // and ports that refuse the DTR call, are left untouched. The port is probed here,
            // before a rigctld child holds it.
            RigctldLines lines = caps.hardware_handshake ? RigctldLines::dtr_off : RigctldLines::both_off;
            if (!caps.serial || (!bauds.empty() && !has_modem_lines(serial, port, bauds.front())))
                lines = RigctldLines::untouched;
            for (const int baud : bauds) {
                // Leaves the baud loop only; the check after it ends the port loop as well. Two
                // ports with three bauds make at most six attempts.
                if ((abandoned = stop.is_set())) break;
                if ((link = open_rigctld(path, model, port, baud, stop, lines, timeouts))) {
                    const double hz = link->frequency_hz;
                    set([&](RadioState& s) {
                        s.connected = true;
                        s.error.clear();
                        s.frequency_hz = hz;
                        s.port = port;
                        s.baud = baud;
                    });
                    break;
                }
            }
            if (link || abandoned) break;
        }
        // Thrown to the handler below, so that a fruitless search is reported with the same prefix
        // as a lost link.
        if (!link && !abandoned) throw std::runtime_error(std::string(HAMLIB_NO_ANSWER));
        while (link && !stop.is_set()) {
            // A reply that is not a number leaves the last frequency standing. A timeout or closed
            // connection throws instead and ends the polling.
            if (const std::optional<double> hz = rigctld_number(link->ask_frequency())) {
                set([&](RadioState& s) {
                    s.frequency_hz = *hz;
                    s.connected = true;
                    s.error.clear();
                });
            }
            // Waiting on the event rather than sleeping lets stop cut the pause short.
            stop.wait_for(RIGCTLD_POLL_PERIOD);
        }
    } catch (const std::exception& failure) {
        set([&](RadioState& s) {
            s.error = std::string(HAMLIB_PREFIX) + failure.what();
            s.connected = false;
        });
    }
    // The link is declared outside the try block, so this runs after a failed exchange as well as
    // after a normal stop.
    if (link) {
        link->socket.close();
        link->child.end(RIGCTLD_GRACE);
    }
    set([](RadioState& s) { s.connected = false; });
}

}  // namespace kavlo::radio
