// The Cabrillo template manager and editor offscreen on a temporary data root: the list with its search
// and its unreadable files, a new template created and saved from the manager, an edit saved in
// canonical bytes with a history copy, the refusals of the editor (duplicate source modes, a version
// without its headers, save-as of an unchanged file, unapplied JSON), the version header swap, the
// copy's identifier and the closing question.

#include "app/contest/template_dialogs.h"

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>
#include <nlohmann/json.hpp>

#include "app/kit/plain_text.h"
#include "contest/rules/cabrillo_template.h"
#include "contest/rules/template_store.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/guarded_file.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
namespace ct = kavlo::contest::cabrillo_template;
using kavlo::contest::Document;
using kavlo::contest::TemplateEditor;
using kavlo::contest::TemplatesDialog;
using kavlo::contest::TemplateStore;
using kavlo::test::named;
using kavlo::test::qt;
using kavlo::test::slurp;
using kavlo::test::spit;
using Table = TemplateEditor::Table;

namespace {

// Gives each test its own temporary data root. The members initialise in declaration order, so dir
// has to come first: root is built from its path and folder from root. Both are only paths here;
// nothing is created under them until put, spit or the store writes a file.
struct TemplateRoot {
    kavlo::test::TempDir dir;
    fs::path root = dir.path() / "data";
    fs::path folder = root / "config" / "templates" / "cabrillo";

    // A stored template "{id}_{year}.txt" in canonical form.
    fs::path put(const std::string& id, int year, const std::string& name, const std::string& contest = "") {
        // Starting from the default template keeps everything that is not overridden valid, so a
        // stored file differs from a new template in these four fields only.
        Document t = ct::default_template();
        t["id"] = id;
        t["year"] = year;
        t["name"] = name;
        t["contest"] = contest;
        // The name is built from the same id and year that go into the document, for example
        // "alpha" and 2025 give alpha_2025.txt.
        const fs::path path = folder / (id + "_" + std::to_string(year) + ".txt");
        spit(path, ct::dumps(t));
        return path;
    }
};

// Collects the visible texts in row order, so one comparison against a list checks the count, the
// wording and the order together.
QStringList entries(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// Works only on cells that hold an item. QTableWidget::item returns null for a cell without one,
// so a cell edited through a widget, such as the column width, has to be reached with cellWidget
// instead.
void set_cell(QTableWidget* table, int row, int column, const QString& text) {
    table->item(row, column)->setText(text);
}

}  // namespace

// Qt Test runs each private slot as a separate test. Each slot builds its own TemplateRoot and
// prompter, so no test depends on what another one stored. Outcomes are read in two places:
// status_text for messages shown inside a window, and prompter.seen for questions and notices
// raised through the prompter.
class TemplateDialogsTest : public QObject {
    Q_OBJECT
  private slots:
    void the_list_searches_and_names_unreadable_files() {
        TemplateRoot t;
        kavlo::test::ScriptedPrompter prompter;
        {
            // Opened before any template is written, so the status line shows its standing advice
            // instead of a read failure. The braces close this manager before the files below
            // appear.
            TemplatesDialog empty(t.root, prompter);
            QCOMPARE(empty.list()->count(), 0);
            QCOMPARE(
                empty.status_text(),
                qt("新規テンプレートの列配置は編集開始用です。主催者指定の書式と照合して保存してください。"));
        }
        // The name carries markup on purpose: the list entry below has to give the tags back as
        // literal characters.
        t.put("cq-ww", 2026, "CQ WW <b>DX</b>", "CQ-WW-CW");
        t.put("alpha", 2025, "Alpha");
        // The key "schema" occurs twice, which the reader must refuse instead of keeping one of
        // the values. The file then has no list entry and is named in the status line.
        spit(t.folder / "broken_2026.txt", "{\"schema\": 1, \"schema\": 1}");
        TemplatesDialog dialog(t.root, prompter);
        QCOMPARE(dialog.windowTitle(), qt("Cabrillo出力テンプレート管理・編集"));
        // An entry is made of name, contest, year and version. An empty contest keeps its place,
        // hence the two separators in a row for Alpha. Alpha was written second and is listed
        // first, so the order is not the order of writing.
        QCOMPARE(entries(dialog.list()),
                 QStringList({qt("Alpha /  / 2025年版 / Cabrillo 3.0"),
                              qt("CQ WW <b>DX</b> / CQ-WW-CW / 2026年版 / Cabrillo 3.0")}));
        QCOMPARE(dialog.list()->item(1)->toolTip(), qt((t.folder / "cq-ww_2026.txt").string()));
        QCOMPARE(dialog.status_text(), qt("broken_2026.txt: JSONキーが重複しています: schema"));
        // Loading selects nothing. The edit and copy calls at the end of this test rely on that.
        QVERIFY(dialog.list()->currentItem() == nullptr);

        // Case-folded, not trimmed; the failures stay whatever the search.
        dialog.search_field()->setText(qt("cq-ww-cw"));
        QCOMPARE(entries(dialog.list()),
                 QStringList({qt("CQ WW <b>DX</b> / CQ-WW-CW / 2026年版 / Cabrillo 3.0")}));
        // The leading space counts as part of the search, and no entry has a space before "alpha",
        // so even the Alpha template drops out.
        dialog.search_field()->setText(qt(" alpha"));
        QCOMPARE(dialog.list()->count(), 0);
        QCOMPARE(dialog.status_text(), qt("broken_2026.txt: JSONキーが重複しています: schema"));
        // The year can be searched in its displayed form: "2025年" is part of "2025年版" and matches
        // Alpha alone.
        dialog.search_field()->setText(qt("2025年"));
        QCOMPARE(dialog.list()->count(), 1);

        // Nothing current: edit and copy do nothing.
        dialog.edit();
        dialog.copy();
        QCOMPARE(prompter.seen.size(), 0);
    }

