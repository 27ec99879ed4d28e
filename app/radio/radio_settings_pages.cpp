/*
 * Builds the radio, relay and sound tabs of the settings dialog and runs what their buttons start.
 * The radio and relay tabs share one RadioSettings, whose timers and first status probe begin only
 * when both are built, because its methods touch widgets of both. Edits flow from the widgets
 * through radio_values into the dialog's settings; connection state flows back by polling the
 * window's manager. A connection test uses a manager of its own while the window's connection
 * rests, and relay status is read on worker threads that answer through the mutex-guarded Probe.
 */
#include "app/radio/radio_settings_pages.h"

#include <QtCore/QMetaObject>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/kit/dialog_buttons.h"
#include "app/kit/file_chooser.h"
#include "app/kit/plain_text.h"
#include "app/kit/unexpected_failure.h"
#include "app/logic/failures.h"
#include "app/settings/general_pages.h"
#include "radio/hamlib_link.h"
#include "radio/radio_manager.h"
#include "radio/virtual_pair_admin.h"
#include "store/kit/paths.h"
#include "store/settings/preferences.h"

namespace kavlo::radio {

namespace {

using store::storage::Settings;
namespace fs = std::filesystem;
namespace preferences = store::settings;
using app::settings::settings_text;

using app::kit::qt_text;
using app::kit::std_text;

constexpr int TEST_TICK_MS = 150;
constexpr int STATUS_TICK_MS = 300;

const QString PICK_MODEL = QStringLiteral("無線機を選択してください。");
const QString TEST_TIMEOUT = QStringLiteral(
    "接続テストが10秒でタイムアウトしました。COMポート、通信速度、無線機設定を確認してください。");
const QString EXE_FILTER = QStringLiteral("実行ファイル (*.exe);;すべてのファイル (*)");
const QString SETUPC_PLACEHOLDER = QStringLiteral("例：C:\\Program Files (x86)\\com0com\\setupc.exe");

// "{port} / {baud} bps　{MHz} MHz" of a connected state.
QString connection_text(const RadioState& state) {
    // An unknown port appears as COM and an unset speed as AUTO; with port COM3 and speed 19200
    // the text begins "COM3 / 19200 bps".
    const QString port = state.port.empty() ? QStringLiteral("COM") : qt_text(state.port);
    const QString baud = state.baud ? QString::number(*state.baud) : QStringLiteral("AUTO");
    return port + QStringLiteral(" / ") + baud + QStringLiteral(" bps　") +
           qt_text(frequency_text(state.frequency_hz)) + QStringLiteral(" MHz");
}

// The setupc.exe installed below a Program Files root. Unlike find_setupc, never one of the search
// path: only such a tool, or one the user names, is ever run with elevation.
std::string installed_setupc(const VirtualComSystem& system) {
    // The first root that holds the tool wins. The error_code overload makes an unreadable folder
    // count as not found instead of throwing; an empty result means that none is installed there.
    for (const fs::path& root : system.program_files) {
        const fs::path tool = root / "com0com" / "setupc.exe";
        std::error_code error;
        if (fs::is_regular_file(tool, error)) return store::kit::path_utf8(tool);
    }
    return {};
}

}  // namespace

// The relay state reader's link to the tabs, and the answers on their way to them. Only our own data
// crosses the threads, and only under this mutex (the toolkit's queued call merely says "look"). The
// destructor of RadioSettings clears `dialog`, so an answer is posted to live tabs or not at all.
struct RadioSettings::Probe {
    // Held by shared_ptr from the tabs and from each status thread, so the mutex and the queue
    // outlive whichever side ends first.
    std::mutex mutex;
    RadioSettings* dialog = nullptr;
    std::deque<std::pair<std::string, QString>> answers;  // (setupc path, state text)
};

RadioSettings::RadioSettings(RadioSettingsLinks links)
    : links_(std::move(links)), probe_(std::make_shared<Probe>()) {
    probe_->dialog = this;
}

// Called by whichever of the two build methods finishes second: radio_mode_changed and the probe
// read widgets from both tabs and would meet null pointers any earlier.
void RadioSettings::start() {
    test_timer_ = new QTimer(this);
    test_timer_->setInterval(TEST_TICK_MS);
    connect(test_timer_, &QTimer::timeout, this, app::kit::guarded([this] { poll_radio_test(); }));
    status_timer_ = new QTimer(this);
    status_timer_->setInterval(STATUS_TICK_MS);
    connect(status_timer_, &QTimer::timeout, this,
            app::kit::guarded([this] { refresh_connection_status(); }));
    status_timer_->start();

    radio_mode_changed();
    probe_relay_status();
    refresh_connection_status();
}

RadioSettings::~RadioSettings() {
    {
        // A worker posts its answer under this same lock, so after this block none can address the
        // object being destroyed. Calls already queued are dropped by QObject's destructor.
        std::lock_guard lock(probe_->mutex);
        probe_->dialog = nullptr;
    }
    // A test still running when the dialog goes without done(): its manager stops in its destructor;
    // the window's connection is restarted as after any test.
    if (test_manager_) {
        // The test's manager has to be gone before the window's radio is configured again, since
        // both may want the same serial port.
        test_manager_.reset();
        if (resume_after_test_ && links_.radio != nullptr && links_.saved_settings)
            links_.radio->configure(links_.saved_settings());
    }
}

// ---- the tabs --------------------------------------------------------------------------------------

QCheckBox* RadioSettings::check(preferences::Flag key, const QString& text) {
    return app::settings::setting_check(dialog_->values(), key, text);
}

QPushButton* RadioSettings::browse_button(QLineEdit* field, const QString& title) {
    // Text set from code does not raise editingFinished, so the follow-up work of a typed path is
    // done here. Only the setupc path needs a new status probe; a cancelled choice leaves
    // everything as it was.
    return app::kit::button(QStringLiteral("参照…"), [this, field, title] {
        const QString chosen =
            app::kit::choose_open_file(dialog_, title, field->text().trimmed(), EXE_FILTER);
        if (chosen.isEmpty()) return;
        app::kit::show_chosen_path(field, chosen);
        radio_mode_changed();
        if (field == setupc_) probe_relay_status();
    });
}

QWidget* RadioSettings::build_radio_tab(app::settings::SettingsDialog& dialog) {
    dialog_ = &dialog;
    const Settings& values = dialog.values();
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(settings_text(
        QStringLiteral(
            "Kavloは無線機を1台接続し、周波数情報を取得します。通常は無線機・COMポート・通信速度を選ぶ"
            "だけです。\n設定済みなら起動時に自動接続し、接続できなくてもKavloのログ機能は通常どおり使用"
            "できます。"),
        true));

    auto* radio_group = new QGroupBox(QStringLiteral("無線機"));
    auto* form = new QFormLayout(radio_group);
    QCheckBox* enabled = check(preferences::Flag::radio_enabled, QStringLiteral("無線機接続を使用する"));
    enabled_ = enabled;
    connect(enabled, &QCheckBox::toggled, this, app::kit::guarded([this] { radio_mode_changed(); }));
    form->addRow(enabled);

    model_ = new QComboBox;
    model_->setObjectName(QStringLiteral("radioModel"));
    model_->addItem(QStringLiteral("選択してください"), QString());
    for (const IcomModel& icom : ICOM_MODELS)
        model_->addItem(QStringLiteral("ICOM  ") + qt_text(icom.name), qt_text(icom.name));
    model_->addItem(QStringLiteral("ICOM  その他ICOM"), qt_text(CUSTOM_ICOM));
    for (const HamlibModel& hamlib : HAMLIB_MODELS) {
        const QString name = qt_text(hamlib.name);
        model_->addItem((name.startsWith(QStringLiteral("TS-")) ? QStringLiteral("KENWOOD  ")
                                                                : QStringLiteral("YAESU  ")) +
                            name,
                        name);
    }
    model_->addItem(QStringLiteral("Hamlib  その他対応機"), qt_text(CUSTOM_HAMLIB));
    // findData gives -1 for a model that is not listed, which max turns into entry 0, the prompt
    // to choose. The signal is connected after this, so radio_mode_changed does not run while
    // later widgets are still missing.
    model_->setCurrentIndex(std::max(0, model_->findData(qt_text(infer_radio_model(values)))));
    connect(model_, &QComboBox::currentIndexChanged, this,
            app::kit::guarded([this] { radio_mode_changed(); }));
    form->addRow(QStringLiteral("無線機"), model_);

    auto* port_row = new QHBoxLayout;
    port_ = new QComboBox;
    port_->setObjectName(QStringLiteral("radioPort"));
    port_row->addWidget(port_, 1);
    reload_ = app::kit::button(QStringLiteral("再読込"), [this] { reload_radio_ports(); });
    reload_->setObjectName(QStringLiteral("reloadPorts"));
    port_row->addWidget(reload_);
    form->addRow(QStringLiteral("COMポート"), port_row);

    baud_ = new QComboBox;
    baud_->setObjectName(QStringLiteral("radioBaud"));
    baud_->addItem(QStringLiteral("AUTO"), QStringLiteral("AUTO"));
    // Speeds carry an int as item data while AUTO carries a string; radio_values tells the two
    // apart by that type.
    for (const int baud : AUTO_BAUDS) baud_->addItem(QString::number(baud), baud);
    const Settings saved_baud = preferences::radio_baud(values);
    // A saved speed that is not in the list falls back to entry 0, AUTO, as does a saved value
    // that is not an integer.
    if (saved_baud.is_number_integer()) {
        baud_->setCurrentIndex(std::max(0, baud_->findData(saved_baud.get<int>())));
    }
    form->addRow(QStringLiteral("通信速度"), baud_);

    method_ = new QLabel;
    method_->setObjectName(QStringLiteral("radioMethod"));
    form->addRow(QStringLiteral("接続方式"), method_);
    column->addWidget(radio_group);

    model_group_ = new QGroupBox(QStringLiteral("機種固有設定"));
    model_group_->setObjectName(QStringLiteral("modelGroup"));
    auto* grid = new QGridLayout(model_group_);
    civ_label_ = new QLabel(QStringLiteral("CI-Vアドレス（16進）"));
    civ_ = new QLineEdit(qt_text(preferences::text(values, preferences::Text::radio_civ_address)));
    civ_->setObjectName(QStringLiteral("civAddress"));
    civ_->setPlaceholderText(QStringLiteral("例：A4"));
    grid->addWidget(civ_label_, 0, 0);
    grid->addWidget(civ_, 0, 1, 1, 2);
    hamlib_label_ = new QLabel(QStringLiteral("Hamlib Model ID"));
    hamlib_ = new QLineEdit(qt_text(preferences::text(values, preferences::Text::radio_hamlib_model)));
    hamlib_->setObjectName(QStringLiteral("hamlibModel"));
    grid->addWidget(hamlib_label_, 1, 0);
    grid->addWidget(hamlib_, 1, 1, 1, 2);
    rigctld_label_ = new QLabel(QStringLiteral("rigctld.exe"));
    rigctld_ = new QLineEdit(qt_text(preferences::text(values, preferences::Text::radio_hamlib_path)));
    rigctld_->setObjectName(QStringLiteral("rigctldPath"));
    rigctld_browse_ = browse_button(rigctld_, QStringLiteral("rigctld.exeを選択"));
    rigctld_browse_->setObjectName(QStringLiteral("browseRigctld"));
    grid->addWidget(rigctld_label_, 2, 0);
    grid->addWidget(rigctld_, 2, 1);
    grid->addWidget(rigctld_browse_, 2, 2);
    model_note_ = settings_text(QString(), true);
    model_note_->setObjectName(QStringLiteral("modelNote"));
    grid->addWidget(model_note_, 3, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    column->addWidget(model_group_);

    auto* actions = new QHBoxLayout;
    test_ = app::kit::button(QStringLiteral("接続テスト"), [this] { test_radio(); });
    test_->setObjectName(QStringLiteral("testButton"));
    actions->addWidget(test_);
    connect_ = app::kit::button(QStringLiteral("接続"), [this] { toggle_radio_connection(); });
    connect_->setObjectName(QStringLiteral("connectButton"));
    actions->addWidget(connect_);
    radio_status_ = settings_text(QString());
    radio_status_->setObjectName(QStringLiteral("radioStatus"));
    actions->addWidget(radio_status_, 1);
    column->addLayout(actions);
    column->addWidget(settings_text(
        QStringLiteral(
            "「接続テスト」は設定を保存せず最大10秒だけ確認します。「接続」は現在の設定を保存して通常接続を開"
            "始します。切断しても設定は残り、次回起動時は自動接続します。"),
        true));
    column->addStretch(1);

    // The port list is filled from the saved port, so a radio that is unplugged at the moment
    // keeps its entry.
    fill_ports(qt_text(preferences::text(values, preferences::Text::radio_port)));
    radio_built_ = true;
    // The tabs may be built in either order; the second one to finish starts the shared work.
    if (relay_built_) start();
    return page;
}

QWidget* RadioSettings::build_relay_tab(app::settings::SettingsDialog& dialog) {
    dialog_ = &dialog;
    const Settings& values = dialog.values();
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setSpacing(4);
    column->setContentsMargins(9, 2, 9, 0);
    column->addWidget(
        settings_text(QStringLiteral("WSJT-Xなど外部ソフトをKavlo経由で無線機へ接続するための追加機能です。"
                                     "使わない場合は設定不要です。\nCI-V接続時のみ使用できます。"),
                      true));

    auto* group = new QGroupBox(QStringLiteral("仮想COM中継（試験機能）"));
    auto* grid = new QGridLayout(group);
    QCheckBox* relay =
        check(preferences::Flag::radio_virtual_enabled, QStringLiteral("仮想COM中継を使用する"));
    relay_enabled_ = relay;
    connect(relay, &QCheckBox::toggled, this, app::kit::guarded([this] { radio_mode_changed(); }));
    // Rows are shared where they can be, so that the whole tab fits the dialog without scrolling.
    grid->setVerticalSpacing(3);
    grid->addWidget(relay, 0, 0);
    auto* state_row = new QHBoxLayout;
    state_row->addWidget(new QLabel(QStringLiteral("状態")));
    state_row->addSpacing(8);
    relay_state_ = settings_text(QString());
    relay_state_->setObjectName(QStringLiteral("relayState"));
    state_row->addWidget(relay_state_, 1);
    grid->addLayout(state_row, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("com0com setupc.exe")), 2, 0);
    setupc_ = new QLineEdit(qt_text(preferences::text(values, preferences::Text::radio_setupc_path)));
    setupc_->setObjectName(QStringLiteral("setupcPath"));
    // Probing waits for the end of the edit, since each probe starts a thread and a half-typed
    // path would give a useless answer.
    connect(setupc_, &QLineEdit::editingFinished, this, app::kit::guarded([this] {
                radio_mode_changed();
                probe_relay_status();
            }));
    grid->addWidget(setupc_, 2, 1);
    setupc_browse_ = browse_button(setupc_, QStringLiteral("setupc.exeを選択"));
    setupc_browse_->setObjectName(QStringLiteral("browseSetupc"));
    grid->addWidget(setupc_browse_, 2, 2);
    grid->addWidget(
        settings_text(
            QStringLiteral(
                "com0comをインストール済みの場合はsetupc.exeを自動検出します。見つからない場合だけ「参照…」で"
                "指定してください。\n"
                "例：C:\\Program Files\\com0com\\setupc.exe\n"
                "　　C:\\Program Files (x86)\\com0com\\setupc.exe\n"
                "作成時は外部ソフト用とKavlo内部用の2つを通常のCOMポートとして作成します（例：COM208 ⇔ "
                "COM209）。"),
            true),
        3, 0, 1, 3);
    auto* link = new QLabel(QStringLiteral("<a href=\"%1\">com0com 公式配布ページ（SourceForge）を開く</a>")
                                .arg(qt_text(COM0COM_PAGE)));
    link->setObjectName(QStringLiteral("com0comLink"));
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    auto* buttons = new QHBoxLayout;
    create_ = app::kit::button(QStringLiteral("仮想COMを作成"), [this] { start_virtual_operation(true); });
    create_->setObjectName(QStringLiteral("createVirtual"));
    remove_ = app::kit::button(QStringLiteral("仮想COMを削除"), [this] { start_virtual_operation(false); });
    remove_->setObjectName(QStringLiteral("removeVirtual"));
    buttons->addWidget(create_);
    buttons->addWidget(remove_);
    buttons->addSpacing(12);
    buttons->addWidget(link);
    buttons->addStretch(1);
    grid->addLayout(buttons, 4, 0, 1, 3);
    grid->addWidget(
        settings_text(
            QStringLiteral("仮想COMの作成・削除時だけWindowsの管理者権限（UAC）が必要です。作成した仮想"
                           "COMは常設し、Kavloを終了しても削除しません。通常の接続／切断では中継だけ"
                           "を開始・停止します。"),
            true),
        5, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    column->addWidget(group);

    auto* actions = new QHBoxLayout;
    // This button runs the same handler as the one on the radio tab, and refresh_connection_status
    // keeps the text and the enabled state of both alike.
    relay_connect_ = app::kit::button(QStringLiteral("接続"), [this] { toggle_radio_connection(); });
    relay_connect_->setObjectName(QStringLiteral("relayConnectButton"));
    actions->addWidget(relay_connect_);
    relay_status_ = settings_text(QString());
    relay_status_->setObjectName(QStringLiteral("relayStatus"));
    actions->addWidget(relay_status_, 1);
    column->addLayout(actions);
    column->addWidget(settings_text(
        QStringLiteral("ここからの「接続／切断」も無線機設定タブと同じ接続を操作します。仮想COMが作"
                       "成済みで「仮想COM中継を使用する」がONなら、中継も同時に開始します。"),
        true));
    column->addStretch(1);
    relay_built_ = true;
    if (radio_built_) start();
    return page;
}

// ---- values ----------------------------------------------------------------------------------------

std::string RadioSettings::chosen_model() const { return std_text(model_->currentData().toString()); }

// Empty when the chosen entry has no profile method, for instance while no model is picked.
// Callers compare with "CI-V" and "Hamlib", so an empty result switches off both groups of
// controls.
std::string RadioSettings::method() const {
    const Settings profile = radio_model_profile(chosen_model());
    const auto it = profile.find("method");
    return it != profile.end() ? it->get<std::string>() : std::string();
}

// Collects the current widget state without saving it. Values fixed by the model's profile take
// precedence over the fields, so a hidden or outdated text cannot override what the model
// prescribes.
Settings RadioSettings::radio_values() const {
    const std::string model = chosen_model();
    const Settings profile = radio_model_profile(model);
    Settings out = Settings::object();
    out["radio_enabled"] = enabled_->isChecked();
    out["radio_model"] = model;
    // Without a profile method the stored one is kept, and CI-V stands in when that is empty too.
    // This differs from method(), which stays empty in that case, so the saved method can be set
    // while the tab shows a dash.
    std::string chosen_method = profile.contains("method")
                                    ? profile["method"].get<std::string>()
                                    : preferences::text(dialog_->values(), preferences::Text::radio_method);
    if (chosen_method.empty()) chosen_method = "CI-V";
    out["radio_method"] = chosen_method;
    const std::string port = std_text(port_->currentData().toString().trimmed());
    out["radio_port"] = port.empty() ? std::string("AUTO") : port;
    const QVariant baud = baud_->currentData();
    // The saved value keeps the type of the item data: a number for a chosen speed, the text AUTO
    // otherwise.
    if (baud.typeId() == QMetaType::Int)
        out["radio_baud"] = baud.toInt();
    else
        out["radio_baud"] = "AUTO";
    // A typed address is trimmed and upper-cased, so " a4 " is stored as "A4"; an address from the
    // profile is taken as it stands.
    out["radio_civ_address"] = profile.contains("civ_address") ? profile["civ_address"].get<std::string>()
                                                               : std_text(civ_->text().trimmed().toUpper());
    out["radio_hamlib_model"] = profile.contains("hamlib_model") ? profile["hamlib_model"].get<std::string>()
                                                                 : std_text(hamlib_->text().trimmed());
    out["radio_hamlib_path"] = std_text(rigctld_->text().trimmed());
    out["radio_setupc_path"] = std_text(setupc_->text().trimmed());
    // The relay works with CI-V only, so it is stored as off for any other method even while its
    // box is still ticked.
    out["radio_virtual_enabled"] = chosen_method == "CI-V" && relay_enabled_->isChecked();
    return out;
}

// Replaces only the radio keys and leaves the other settings in the object untouched.
void RadioSettings::write_into(Settings& values) const {
    const Settings radio = radio_values();
    for (const auto& [key, value] : radio.items()) values[key] = value;
}

// An empty string means that nothing stands against saving. With the radio switched off an
// incomplete setup passes, so the operator can save other settings first; the two custom entries
// need their identifier because no profile supplies it.
QString RadioSettings::refusal(const Settings& edited) const {
    if (!preferences::flag(edited, preferences::Flag::radio_enabled)) return {};
    const std::string model = preferences::text(edited, preferences::Text::radio_model);
    if (model.empty()) return QStringLiteral("無線機接続を使用する場合は無線機を選択してください。");
    if (model == CUSTOM_ICOM && preferences::text(edited, preferences::Text::radio_civ_address).empty())
        return QStringLiteral("その他ICOMではCI-Vアドレスを入力してください。");
    if (model == CUSTOM_HAMLIB && preferences::text(edited, preferences::Text::radio_hamlib_model).empty())
        return QStringLiteral("その他Hamlib対応機ではHamlib Model IDを入力してください。");
    return {};
}

// ---- the radio tab ---------------------------------------------------------------------------------

void RadioSettings::reload_radio_ports() { fill_ports(port_->currentData().toString()); }

void RadioSettings::fill_ports(const QString& port) {
    const QString wanted = port.trimmed();
    // Clearing and refilling changes the current index several times; the blocker hides those
    // steps from listeners of the combo box.
    const QSignalBlocker blocker(port_);
    port_->clear();
    port_->addItem(QStringLiteral("AUTO"), QStringLiteral("AUTO"));
    for (const auto& [device, label] : list_serial_port_choices(links_.serial))
        port_->addItem(qt_text(label), qt_text(device));
    if (wanted.isEmpty() || wanted.compare(QStringLiteral("AUTO"), Qt::CaseInsensitive) == 0) {
        port_->setCurrentIndex(0);
        return;
    }
    int index = port_->findData(wanted);
    // A wanted port that is not present is added rather than dropped. If COM7 is unplugged, the
    // list gains "COM7（未検出）" with COM7 as its data, so reloading or saving keeps the choice
    // instead of turning it into AUTO.
    if (index < 0) {
        port_->addItem(wanted + QStringLiteral("（未検出）"), wanted);
        index = port_->count() - 1;
    }
    port_->setCurrentIndex(index);
}

// Shared by the test button and the connect buttons, so a running test blocks a second test and a
// new connection alike.
bool RadioSettings::connect_allowed() const {
    return enabled_->isChecked() && !chosen_model().empty() && !radio_test_running();
}

// Brings the widgets of both tabs in line with the enabling switch, the model and the relay box.
// It is called after each change of these and ends by refreshing the connection line; it writes
// into the address, model and path fields but saves nothing.
void RadioSettings::radio_mode_changed() {
    const bool enabled = enabled_->isChecked();
    const std::string model = chosen_model();
    const Settings profile = radio_model_profile(model);
    const std::string chosen_method = method();
    const bool civ = chosen_method == "CI-V";
    const bool hamlib = chosen_method == "Hamlib";

    model_->setEnabled(enabled);
    port_->setEnabled(enabled);
    reload_->setEnabled(enabled);
    baud_->setEnabled(enabled);
    test_->setEnabled(connect_allowed());
    method_->setText(chosen_method.empty() ? QStringLiteral("—") : qt_text(chosen_method));

    QString note = QStringLiteral("無線機を選択すると必要な設定だけを表示します。");
    const bool listed_icom = civ && profile.contains("civ_address");
    const bool listed_hamlib = hamlib && profile.contains("hamlib_model");
    // For a listed model the profile's value is put into the field and locked. Going back to a
    // custom entry unlocks the field with that last value still in it, as a starting point to
    // edit.
    civ_->setReadOnly(listed_icom);
    hamlib_->setReadOnly(listed_hamlib);
    if (listed_icom) {
        civ_->setText(qt_text(profile["civ_address"].get<std::string>()));
        note = QStringLiteral("CI-Vアドレス %1 は選択した機種から自動設定します。").arg(civ_->text());
    }
    if (listed_hamlib) {
        hamlib_->setText(qt_text(profile["hamlib_model"].get<std::string>()));
        note = QStringLiteral(
            "Hamlib Model ID は選択した機種から自動設定します。rigctld.exeは通常、自動検出します。");
    }
    if (model == CUSTOM_ICOM) note = QStringLiteral("一覧にないICOM機はCI-Vアドレスを指定してください。");
    if (model == CUSTOM_HAMLIB) note = QStringLiteral("一覧にないHamlib対応機はModel IDを指定してください。");
    model_note_->setText(note);

    // The identifier fields are visible for the custom entries only; a listed model fills its
    // field out of sight and explains that in the note.
    civ_label_->setVisible(model == CUSTOM_ICOM);
    civ_->setVisible(model == CUSTOM_ICOM);
    hamlib_label_->setVisible(model == CUSTOM_HAMLIB);
    hamlib_->setVisible(model == CUSTOM_HAMLIB);
    model_group_->setEnabled(enabled && !model.empty());
    rigctld_label_->setVisible(hamlib);
    rigctld_->setVisible(hamlib);
    rigctld_browse_->setVisible(hamlib);
    rigctld_->setEnabled(enabled);
    rigctld_browse_->setEnabled(enabled);

    QCheckBox* relay = relay_enabled_;
    relay->setEnabled(enabled && civ);
    // The path can be edited only with the radio on, a CI-V model and the relay box ticked; the
    // browse button copies that result.
    setupc_->setEnabled(enabled && civ && relay->isChecked());
    setupc_browse_->setEnabled(setupc_->isEnabled());

    // A found program is shown before it is saved: the radio worker runs only the configured one.
    if (hamlib && rigctld_->text().trimmed().isEmpty()) {
        const std::string found = find_rigctld();
        if (!found.empty()) rigctld_->setText(qt_text(found));
    }
    // Only an empty field is filled, so a path the operator typed is not replaced. If nothing is
    // installed in the usual folders, an example appears as placeholder, which is not part of the
    // field's text and therefore is not saved.
    if (civ && setupc_->text().trimmed().isEmpty()) {
        const std::string found = installed_setupc(virtual_system());
        if (!found.empty())
            setupc_->setText(qt_text(found));
        else
            setupc_->setPlaceholderText(SETUPC_PLACEHOLDER);
    }

    // Drops a message pinned by set_relay_message, since the situation it described may have
    // changed; without this show_relay_line would return at once.
    relay_message_shown_ = false;
    show_relay_line();
    // Creating and removing need a path and no operation in progress, but not the ticked relay
    // box, so a pair can be prepared before the relay is used.
    const bool ready = enabled && civ && !setupc_->text().trimmed().isEmpty() && !virtual_operation_running();
    create_->setEnabled(ready);
    remove_->setEnabled(ready);
    refresh_connection_status();
}

// Picks the line by priority: a pinned message stays, then a relay that is running, then the last
// probe answer, and for other methods the notice that the relay is not available.
void RadioSettings::show_relay_line() {
    if (relay_message_shown_) return;
    const RadioState state = links_.radio != nullptr ? links_.radio->state() : RadioState{};
    if (!state.virtual_port.empty()) {
        relay_state_->setText(QStringLiteral("中継中：%1（物理 %2）")
                                  .arg(qt_text(state.virtual_port),
                                       state.port.empty() ? QStringLiteral("COM") : qt_text(state.port)));
    } else if (method() == "CI-V") {
        const std::string setupc = std_text(setupc_->text().trimmed());
        // An answer counts only for the path it was asked about. If the field has changed since,
        // the line says that the check is still going on until the matching answer arrives.
        if (pair_status_ && pair_status_->first == setupc)
            relay_state_->setText(pair_status_->second.isEmpty() ? qt_text(VIRTUAL_NOT_CREATED)
                                                                 : pair_status_->second);
        else
            relay_state_->setText(QStringLiteral("確認中…"));
    } else {
        relay_state_->setText(QStringLiteral("Hamlib接続では使用できません。"));
    }
}

// Pins the text, so that a probe answer arriving later does not overwrite it; the next
// radio_mode_changed releases it.
void RadioSettings::set_relay_message(const QString& text) {
    relay_state_->setText(text);
    relay_message_shown_ = true;
}

// Reads the state of the virtual pair on a thread of its own, so a slow answer does not freeze the
// dialog. Each call starts a new thread and several may overlap; drain_relay_status sorts out
// their answers.
void RadioSettings::probe_relay_status() {
    const std::string setupc = std_text(setupc_->text().trimmed());
    VirtualComSystem system = virtual_system();
    ++status_probes_;
    // The thread gets copies of the path, the root and the system, and reaches the tabs only
    // through the shared Probe. It therefore remains valid when the fields change or the dialog
    // goes away.
    QThread* thread =
        QThread::create([probe = probe_, root = links_.data_root, setupc, system = std::move(system)] {
            QString text;
            // An exception leaving a thread function would end the program, so a failure becomes
            // the text that is shown as the state.
            try {
                text = qt_text(VirtualPortProvider(root, setupc, system).status().second);
            } catch (const std::exception& failure) {
                text = qt_text(failure.what());
            }
            // The lock is held across both the null check and the posting; released in between,
            // the dialog could be destroyed before invokeMethod uses its pointer.
            std::lock_guard lock(probe->mutex);
            if (probe->dialog == nullptr) return;
            probe->answers.emplace_back(setupc, text);
            QMetaObject::invokeMethod(probe->dialog, "drain_relay_status", Qt::QueuedConnection);
        });
    thread->setObjectName(QStringLiteral("KavloVirtualCOMStatus"));
    // The thread has no parent and outlives this call, so it deletes itself once it has finished.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void RadioSettings::drain_relay_status() {
    std::deque<std::pair<std::string, QString>> answers;
    {
        // The queue is swapped out under the lock and worked through without it, so workers wait
        // only briefly. One call may take several answers, and a queued call that follows then
        // finds an empty queue.
        std::lock_guard lock(probe_->mutex);
        answers.swap(probe_->answers);
    }
    for (auto& [setupc, text] : answers) {
        --status_probes_;
        // The answer that arrived last stays. Should it belong to an older path, show_relay_line
        // sees the mismatch and does not show it.
        pair_status_ = std::make_pair(std::move(setupc), std::move(text));
    }
    show_relay_line();
}

void RadioSettings::refresh_connection_status() {
    const bool running = links_.radio != nullptr && links_.radio->is_running();
    // A running connection can be ended whatever the boxes say, for instance after the enabling
    // switch was unticked; starting one needs the full conditions.
    const bool allowed = running || connect_allowed();
    for (QPushButton* button : {connect_, relay_connect_}) {
        button->setText(running ? QStringLiteral("切断") : QStringLiteral("接続"));
        button->setEnabled(allowed);
    }
    if (running) {
        const RadioState state = links_.radio->state();
        QString text;
        // Being connected is not enough for the success text: until a frequency has been read, the
        // line shows the error, if there is one, or that connecting goes on.
        if (state.connected && state.frequency_hz) {
            text = QStringLiteral("接続中　") + connection_text(state);
            if (!state.virtual_port.empty()) text += QStringLiteral(" / 仮想 ") + qt_text(state.virtual_port);
            if (!state.virtual_status.empty()) text += QStringLiteral(" / ") + qt_text(state.virtual_status);
        } else if (!state.error.empty()) {
            text = qt_text(state.error);
        } else {
            text = QStringLiteral("接続中…");
        }
        radio_status_->setText(text);
        relay_status_->setText(text);
        // Marks the text as written here. When the run ends, the next refresh replaces it once and
        // clears the mark, so later messages, such as a test result, are not wiped by the 300 ms
        // timer.
        radio_line_from_refresh_ = true;
    } else if (radio_line_from_refresh_) {
        // The connection ended by itself: its last report stays, never a claim of a connection.
        const RadioState state = links_.radio != nullptr ? links_.radio->state() : RadioState{};
        radio_status_->setText(qt_text(state.error));
        relay_status_->clear();
        radio_line_from_refresh_ = false;
    }
}

// Tries the values on screen without saving them. All checks come before the window's connection
// is stopped, so a refused test does not interrupt it.
void RadioSettings::test_radio() {
    if (radio_test_running()) return;
    Settings candidate = dialog_->values();
    const Settings radio = radio_values();
    for (const auto& [key, value] : radio.items()) candidate[key] = value;
    // The test runs with the radio on even if the switch is stored as off, and without the relay,
    // so that only the radio itself is checked. Both changes live in this copy alone.
    candidate["radio_enabled"] = true;
    candidate["radio_virtual_enabled"] = false;
    Settings validated;
    if (const auto failure =
            app::logic::failure_of([&] { validated = store::settings::validate(candidate); })) {
        radio_status_->setText(qt_text(failure->message));
        radio_line_from_refresh_ = false;
        return;
    }
    if (chosen_model().empty()) {
        radio_status_->setText(PICK_MODEL);
        radio_line_from_refresh_ = false;
        return;
    }
    resume_after_test_ = false;
    if (links_.radio != nullptr) {
        // Remembered before the stop, because afterwards is_running can no longer tell whether the
        // connection has to be restored by finish_radio_test.
        resume_after_test_ = links_.radio->is_running();
        if (resume_after_test_) links_.radio->stop();
    }
    test_manager_ = std::make_unique<RadioManager>(links_.data_root, links_.serial);
    // A steady clock is not moved by changes of the system time. The limit is checked on the 150
    // ms ticks, so the timeout may be noticed slightly after it.
    test_deadline_ = std::chrono::steady_clock::now() + RADIO_TEST_LIMIT;
    test_->setEnabled(false);
    radio_status_->setText(QStringLiteral("接続テスト中…"));
    // The line now belongs to the test. With the mark left set, the refresh below would take the
    // stopped connection for one that ended by itself and overwrite the text.
    radio_line_from_refresh_ = false;
    refresh_connection_status();
    test_manager_->configure(validated);
    test_timer_->start();
}

// Success is checked first, so a connection with a frequency wins over an error in the same
// snapshot and over a deadline that has just passed. An error ends the test early instead of
// waiting for the limit.
void RadioSettings::poll_radio_test() {
    if (!test_manager_) return;
    const RadioState state = test_manager_->state();
    if (state.connected && state.frequency_hz) {
        finish_radio_test(QStringLiteral("接続しました　") + connection_text(state));
    } else if (!state.error.empty()) {
        finish_radio_test(qt_text(state.error));
    } else if (std::chrono::steady_clock::now() >= test_deadline_) {
        finish_radio_test(TEST_TIMEOUT);
    }
}

void RadioSettings::finish_radio_test(const QString& message) {
    // The timer stops before the manager goes, and the manager is released before the buttons are
    // re-evaluated, since connect_allowed asks whether a test is running.
    test_timer_->stop();
    if (test_manager_) test_manager_->stop();
    test_manager_.reset();
    radio_status_->setText(message);
    radio_line_from_refresh_ = false;
    test_->setEnabled(connect_allowed());
    // Two managers never run at once: the window's connection comes back only now, with what was saved.
    if (resume_after_test_ && links_.radio != nullptr && links_.saved_settings)
        links_.radio->configure(links_.saved_settings());
    // Cleared once used, so the destructor or a later test does not restart the connection on the
    // strength of an old answer.
    resume_after_test_ = false;
    refresh_connection_status();
}

// Serves the connect buttons of both tabs. Its messages go to both status lines and clear the
// refresh mark, so they stay until a running connection has something to report.
void RadioSettings::toggle_radio_connection() {
    const auto say = [this](const QString& text) {
        radio_status_->setText(text);
        relay_status_->setText(text);
        radio_line_from_refresh_ = false;
    };
    if (links_.radio != nullptr && links_.radio->is_running()) {
        links_.radio->stop();
        say(QStringLiteral("切断しました。"));
        refresh_connection_status();
        return;
    }
    // The sound settings keep their stored values: "接続" saves the radio, not the whole dialog.
    const Settings edited = dialog_->edited_values(true);
    // These two checks give a direct hint on the tab before apply is tried, so nothing is saved
    // when the switch is off or no model is chosen.
    if (!preferences::flag(edited, preferences::Flag::radio_enabled)) {
        say(QStringLiteral("「無線機接続を使用する」をONにしてください。"));
        return;
    }
    if (preferences::text(edited, preferences::Text::radio_model).empty()) {
        say(PICK_MODEL);
        return;
    }
    // A returned text is the reason for a refusal; it is shown as it is, and the line does not go
    // on to claim that connecting has begun.
    if (const auto failure = dialog_->apply(edited)) {
        say(*failure);
        return;
    }
    say(QStringLiteral("接続中…"));
    refresh_connection_status();
}

// A supplied link replaces the real system entirely; otherwise the current one is taken with the
// tabs' own serial access, so that the port list and the virtual pairs look at the same ports.
VirtualComSystem RadioSettings::virtual_system() const {
    if (links_.virtual_system) return links_.virtual_system();
    VirtualComSystem system = VirtualComSystem::current();
    system.serial = links_.serial;
    return system;
}

// ---- the relay tab ---------------------------------------------------------------------------------

void RadioSettings::start_virtual_operation(bool create) {
    // Each check that follows returns before anything is changed, and apart from this one they
    // explain themselves on the state line. A second click during an operation is ignored without
    // a message, so the pending text stays.
    if (virtual_operation_running()) return;
    if (links_.radio != nullptr && links_.radio->is_running()) {
        set_relay_message(QStringLiteral("仮想COMを作成・削除する前に無線機を「切断」してください。"));
        return;
    }
    const std::string setupc = std_text(setupc_->text().trimmed());
    if (setupc.empty()) {
        set_relay_message(QStringLiteral("com0com setupc.exe を指定してください。"));
        return;
    }
    // The port last reported by the radio comes first, as it names the real device even when the
    // setting is AUTO. Failing that, the chosen entry is used, and AUTO leaves the name empty.
    std::string physical = links_.radio != nullptr ? links_.radio->state().port : std::string();
    if (physical.empty()) {
        const QString chosen = port_->currentData().toString().trimmed();
        if (chosen.compare(QStringLiteral("AUTO"), Qt::CaseInsensitive) != 0) physical = std_text(chosen);
    }
    // Only creation needs the physical port; an existing pair can be removed with the setting on
    // AUTO.
    if (create && physical.empty()) {
        set_relay_message(QStringLiteral(
            "COMポートがAUTOの場合は、先に接続して実COMを確認するか、COMポートを指定してから仮想COMを作"
            "成してください。"));
        return;
    }
    VirtualComSystem system = virtual_system();
    admin_ = new VirtualPairAdmin(links_.data_root, setupc, std::move(system), this);
    // Both signals are connected before create or remove is called, so an operation that reports
    // at once is not missed.
    connect(admin_, &VirtualPairAdmin::finished, this,
            app::kit::guarded([this](bool, const QString& text) { virtual_finished(text); }));
    connect(admin_, &VirtualPairAdmin::prompting, this, app::kit::guarded([this](const QString& program) {
                // Built from the stored pending text and not from the label, so a repeated prompt
                // replaces the program line instead of adding another.
                set_relay_message(pending_text_ + QStringLiteral("\n実行するプログラム：") + program);
            }));
    create_->setEnabled(false);
    remove_->setEnabled(false);
    pending_text_ = create ? QStringLiteral("仮想COMを作成中… 管理者権限の確認に応答してください。")
                           : QStringLiteral("仮想COMを削除中… 管理者権限の確認に応答してください。");
    set_relay_message(pending_text_);
    if (create)
        admin_->create(physical);
    else
        admin_->remove();
}

void RadioSettings::virtual_finished(const QString& text) {
    // This runs inside a signal of admin_, so the object may not be deleted on the spot;
    // deleteLater waits for the event loop.
    admin_->deleteLater();
    // Cleared before radio_mode_changed, which decides whether create and remove are available
    // again.
    admin_ = nullptr;
    radio_mode_changed();
    // The result is set after radio_mode_changed, which would unpin it. The probe started next
    // updates the stored pair state, while the pinned result stays visible.
    set_relay_message(text);
    probe_relay_status();
}

// ---- the sound tab and closing ---------------------------------------------------------------------

void RadioSettings::closing() {
    // Ending a running test here also brings the window's connection back with the saved settings.
    // The timer is null if the tabs were never both built.
    if (radio_test_running()) finish_radio_test(QString());
    if (status_timer_ != nullptr) status_timer_->stop();
}

QWidget* SoundPage::build(app::settings::SettingsDialog& dialog) {
    const Settings& values = dialog.values();
    // The dialog is the player's parent and deletes it; player_ stays null until this page is
    // built, which closing allows for.
    player_ = new AlertPlayer(&dialog, sound_, sounds_);
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    volume_ = new QSpinBox;
    volume_->setObjectName(QStringLiteral("alertVolume"));
    volume_->setRange(0, 100);
    volume_->setSuffix(QStringLiteral(" %"));
    volume_->setValue(static_cast<int>(preferences::number(values, preferences::Number::alert_volume)));
    form->addRow(QStringLiteral("アプリの通知音量"), volume_);
    sound_box_ = new QComboBox;
    sound_box_->setObjectName(QStringLiteral("alertSound"));
    for (const auto& [identifier, label] : SOUNDS) sound_box_->addItem(qt_text(label), qt_text(identifier));
    // A stored sound that is no longer listed selects the first entry instead of leaving the box
    // empty.
    sound_box_->setCurrentIndex(std::max(
        0, sound_box_->findData(qt_text(preferences::text(values, preferences::Text::alert_sound)))));
    form->addRow(QStringLiteral("アラート音"), sound_box_);
    QPushButton* preview = app::kit::button(QStringLiteral("音を確認"), [this] { preview_alert(); });
    preview->setObjectName(QStringLiteral("previewSound"));
    form->addRow(QString(), preview);
    form->addRow(
        settings_text(QStringLiteral("0%で消音。PC本体の音量・消音設定も反映されます。\n"
                                     "クラスタ監視の音ON/OFFは監視画面で切り替えます。")));
    return page;
}

// The stored sound is the identifier kept as item data, not the visible label, so labels can be
// reworded without breaking saved settings.
void SoundPage::write_into(Settings& values) const {
    values["alert_volume"] = volume_->value();
    values["alert_sound"] = std_text(sound_box_->currentData().toString());
}

void SoundPage::preview_alert() {
    // Stopping first keeps quick repeated clicks from overlapping. It comes before the volume
    // check, so a preview at 0 % also silences one that is still playing. The values come from the
    // widgets, so unsaved choices can be heard.
    player_->stop();
    if (volume_->value() <= 0) return;
    player_->play(volume_->value(), std_text(sound_box_->currentData().toString()));
}

void SoundPage::closing() {
    if (player_ != nullptr) player_->stop();
}

RadioSettingsPages radio_settings_pages(RadioSettingsLinks links, AlertPlayer::EffectFactory sound,
                                        std::filesystem::path sounds) {
    // Both pages own the same RadioSettings through this pointer, so it lives until the later of
    // them is destroyed. The sound page shares no state with them and gets its player parts
    // directly.
    auto shared = std::make_shared<RadioSettings>(std::move(links));
    return {std::make_unique<RadioPage>(shared), std::make_unique<RelayPage>(shared),
            std::make_unique<SoundPage>(std::move(sound), std::move(sounds))};
}

}  // namespace kavlo::radio
