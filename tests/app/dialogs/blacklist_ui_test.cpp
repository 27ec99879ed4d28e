// The blacklist manager on a real data root: what the list shows of the file, the editor's refusals,
// deleting, and a file the store refuses, which stays untouched.

#include "app/dialogs/blacklist_ui.h"

#include <QtCore/QCryptographicHash>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableWidget>

#include "store/refdata/blacklist.h"
#include "store/storage/guarded_file.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using kavlo::app::dialogs::BlacklistDialog;
using kavlo::app::dialogs::EntryDialog;
using kavlo::store::refdata::blacklist::Blacklist;
using kavlo::store::refdata::blacklist::Entry;
using kavlo::test::ScriptedPrompter;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

namespace {

// The size is passed along because a string_view need not end in a zero byte.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A missing file is hashed as the text "<missing>", so a file that vanishes between two calls
// shows up as a changed digest instead of an access to an empty optional.
QByteArray sha256(const fs::path& path) {
    const std::string bytes = slurp(path).value_or("<missing>");
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex();
}

// Looks a child up by object name and type together. qFatal ends the whole run, so callers use the
// result without a null check; renaming a widget in the dialog means renaming it here too.
template <class T>
T* named(QWidget& dialog, const char* name) {
    T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) qFatal("no widget %s", name);
    return widget;
}

// The table as lines of its cells joined by " | ".
QStringList rows_of(QTableWidget* table) {
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        // item() returns null for a cell that was never filled, so this relies on the dialog
        // setting an item in every column, even for an empty memo.
        for (int column = 0; column < table->columnCount(); ++column)
            cells << table->item(row, column)->text();
        rows << cells.join(QStringLiteral(" | "));
    }
    return rows;
}

// The calls are deliberately out of alphabetical order, JF9XQA before JE7QWX, so a list in file
// order can be told from one sorted by a save. One memo looks like markup, and the entries differ
// in the portable flag.
const char* const TWO_ENTRIES =
    R"({"version": 1, "entries": [{"call": "JF9XQA", "memo": "<img src=x>", "portable": true}, )"
    R"({"call": "JE7QWX", "memo": "QSL督促あり", "portable": false}]})";

// A fresh data root and prompter for one test. It is declared before the dialog that uses it, so
// it is destroyed after it.
struct Desk {
    TempDir root;
    ScriptedPrompter prompter;
    fs::path file() const { return root / "config" / "blacklist.json"; }
};

}  // namespace

// Each test builds its own Desk, so no file is shared and the order of the tests does not matter.
// Some drive the whole manager; the two about the editor open EntryDialog directly on a Blacklist.
class BlacklistDialogTest : public QObject {
    Q_OBJECT
  private slots:
    void list_shows_the_file_as_plain_text_and_filters() {
        Desk desk;
        spit(desk.file(), TWO_ENTRIES);
        BlacklistDialog dialog(desk.root.path(), desk.prompter);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Kavlo Ver1.22 — ブラックリスト管理"));
        QCOMPARE(dialog.size(), QSize(900, 570));
        auto* table = named<QTableWidget>(dialog, "table");
        // File order; the memo exactly as written, also in its tooltip (never an image).
        QCOMPARE(rows_of(table),
                 (QStringList{"JF9XQA | はい | <img src=x>", "JE7QWX | 完全一致 | QSL督促あり"}));
        // Qt renders a tooltip that looks like HTML as rich text, so the tooltip needs the memo
        // escaped while the table cell above holds it raw.
        QVERIFY(table->item(0, 2)->toolTip().contains(QStringLiteral("&lt;img src=x&gt;")));
        QCOMPARE(named<QLabel>(dialog, "status")->text(),
                 QStringLiteral("保存先: ") + QString::fromStdString(desk.file().string()));
        QVERIFY(named<QPushButton>(dialog, "add")->isEnabled());
        // Editing and deleting act on the selected row, so both stay off until selectRow below;
        // adding needs no row.
        QVERIFY(!named<QPushButton>(dialog, "edit")->isEnabled());
        QVERIFY(!named<QPushButton>(dialog, "delete")->isEnabled());
        table->selectRow(1);
        QVERIFY(named<QPushButton>(dialog, "edit")->isEnabled());
        QVERIFY(named<QPushButton>(dialog, "delete")->isEnabled());

        // The filter looks in both call and memo and ignores case: "qwx" finds JE7QWX by its call,
        // "IMG" finds JF9XQA by "<img" in its memo. An empty filter shows both entries, and "JA1"
        // matches neither.
        const struct {
            const char* filter;
            QStringList calls;
        } cases[] = {{"qwx", {"JE7QWX"}},
                     {"督促", {"JE7QWX"}},
                     {"IMG", {"JF9XQA"}},
                     {"", {"JF9XQA", "JE7QWX"}},
                     {"JA1", {}}};
        for (const auto& c : cases) {
            named<QLineEdit>(dialog, "filter")->setText(QString::fromUtf8(c.filter));
            QStringList calls;
            for (const Entry& entry : dialog.shown()) calls << q(entry.call);
            QCOMPARE(calls, c.calls);
            QCOMPARE(table->rowCount(), c.calls.size());
        }
        // A refill leaves nothing selected, so nothing can be edited by mistake.
        QVERIFY(!named<QPushButton>(dialog, "edit")->isEnabled());
    }

