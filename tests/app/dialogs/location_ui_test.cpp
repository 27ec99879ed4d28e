// The location search on a real data root: the list, the choices of a place, what "所在地を反映"
// returns, remembering and forgetting a form (with the history copies), and the files it refuses.

#include "app/dialogs/location_ui.h"

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <nlohmann/json.hpp>

#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/storage/guarded_file.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using kavlo::app::dialogs::LocationDialog;
using kavlo::test::names_in;
using kavlo::test::ScriptedPrompter;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

namespace {

// Only read here: each Desk writes its own copy, so a test may replace the master without touching
// the others.
const fs::path MASTER = fs::path(KAVLO_TEST_DATA) / "app" / "dialogs" / "data" / "locations.json";
// This is 00:41 UTC on 3 May 2026, which the override file stores as "2026-05-03T00:41:00+00:00".
const system_clock::time_point CONFIRMED = sys_days{2026y / 5 / 3} + minutes(41);

// Finds a child by object name and type together, so a widget of the right name but another class
// counts as missing. qFatal ends the whole test program, which is why callers use the result
// without a null check.
template <class T>
T* named(QWidget& dialog, const char* name) {
    T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) qFatal("no widget %s", name);
    return widget;
}

// Gives each row as its cells joined by " | ", for example "府中市 | JCC 1302 | 市の資料". Every cell
// must have an item, because item() returns null for a cell that was never set.
QStringList rows_of(QTableWidget* table) {
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column)
            cells << table->item(row, column)->text();
        rows << cells.join(QStringLiteral(" | "));
    }
    return rows;
}

// Lists the entries in their order; text typed into the edit field is not among them.
QStringList choices_of(QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

// A fresh data root with the test master, plus the scripted answers. A dialog from open() gets a
// clock that holds this object's address, so a Desk must stay where it is and outlive its dialogs;
// the tests declare it first for that reason.
struct Desk {
    TempDir root;
    ScriptedPrompter prompter;
    Desk() { spit(root / "config" / "db" / "locations.json", *slurp(MASTER)); }
    // The constructor does not create this file, so its existence after a test shows that
    // something was written.
    fs::path overrides() const { return root / "config" / "db" / "location_overrides.json"; }
    fs::path history() const { return root / "config" / "db" / "history"; }
    // Each change a second after the one before, starting at CONFIRMED.
    int changes = 0;
    // The clock returns CONFIRMED plus the count so far and then raises the count: the first call
    // gives 00:41:00, the second 00:41:01. Opening throws StorageError when the master or the
    // override file cannot be used.
    std::unique_ptr<LocationDialog> open(const QString& query = {}, bool remember = false) {
        return std::make_unique<LocationDialog>(root.path(), prompter, query, nullptr, remember,
                                                [this] { return CONFIRMED + seconds(changes++); });
    }
};

// The status of a freshly opened window, shown when there is neither a notice about overrides nor
// an empty master to report.
const QString START = QStringLiteral("JCGの郡番号だけで町村は確定できません。gunを含む表記を維持します。");

}  // namespace