    void a_store_that_cannot_be_built_is_told_and_opens_nothing() {
        TemplateRoot t;
        // A shipped template to seed, while another writer holds the template folder.
        const kavlo::store::refdata::bundled_sync::ScopedShippedRoot program(t.dir.path() / "program");
        Document shipped = ct::default_template();
        // The shipped file sits under the same config/templates/cabrillo path as in the data root,
        // and its name follows the default template's id and year.
        spit(t.dir.path() / "program" / "config" / "templates" / "cabrillo" / "new-template_2026.txt",
             ct::dumps(shipped));
        kavlo::test::ScriptedPrompter prompter;
        {
            // The lock lasts until the closing brace. Meanwhile the seeding cannot write, so the
            // call returns false and the reason goes through the prompter, as there is no manager
            // window to show it.
            kavlo::store::storage::OperationLock held(t.folder);
            QVERIFY(!kavlo::contest::run_templates_dialog(t.root, prompter));
        }
        QCOMPARE(prompter.seen.size(), 1);
        QCOMPARE(prompter.seen[0].title, qt("Cabrillo出力テンプレート管理・編集"));
        QCOMPARE(prompter.seen[0].text, qt("別のKavloが保存中です。"));
        // Free again, the manager seeds the shipped template and lists it.
        TemplatesDialog dialog(t.root, prompter);
        QCOMPARE(entries(dialog.list()),
                 QStringList({qt("新しいテンプレート /  / 2026年版 / Cabrillo 3.0")}));
    }

    void a_new_template_saved_from_the_manager_is_listed() {
        TemplateRoot t;
        kavlo::test::ScriptedPrompter prompter;
        TemplatesDialog dialog(t.root, prompter);
        // Has to be armed before new_template is called: that call opens the editor, and this
        // callback fills it in, saves and closes it before the checks on the manager run.
        kavlo::test::when_open<TemplateEditor>([](TemplateEditor& editor) {
            QCOMPARE(editor.windowTitle(), qt("Cabrillo出力テンプレート編集"));
            // The spaces around the identifier are trimmed on collecting, so both the stored id
            // and the file name become "ja-test".
            named<QLineEdit>(editor, "template_id")->setText(qt(" ja-test "));
            named<QLineEdit>(editor, "template_name")->setText(qt("テスト大会"));
            named<QLineEdit>(editor, "template_contest")->setText(qt("JA-TEST"));
            // A template that has no file yet is written by a plain save; save-as is not needed
            // for the first one.
            editor.save(false);
            QVERIFY(editor.saved_path.has_value());
            QVERIFY(editor.status_text().startsWith(qt("保存しました: ")));
            // Saved: closing asks nothing.
            editor.reject();
        });
        dialog.new_template();
        QCOMPARE(prompter.seen.size(), 0);
        QCOMPARE(entries(dialog.list()), QStringList({qt("テスト大会 / JA-TEST / 2026年版 / Cabrillo 3.0")}));
        const auto bytes = slurp(t.folder / "ja-test_2026.txt");
        QVERIFY(bytes.has_value());
        // Three fields replaced in the default template must account for the whole file, byte for
        // byte, so any other change made by the editor's round trip would show here.
        Document expected = ct::default_template();
        expected["id"] = "ja-test";
        expected["name"] = "テスト大会";
        expected["contest"] = "JA-TEST";
        QCOMPARE(qt(*bytes), qt(ct::dumps(expected)));
    }

