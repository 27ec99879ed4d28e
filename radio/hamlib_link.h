#pragma once
// The frequency of a radio reached through Hamlib: rigctld started as a child program on a free
// loopback port, asked "f" every 0.75 s over its plain-text TCP protocol. Runs in the radio manager's
// worker and writes the state only through the manager's locked setter.
//
// rigctld is always told to listen on 127.0.0.1 alone: on every interface, any host of the network
// could drive the transceiver through it. The worker runs only the configured rigctld, never one it
// merely found: the settings show a found path to the user before it is saved and used.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/tcp_stream.h"
#include "radio/radio_control.h"
#include "radio/serial_port.h"
#include "store/storage/settings_file.h"

namespace kavlo::radio {

class StopEvent;

inline constexpr std::string_view HAMLIB_PREFIX = "Hamlib接続: ";
inline constexpr std::string_view HAMLIB_RELAY_REFUSED =
    "仮想COM中継はCI-V接続時だけ使用できます。Hamlibでは仮想COMをOFFにしてください。";
inline constexpr std::string_view RIGCTLD_NOT_FOUND =
    "rigctld.exeが見つかりません。Hamlibの場所を設定してください。";
inline constexpr std::string_view HAMLIB_NO_MODEL = "Hamlibの無線機が選択されていません。";
inline constexpr std::string_view HAMLIB_NO_ANSWER =
    "Hamlibで無線機の応答を確認できません。COMポートまたは通信速度を指定して再確認してください。";

inline constexpr std::chrono::milliseconds RIGCTLD_CONNECT_TIMEOUT{1400};
inline constexpr std::chrono::milliseconds RIGCTLD_DIAL_TRY{350};
inline constexpr std::chrono::milliseconds RIGCTLD_DIAL_PAUSE{80};
inline constexpr std::chrono::milliseconds RIGCTLD_READ_TIMEOUT{700};
inline constexpr std::chrono::milliseconds RIGCTLD_POLL_PERIOD{750};
// How long an ended child may take to go before it is killed: after a failed attempt, after a run.
inline constexpr std::chrono::milliseconds FAILED_RIGCTLD_GRACE{500};
inline constexpr std::chrono::milliseconds RIGCTLD_GRACE{2000};
// The caps dump that tells a known model and its handshake ends at once; this only bounds a stuck one.
inline constexpr std::chrono::milliseconds RIGCTLD_CAPS_TIMEOUT{10000};

// The path of the first candidate that is an existing file, or empty: the configured path when not
// empty; "rigctld", then "rigctld.exe" on the program search path; on Windows below %ProgramFiles%,
// %ProgramFiles(x86)% and C:\WSJT\wsjtx, "Hamlib\bin\rigctld.exe" then "bin\rigctld.exe". For the
// settings, which show what it found.
std::string find_rigctld(const std::string& configured = {});

// How the child is told to hold the serial port's control lines, so that an interface keying on DTR or
// RTS is never keyed. Hamlib refuses to open a rig whose default handshake is hardware when told to set
// RTS ("Invalid configuration"); such a rig has RTS in its handshake and only DTR is held off. A port
// without modem lines (one that refuses the line calls, as a pseudo-terminal does) has nothing to key,
// and Hamlib cannot open it when told to set them: the lines are left alone there.
enum class RigctldLines { both_off, dtr_off, untouched };

// The child's command line: path, model, serial port, speed, 127.0.0.1 and the TCP port, no transmit
// control, then the control lines as `lines` says ("-C dtr_state=OFF,rts_state=OFF", "-C dtr_state=OFF"
// or nothing).
std::vector<std::string> rigctld_command(const std::string& path, int model, const std::string& port,
                                         int baud, int tcp_port, RigctldLines lines = RigctldLines::both_off);

// What rigctld's caps dump ("-u") says of a model: whether this rigctld knows it at all, whether it is
// reached through a serial port (Hamlib refuses line settings for a rig on no port or a network), and
// whether its serial handshake is hardware (CTS/RTS). A dump that cannot be had or read says "known,
// serial, no hardware handshake", which leaves the command line as it always was.
struct RigctldModel {
    bool known = true;
    bool serial = true;
    bool hardware_handshake = false;
};
RigctldModel read_rigctld_model(std::string_view caps_dump, int exit_code);
RigctldModel ask_rigctld_model(const std::string& path, int model);

// "Hamlibの無線機番号{model}は、このrigctldでは使用できません。…"
std::string unknown_model_message(int model);

// A rigctld answer line as a frequency: ASCII (other bytes dropped), trimmed, a finite decimal number.
// Nothing for an error report ("RPRT -5") or an empty line.
std::optional<double> rigctld_number(std::string_view line);

// A connected rigctld: its socket, the child, and what arrived after the last line read.
struct RigctldLink {
    platform::TcpStream socket;
    platform::ChildProcess child;
    std::string pending;
    double frequency_hz = 0;

    std::chrono::milliseconds read_timeout = RIGCTLD_READ_TIMEOUT;

    // Sends "f" and reads one answer line within `read_timeout`; NetworkError on silence, a closed
    // connection or a failure of the network.
    std::string ask_frequency();
};

// How long one attempt waits for the child to listen, and for each answer. The program keeps the
// link's own limits; a test on a loaded machine gives a slow child more time.
struct RigctldTimeouts {
    std::chrono::milliseconds connect = RIGCTLD_CONNECT_TIMEOUT;
    std::chrono::milliseconds read = RIGCTLD_READ_TIMEOUT;
};

// One attempt on a fresh loopback port: start rigctld, dial it until `timeouts.connect` (giving up at
// once when the child has ended, or when `stop` is set), ask for the frequency, which must be above
// zero. Nothing when the attempt failed (its child is ended first). Throws std::runtime_error when the
// program cannot be started at all.
std::optional<RigctldLink> open_rigctld(const std::string& path, int model, const std::string& port, int baud,
                                        const StopEvent& stop, RigctldLines lines = RigctldLines::both_off,
                                        RigctldTimeouts timeouts = {});

// The worker body for normalised settings with a method other than CI-V. `set` applies one change to
// the state under the manager's lock.
using StateChange = std::function<void(const std::function<void(RadioState&)>&)>;
void run_hamlib(const store::storage::Settings& settings, const SerialBackend& serial, const StopEvent& stop,
                const StateChange& set, RigctldTimeouts timeouts = {});

}  // namespace kavlo::radio