    // Qt Test runs the function of the same name without "_data" once for each row here. An empty
    // reason means that only the fixed start of the status is checked.
    void damaged_file_shows_an_empty_list_and_stays_as_it_is_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("version 2") << QByteArray(R"({"version": 2, "entries": []})") << "未対応の形式です。";
        QTest::newRow("unknown member")
            << QByteArray(R"({"version": 1, "entries": [{"call": "JE7QWX", "note": "x"}]})")
            << "登録項目が不正です。";
        // The two calls differ only in case, and that already counts as a duplicate.
        QTest::newRow("duplicate")
            << QByteArray(R"({"version": 1, "entries": [{"call": "je7qwx"}, {"call": "JE7QWX"}]})")
            << "コールサインが重複しています。";
        QTest::newRow("not JSON") << QByteArray("{\"version\": 1, \"entries\": [") << QString();
    }
    void damaged_file_shows_an_empty_list_and_stays_as_it_is() {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        Desk desk;
        spit(desk.file(), content.toStdString());
        // Taken before the dialog is built, so a write during its first load would be noticed as
        // well.
        const QByteArray before = sha256(desk.file());
        BlacklistDialog dialog(desk.root.path(), desk.prompter);
        QVERIFY(!dialog.has_store());
        QCOMPARE(named<QTableWidget>(dialog, "table")->rowCount(), 0);
        const QString status = named<QLabel>(dialog, "status")->text();
        QVERIFY2(status.startsWith(QStringLiteral("ブラックリストを読めません。元ファイルは変更しません。 ")),
                 qPrintable(status));
        if (!reason.isEmpty()) QVERIFY(status.endsWith(reason));
        QVERIFY(!named<QPushButton>(dialog, "add")->isEnabled());
        // Reading again and pressing "新規登録" anyway change nothing.
        named<QPushButton>(dialog, "reload")->click();
        // The "add" button is disabled and click() on a disabled button does nothing, so the
        // method is called directly to reach its own handling of a dialog that has no store.
        dialog.add_entry();
        QCOMPARE(sha256(desk.file()), before);
        QVERIFY(desk.prompter.seen.isEmpty());

        // Mended by hand, the list reads it.
        spit(desk.file(), TWO_ENTRIES);
        named<QPushButton>(dialog, "reload")->click();
        QVERIFY(dialog.has_store());
        QVERIFY(named<QPushButton>(dialog, "add")->isEnabled());
        QCOMPARE(named<QTableWidget>(dialog, "table")->rowCount(), 2);
    }

    // The editor keeps two lines for its message from the start: a refusal never makes it grow or scroll.
    void editor_keeps_room_for_its_message() {
        Desk desk;
        spit(desk.file(), TWO_ENTRIES);
        Blacklist store(desk.root.path());
        EntryDialog editor(store, std::nullopt);
        kavlo::test::show_and_settle(editor);
        auto* area = editor.findChild<QScrollArea*>();
        QVERIFY(area != nullptr && area->widget() != nullptr);
        // Measured once the layout has settled and while the message is still empty; the same
        // height after the refusal shows that the space was already reserved.
        const int before = area->widget()->sizeHint().height();
        named<QLineEdit>(editor, "call")->setText(QStringLiteral("JA1 ABC"));
        named<QPushButton>(editor, "save")->click();
        kavlo::test::settle();
        QVERIFY(!named<QLabel>(editor, "error")->text().isEmpty());
        QCOMPARE(area->widget()->sizeHint().height(), before);
        // A scroll bar maximum of 0 means the content fits the area completely.
        QCOMPARE(area->verticalScrollBar()->maximum(), 0);
    }

    void editor_saves_or_says_why_not() {
        Desk desk;
        spit(desk.file(), TWO_ENTRIES);
        Blacklist store(desk.root.path());
        const QByteArray before = sha256(desk.file());

        // The first row collides although it is typed in lower case. The second renames JE7QWX to
        // the call of the other entry, so an edit is checked for duplicates too. A space inside
        // the call and an empty call give the same message.
        const struct {
            const char* call;
            std::optional<Entry> editing;
            const char* error;
        } refusals[] = {
            {"je7qwx", std::nullopt, "同じコールサインは登録済みです。"},
            {"JF9XQA", Entry{"JE7QWX", "QSL督促あり", false}, "同じコールサインは登録済みです。"},
            {"JA1 ABC", std::nullopt, "自局コールサインを英数字と / で入力してください。"},
            {"", std::nullopt, "自局コールサインを英数字と / で入力してください。"},
        };
        for (const auto& r : refusals) {
            EntryDialog editor(store, r.editing);
            named<QLineEdit>(editor, "call")->setText(QString::fromUtf8(r.call));
            named<QPushButton>(editor, "save")->click();
            QCOMPARE(named<QLabel>(editor, "error")->text(), QString::fromUtf8(r.error));
            QVERIFY(!editor.saved);
            // A dialog's result starts as Rejected, so this holds only if the refused save did not
            // accept the editor.
            QCOMPARE(editor.result(), int(QDialog::Rejected));
            QCOMPARE(sha256(desk.file()), before);
        }

        // An edit starts from the entry; the file is written sorted by call.
        EntryDialog editor(store, Entry{"JF9XQA", "<img src=x>", true});
        QCOMPARE(editor.windowTitle(), QStringLiteral("ブラックリスト登録・編集"));
        QCOMPARE(named<QLineEdit>(editor, "call")->text(), QStringLiteral("JF9XQA"));
        QCOMPARE(named<QPlainTextEdit>(editor, "memo")->toPlainText(), QStringLiteral("<img src=x>"));
        QVERIFY(named<QCheckBox>(editor, "portable")->isChecked());
        // Changing the call replaces the old entry: JF9XQA is gone from the file below, and
        // JA1ABC, typed in lower case but stored in capitals, sorts ahead of JE7QWX.
        named<QLineEdit>(editor, "call")->setText(QStringLiteral("ja1abc"));
        named<QPlainTextEdit>(editor, "memo")->setPlainText(QStringLiteral("1行目\n2行目"));
        named<QCheckBox>(editor, "portable")->setChecked(false);
        named<QPushButton>(editor, "save")->click();
        QVERIFY(editor.saved);
        // The comparison is byte for byte, covering the two-space indent and the lack of a final
        // newline. In this raw string \n is a backslash and an n, the JSON escape for the memo's
        // line break.
        QCOMPARE(*slurp(desk.file()), std::string(R"({
  "version": 1,
  "entries": [
    {
      "call": "JA1ABC",
      "memo": "1行目\n2行目",
      "portable": false
    },
    {
      "call": "JE7QWX",
      "memo": "QSL督促あり",
      "portable": false
    }
  ]
})"));
    }

    void new_and_edit_refill_the_list_cancel_leaves_it() {
        Desk desk;
        spit(desk.file(), TWO_ENTRIES);
        BlacklistDialog dialog(desk.root.path(), desk.prompter);
        auto* status = named<QLabel>(dialog, "status");
        const QString path_status = status->text();
        std::optional<Entry> opened_with;
        QString typed;
        // Replaces the way the dialog opens its editor, so nothing waits for a user. It records
        // the entry it was given, types the call and presses save; the returned flag tells the
        // dialog whether something was stored.
        dialog.run_editor = [&](Blacklist& store, const std::optional<Entry>& entry) {
            opened_with = entry;
            EntryDialog editor(store, entry);
            if (typed.isEmpty()) return false;  // "キャンセル"
            named<QLineEdit>(editor, "call")->setText(typed);
            named<QPushButton>(editor, "save")->click();
            return editor.saved;
        };

        // Nothing is typed yet, so this first press takes the cancel path: the status keeps the
        // path and both entries remain.
        named<QPushButton>(dialog, "add")->click();
        QVERIFY(!opened_with);
        QCOMPARE(status->text(), path_status);
        QCOMPARE(dialog.shown().size(), std::size_t{2});

        typed = QStringLiteral("JR7AAA");
        named<QPushButton>(dialog, "add")->click();
        QCOMPARE(status->text(), QStringLiteral("登録を保存しました。交信ログは変更していません。"));
        // Saving sorted the file by call, so JE7QWX now comes before JF9XQA in the refilled list.
        QCOMPARE(rows_of(named<QTableWidget>(dialog, "table")),
                 (QStringList{"JE7QWX | 完全一致 | QSL督促あり", "JF9XQA | はい | <img src=x>",
                              "JR7AAA | 完全一致 | "}));

        typed = QStringLiteral("JR7AAB");
        // Row 2 is JR7AAA in the sorted list. It has to be selected here because a refill clears
        // the selection.
        named<QTableWidget>(dialog, "table")->selectRow(2);
        named<QPushButton>(dialog, "edit")->click();
        QCOMPARE(opened_with->call, std::string("JR7AAA"));
        // A new Blacklist reads the file again, so this checks what is on disk and not what the
        // dialog holds. The count of three below shows that the edit replaced JR7AAA and did not
        // add a fourth entry.
        QCOMPARE(Blacklist(desk.root.path()).entries.back().call, std::string("JR7AAB"));
        QCOMPARE(dialog.shown().size(), std::size_t{3});
    }

    void delete_asks_and_reports() {
        Desk desk;
        spit(desk.file(), TWO_ENTRIES);
        BlacklistDialog dialog(desk.root.path(), desk.prompter);
        auto* table = named<QTableWidget>(dialog, "table");
        auto* status = named<QLabel>(dialog, "status");

        table->selectRow(0);
        // The answer is queued before the click, because the question is asked while click() is
        // still running.
        desk.prompter.answer(QStringLiteral("No"));
        named<QPushButton>(dialog, "delete")->click();
        QCOMPARE(desk.prompter.seen.size(), 1);
        QCOMPARE(desk.prompter.seen[0].title, QStringLiteral("登録の削除"));
        QCOMPARE(desk.prompter.seen[0].text,
                 QStringLiteral("JF9XQA をブラックリストから削除しますか？\n交信ログは削除しません。"));
        // With No as the default, a stray Enter deletes nothing.
        QCOMPARE(desk.prompter.seen[0].default_button, QStringLiteral("No"));
        QCOMPARE(Blacklist(desk.root.path()).entries.size(), std::size_t{2});

        // Changed by another program meanwhile: the write is refused and the list stays.
        const std::string other =
            R"({"version": 1, "entries": [{"call": "JF9XQA", "memo": "", "portable": false}]})";
        spit(desk.file(), other);
        // The dialog still shows the two entries it loaded earlier, so this selects JF9XQA from
        // the old list while the file already holds other content.
        table->selectRow(0);
        desk.prompter.answer(QStringLiteral("Yes"));
        named<QPushButton>(dialog, "delete")->click();
        QCOMPARE(*slurp(desk.file()), other);
        QCOMPARE(status->text(), q(kavlo::store::storage::CHANGED_MESSAGE));
        // Still two rows although the file now has one entry: a refused write does not reload the
        // list by itself.
        QCOMPARE(table->rowCount(), 2);

        // Reading the file again makes its present content the basis for the next write, so the
        // same deletion now succeeds and removes the single entry left.
        named<QPushButton>(dialog, "reload")->click();
        table->selectRow(0);
        desk.prompter.answer(QStringLiteral("Yes"));
        named<QPushButton>(dialog, "delete")->click();
        QCOMPARE(status->text(), QStringLiteral("ブラックリストの登録を削除しました。"));
        QCOMPARE(table->rowCount(), 0);
        QVERIFY(Blacklist(desk.root.path()).entries.empty());
    }
};

QTEST_MAIN(BlacklistDialogTest)
#include "blacklist_ui_test.moc"