    void an_edit_is_saved_canonically_with_a_history_copy() {
        TemplateRoot t;
        const fs::path path = t.put("alpha", 2026, "Alpha");
        // Read before the editor touches the file, as these are the bytes the history copy must
        // hold later.
        const std::string before = *slurp(path);
        kavlo::test::ScriptedPrompter prompter;
        TemplateStore store(t.root);
        // The read returns the document together with a snapshot. Handing both to the editor along
        // with the path makes this an edit of an existing file instead of a new template.
        auto [tmpl, snapshot] = store.read(path);
        TemplateEditor editor(store, prompter, tmpl, path, snapshot);
        // Populate then collect gives the document back: nothing is dirty.
        QCOMPARE(qt(editor.collect().dump()), qt(tmpl.dump()));
        // Column 1 of the columns table is the width, held in a spin box and not in an item. Row 0
        // corresponds to columns[0] of the document.
        qobject_cast<QSpinBox*>(editor.table(Table::columns)->cellWidget(0, 1))->setValue(11);
        editor.save(false);
        QCOMPARE(editor.status_text(), qt("保存しました: " + path.string()));
        Document expected = tmpl;
        expected["columns"][0]["width"] = 11;
        QCOMPARE(qt(*slurp(path)), qt(ct::dumps(expected)));
        const auto history = kavlo::test::names_in(t.folder / "history", "alpha_2026_", ".txt");
        QCOMPARE(history.size(), std::size_t(1));
        QCOMPARE(qt(*slurp(t.folder / "history" / history[0])), qt(before));

        // Save-as of the unchanged template: the file exists.
        editor.save(true);
        QCOMPARE(editor.status_text(), qt("ファイルの内容が変更されています。再度読み込んでください。"));
        // A changed identifier needs save-as; save-as keeps the old file.
        named<QLineEdit>(editor, "template_id")->setText(qt("beta"));
        // The new id would lead to beta_2026.txt, while a plain save is bound to the opened file,
        // so the editor refuses and writes neither.
        editor.save(false);
        QCOMPARE(editor.status_text(), qt("識別子・参照年の変更は「別名保存」を使用してください。"));
        QVERIFY(!fs::exists(t.folder / "beta_2026.txt"));
        {
            // Another writer holds the template folder: nothing is written.
            kavlo::store::storage::OperationLock held(t.folder);
            editor.save(true);
            QCOMPARE(editor.status_text(), qt("別のKavloが保存中です。"));
            QVERIFY(!fs::exists(t.folder / "beta_2026.txt"));
        }
        // The same call succeeds once the lock is gone, so the refusal above left the entered
        // values in place for another try.
        editor.save(true);
        QVERIFY(fs::exists(t.folder / "beta_2026.txt"));
        QVERIFY(fs::exists(path));
        // Every refusal in this test appeared in the status line; none of them raised a prompt.
        QCOMPARE(prompter.seen.size(), 0);
    }

