#pragma once
// The radio manager: one transceiver link with at most one live worker thread ("KavloRadio") per run.
// The worker reads the frequency over Icom CI-V (poll every 0.75 s, automatic search of port and
// speed) or through Hamlib's rigctld (radio/hamlib_link.h) and writes the state under the manager's lock; the
// GUI thread only reads copies of it.
//
// Lifetime: a run's worker owns what it uses (its settings, its ports, its stop event, a shared handle
// on the state), so a worker that outlives the 3 s wait of stop() touches nothing freed and can no
// longer change the state of a later run. Such a thread is kept until it ends: the manager's
// destructor waits for it, so no thread outlives its manager and no QThread is deleted while it runs.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "radio/radio_control.h"
#include "radio/serial_port.h"
#include "radio/virtual_pair.h"
#include "store/storage/settings_file.h"

class QThread;

namespace kavlo::radio {

class StopEvent;

inline constexpr std::chrono::milliseconds POLL_PERIOD{750};
// A radio that has not answered for this long counts as gone (switched off, unplugged): `connected`
// turns false, the last frequency stays for a grey display.
inline constexpr std::chrono::milliseconds ANSWER_LOST_AFTER{3 * POLL_PERIOD};
inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{450};
inline constexpr std::chrono::milliseconds STOP_WAIT{3000};

inline constexpr std::string_view CONNECT_PREFIX = "無線機接続: ";
inline constexpr std::string_view NO_MODEL = "無線機が選択されていません。";
inline constexpr std::string_view LIBRARY_MISSING = "が利用できないため無線機へ接続できません。";
inline constexpr std::string_view BAD_ADDRESS = "CI-Vアドレスは16進数2桁で設定してください。";
inline constexpr std::string_view NO_PORTS = "使用できるCOMポートが見つかりません。";
inline constexpr std::string_view BAD_SPEED = "通信速度の設定が不正です。";
inline constexpr std::string_view SEARCH_STOPPED = "接続を中止しました。";
inline constexpr std::string_view AUTO_NO_ANSWER =
    "AUTO接続で無線機の応答を確認できません。COMポートまたは通信速度を指定して再確認してください。";
inline constexpr std::string_view NO_VIRTUAL_PAIR =
    "仮想COMが未作成です。設定 → 無線機設定から「仮想COMを作成」を実行してください。";
inline constexpr std::string_view RELAY_UNUSABLE = "仮想COM中継を開始できません：";

// The instant the CI-V link schedules its polls by and judges a silent radio by: the steady clock in
// the program; tests move a clock of their own, so that no test waits on the real periods.
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// Where a run finds the virtual pair of the relay: none when no pair was created; a failure (unreadable
// state, pair not listed) throws with its text. The default reads the saved pair with verification.
using VirtualPairProvider = std::function<std::optional<VirtualPair>(const std::filesystem::path& data_root,
                                                                     const std::string& setupc)>;
VirtualPairProvider saved_virtual_pair(const SerialBackend& serial);

// (device name, label) of every listed port: the name, then " — " and the description when that says
// more than "n/a" or the name. Empty when the listing fails.
std::vector<std::pair<std::string, std::string>> list_serial_port_choices(const SerialBackend& serial);
std::vector<std::string> list_serial_ports(const SerialBackend& serial);

// "AUTO" (any case) or empty: every listed port; otherwise the one name.
std::vector<std::string> candidate_ports(const SerialBackend& serial, std::string_view radio_port);
// "AUTO" (any case): AUTO_BAUDS; a whole number: that one; anything else: none.
std::vector<int> candidate_bauds(const store::storage::Settings& radio_baud);

// Opens with the transmitter's control lines held low before and after the open, so that an interface
// keying on DTR or RTS is never keyed. A refused line call is no failure; a failed open closes the
// half-made port and passes the failure on.
std::unique_ptr<SerialPort> open_serial_safe(
    const SerialBackend& serial, const std::string& port, int baud,
    std::chrono::milliseconds read_timeout = {},
    std::chrono::milliseconds write_timeout = std::chrono::milliseconds{1000});

class RadioManager {
  public:
    explicit RadioManager(std::filesystem::path data_root, SerialBackend serial = qt_serial_backend(),
                          VirtualPairProvider virtual_pairs = {}, SteadyNow now = {});
    // Stops the run and waits for every worker this manager started.
    ~RadioManager();
    RadioManager(const RadioManager&) = delete;
    RadioManager& operator=(const RadioManager&) = delete;

    // Replaces any run with one for the settings. Never throws for a settings problem: it goes into
    // `error`.
    void configure(const store::storage::Settings& settings);
    // Asks the run's worker to end and returns at once; stop() then waits for it. A close asks every
    // worker of the program first and then waits for them together.
    void request_stop();
    // Ends the run; returns when the worker has ended or after STOP_WAIT. The error stays.
    void stop();
    RadioState state() const;
    // True while the worker lives, connection attempts included.
    bool is_running() const;
    // The rigctld link's limits for the runs configured after this call (zero keeps the link's own):
    // how long a started rigctld may take to listen, and to answer one request. For tests, whose
    // child programs start slowly on a loaded machine.
    void set_rigctld_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read);

    struct Shared;

  private:
    void forget_finished();

    std::filesystem::path data_root_;
    SerialBackend serial_;
    VirtualPairProvider virtual_pairs_;
    SteadyNow now_;
    std::chrono::milliseconds rigctld_connect_{0};
    std::chrono::milliseconds rigctld_read_{0};
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<StopEvent> stop_;
    std::unique_ptr<QThread> worker_;
    // Workers that outlived a stop's wait; they end at their next look at their stop event.
    std::vector<std::unique_ptr<QThread>> leftovers_;
};

}  // namespace kavlo::radio
