// The settings dialog on a real temporary data root: saving through a callback that writes conf.cfg,
// the refusals that leave the file as it was, the port list with a socat pseudo-terminal that the
// system does not list, the connection test against the real rigctld's dummy radio (model 1, on
// 127.0.0.1), connecting the window's manager (a port answering 7.074 MHz), the virtual pair's worker
// on a computer without com0com, the backup figures and the sound preview.
#include "app/settings/settings_dialog.h"

#include <QtCore/QCryptographicHash>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <nlohmann/json.hpp>

#include "app/kit/file_chooser.h"
#include "app/radio/radio_settings_pages.h"
#include "app/settings/general_pages.h"
#include "radio/hamlib_link.h"
#include "radio/radio_manager.h"
#include "store/kit/errors.h"
#include "store/kit/version.h"
#include "store/storage/settings_file.h"
#include "tests/app/radio/spot_ui_support.h"
#include "tests/radio/answering_port.h"
#include "tests/store/support/child_process.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::radio {

namespace fs = std::filesystem;
using store::storage::Settings;
using namespace std::chrono_literals;

namespace {

// The length is passed explicitly, so the view need not end in a zero byte. The cast is there
// because size_t is unsigned while QString counts with the signed qsizetype.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A dummy radio of the real rigctld: the link's "-C dtr_state=…" pair, which the dummy refuses, is
// dropped on the way.
fs::path dummy_rigctld(const fs::path& folder) {
    // The folder is the caller's temporary root, so the wrapper script goes away with it.
    const fs::path script = folder / "rigctld";
    // The loop copies the arguments into an array, which keeps a path with spaces in one piece,
    // and leaves out "-C" together with the value after it: "-m 1 -C a=b -r /x" becomes "-m 1 -r
    // /x". The final exec replaces the shell with rigctld under the same process id, so whoever
    // started the script and later stops that process reaches rigctld itself and not a shell
    // around it.
    test::spit(script,
               "#!/usr/bin/env bash\n"
               "args=()\n"
               "while [ $# -gt 0 ]; do\n"
               "  if [ \"$1\" = -C ]; then shift 2; continue; fi\n"
               "  args+=(\"$1\"); shift\n"
               "done\n"
               "exec /usr/bin/rigctld \"${args[@]}\"\n");
    // A freshly written file is not executable by itself, and the link has to start it as a
    // program. Replace sets the mode to exactly read, write and execute for the owner.
    fs::permissions(script, fs::perms::owner_all, fs::perm_options::replace);
    return script;
}

// What the window gives the dialog it puts together.
struct SettingsLinks {
    // The callback that stores the values on save and on connect. It refuses by throwing, and the
    // dialog then shows the message and stays open.
    app::settings::SettingsDialog::Apply apply;
    RadioManager* radio = nullptr;
    // A function and not a copy, so the pages get the settings as they are saved at the moment of
    // the call, which may differ from those the dialog was opened with.
    std::function<Settings()> saved_settings;
    fs::path data_root = ".";
    // Without a value the backup page is built without its figures; backup_figures checks that
    // case.
    std::optional<fs::path> bak;
    SerialBackend serial = qt_serial_backend();
    // Called to get the system the virtual pair is checked and changed with, so a test can replace
    // parts of it, such as the port listing.
    std::function<VirtualComSystem()> virtual_system;
    AlertPlayer::EffectFactory sound;
    fs::path sounds;
};

// Takes the links by reference and moves the functions out of them, so the same links cannot build
// a second set of pages. The apply callback is left untouched on purpose: the constructor below
// passes links.apply and pages_of(links) in one call, and C++ does not fix which argument is
// evaluated first.
app::settings::SettingsPages pages_of(SettingsLinks& links) {
    RadioSettingsLinks radio;
    radio.radio = links.radio;
    radio.saved_settings = std::move(links.saved_settings);
    radio.data_root = links.data_root;
    radio.serial = std::move(links.serial);
    radio.virtual_system = std::move(links.virtual_system);
    // One call makes the radio, relay and sound pages together. They are then moved out one by
    // one, because the backup page has to sit between the relay and the sound.
    RadioSettingsPages radio_pages =
        radio_settings_pages(std::move(radio), std::move(links.sound), links.sounds);
    app::settings::SettingsPages pages;
    // The order of these calls is the order of the tabs, counted from 0: input 0, radio 1, relay
    // 2, backup 3, sound 4. The tab test compares both the titles and these indexes.
    pages.push_back(std::make_unique<app::settings::InputPage>());
    pages.push_back(std::move(radio_pages.radio));
    pages.push_back(std::move(radio_pages.relay));
    pages.push_back(std::make_unique<app::settings::BackupPage>(links.bak));
    pages.push_back(std::move(radio_pages.sound));
    return pages;
}

// The dialog with the five pages in the window's order, and the radio tabs' operations at hand.
class SettingsDialog : public app::settings::SettingsDialog {
  public:
    // The links come by value, because pages_of empties them. A test that wants to change a link
    // does so on its own copy first and then moves it in.
    SettingsDialog(const Settings& values, SettingsLinks links, QWidget* parent = nullptr,
                   std::string_view initial_tab = {})
        : app::settings::SettingsDialog(values, links.apply, pages_of(links), parent, initial_tab) {}