    void the_tables_are_read_as_the_document_holds_them() {
        TemplateRoot t;
        kavlo::test::ScriptedPrompter prompter;
        TemplateStore store(t.root);
        TemplateEditor editor(store, prompter);
        QTableWidget* headers = editor.table(Table::headers);
        QCOMPARE(headers->rowCount(), 22);
        // Choices trimmed, empty pieces dropped; the default as typed.
        set_cell(headers, 0, 3, qt(" a, ,b "));
        set_cell(headers, 0, 2, qt("b"));
        const Document rows = editor.rows(Table::headers);
        QCOMPARE(qt(rows[0].dump()),
                 qt(R"({"tag":"CATEGORY-OPERATOR","required":true,"default":"b","choices":["a","b"]})"));
        // A default outside the choices is the validation's refusal.
        set_cell(headers, 0, 2, qt("c"));
        editor.save(true);
        QCOMPARE(editor.status_text(), qt("初期値が候補に含まれていません: CATEGORY-OPERATOR"));
        set_cell(headers, 0, 2, QString());

        // Two equal source modes, before any validation.
        QTableWidget* modes = editor.table(Table::modes);
        editor.add_row(Table::modes);
        // Trimmed, " CW " equals the "CW" the default modes already contain, so the pair counts as
        // a duplicate in spite of the spaces.
        set_cell(modes, modes->rowCount() - 1, 0, qt(" CW "));
        set_cell(modes, modes->rowCount() - 1, 1, qt("CW"));
        editor.save(true);
        QCOMPARE(editor.status_text(), qt("元MODEが重複しています。"));
        editor.remove(Table::modes);  // no current row: nothing happens
        QCOMPARE(modes->rowCount(), 12);
        // The default has 11 modes, so the added one is row 11, and removing it restores the
        // original count.
        modes->setCurrentCell(11, 0);
        editor.remove(Table::modes);
        QCOMPARE(modes->rowCount(), 11);

        // A new column row is a literal of width 3; moving keeps the values typed into the rows.
        QTableWidget* columns = editor.table(Table::columns);
        // The default has 10 columns, so the new row is number 10. Moving it by -1 puts it at 9,
        // the selection follows it, and the former last row, "received", slides down to 10.
        editor.add_row(Table::columns);
        set_cell(columns, 10, 4, qt("599"));
        columns->setCurrentCell(10, 0);
        editor.move(Table::columns, -1);
        QCOMPARE(columns->currentRow(), 9);
        const Document moved = editor.rows(Table::columns);
        QCOMPARE(qt(moved[9].dump()),
                 qt(R"({"source":"literal","width":3,"align":"left","part":0,"literal":"599"})"));
        QCOMPARE(qt(moved[10]["source"].get<std::string>()), qt("received"));
        // From row 9 a step of -20 would end at -11, outside the table. The move is ignored, not
        // cut short at the first row.
        editor.move(Table::columns, -20);
        QCOMPARE(columns->currentRow(), 9);

        // The year spin holds to 1900..9999.
        auto* year = named<QSpinBox>(editor, "template_year");
        year->setValue(12000);
        QCOMPARE(year->value(), 9999);
    }

    void the_version_header_swap() {
        TemplateRoot t;
        kavlo::test::ScriptedPrompter prompter;
        TemplateStore store(t.root);
        TemplateEditor editor(store, prompter);
        editor.add_row(Table::headers);
        QTableWidget* headers = editor.table(Table::headers);
        // Row 22 is the 23rd header, after the 22 default ones. Its tag belongs to no version's
        // own set, so it must survive the swap.
        set_cell(headers, 22, 0, qt("X-CUSTOM"));
        // Choosing another version does not touch the header rows. The 3.0 headers stay, and the
        // save below names the first one that 2.0 does not accept.
        named<QComboBox>(editor, "template_version")->setCurrentIndex(1);  // 2.0
        editor.save(true);
        QCOMPARE(editor.status_text(), qt("重複または選択版で未対応のヘッダー: CATEGORY-OPERATOR"));

        // Answers are queued before the call that asks. After "No" all 23 rows must still be
        // there.
        prompter.answer("No");
        editor.change_version_headers();
        QCOMPARE(headers->rowCount(), 23);
        prompter.answer("Yes");
        editor.change_version_headers();
        QCOMPARE(prompter.seen.last().title, qt("ヘッダーを変更"));
        QCOMPARE(
            prompter.seen.last().text,
            qt("版固有の部門ヘッダーを入れ替えます。入力済みの該当ヘッダーは破棄されます。続けますか？"));
        const Document rows = editor.rows(Table::headers);
        // Of the 23 rows, the 9 specific to 3.0 go, leaving 13 shared ones and the custom one; 2
        // headers for 2.0 are added, which makes 16. The new ones come first at 0 and 1, the
        // shared ones fill 2 to 14, and X-CUSTOM ends at 15.
        QCOMPARE(rows.size(), std::size_t(2 + 13 + 1));
        QCOMPARE(qt(rows[0].dump()), qt(R"({"tag":"CATEGORY","required":true,"default":"","choices":[]})"));
        QCOMPARE(qt(rows[1].dump()),
                 qt(R"({"tag":"ARRL-SECTION","required":false,"default":"","choices":[]})"));
        QCOMPARE(qt(rows[2]["tag"].get<std::string>()), qt("NAME"));
        QCOMPARE(qt(rows[15]["tag"].get<std::string>()), qt("X-CUSTOM"));
        // The JSON text is left alone; the screen now saves.
        QVERIFY(!editor.json_edit()->toPlainText().contains(qt("ARRL-SECTION")));
        editor.save(true);
        QVERIFY(editor.status_text().startsWith(qt("保存しました: ")));
        const auto saved = ct::loads(*slurp(t.folder / "new-template_2026.txt"));
        QCOMPARE(qt(saved["version"].get<std::string>()), qt("2.0"));
    }

