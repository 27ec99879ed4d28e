#pragma once
// The settings dialog's pages of the radio area: the radio ("無線機設定"), the virtual COM relay
// ("仮想COM中継") and the alert sound ("通知音"). The window puts them into the settings frame of
// app/settings with the logbook's own pages.
//
// The radio and relay tabs share one RadioSettings: the radio tab tests a connection for up to 10 s
// with a manager of its own (the window's connection is stopped first and restarted afterwards only
// when it ran, so two managers never run at once), and both tabs connect and disconnect the window's
// connection; the relay tab creates or removes the virtual pair through VirtualPairAdmin. The pair's
// state (which can list the driver's ports for seconds) is read on a thread of its own and only shown
// when it arrives, so the dialog never freezes. "接続" saves the radio values (and those of every page
// but the sound) through the dialog's apply.
//
// Object names: "radio_enabled", "radio_virtual_enabled" (check boxes named after their key),
// "radioModel", "radioPort", "radioBaud", "radioMethod", "reloadPorts", "modelGroup", "civAddress",
// "hamlibModel", "rigctldPath", "browseRigctld", "modelNote", "testButton", "connectButton",
// "radioStatus", "relayState", "setupcPath", "browseSetupc", "com0comLink", "createVirtual",
// "removeVirtual", "relayConnectButton", "relayStatus", "alertVolume", "alertSound", "previewSound".

#include <QtCore/QObject>
#include <QtCore/QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/radio/alert_audio_ui.h"
#include "app/settings/settings_dialog.h"
#include "radio/serial_port.h"
#include "radio/virtual_pair.h"
#include "store/settings/preferences.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;

namespace kavlo::radio {

class RadioManager;
class VirtualPairAdmin;

// The driver's distribution page behind the relay tab's link: fixed here, never read from a setting.
inline constexpr std::string_view COM0COM_PAGE = "https://sourceforge.net/projects/com0com/";

inline constexpr std::chrono::milliseconds RADIO_TEST_LIMIT{10000};

// What the radio pages need of the window.
struct RadioSettingsLinks {
    // The window's radio connection, or null.
    RadioManager* radio = nullptr;
    // The window's saved settings: what a connection stopped for a test is restarted with.
    std::function<store::storage::Settings()> saved_settings;
    // Where the radio and virtual COM functions keep their files.
    std::filesystem::path data_root = ".";
    // Seams of the tests: the serial ports, the computer of the virtual pair.
    SerialBackend serial = qt_serial_backend();
    std::function<VirtualComSystem()> virtual_system;
};

// The radio and relay tabs' fields and the work they run (connection test, status refresh, the
// virtual pair's operations and state reader).
class RadioSettings : public QObject {
    Q_OBJECT
  public:
    explicit RadioSettings(RadioSettingsLinks links);
    ~RadioSettings() override;

    bool radio_test_running() const { return test_manager_ != nullptr; }
    bool virtual_operation_running() const { return admin_ != nullptr; }
    bool relay_status_pending() const { return status_probes_ > 0; }

    void test_radio();
    void toggle_radio_connection();
    void start_virtual_operation(bool create);
    void reload_radio_ports();

    QWidget* build_radio_tab(app::settings::SettingsDialog& dialog);
    QWidget* build_relay_tab(app::settings::SettingsDialog& dialog);
    // The radio values of both tabs over `values`.
    void write_into(store::storage::Settings& values) const;
    QString refusal(const store::storage::Settings& edited) const;
    // Finishes a running test with an empty message and stops the status refresh. A pending virtual
    // COM operation is left to finish on its own; its answer is dropped.
    void closing();

    struct Probe;

  private:
    QCheckBox* check(store::settings::Flag key, const QString& text);
    QPushButton* browse_button(QLineEdit* field, const QString& title);
    // Once both tabs stand: the timers, the first state of the fields, the first relay state.
    void start();

    std::string chosen_model() const;
    std::string method() const;
    store::storage::Settings radio_values() const;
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

    RadioSettingsLinks links_;
    app::settings::SettingsDialog* dialog_ = nullptr;
    bool radio_built_ = false;
    bool relay_built_ = false;

    QCheckBox* enabled_ = nullptr;
    QCheckBox* relay_enabled_ = nullptr;
    QComboBox* model_ = nullptr;
    QComboBox* port_ = nullptr;
    QPushButton* reload_ = nullptr;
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
};

// "無線機設定": the radio, its port and speed, the model's own settings, test and connect. Stores the
// radio values of the relay tab too, and refuses a save of an enabled radio without a model.
class RadioPage : public app::settings::SettingsPage {
  public:
    explicit RadioPage(std::shared_ptr<RadioSettings> radio) : radio_(std::move(radio)) {}
    std::string_view title() const override { return app::settings::SETTINGS_TAB_RADIO; }
    QWidget* build(app::settings::SettingsDialog& dialog) override { return radio_->build_radio_tab(dialog); }
    void write_into(store::storage::Settings& values) const override { radio_->write_into(values); }
    QString refusal(const store::storage::Settings& edited) const override { return radio_->refusal(edited); }
    void closing() override { radio_->closing(); }
    RadioSettings& radio() const { return *radio_; }

  private:
    std::shared_ptr<RadioSettings> radio_;
};

// "仮想COM中継": the virtual pair for other programs and its relay.
class RelayPage : public app::settings::SettingsPage {
  public:
    explicit RelayPage(std::shared_ptr<RadioSettings> radio) : radio_(std::move(radio)) {}
    std::string_view title() const override { return app::settings::SETTINGS_TAB_RELAY; }
    QWidget* build(app::settings::SettingsDialog& dialog) override { return radio_->build_relay_tab(dialog); }
    // The radio page stores the values of both tabs.
    void write_into(store::storage::Settings&) const override {}

  private:
    std::shared_ptr<RadioSettings> radio_;
};

// "通知音": the volume and the alert sound of the spot windows, with a preview. Its values are saved
// by "保存" only, never by the radio's "接続".
class SoundPage : public app::settings::SettingsPage {
  public:
    // `sound`: the device (Qt Multimedia when empty); `sounds`: the sound files' folder (the shipped
    // one when empty).
    SoundPage(AlertPlayer::EffectFactory sound, std::filesystem::path sounds)
        : sound_(std::move(sound)), sounds_(std::move(sounds)) {}
    std::string_view title() const override { return app::settings::SETTINGS_TAB_SOUND; }
    QWidget* build(app::settings::SettingsDialog& dialog) override;
    void write_into(store::storage::Settings& values) const override;
    bool saved_on_connect() const override { return false; }
    void closing() override;
    void preview_alert();

  private:
    AlertPlayer::EffectFactory sound_;
    std::filesystem::path sounds_;
    AlertPlayer* player_ = nullptr;
    QSpinBox* volume_ = nullptr;
    QComboBox* sound_box_ = nullptr;
};

// The radio area's three pages, the radio and relay tabs on one RadioSettings.
struct RadioSettingsPages {
    std::unique_ptr<RadioPage> radio;
    std::unique_ptr<RelayPage> relay;
    std::unique_ptr<SoundPage> sound;
};
RadioSettingsPages radio_settings_pages(RadioSettingsLinks links, AlertPlayer::EffectFactory sound = {},
                                        std::filesystem::path sounds = {});

}  // namespace kavlo::radio