// Most tests drive the real dialog through its widgets and then read the files back. Since
// click(), selectRow() and setEditText() run their handlers before returning, the results can be
// compared at once without an event loop.
class LocationDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void list_and_search() {
        Desk desk;
        auto dialog = desk.open();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("所在地を検索"));
        QCOMPARE(dialog->size(), QSize(950, 650));
        auto* table = named<QTableWidget>(*dialog, "table");
        QCOMPARE(rows_of(table),
                 (QStringList{"東京都千代田区 | JCC 100101 | 確認済み",
                              "東京都中央区 | JCC 100102 | 参照候補あり・要確認",
                              "北海道石狩郡当別町 | JCG 01001A | 資料要確認", "府中市 | JCC 1302 | 市の資料",
                              "府中市 | JCC 2003 | 市の資料"}));
        QCOMPARE(named<QLabel>(*dialog, "status")->text(), START);
        QCOMPARE(named<QLabel>(*dialog, "info")->text(), QStringLiteral("所在地を選択してください。"));
        QVERIFY(!named<QPushButton>(*dialog, "apply")->isEnabled());

        // Both words have to match. 1001 occurs in 100101 as well as 100102, so only the second
        // word brings the list down to one row. That word is not in the table's cells and is
        // written in another case, so the search also covers the romanised forms and ignores case.
        named<QLineEdit>(*dialog, "search")->setText(QStringLiteral("1001 CHIYODA"));
        QCOMPARE(table->rowCount(), 1);
        // The page's code as the first query.
        QCOMPARE(rows_of(named<QTableWidget>(*desk.open(QStringLiteral("01001")), "table")),
                 QStringList{"北海道石狩郡当別町 | JCG 01001A | 資料要確認"});
    }

    void a_chosen_place_returns_its_form_and_its_code() {
        Desk desk;
        auto dialog = desk.open();
        auto* table = named<QTableWidget>(*dialog, "table");
        auto* qth = named<QComboBox>(*dialog, "qth");
        auto* status = named<QLabel>(*dialog, "status");

        table->selectRow(0);
        // The first entry is also the one preselected, so the order of the choices decides what a
        // plain click on apply returns.
        QCOMPARE(choices_of(qth), (QStringList{"Chiyoda-ku, Tokyo", "Chiyoda"}));
        QCOMPARE(qth->currentText(), QStringLiteral("Chiyoda-ku, Tokyo"));
        QCOMPARE(qth->toolTip(), QStringLiteral("会話で確認済み"));
        QCOMPARE(status->text(), QStringLiteral("表記と交信当時の所在地を確認してください。"));
        // This place has no saved override yet, so there is nothing to forget.
        QVERIFY(!named<QPushButton>(*dialog, "forget")->isEnabled());
        // The tooltip tells where the current text comes from. Once the text differs from the
        // listed forms it changes from the form's source to the note for manual input.
        qth->setEditText(QStringLiteral("Chiyoda-ku"));
        QCOMPARE(qth->toolTip(), QStringLiteral("手入力"));

        table->selectRow(1);
        QCOMPARE(choices_of(qth), QStringList{"Chuo-ku, Tokyo"});
        QCOMPARE(qth->toolTip(), QStringLiteral("区役所資料"));
        // This place's form is not confirmed, so the status line repeats its source instead of the
        // general reminder shown for row 0.
        QCOMPARE(status->text(), QStringLiteral("区役所資料"));

        // A town of a county: its own log forms, then the county's; the code stored is the county's.
        table->selectRow(2);
        QCOMPARE(choices_of(qth), (QStringList{"Tobetsu-cho", "Ishikarigun"}));
        // Each entry carries its source note as item data. Here the note also warns that the
        // county form covers other towns.
        QCOMPARE(qth->itemData(1).toString(), QStringLiteral("ログ由来・未確認（5件）／郡内の別町村を含む"));
        QCOMPARE(status->text(), QStringLiteral("郡内の町村名を交信相手に確認してください。"));
        QCOMPARE(
            named<QLabel>(*dialog, "info")->text(),
            QStringLiteral("北海道石狩郡当別町 ／ 保存する番号: JCG 01001\n"
                           "候補をそのまま反映できます。必要ならローマ字表記を手入力で修正してください。"));
        QVERIFY(named<QPushButton>(*dialog, "apply")->isEnabled());
        named<QPushButton>(*dialog, "apply")->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        // The pair is the form, then the code. The table shows 01001A for this town, but the code
        // returned is the county's 01001, without the letter.
        QCOMPARE(dialog->result_value,
                 std::make_optional(std::pair<std::string, std::string>("Tobetsu-cho", "01001")));
        // open() leaves remember off by default, so applying returns the pair without saving
        // anything.
        QVERIFY(!fs::exists(desk.overrides()));
    }

    // Each row breaks one part of the rule: a separator, characters outside half-width romaji, and
    // a control character.
    void a_form_that_is_not_plain_romaji_keeps_the_dialog_open_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("separator") << "Chiyoda|Tokyo";
        QTest::newRow("Japanese") << "千代田区";
        QTest::newRow("control character") << "Chiyoda\tTokyo";
    }
    void a_form_that_is_not_plain_romaji_keeps_the_dialog_open() {
        QFETCH(QString, typed);
        Desk desk;
        // Remember is on, so the check for a missing override file further down means something:
        // without the refusal, apply would have saved the form.
        auto dialog = desk.open({}, true);
        named<QTableWidget>(*dialog, "table")->selectRow(0);
        named<QComboBox>(*dialog, "qth")->setEditText(typed);
        named<QPushButton>(*dialog, "apply")->click();
        QCOMPARE(named<QLabel>(*dialog, "status")->text(),
                 QStringLiteral("所在地は区切り文字・制御文字を含まない半角ローマ字で入力してください。"));
        // Rejected is also the value a dialog starts with, so this says that the dialog was not
        // accepted, not that it was closed.
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QVERIFY(!dialog->result_value);
        QVERIFY(!fs::exists(desk.overrides()));
        // Blanks only: nothing to apply.
        named<QComboBox>(*dialog, "qth")->setEditText(QStringLiteral("  "));
        QVERIFY(!named<QPushButton>(*dialog, "apply")->isEnabled());
    }

    // Follows one override file through a save, a declined removal and a confirmed removal. Each
    // real change must first leave a copy of the earlier file in the history folder.
    void remembering_and_forgetting_a_form_keep_every_earlier_file() {
        Desk desk;
        // Written out in full so that the history copy can later be compared with it byte for
        // byte.
        const std::string empty = "{\n  \"schema\": 1,\n  \"rows\": []\n}\n";
        spit(desk.overrides(), empty);
        {
            // The inner scope destroys this dialog before the next one opens, so the second dialog
            // can know the saved form only from the file.
            auto dialog = desk.open({}, true);
            named<QTableWidget>(*dialog, "table")->selectRow(0);
            QVERIFY(named<QCheckBox>(*dialog, "remember")->isChecked());
            // The outer blanks are trimmed and the inner one stays, giving "Chiyoda City" in the
            // result and in the file.
            named<QComboBox>(*dialog, "qth")->setEditText(QStringLiteral("  Chiyoda City "));
            named<QPushButton>(*dialog, "apply")->click();
            QCOMPARE(dialog->result_value,
                     std::make_optional(std::pair<std::string, std::string>("Chiyoda City", "100101")));
        }
        // The comparison covers indentation, key order and the final line break. The time is the
        // clock's first value, so an extra clock call before saving would change the seconds.
        QCOMPARE(*slurp(desk.overrides()), std::string(R"({
  "schema": 1,
  "rows": [
    {
      "kind": "JCC",
      "source_code": "100101",
      "name": "東京都千代田区",
      "qth": "Chiyoda City",
      "confirmed_at": "2026-05-03T00:41:00+00:00"
    }
  ]
}
)"));
        // Only the start and end of a copy's name are fixed here, so the folder is searched. The
        // count is checked before copies[0] is used.
        std::vector<std::string> copies = names_in(desk.history(), "location_overrides_", ".json");
        QCOMPARE(copies.size(), std::size_t{1});
        QCOMPARE(*slurp(desk.history() / copies[0]), empty);

        // Next time the place shows the confirmed form first, and it can be forgotten.
        auto dialog = desk.open();
        auto* table = named<QTableWidget>(*dialog, "table");
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("ユーザー確認済み"));
        table->selectRow(1);
        // The button depends on the selected row: it stays off for a place without an override
        // even though the file holds one for another place.
        QVERIFY(!named<QPushButton>(*dialog, "forget")->isEnabled());
        table->selectRow(0);
        QCOMPARE(named<QComboBox>(*dialog, "qth")->currentText(), QStringLiteral("Chiyoda City"));
        QVERIFY(named<QPushButton>(*dialog, "forget")->isEnabled());
        // The answer has to be queued before the click, because the question is asked and answered
        // inside click().
        desk.prompter.answer(QStringLiteral("No"));
        named<QPushButton>(*dialog, "forget")->click();
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].title, QStringLiteral("保存した表記の解除"));
        QCOMPARE(desk.prompter.seen[0].text,
                 QStringLiteral("この所在地の保存した表記を解除しますか？元ログの所在地は変更しません。"));
        // After the answer No the row still counts as confirmed by the user.
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("ユーザー確認済み"));

        desk.prompter.answer(QStringLiteral("Yes"));
        named<QPushButton>(*dialog, "forget")->click();
        QCOMPARE(named<QLabel>(*dialog, "status")->text(),
                 QStringLiteral("保存した表記を解除しました。変更前の設定は履歴に残っています。"));
        // The master's own form is back.
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("確認済み"));
        table->selectRow(0);
        QCOMPARE(named<QComboBox>(*dialog, "qth")->currentText(), QStringLiteral("Chiyoda-ku, Tokyo"));
        // Forgetting removes the row but keeps the file, now with an empty list.
        QCOMPARE(nlohmann::json::parse(*slurp(desk.overrides()))["rows"].size(), std::size_t{0});
        // One copy comes from saving and one from forgetting, so two in all; the declined question
        // added none.
        QCOMPARE(names_in(desk.history(), "location_overrides_", ".json").size(), std::size_t{2});
    }

    // The dialog opens while no override file exists, and another writer creates one before apply
    // is clicked. Saving must notice the difference and refuse, or the other writer's row would be
    // lost.
    void a_file_changed_meanwhile_is_not_overwritten() {
        Desk desk;
        auto dialog = desk.open({}, true);
        const std::string other =
            R"({"schema": 1, "rows": [{"kind": "JCC", "source_code": "100102", "name": "東京都中央区", )"
            R"("qth": "Chuo City", "confirmed_at": "2026-05-01T00:00:00+00:00"}]})";
        // Must come after open(): written earlier, the file would simply be loaded and there would
        // be no conflict.
        spit(desk.overrides(), other);
        named<QTableWidget>(*dialog, "table")->selectRow(0);
        named<QPushButton>(*dialog, "apply")->click();
        // Only a pointer is passed, so fromUtf8() reads up to the terminating null of the message.
        QCOMPARE(named<QLabel>(*dialog, "status")->text(),
                 QString::fromUtf8(kavlo::store::storage::CHANGED_MESSAGE.data()));
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(*slurp(desk.overrides()), other);
        // The refusal comes before any history copy is made, so the folder gains nothing.
        QVERIFY(names_in(desk.history()).empty());
    }

    // A master without rows (as shipped): the window says so and where the full list goes.
    void an_empty_master_says_where_the_list_goes() {
        Desk desk;
        // Replaces the master written by the Desk constructor, and has to do so before open()
        // reads it.
        spit(desk.root / "config" / "db" / "locations.json",
             R"({"version": 1, "rows": [], "spellings": {}})");
        auto dialog = desk.open();
        QCOMPARE(named<QTableWidget>(*dialog, "table")->rowCount(), 0);
        // The expected folder is made absolute and normalised, as in the message, so the
        // comparison does not depend on how the temporary path is spelled.
        QCOMPARE(
            named<QLabel>(*dialog, "status")->text(),
            QStringLiteral(
                "JCC/JCG所在地リストがありません（Kavloには同梱していません）。所在地を検索できません。"
                "locations.json を ") +
                QString::fromStdString(kavlo::store::kit::path_utf8(
                    (std::filesystem::absolute(desk.root.path()) / "config" / "db").lexically_normal())) +
                QStringLiteral(" に置いてください。"));
    }

    // Neither code is in the test master, so both overrides are left unapplied. The window still
    // opens and names them one per line, in file order, in place of the usual first status.
    void override_notices_replace_the_first_status() {
        Desk desk;
        spit(
            desk.overrides(),
            R"({"schema": 1, "rows": [{"kind": "JCC", "source_code": "9999", "name": "消えた市", "qth": "Kieta-shi", )"
            R"("confirmed_at": "2026-05-01T00:00:00+00:00"}, {"kind": "JCC", "source_code": "9998", "name": "別の市", )"
            R"("qth": "Betsu-shi", "confirmed_at": "2026-05-01T00:00:00+00:00"}]})");
        auto dialog = desk.open();
        QCOMPARE(named<QLabel>(*dialog, "status")->text(),
                 QStringLiteral("消えた市（現在のDBに一致せず適用していません）\n別の市（現在のDBに一致せず適"
                                "用していません）"));
    }

    // An empty byte array means that the file is left as Desk made it: the test master stays, or
    // no override file is written. Each row thus has exactly one unusable file.
    void files_it_cannot_use_stop_the_opening_data() {
        QTest::addColumn<QByteArray>("master");
        QTest::addColumn<QByteArray>("overrides");
        QTest::addColumn<QString>("message");
        QTest::newRow("master version 2") << QByteArray(R"({"version": 2, "rows": []})") << QByteArray()
                                          << "所在地DBを読めません: 未対応の所在地DBです。";
        // The schema number and the rows are acceptable; the additional key alone is enough to
        // refuse the file.
        QTest::newRow("override file of another form")
            << QByteArray() << QByteArray(R"({"schema": 1, "rows": [], "extra": 1})")
            << "確認済み所在地の設定を読み込めません: 保存形式が不正です。";
        // A stored form has to meet the same rule as a typed one, and the same sentence appears
        // after the prefix for the override file.
        QTest::newRow("override of a Japanese form")
            << QByteArray()
            << QByteArray(
                   R"({"schema": 1, "rows": [{"kind": "JCC", "source_code": "100101", "name": "東京都千代田区", )"
                   R"("qth": "千代田", "confirmed_at": "2026-05-01T00:00:00+00:00"}]})")
            << "確認済み所在地の設定を読み込めません: "
               "所在地は区切り文字・制御文字を含まない半角ローマ字で入力してく"
               "ださい。";
    }
    void files_it_cannot_use_stop_the_opening() {
        QFETCH(QByteArray, master);
        QFETCH(QByteArray, overrides);
        QFETCH(QString, message);
        Desk desk;
        if (!master.isEmpty()) spit(desk.root / "config" / "db" / "locations.json", master.toStdString());
        if (!overrides.isEmpty()) spit(desk.overrides(), overrides.toStdString());
        try {
            desk.open();
            // Reached only if nothing was thrown. QFAIL records the failure and returns from the
            // function, so the checks below are skipped.
            QFAIL("opened");
        } catch (const kavlo::store::kit::StorageError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
        // A refused override file must stay byte for byte as it was, so the user's saved forms are
        // not lost by a failed opening.
        if (!overrides.isEmpty()) QCOMPARE(*slurp(desk.overrides()), overrides.toStdString());
    }
};

// The generated main() creates the application object before any test runs, which the widgets
// need. The moc output follows because the class is defined in this .cpp.
QTEST_MAIN(LocationDialogTest)
#include "location_ui_test.moc"