    void the_json_tab_and_the_closing_question() {
        TemplateRoot t;
        kavlo::test::ScriptedPrompter prompter;
        TemplateStore store(t.root);
        TemplateEditor editor(store, prompter);
        // A clean editor closes at once.
        editor.reject();
        QCOMPARE(editor.result(), int(QDialog::Rejected));
        QCOMPARE(prompter.seen.size(), 0);

        TemplateEditor edited(store, prompter);
        QPlainTextEdit* json = edited.json_edit();
        QString text = json->toPlainText();
        // Puts a second "name" key right after the first, which makes the text ambiguous. The
        // match relies on the exact spelling the editor produces for the default name.
        text.replace(qt("\"name\": \"新しいテンプレート\""),
                     qt("\"name\": \"JSON名\",\n  \"name\": \"二度目\""));
        json->setPlainText(text);
        // setPlainText clears the document's modified flag, so it is set by hand to stand for text
        // typed by the user. Without it the editor would not see an unapplied change.
        json->document()->setModified(true);
        // Writing the screen into the JSON tab would overwrite the pending text, so it is refused.
        // Saving is refused as well, since the file would be written without that text.
        edited.to_json();
        QCOMPARE(edited.status_text(), qt("先にJSONの変更を画面へ反映してください。"));
        edited.save(false);
        QCOMPARE(edited.status_text(), qt("JSONの変更を画面へ反映してください。"));
        edited.from_json();
        QCOMPARE(edited.status_text(), qt("JSONキーが重複しています: name"));
        // A failed apply keeps the modified flag, so the text still counts as unapplied and the
        // closing question below is asked.
        QVERIFY(json->document()->isModified());
        // Closing with an unapplied text asks; "No" keeps the editor open.
        prompter.answer("No");
        edited.reject();
        QCOMPARE(prompter.seen.last().title, qt("変更を破棄"));
        QCOMPARE(prompter.seen.last().text, qt("未保存の変更を破棄して閉じますか？"));
        QCOMPARE(edited.result(), 0);

        // The local string still holds the duplicate, so cutting out exactly the inserted piece
        // yields a valid document whose name is "JSON名".
        text.replace(qt(",\n  \"name\": \"二度目\""), QString());
        json->setPlainText(text);
        json->document()->setModified(true);
        edited.from_json();
        QCOMPARE(edited.status_text(), qt("JSONを検証して反映しました。"));
        QCOMPARE(named<QLineEdit>(edited, "template_name")->text(), qt("JSON名"));
        QVERIFY(!json->document()->isModified());
        // Differs from the baseline: still asks.
        const int asked = static_cast<int>(prompter.seen.size());
        prompter.answer("Yes");
        edited.reject();
        QCOMPARE(static_cast<int>(prompter.seen.size()), asked + 1);
        QCOMPARE(edited.result(), int(QDialog::Rejected));
    }

    void a_copy_cuts_the_identifier_and_saves_as_new() {
        TemplateRoot t;
        t.put(std::string(80, 'a'), 2026, "Long");
        // The 80 letters are cut to 70 before "-copy" is added, giving 75 characters.
        const QString copied = QString(70, u'a') + QStringLiteral("-copy");
        kavlo::test::ScriptedPrompter prompter;
        TemplatesDialog dialog(t.root, prompter);
        // The copy acts on the current row, and loading selects none, so it has to be chosen here.
        dialog.list()->setCurrentRow(0);
        kavlo::test::when_open<TemplateEditor>([&](TemplateEditor& editor) {
            QCOMPARE(named<QLineEdit>(editor, "template_id")->text(), copied);
            QCOMPARE(named<QLineEdit>(editor, "template_name")->text(), qt("Long（複製）"));
            // A plain save is enough because the copy opens as a new template with no file behind
            // it. The original stays, and the manager lists two entries.
            editor.save(false);
            editor.reject();
        });
        dialog.copy();
        QCOMPARE(dialog.list()->count(), 2);
        QVERIFY(fs::exists(t.folder / (kavlo::app::kit::std_text(copied) + "_2026.txt")));

        // A file that vanished since the listing: its failure replaces the status line.
        dialog.list()->setCurrentRow(0);
        // The entry keeps its file path under Qt::UserRole. Deleting that file directly leaves the
        // row in the list, so edit runs into the missing file when it reads it.
        fs::remove(
            fs::path(kavlo::app::kit::std_text(dialog.list()->currentItem()->data(Qt::UserRole).toString())));
        dialog.edit();
        QCOMPARE(dialog.status_text(), qt("ルールが見つかりません。"));
    }
};

// Supplies main and the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TemplateDialogsTest)
#include "template_dialogs_test.moc"