    // The radio operations live in an object owned by the radio page, which is looked up by its
    // type. The result is dereferenced without a check, so the radio page has to be among the
    // pages that pages_of adds.
    RadioSettings& radio() const { return page<RadioPage>()->radio(); }
    bool radio_test_running() const { return radio().radio_test_running(); }
    bool virtual_operation_running() const { return radio().virtual_operation_running(); }
    bool relay_status_pending() const { return radio().relay_status_pending(); }
    // This and the next two calls start the operation directly and not through a button. A test
    // can thereby reach a refusal that a disabled button would keep from the user.
    void test_radio() { radio().test_radio(); }
    void toggle_radio_connection() { radio().toggle_radio_connection(); }
    void start_virtual_operation(bool create) { radio().start_virtual_operation(create); }
};

// The window's side: the saved settings in conf.cfg, the manager it reconfigures on apply.
struct Window {
    // Declared first because the manager below is built with its path. Members are destroyed in
    // reverse order, so the folder still exists while the manager shuts down.
    test::TempDir root;
    // An empty object and not a null value: there are no keys yet, so a dialog opened on it shows
    // its defaults.
    Settings saved = Settings::object();
    // Runs on the answering test port instead of real hardware, so a configured "ttyS0" connects
    // on any computer.
    RadioManager manager{root.path(), test::answering_backend()};
    // When not empty, the apply callback throws a StorageError with this text.
    std::string fail_with;
    // Counts the calls of the apply callback, including those that then fail, so 0 proves that the
    // dialog did not even try to save.
    int applies = 0;
    // Shared with the fake sound factory, so the test can still read what was played whatever the
    // dialog does with its player.
    std::shared_ptr<test::SoundLog> sounds = std::make_shared<test::SoundLog>();

    // Puts a file in place before a test starts, since file() and digest() read it without
    // checking that it is there.
    Window() { write(saved); }
    fs::path conf() const { return store::storage::settings_path(root.path()); }
    // The parent folder is created first, as a new temporary root is empty. Tests that change
    // saved call this themselves if the file has to match it before the dialog saves.
    void write(const Settings& values) {
        fs::create_directories(conf().parent_path());
        test::spit(conf(), store::storage::settings_bytes(values));
    }
    // Parses the file anew on each call, so a test sees what is really on disk and not the copy in
    // saved. The file must exist, because the optional from slurp is dereferenced directly.
    Settings file() const { return Settings::parse(*test::slurp(conf())); }
    // Hashes the raw bytes, so a rewrite with the same values but another layout would also count
    // as a change.
    QByteArray digest() const {
        return QCryptographicHash::hash(QByteArray::fromStdString(*test::slurp(conf())),
                                        QCryptographicHash::Sha256);
    }
    // The callbacks hold a pointer to this window, so the window has to outlive the dialog. The
    // tests declare the window first, which gives that order of destruction.
    SettingsLinks links(bool with_manager = true) {
        SettingsLinks links;
        // The order matters. The refusal comes before anything is changed, so a failed save leaves
        // the file, saved and the manager as they were. After that the file is written, then saved
        // follows it, and last the manager is reconfigured with the same values.
        links.apply = [this](const Settings& values) {
            ++applies;
            if (!fail_with.empty()) throw store::kit::StorageError(fail_with);
            write(values);
            saved = values;
            manager.configure(values);
        };
        if (with_manager) links.radio = &manager;
        // Returns saved as it is at the time of the call, so a restart of the connection after a
        // test uses the last saved settings.
        links.saved_settings = [this] { return saved; };
        links.data_root = root.path();
        links.bak = root.path() / "bak";
        links.serial = test::answering_backend();
        // Takes the description of this computer and replaces just the serial ports, so the check
        // for Windows and com0com still gives its real answer.
        links.virtual_system = [] {
            VirtualComSystem system = VirtualComSystem::current();
            system.serial = test::answering_backend();
            return system;
        };
        links.sound = test::fake_sound(sounds);
        links.sounds = test::shipped_sounds();
        return links;
    }
};

// Searches the whole tree below the dialog by object name and type, so it finds a widget on any
// tab, shown or not. A widget with the right name but another type counts as missing. The stop
// through qFatal names the widget, where a null pointer would crash later without saying which one
// was meant.
template <class T>
T* part(QWidget& dialog, const char* name) {
    T* found = dialog.findChild<T*>(QLatin1String(name));
    if (found == nullptr) qFatal("no %s", name);
    return found;
}

// Works for labels alone; buttons and combo boxes have their own text calls in the tests.
QString text_of(QWidget& dialog, const char* name) { return part<QLabel>(dialog, name)->text(); }

// Selects by the data behind an entry and not by its visible text, which may carry a mark such as
// the one for an undetected port. On a failure QVERIFY2 records it and returns from this helper,
// not from the test that called it, so the index stays as it was and the test goes on.
void choose(QComboBox* box, const QString& data) {
    const int index = box->findData(data);
    QVERIFY2(index >= 0, qPrintable(data));
    box->setCurrentIndex(index);
}

}  // namespace

