#pragma once
// The settings dialog: five tabs (input assistance, radio, virtual COM relay, backups, alert sound) over
// a validated copy of the settings. It writes no file itself: "保存" and "接続" hand the edited copy to
// the window's apply callback, which saves and applies it.
//
// Besides editing, the radio tab tests a connection for up to 10 s with a manager of its own (the
// window's connection is stopped first and restarted afterwards only when it ran, so two managers never
// run at once), connects and disconnects the window's connection, and the relay tab creates or removes
// the virtual pair through VirtualPairAdmin. The pair's state (which can list the driver's ports for
// seconds) is read on a thread of its own and only shown when it arrives, so the dialog never freezes.
//
// Object names: the six check boxes carry their settings key; "radioModel", "radioPort", "radioBaud",
// "radioMethod", "reloadPorts", "modelGroup", "civAddress", "hamlibModel", "rigctldPath", "browseRigctld",
// "modelNote", "testButton", "connectButton", "radioStatus", "relayState", "setupcPath", "browseSetupc",
// "createVirtual", "removeVirtual", "relayConnectButton", "relayStatus", "backupKeep", "bakFolder",
// "backupState", "alertVolume", "alertSound", "previewSound", "errorLine", "save".

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/kit/window_geometry.h"
#include "radio/alert_audio_ui.h"
#include "radio/serial_port.h"
#include "radio/virtual_pair.h"
#include "store/storage/settings_file.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;

namespace kavlo::radio {

class RadioManager;
class VirtualPairAdmin;

inline constexpr std::string_view SETTINGS_TAB_INPUT = "入力補助";
inline constexpr std::string_view SETTINGS_TAB_RADIO = "無線機設定";
inline constexpr std::string_view SETTINGS_TAB_RELAY = "仮想COM中継";
inline constexpr std::string_view SETTINGS_TAB_BACKUP = "バックアップ";
inline constexpr std::string_view SETTINGS_TAB_SOUND = "通知音";

// The driver's distribution page behind the relay tab's link: fixed here, never read from a setting.
inline constexpr std::string_view COM0COM_PAGE = "https://sourceforge.net/projects/com0com/";

inline constexpr std::chrono::milliseconds RADIO_TEST_LIMIT{10000};

// What the dialog needs of the window.
struct SettingsLinks {
    // Saves and applies an edited dictionary; value errors, StorageError and OS errors pass through.
    std::function<void(const store::storage::Settings&)> apply;
    // The window's radio connection, or null.
    RadioManager* radio = nullptr;
    // The window's saved settings: what a connection stopped for a test is restarted with.
    std::function<store::storage::Settings()> saved_settings;
    // Where the radio and virtual COM functions keep their files.
    std::filesystem::path data_root = ".";
    // The repository's bak folder; the backup tab shows its figures only with one.
    std::optional<std::filesystem::path> bak;
    // Seams of the tests: the serial ports, the computer of the virtual pair, the sound device.
    SerialBackend serial = qt_serial_backend();
    std::function<VirtualComSystem()> virtual_system;
    AlertPlayer::EffectFactory sound;
    std::filesystem::path sounds;
};

class SettingsDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    // std::invalid_argument when `values` do not validate. `initial_tab` is a tab title.
    SettingsDialog(const store::storage::Settings& values, SettingsLinks links, QWidget* parent = nullptr,
                   std::string_view initial_tab = {});
    ~SettingsDialog() override;

    const store::storage::Settings& values() const { return values_; }
    bool radio_test_running() const { return test_manager_ != nullptr; }
    bool virtual_operation_running() const { return admin_ != nullptr; }
    bool relay_status_pending() const { return status_probes_ > 0; }

    void save();
    void test_radio();
    void toggle_radio_connection();
    void start_virtual_operation(bool create);
    void preview_alert();
    void reload_radio_ports();
    // Stops the preview, finishes a running test with an empty message, then closes. A pending
    // virtual COM operation is left to finish on its own; its answer is dropped.
    void done(int result) override;

    struct Probe;

  private:
    QWidget* build_input_tab();
    QWidget* build_radio_tab();
    QWidget* build_relay_tab();
    QWidget* build_backup_tab();
    QWidget* build_sound_tab();
    QCheckBox* check(const char* key, const QString& text);
    QPushButton* browse_button(QLineEdit* field, const QString& title);

    std::string chosen_model() const;
    std::string method() const;
    store::storage::Settings radio_values() const;
    // The dialog's values with the six check boxes, the backup count and the radio values.
    store::storage::Settings edited_values() const;
    // The ports listed again; `wanted` is chosen, added as "{port}（未検出）" when it is not listed.
    void fill_ports(const QString& wanted);
    void radio_mode_changed();
    void refresh_connection_status();
    void show_relay_line();
    void set_relay_message(const QString& text);
    bool connect_allowed() const;
    void poll_radio_test();
    void finish_radio_test(const QString& message);
    void virtual_finished(const QString& text);
    // Reads the pair's state on a thread of its own; the answer is taken by drain_relay_status.
    void probe_relay_status();
    VirtualComSystem virtual_system() const;
    Q_INVOKABLE void drain_relay_status();

    store::storage::Settings values_;
    SettingsLinks links_;
    std::map<std::string, QCheckBox*> checks_;

    QTabWidget* tabs_ = nullptr;
    QLabel* error_ = nullptr;
    QComboBox* model_ = nullptr;
    QComboBox* port_ = nullptr;
    QComboBox* baud_ = nullptr;
    QLabel* method_ = nullptr;
    QGroupBox* model_group_ = nullptr;
    QLabel* civ_label_ = nullptr;
    QLineEdit* civ_ = nullptr;
    QLabel* hamlib_label_ = nullptr;
    QLineEdit* hamlib_ = nullptr;
    QLabel* rigctld_label_ = nullptr;
    QLineEdit* rigctld_ = nullptr;
    QPushButton* rigctld_browse_ = nullptr;
    QLabel* model_note_ = nullptr;
    QPushButton* test_ = nullptr;
    QPushButton* connect_ = nullptr;
    QLabel* radio_status_ = nullptr;
    QLabel* relay_state_ = nullptr;
    QLineEdit* setupc_ = nullptr;
    QPushButton* setupc_browse_ = nullptr;
    QPushButton* create_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* relay_connect_ = nullptr;
    QLabel* relay_status_ = nullptr;
    QComboBox* backup_keep_ = nullptr;
    QSpinBox* volume_ = nullptr;
    QComboBox* sound_ = nullptr;

    // The connection test.
    std::unique_ptr<RadioManager> test_manager_;
    std::chrono::steady_clock::time_point test_deadline_;
    bool resume_after_test_ = false;
    QTimer* test_timer_ = nullptr;
    QTimer* status_timer_ = nullptr;
    // The radio line holds what the periodic refresh wrote (not an action's message).
    bool radio_line_from_refresh_ = false;

    // The virtual pair.
    VirtualPairAdmin* admin_ = nullptr;
    QString pending_text_;
    // The last state read for a setupc path, and whether the relay line holds an action's message.
    std::optional<std::pair<std::string, QString>> pair_status_;
    bool relay_message_shown_ = false;
    int status_probes_ = 0;
    std::shared_ptr<Probe> probe_;

    AlertPlayer* player_ = nullptr;
};

}  // namespace kavlo::radio