// Qt Test runs the private slots as test functions; one whose name ends in "_data" supplies the
// rows for the function it is named after. The tests share nothing, since each builds its own
// Window with a new root and manager.
class SettingsDialogTest : public QObject {
    Q_OBJECT
  private slots:
    // The tab a dialog is opened with decides both the page in front and the end of the window
    // title. The radio tab puts its own name there, while the start without a tab and the backup
    // tab give the general word for settings.
    void tabs_title_and_first_tab() {
        QFETCH(QString, tab);
        QFETCH(QString, title);
        QFETCH(int, index);
        Window window;
        // The string behind the tab name is a temporary that lives until the constructor has
        // returned, so the dialog may use the view while it is being built but must not keep it.
        SettingsDialog dialog(window.saved, window.links(), nullptr, tab.toStdString());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Kavlo ") + q(store::kit::VERSION) + title);
        auto* tabs = dialog.findChild<QTabWidget*>();
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i) titles << tabs->tabText(i);
        QCOMPARE(titles, (QStringList{"入力補助", "無線機設定", "仮想COM中継", "バックアップ", "通知音"}));
        QCOMPARE(tabs->currentIndex(), index);
    }
    void tabs_title_and_first_tab_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("index");
        QTest::newRow("settings") << QString() << QStringLiteral(" — 設定") << 0;
        QTest::newRow("radio") << QStringLiteral("無線機設定") << QStringLiteral(" — 無線機設定") << 1;
        // Index 3 proves that the tab was found by its name, while the title stays the general
        // one.
        QTest::newRow("backup") << QStringLiteral("バックアップ") << QStringLiteral(" — 設定") << 3;
    }

    // A volume of 500 is refused by the constructor itself, so the exception reaches the code that
    // opens the dialog and no dialog with a silently changed value appears.
    void invalid_settings_reach_the_opener() {
        Window window;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 SettingsDialog(Settings{{"alert_volume", 500}}, window.links()));
    }

    // Every edited key reaches the file through the callback; keys the dialog does not show pass.
    void save_hands_every_edited_key_to_the_callback() {
        Window window;
        // Neither key has a widget in the dialog: one belongs to another program, the other is a
        // radio setting kept elsewhere. Both have to come through the save unchanged.
        window.saved = {{"other_tool", {{"kept", true}}}, {"radio_autoset_band", true}};
        window.write(window.saved);
        SettingsDialog dialog(window.saved, window.links());
        choose(part<QComboBox>(dialog, "backupKeep"), QStringLiteral("60"));
        part<QCheckBox>(dialog, "keep_mode")->setChecked(false);
        part<QCheckBox>(dialog, "monthly_backup")->setChecked(false);
        // Zero is a real value here. It has to be saved as 0 and not be taken for a missing key,
        // which would bring back the default.
        part<QSpinBox>(dialog, "alertVolume")->setValue(0);
        choose(part<QComboBox>(dialog, "alertSound"), QStringLiteral("terere"));
        // Goes through the button and not through save(), so the connection between the two is
        // tested as well.
        part<QPushButton>(dialog, "save")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const Settings file = window.file();
        QCOMPARE(file["backup_keep"].get<int>(), 60);
        QCOMPARE(file["keep_mode"].get<bool>(), false);
        // This key was neither in the saved settings nor edited. It is in the file because a save
        // also writes the defaults of the fields the dialog shows; radio_enabled below is such a
        // case too.
        QCOMPARE(file["keep_band"].get<bool>(), true);
        QCOMPARE(file["monthly_backup"].get<bool>(), false);
        QCOMPARE(file["alert_volume"].get<int>(), 0);
        QCOMPARE(file["alert_sound"].get<std::string>(), std::string("terere"));
        QCOMPARE(file["radio_autoset_band"].get<bool>(), true);
        QCOMPARE(file["other_tool"].dump(), std::string(R"({"kept":true})"));
        QCOMPARE(file["radio_enabled"].get<bool>(), false);
    }

    // A refused save writes nothing and keeps the dialog open with its edits.
    void refused_saves_leave_the_file_alone() {
        // The rows come in two kinds. With an empty failure the dialog's own check of the fields
        // has to refuse, before the callback is asked; with a failure text the fields pass and the
        // callback throws.
        QFETCH(bool, enabled);
        QFETCH(QString, model);
        QFETCH(QString, address);
        QFETCH(QString, number);
        QFETCH(QString, failure);
        QFETCH(QString, error);
        Window window;
        window.fail_with = failure.toStdString();
        // Taken before the dialog is built, so a write while it opens would be noticed as well.
        const QByteArray before = window.digest();
        SettingsDialog dialog(window.saved, window.links());
        part<QCheckBox>(dialog, "radio_enabled")->setChecked(enabled);
        choose(part<QComboBox>(dialog, "radioModel"), model);
        part<QLineEdit>(dialog, "civAddress")->setText(address);
        part<QLineEdit>(dialog, "hamlibModel")->setText(number);
        // Filled in for each row, so a missing program path cannot be the reason for the refusal
        // and the message has to come from the field under test.
        part<QLineEdit>(dialog, "rigctldPath")->setText(QStringLiteral("/opt/hamlib/rigctld"));
        dialog.save();
        QCOMPARE(text_of(dialog, "errorLine"), error);
        // Rejected is also the result of a dialog that has not been closed yet, so this shows that
        // the save did not accept it.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(window.digest(), before);
        QCOMPARE(part<QComboBox>(dialog, "radioModel")->currentData().toString(), model);
    }
    void refused_saves_leave_the_file_alone_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("error");
        QTest::newRow("no model") << true << QString() << ""
                                  << ""
                                  << ""
                                  << "無線機接続を使用する場合は無線機を選択してください。";
        // The address is two spaces, which has to count as no address at all and not as a badly
        // written one.
        QTest::newRow("custom icom without address") << true << "その他ICOM"
                                                     << "  "
                                                     << ""
                                                     << ""
                                                     << "その他ICOMではCI-Vアドレスを入力してください。";
        QTest::newRow("custom hamlib without number")
            << true << "その他Hamlib対応機"
            << ""
            << ""
            << ""
            << "その他Hamlib対応機ではHamlib Model IDを入力してください。";
        // "G1" has the right length, but G is not a hexadecimal digit, so the message differs from
        // that for an empty address.
        QTest::newRow("bad address") << true << "その他ICOM"
                                     << "G1"
                                     << ""
                                     << ""
                                     << "CI-Vアドレスは16進数2桁で入力してください。";
        // The radio is off and the fields are in order, so the save gets as far as the callback.
        // The text of its exception has to appear in the error line unchanged.
        QTest::newRow("save fails") << false << "IC-7300"
                                    << ""
                                    << ""
                                    << "設定ファイルを保存できません。"
                                    << "設定ファイルを保存できません。";
    }

    // A listed radio stores its own address or number and empties the other; the relay is for CI-V
    // alone; an unfinished custom radio is accepted while the radio is off.
    void listed_and_custom_models() {
        // The first five columns are what the user enters, the others what the dialog shows and
        // what the file holds after the save.
        QFETCH(bool, enabled);
        QFETCH(QString, model);
        QFETCH(QString, address);
        QFETCH(QString, number);
        QFETCH(bool, relay);
        QFETCH(QString, method);
        QFETCH(QString, saved_address);
        QFETCH(QString, saved_number);
        QFETCH(bool, saved_relay);
        QFETCH(bool, address_shown);
        Window window;
        SettingsDialog dialog(window.saved, window.links());
        part<QCheckBox>(dialog, "radio_enabled")->setChecked(enabled);
        // Set before the model is chosen, so the row for a Hamlib radio starts with the relay
        // ticked and shows that it is dropped.
        part<QCheckBox>(dialog, "radio_virtual_enabled")->setChecked(relay);
        choose(part<QComboBox>(dialog, "radioModel"), model);
        // The field is read-only when the chosen model brings its own address. That stops the
        // keyboard but not setText, so without this test the row's empty text would wipe out the
        // model's address. The number field below is treated in the same way.
        if (part<QLineEdit>(dialog, "civAddress")->isReadOnly() == false)
            part<QLineEdit>(dialog, "civAddress")->setText(address);
        if (part<QLineEdit>(dialog, "hamlibModel")->isReadOnly() == false)
            part<QLineEdit>(dialog, "hamlibModel")->setText(number);
        part<QLineEdit>(dialog, "rigctldPath")->setText(QStringLiteral("/opt/hamlib/rigctld"));
        QCOMPARE(text_of(dialog, "radioMethod"), method);
        // The dialog is not shown in this test, so isVisible would be false for all its widgets.
        // isHidden tells whether the field itself was hidden.
        QCOMPARE(!part<QLineEdit>(dialog, "civAddress")->isHidden(), address_shown);
        QCOMPARE(part<QCheckBox>(dialog, "radio_virtual_enabled")->isEnabled(), enabled && method == "CI-V");
        dialog.save();
        QCOMPARE(text_of(dialog, "errorLine"), QString());
        const Settings file = window.file();
        QCOMPARE(q(file["radio_model"].get<std::string>()), model);
        QCOMPARE(q(file["radio_method"].get<std::string>()), method);
        QCOMPARE(q(file["radio_civ_address"].get<std::string>()), saved_address);
        QCOMPARE(q(file["radio_hamlib_model"].get<std::string>()), saved_number);
        QCOMPARE(file["radio_virtual_enabled"].get<bool>(), saved_relay);
    }
    void listed_and_custom_models_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("relay");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("saved_address");
        QTest::addColumn<QString>("saved_number");
        QTest::addColumn<bool>("saved_relay");
        QTest::addColumn<bool>("address_shown");
        // The row enters no address, yet "A4" is saved: it comes from the chosen model.
        QTest::newRow("IC-705") << true << "IC-705"
                                << ""
                                << "" << true << "CI-V"
                                << "A4"
                                << "" << true << false;
        // The relay goes in ticked and is saved as false, because this model is reached through
        // Hamlib. The number 1049 comes from the model, and the address stays empty.
        QTest::newRow("FT-710 drops the relay") << true << "FT-710"
                                                << ""
                                                << "" << true << "Hamlib"
                                                << ""
                                                << "1049" << false << false;
        // " a2 " becomes "A2": the spaces at both ends are cut off and the letter is made a
        // capital before it is saved.
        QTest::newRow("custom icom, lower case") << true << "その他ICOM"
                                                 << " a2 "
                                                 << "" << false << "CI-V"
                                                 << "A2"
                                                 << "" << false << true;
        // The same empty address is refused in the test above when the radio is on. With the radio
        // off the user may save and finish later.
        QTest::newRow("custom icom while off") << false << "その他ICOM"
                                               << ""
                                               << "" << false << "CI-V"
                                               << ""
                                               << "" << false << true;
        // " 1 " is saved as "1", so spaces around the number do no harm either. The address field
        // is hidden, because the method is Hamlib.
        QTest::newRow("custom hamlib") << true << "その他Hamlib対応機"
                                       << ""
                                       << " 1 " << false << "Hamlib"
                                       << ""
                                       << "1" << false << false;
    }

    // "参照…" asks for the program with its own title and filter, from the current text; a cancel keeps it.
    void browse_buttons_fill_the_paths() {
        Window window;
        window.saved = {{"radio_enabled", true},
                        {"radio_model", "その他Hamlib対応機"},
                        {"radio_hamlib_model", "1"},
                        {"radio_hamlib_path", "/opt/old/rigctld"}};
        SettingsDialog dialog(window.saved, window.links());
        QStringList asked;
        // Starts empty, which is how the file chooser reports a cancel.
        QString answer;
        // Replaces the chooser for the whole program and returns the one before it. The lambda
        // refers to the two local variables above, so the old chooser has to be back before they
        // go out of scope.
        const auto previous = app::kit::set_open_file_chooser(
            [&](QWidget*, const QString& title, const QString& folder, const QString& filter) {
                asked << title + " | " + folder + " | " + filter;
                return answer;
            });
        auto* browse = part<QPushButton>(dialog, "browseRigctld");
        // The first click is answered with the cancel, so the path from the settings has to stay.
        // The second click below gets a path and has to replace it.
        browse->click();
        QCOMPARE(part<QLineEdit>(dialog, "rigctldPath")->text(), QStringLiteral("/opt/old/rigctld"));
        answer = QStringLiteral("/opt/new/rigctld");
        browse->click();
        QCOMPARE(part<QLineEdit>(dialog, "rigctldPath")->text(), answer);
        app::kit::set_open_file_chooser(previous);
        // The first request was made while the field still held the old path, so that path is
        // passed as the place to start from.
        QCOMPARE(asked.first(),
                 QStringLiteral(
                     "rigctld.exeを選択 | /opt/old/rigctld | 実行ファイル (*.exe);;すべてのファイル (*)"));
        // Shows that the chosen path is not just displayed but also saved.
        dialog.save();
        QCOMPARE(window.file()["radio_hamlib_path"].get<std::string>(), std::string("/opt/new/rigctld"));
    }

    // A port the system does not list (a socat pseudo-terminal) stays chosen, marked, and saved.
    void an_unlisted_port_is_kept() {
        Window window;
        const std::string link = (window.root.path() / "radio").string();
        // socat opens two joined pseudo-terminals and makes a link with a fixed name to the first,
        // as the system's own name for it is not known beforehand.
        test::Child socat = test::Child::spawn({"socat", "pty,raw,echo=0,link=" + link, "pty,raw,echo=0"});
        // socat runs as its own process, so the link appears some time after the start. fs::exists
        // follows links, so this also waits for the terminal behind it.
        QVERIFY(test::pump_until([&] { return fs::exists(link); }));
        window.saved = {{"radio_port", link}};
        SettingsDialog dialog(window.saved, window.links());
        auto* port = part<QComboBox>(dialog, "radioPort");
        QCOMPARE(port->currentText(), q(link) + QStringLiteral("（未検出）"));
        QCOMPARE(port->itemText(0), QStringLiteral("AUTO"));
        // Reading the ports again builds the list anew, and the chosen port must neither get lost
        // nor appear twice. The count of 2 is AUTO and this one port.
        part<QPushButton>(dialog, "reloadPorts")->click();
        QCOMPARE(port->currentText(), q(link) + QStringLiteral("（未検出）"));
        QCOMPARE(port->count(), 2);
        dialog.save();
        // The mark for an undetected port belongs to the visible text. The file gets the bare
        // path.
        QCOMPARE(window.file()["radio_port"].get<std::string>(), link);
        socat.kill_group();
    }

    // The test runs its own manager against rigctld's dummy radio and saves nothing. A window
    // connection that runs is stopped for it and afterwards restarted with the saved settings, never
    // with the dialog's.
    void the_connection_test_reaches_rigctld() {
        Window window;
        // The saved radio and port differ from what is entered in the dialog below, so the port
        // shows at the end which of the two settings the window's connection was restarted with.
        window.saved = {{"radio_enabled", true}, {"radio_model", "IC-7300"}, {"radio_port", "ttyS0"}};
        const std::string link = (window.root.path() / "radio").string();
        test::Child socat = test::Child::spawn({"socat", "pty,raw,echo=0,link=" + link, "pty,raw,echo=0"});
        QVERIFY(test::pump_until([&] { return fs::exists(link); }));

        SettingsDialog dialog(window.saved, window.links(), nullptr, "無線機設定");
        choose(part<QComboBox>(dialog, "radioModel"), q(CUSTOM_HAMLIB));
        part<QLineEdit>(dialog, "hamlibModel")->setText(QStringLiteral("1"));
        part<QLineEdit>(dialog, "rigctldPath")->setText(q(dummy_rigctld(window.root.path()).string()));
        auto* port = part<QComboBox>(dialog, "radioPort");
        // Text and data are both the bare path. The entry is added by hand, because the
        // pseudo-terminal is not in the list of ports.
        port->addItem(q(link), q(link));
        port->setCurrentIndex(port->count() - 1);
        // The click returns while the test is still running; its result needs the event loop. That
        // is why the running state can be checked on the next lines without a race.
        part<QPushButton>(dialog, "testButton")->click();
        QVERIFY(dialog.radio_test_running());
        QCOMPARE(text_of(dialog, "radioStatus"), QStringLiteral("接続テスト中…"));
        QVERIFY(!part<QPushButton>(dialog, "testButton")->isEnabled());
        // The connection test gives up by itself after 10 seconds. The 12 seconds here are longer,
        // so a time-out shows as the dialog's own message and not as a hanging test.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.radio_test_running(), 12000);
        const QString result = text_of(dialog, "radioStatus");
        // The result names the port and then the frequency. The value depends on the dummy radio,
        // so just the start and the unit are compared.
        QVERIFY2(result.startsWith(QStringLiteral("接続しました　") + q(link) + " / "), qPrintable(result));
        QVERIFY2(result.endsWith(QStringLiteral(" MHz")), qPrintable(result));
        QVERIFY(part<QPushButton>(dialog, "testButton")->isEnabled());
        // The window's connection was off before the test and has to stay off, although the test
        // reached a radio with its own manager.
        QVERIFY(!window.manager.is_running());

        // Configured directly and not through the apply callback, so the count of saves stays at 0
        // for the check at the end.
        window.manager.configure(window.saved);
        QVERIFY(window.manager.is_running());
        dialog.test_radio();
        // Holds as soon as test_radio returns: the window's connection is stopped before the test
        // goes on, so the two do not run side by side.
        QVERIFY(!window.manager.is_running());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.radio_test_running(), 12000);
        QVERIFY(window.manager.is_running());
        QTRY_VERIFY(window.manager.state().connected);
        // "ttyS0" is the saved port. The dialog's fields still hold the pseudo-terminal, so a
        // restart with those would show that path here.
        QCOMPARE(window.manager.state().port, std::string("ttyS0"));
        QCOMPARE(window.applies, 0);
        socat.kill_group();
    }

    // Nothing answering: the test ends with the link's error or the time-out, and a connection that
    // was not running stays off.
    void a_test_without_an_answer_ends_with_its_failure() {
        Window window;
        const fs::path silent = window.root.path() / "silent";
        // Stands in for rigctld and ends at once with an error, so the link finds no server to
        // talk to.
        test::spit(silent, "#!/bin/sh\nexit 1\n");
        fs::permissions(silent, fs::perms::owner_all, fs::perm_options::replace);
        SettingsDialog dialog(window.saved, window.links());
        part<QCheckBox>(dialog, "radio_enabled")->setChecked(true);
        choose(part<QComboBox>(dialog, "radioModel"), q(CUSTOM_HAMLIB));
        part<QLineEdit>(dialog, "hamlibModel")->setText(QStringLiteral("1"));
        part<QLineEdit>(dialog, "rigctldPath")->setText(q(silent.string()));
        choose(part<QComboBox>(dialog, "radioPort"), QStringLiteral("AUTO"));
        // A path that exists on the system but has no radio behind it.
        part<QComboBox>(dialog, "radioPort")
            ->addItem(QStringLiteral("/dev/null"), QStringLiteral("/dev/null"));
        part<QComboBox>(dialog, "radioPort")
            ->setCurrentIndex(part<QComboBox>(dialog, "radioPort")->count() - 1);
        dialog.test_radio();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.radio_test_running(), 12000);
        const QString status = text_of(dialog, "radioStatus");
        // Either ending is right. Which one comes first depends on how soon the link notices that
        // the program has ended, so the test accepts both.
        QVERIFY2(
            status.startsWith(q(HAMLIB_PREFIX)) ||
                status == QStringLiteral("接続テストが10秒でタイムアウトしました。COMポート、通信速度、無線"
                                         "機設定を確認してください。"),
            qPrintable(status));
        QVERIFY(!window.manager.is_running());

        // Without a model nothing starts.
        choose(part<QComboBox>(dialog, "radioModel"), QString());
        // The refusal happens inside the call: nothing is running when it returns, and the status
        // line already has its message.
        dialog.test_radio();
        QVERIFY(!dialog.radio_test_running());
        QCOMPARE(text_of(dialog, "radioStatus"), QStringLiteral("無線機を選択してください。"));
    }

    // "接続" saves the radio part at once (not the sound), so a cancel afterwards keeps it; the same
    // button then disconnects.
    void connect_saves_and_cancel_keeps_it() {
        Window window;
        SettingsDialog dialog(window.saved, window.links());
        auto* connect = part<QPushButton>(dialog, "connectButton");
        // The radio is off in the empty settings, so there is nothing to connect and the button is
        // disabled.
        QVERIFY(!connect->isEnabled());
        // Called directly, as a click on the disabled button would do nothing. The switch is
        // checked first and the model second, so the message changes once the radio is turned on.
        dialog.toggle_radio_connection();
        QCOMPARE(text_of(dialog, "radioStatus"),
                 QStringLiteral("「無線機接続を使用する」をONにしてください。"));
        part<QCheckBox>(dialog, "radio_enabled")->setChecked(true);
        dialog.toggle_radio_connection();
        QCOMPARE(text_of(dialog, "radioStatus"), QStringLiteral("無線機を選択してください。"));
        // Both refusals come before the save, so the callback has not been called.
        QCOMPARE(window.applies, 0);

        choose(part<QComboBox>(dialog, "radioModel"), QStringLiteral("IC-7300"));
        part<QComboBox>(dialog, "radioPort")->addItem(QStringLiteral("ttyS0"), QStringLiteral("ttyS0"));
        part<QComboBox>(dialog, "radioPort")
            ->setCurrentIndex(part<QComboBox>(dialog, "radioPort")->count() - 1);
        // An edit that does not belong to the radio. Connecting must leave it out of the file,
        // which the check for 50 after the cancel confirms.
        part<QSpinBox>(dialog, "alertVolume")->setValue(5);
        QVERIFY(connect->isEnabled());
        connect->click();
        // One click saves once, and the manager is started by that same callback, which calls
        // configure after writing.
        QCOMPARE(window.applies, 1);
        QVERIFY(window.manager.is_running());
        QCOMPARE(connect->text(), QStringLiteral("切断"));
        QCOMPARE(part<QPushButton>(dialog, "relayConnectButton")->text(), QStringLiteral("切断"));
        // The frequency arrives from the manager later, so this has to wait. The checks after it
        // can follow directly, as both status lines show the same text.
        QTRY_VERIFY(text_of(dialog, "radioStatus").startsWith(QStringLiteral("接続中　ttyS0 / ")));
        QVERIFY(text_of(dialog, "radioStatus").endsWith(QStringLiteral("7.074 MHz")));
        QCOMPARE(text_of(dialog, "relayStatus"), text_of(dialog, "radioStatus"));
        // Cancel drops the edits that were not saved. What the connection saved is in the file
        // already and stays there.
        dialog.reject();
        Settings file = window.file();
        QCOMPARE(file["radio_enabled"].get<bool>(), true);
        QCOMPARE(file["radio_model"].get<std::string>(), std::string("IC-7300"));
        // The default: the 5 entered above was not saved, and the settings started without a
        // volume.
        QCOMPARE(file["alert_volume"].get<int>(), 50);

        // A new dialog opens while the manager is running, so its buttons have to offer the
        // disconnect from the start and not just after a click in the same dialog.
        SettingsDialog again(window.saved, window.links());
        auto* disconnect = part<QPushButton>(again, "relayConnectButton");
        QCOMPARE(disconnect->text(), QStringLiteral("切断"));
        disconnect->click();
        QVERIFY(!window.manager.is_running());
        QCOMPARE(text_of(again, "radioStatus"), QStringLiteral("切断しました。"));
        // The status line changes at once, but the button follows the manager's state, which
        // arrives through the event loop.
        QTRY_COMPARE(part<QPushButton>(again, "connectButton")->text(), QStringLiteral("接続"));
        // Disconnecting ends the connection and does not turn the radio off in the settings.
        QCOMPARE(window.file()["radio_enabled"].get<bool>(), true);
    }

    // The pair's operations refuse what cannot work; an allowed one goes through the admin thread and
    // comes back with its failure on a computer without com0com.
    void virtual_pair_operations() {
        QFETCH(QString, port);
        QFETCH(QString, setupc);
        QFETCH(bool, connected);
        QFETCH(bool, create);
        QFETCH(QString, shown);
        Window window;
        const fs::path tool = window.root.path() / "setupc.exe";
        // An empty file is enough, since the expected results need a path that exists and not a
        // tool that works.
        test::spit(tool, "");
        // The rows are made before the temporary root exists, so they write "tool" and the real
        // path is put in here. Other text, such as the empty one, is passed on as it is.
        window.saved = {{"radio_enabled", true},
                        {"radio_model", "IC-7300"},
                        {"radio_port", port.toStdString()},
                        {"radio_setupc_path", setupc == "tool" ? tool.string() : setupc.toStdString()}};
        if (connected) window.manager.configure(window.saved);
        SettingsDialog dialog(window.saved, window.links(), nullptr, "仮想COM中継");
        // The dialog checks the pair in the background when it opens. Waiting for that first keeps
        // its answer from landing on top of the operation's message.
        QTRY_VERIFY(!dialog.relay_status_pending());
        QCOMPARE(text_of(dialog, "relayState"), QStringLiteral("未作成"));
        dialog.start_virtual_operation(create);
        // A refused operation is not running here and has its message already. An accepted one
        // shows the request to confirm the administrator rights and keeps the button disabled
        // until its answer is back.
        if (dialog.virtual_operation_running()) {
            QVERIFY(!part<QPushButton>(dialog, "createVirtual")->isEnabled());
            QVERIFY(text_of(dialog, "relayState")
                        .endsWith(QStringLiteral("管理者権限の確認に応答してください。")));
            QTRY_VERIFY(!dialog.virtual_operation_running());
            QVERIFY(part<QPushButton>(dialog, "createVirtual")->isEnabled());
        }
        QCOMPARE(text_of(dialog, "relayState"), shown);
        // The message is compared a second time after any later check of the pair is done, because
        // such a check must not wipe out the reason the user still has to read.
        QTRY_VERIFY(!dialog.relay_status_pending());
        QCOMPARE(text_of(dialog, "relayState"), shown);
    }
    void virtual_pair_operations_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("setupc");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("shown");
        // The general sentence about the failure comes from the dialog's side of the operation and
        // is followed by the reason, so the whole text is compared.
        const QString windows_only =
            QStringLiteral("仮想COM操作に失敗しました：仮想COMはWindows版だけで使用できます。");
        QTest::newRow("create") << "COM3"
                                << "tool" << false << true << windows_only;
        QTest::newRow("remove without a pair")
            << "AUTO"
            << "tool" << false << false << QStringLiteral("Kavloの仮想COMは作成されていません。");
        // AUTO names no real port, and the pair cannot be set up without knowing which one it
        // stands for.
        QTest::newRow("auto port") << "AUTO"
                                   << "tool" << false << true
                                   << "COMポートがAUTOの場合は、先に接続して実COMを確認するか、COMポートを指"
                                      "定してから仮想COMを作成してください。";
        QTest::newRow("no setupc") << "COM3"
                                   << "" << false << true << "com0com setupc.exe を指定してください。";
        // Uses the port that the test backend answers on, so a connection runs when the operation
        // is asked for. It is a removal, while the message covers both creating and removing.
        QTest::newRow("connected") << "ttyS0"
                                   << "tool" << true << false
                                   << "仮想COMを作成・削除する前に無線機を「切断」してください。";
    }

    // Closing while the admin thread works leaves it to finish alone; its answer goes nowhere.
    void closing_during_a_virtual_operation() {
        Window window;
        const fs::path tool = window.root.path() / "setupc.exe";
        test::spit(tool, "");
        window.saved = {{"radio_enabled", true},
                        {"radio_model", "IC-7300"},
                        {"radio_port", "COM3"},
                        {"radio_setupc_path", tool.string()}};
        // Whether the thread ends before or after the dialog is gone depends on timing, so several
        // rounds give both orders a chance to occur.
        for (int round = 0; round < 5; ++round) {
            auto dialog = std::make_unique<SettingsDialog>(window.saved, window.links());
            dialog->start_virtual_operation(true);
            QVERIFY(dialog->virtual_operation_running());
            dialog->reject();
            // Destroys the dialog right after the start, while the thread may still be working.
            dialog.reset();
        }
        // Gives late answers time to arrive. One that still pointed to a destroyed dialog would
        // crash here and not unnoticed after the test.
        test::pump_for(300ms);
    }

    // The pair's check may wait seconds for the driver's listing: the dialog opens at once and shows
    // the state when the check thread brings it.
    void a_slow_pair_check_never_holds_the_dialog() {
        Window window;
        // The signal file: while it is missing, the script below keeps waiting. The test decides
        // with it when the check can finish, and needs no guess about time.
        const fs::path release = window.root.path() / "release";
        const fs::path tool = window.root.path() / "setupc.exe";
        // Once released, the script prints a listing with the internal end of the pair, CNCB7,
        // under the name the record below expects.
        test::spit(tool, "#!/bin/sh\nwhile [ ! -e '" + release.string() +
                             "' ]; do sleep 0.05; done\necho 'CNCB7 PortName=-'\n");
        fs::permissions(tool, fs::perms::owner_all, fs::perm_options::replace);
        // The record of a pair made earlier. Its number 7 fits the internal name CNCB7, and COM208
        // is the end other programs would use.
        test::spit(window.root.path() / "config" / "kavlo_virtual_com.json",
                   nlohmann::json{{"persistent", true},
                                  {"pair_id", 7},
                                  {"external_port", "COM208"},
                                  {"internal_name", "CNCB7"},
                                  {"setupc", tool.string()}}
                       .dump());
        SettingsLinks links = window.links();
        links.virtual_system = [] {
            VirtualComSystem system = VirtualComSystem::current();
            system.serial = test::answering_backend();
            // The outer end of the pair has to be among the system's ports as well, so the listing
            // is replaced by one that contains COM208.
            system.serial.list = [] { return std::vector<PortInfo>{{"COM208", ""}}; };
            return system;
        };
        window.saved = {{"radio_model", "IC-7300"}, {"radio_setupc_path", tool.string()}};
        SettingsDialog dialog(window.saved, std::move(links));
        // The constructor has returned although the script cannot have finished, which proves that
        // the dialog did not wait for it.
        QVERIFY(dialog.relay_status_pending());
        QCOMPARE(text_of(dialog, "relayState"), QStringLiteral("確認中…"));
        test::spit(release, "");
        QTRY_VERIFY(!dialog.relay_status_pending());
        // Both names come from the record, and the word in front stands for its persistent flag.
        QCOMPARE(text_of(dialog, "relayState"), QStringLiteral("常設：COM208 ⇔ CNCB7"));
    }

    // The pair carries CI-V, and this model is reached through Hamlib. The state line therefore
    // gives that reason instead of the state of a pair, and creating one is disabled even though
    // the radio is on.
    void relay_state_for_hamlib() {
        Window window;
        window.saved = {{"radio_enabled", true}, {"radio_model", "FT-710"}};
        SettingsDialog dialog(window.saved, window.links());
        QTRY_VERIFY(!dialog.relay_status_pending());
        QCOMPARE(text_of(dialog, "relayState"), QStringLiteral("Hamlib接続では使用できません。"));
        QVERIFY(!part<QPushButton>(dialog, "createVirtual")->isEnabled());
    }

    void backup_figures() {
        Window window;
        const fs::path bak = window.root.path() / "bak";
        {
            // The first dialog ends with this block, before any backup exists. The figures for the
            // files below are read by a dialog built after them.
            SettingsDialog dialog(window.saved, window.links());
            QCOMPARE(text_of(dialog, "backupState"),
                     QStringLiteral("現在の自動ログバックアップ：0件（0ログ）\n最新バックアップ：なし"));
            QCOMPARE(part<QLineEdit>(dialog, "bakFolder")->text(), q(bak.string()));
        }
        // A fixed time, so the text for the newest backup can be compared to the second.
        const QDateTime newest(QDate(2026, 5, 4), QTime(21, 7, 9));
        int minute = 0;
        for (const char* name :
             {"2026_JE7QWX_.txt.a.bak", "2026_JE7QWX_.txt.b.bak", "2026_JA1ABC_.txt.c.bak"}) {
            // The first two names share the part before ".txt", so they are two backups of one
            // log. With the third name that makes 3 files and 2 logs.
            test::spit(bak / name, "x");
            QFile file(q((bak / name).string()));
            // Qt can set the time of a file just while it is open. ReadWrite does not empty it.
            QVERIFY(file.open(QIODevice::ReadWrite));
            // The files get 21:07:09, 21:06:09 and 21:05:09 in turn. The first one written is the
            // newest, so the figure cannot come from taking the last file found.
            QVERIFY(file.setFileTime(newest.addSecs(-60 * minute++), QFileDevice::FileModificationTime));
        }
        // Not a backup by its name, so the count has to stay at 3.
        test::spit(bak / "notes.txt", "x");
        SettingsDialog dialog(window.saved, window.links());
        QCOMPARE(text_of(dialog, "backupState"),
                 QStringLiteral(
                     "現在の自動ログバックアップ：3件（2ログ）\n最新バックアップ：2026/05/04 21:07:09"));

        SettingsLinks without = window.links();
        // With no backup folder given, the page leaves the figures out altogether, and the label
        // does not exist rather than being empty.
        without.bak.reset();
        SettingsDialog bare(window.saved, std::move(without));
        QVERIFY(bare.findChild<QLabel*>(QStringLiteral("backupState")) == nullptr);
    }

    void the_preview_plays_the_chosen_sound() {
        Window window;
        SettingsDialog dialog(window.saved, window.links());
        part<QSpinBox>(dialog, "alertVolume")->setValue(0);
        // At volume 0 the preview must not play at all. The short wait gives a sound that was
        // started by mistake the time to reach the log.
        part<QPushButton>(dialog, "previewSound")->click();
        test::pump_for(50ms);
        QVERIFY(window.sounds->files.empty());
        part<QSpinBox>(dialog, "alertVolume")->setValue(80);
        choose(part<QComboBox>(dialog, "alertSound"), QStringLiteral("terere"));
        part<QPushButton>(dialog, "previewSound")->click();
        QVERIFY(test::pump_until([&] { return !window.sounds->files.empty(); }));
        // The list holds exactly one file, so the silent click before did not add one late. The
        // chosen "terere" becomes the file name "terere.wav".
        QCOMPARE(window.sounds->files, std::vector<std::string>{"terere.wav"});
        // The settings count the volume from 0 to 100 and the player from 0 to 1, so 80 becomes
        // 0.8.
        QCOMPARE(window.sounds->volumes.front(), 0.8);
    }
};

}  // namespace kavlo::radio

// Makes the main function with the application object that widgets need before the first one is
// created. The moc file is included below because the class with Q_OBJECT is declared in this
// source file and not in a header.
QTEST_MAIN(kavlo::radio::SettingsDialogTest)
#include "settings_dialog_test.moc"
