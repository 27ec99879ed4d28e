// The rule manager, the rule editor and the condition tree dialog offscreen on a temporary data root:
// the manager's lists, gap list, filter and status; new, edit and copy through the editor with the
// bytes the store writes; the editor's refusals, JSON tab, dirty check and schema-2 conversion; the
// condition dialog's tree, refusals and depth limit.

#include "app/contest/rule_editor.h"

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>
#include <nlohmann/json.hpp>

#include "app/contest/condition_dialog.h"
#include "app/contest/rule_form.h"
#include "app/contest/rules_dialog.h"
#include "app/contest/scoring_ui.h"
#include "app/kit/file_chooser.h"
#include "app/kit/input_guard.h"
#include "contest/rules/authoring.h"
#include "contest/rules/rule_store.h"
#include "store/kit/errors.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/guarded_file.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using kavlo::contest::ConditionDialog;
using kavlo::contest::Document;
using kavlo::contest::RuleEditor;
using kavlo::contest::RulesDialog;
using kavlo::contest::RuleStore;
using kavlo::test::qt;
using kavlo::test::ScriptedPrompter;
using kavlo::test::slurp;
using kavlo::test::spit;

namespace {

// Three parent_path steps climb from tests/app/contest/rule_editor_test.cpp to tests, so this is
// tests/contest/data. It rests on __FILE__, so the sources must still lie where they were compiled
// from.
const fs::path RULE_FIXTURES =
    fs::path(__FILE__).parent_path().parent_path().parent_path() / "contest" / "data";

// Starts from default_rule and replaces three keys, so a test rule differs from the default only
// in what the test names. The rule carries no event or dates of its own unless the test adds them,
// which is why its label shows the bare year.
Document editor_rule(const std::string& id, int year, const std::string& name) {
    Document rule = kavlo::contest::default_rule();
    rule["id"] = id;
    rule["year"] = year;
    rule["name"] = name;
    return rule;
}

// A data root whose rule folder holds the given rules, written canonically.
struct RuleRoot {
    // dir must stay above rules: members are initialised in the order they are declared, and the
    // initialiser of rules already calls dir.path().
    kavlo::test::TempDir dir;
    fs::path rules = dir.path() / "config" / "rules";
    // The file name is built from the rule's own keys as identifier, underscore and year: id
    // "b-2026" in 2026 becomes b-2026_2026.txt. The rule needs a string id and an integer year,
    // because get throws on another type.
    void put(const Document& rule) {
        spit(rules / (rule["id"].get<std::string>() + "_" + std::to_string(rule["year"].get<int>()) + ".txt"),
             kavlo::contest::dumps(rule));
    }
    fs::path file(const std::string& name) const { return rules / name; }
};

// Searches the window and all its nested children for the exact label and takes the first match,
// hidden buttons included. The tests therefore depend on the Japanese label text. qFatal ends the
// whole test program, so a renamed label stops the run instead of failing one test, and callers
// need not check for null.
QPushButton* button_of(const QWidget& window, const char* text) {
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == qt(text)) return button;
    }
    qFatal("no button %s", text);
    return nullptr;
}

// Whether two documents are equal; prints both when not.
bool json_is(const Document& actual, const Document& expected) {
    if (actual == expected) return true;
    // QVERIFY reports only the text of the expression, so the two values are printed here; without
    // this a failed comparison would not show which key differs.
    qWarning("actual %s\nexpected %s", actual.dump().c_str(), expected.dump().c_str());
    return false;
}

// Rows come back in display order, so comparing the result with a literal list checks the number,
// the order and the wording of the rows at once.
QStringList texts_of(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// The same for the year box: its entries from top to bottom, which is how the tests learn which
// index stands for which year.
QStringList year_texts(const QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
    return texts;
}

// A scoring editor that accepts the section it is given, recording it.
struct EchoScoring {
    // Stays a null document until the editor calls the scoring callback, so a null here proves
    // that the callback did not run.
    Document seen;
    // Set to false, the callback records the section and then returns nullopt, which stands for a
    // user who cancels the scoring editor.
    bool accept = true;
    kavlo::contest::RuleSubEditors editors() {
        kavlo::contest::RuleSubEditors sub;
        // The callback captures this, so the EchoScoring object must outlive the rule editor that
        // holds the callback and must not be moved. The tests declare it before the editor for
        // that reason, since locals are destroyed in reverse order.
        sub.scoring = [this](const Document& section, QWidget*) -> std::optional<Document> {
            seen = section;
            if (!accept) return std::nullopt;
            return section;
        };
        return sub;
    }
};

}  // namespace

// QtTest runs each private slot as a test of its own, except those ending in _data, which supply
// the rows for the slot with the same name. The class keeps no members, so nothing carries over
// from one test to the next; a test that needs files makes its own temporary folder.
class RuleEditorTest : public QObject {
    Q_OBJECT
  private slots:
    void an_empty_folder_shows_no_year_and_says_so() {
        RuleRoot root;
        ScriptedPrompter prompter;
        RulesDialog manager(root.dir.path(), prompter);
        QCOMPARE(manager.windowTitle(), qt("コンテストルール管理・編集"));
        QCOMPARE(manager.year_box()->count(), 0);
        // selected_year is an optional and is empty while the year box has no entries, so code
        // that dereferences it must know that at least one year is listed.
        QVERIFY(!manager.selected_year());
        QCOMPARE(manager.title_text(), qt("ルールがありません"));
        QCOMPARE(manager.gap_title_text(), qt("前年比較"));
        QCOMPARE(manager.status_text(), qt("有効なルールがありません。"));
        QCOMPARE(manager.source_line(), qt("主催：未登録"));
        // Nothing current: edit and copy do nothing.
        button_of(manager, "編集")->click();
        button_of(manager, "複製")->click();
        QCOMPARE(manager.status_text(), qt("有効なルールがありません。"));
    }

    void lists_by_year_with_gaps_errors_and_the_filter() {
        RuleRoot root;
        Document a = editor_rule("a", 2026, "Aコンテスト");
        // The tags show whether the label interprets the organizer as rich text: interpreted, they
        // would disappear from the display. The key is set before put, because put writes the file
        // at once.
        a["organizer"] = "<b>JARL</b>";
        root.put(a);
        root.put(editor_rule("b-2026", 2026, "Bコンテスト"));  // renamed for the new year
        root.put(editor_rule("a", 2025, "Aコンテスト"));
        // The gap is found by identifier, not by name. 2026 also has a rule named Bコンテスト, but its
        // identifier is b-2026, so b from 2025 still counts as missing, while a, present in both
        // years, does not.
        root.put(editor_rule("b", 2025, "Bコンテスト"));
        // Only the year directly before the selected one is compared. This rule from 2024 is
        // missing in 2026 too, yet the gap list for 2026 must not show it.
        root.put(editor_rule("c", 2024, "Cコンテスト"));
        // A text cut off in the middle of an object. It must not keep the other files from
        // loading: the counts for 2026 stay at two rules, and the broken file shows up only under
        // the read errors in the status.
        spit(root.file("broken_2026.txt"), "{\"id\": \"broken\",");
        ScriptedPrompter prompter;
        RulesDialog manager(root.dir.path(), prompter);

        // The year after the newest is offered too, but the newest year with rules is chosen.
        QCOMPARE(year_texts(manager.year_box()), (QStringList{"2027", "2026", "2025", "2024"}));
        QCOMPARE(*manager.selected_year(), 2026);
        QCOMPARE(texts_of(manager.rule_list()),
                 (QStringList{qt("（ユーザー定義）Aコンテスト（2026） [a]"),
                              qt("（ユーザー定義）Bコンテスト（2026） [b-2026]")}));
        QCOMPARE(manager.rule_list()->item(0)->toolTip(), qt(root.file("a_2026.txt").string()));
        QCOMPARE(manager.title_text(), qt("2026年のルール — 2件表示 / 2件"));
        QCOMPARE(manager.gap_title_text(), qt("2025年にはあるが、2026年にはないルール — 1件"));
        QCOMPARE(texts_of(manager.gap_list()), QStringList{qt("（ユーザー定義）Bコンテスト（2025） [b]")});
        // Kept whole, because the filter checks further down compare against it to show that
        // filtering leaves the status untouched.
        const QString status = manager.status_text();
        QVERIFY(status.startsWith(
            qt("2026年: 2件。2025年: 2件。前年にあり2026年に同じ識別子がないもの: 1件。 ")));
        QVERIFY2(status.contains(qt("\n読込エラー:\nbroken_2026.txt: JSON形式が不正です")),
                 qPrintable(status));
        // The organizer line is plain text.
        manager.rule_list()->setCurrentRow(0);
        QCOMPARE(manager.source_line(), qt("主催：<b>JARL</b>"));
        QCOMPARE(manager.findChild<QLabel*>("rules_source")->textFormat(), Qt::PlainText);

        // A filter matching nothing: the list and its title only.
        manager.filter_field()->setText(qt("  ＺＺＺ  "));
        QCOMPARE(manager.rule_list()->count(), 0);
        QCOMPARE(manager.title_text(), qt("2026年のルール — 0件表示 / 2件"));
        QCOMPARE(manager.gap_list()->count(), 1);
        QCOMPARE(manager.status_text(), status);
        // The leading blank is dropped and case is ignored, so " B-2026" finds the identifier
        // b-2026. The filter looks at the identifier as well as being usable on the list as a
        // whole.
        manager.filter_field()->setText(qt(" B-2026"));
        QCOMPARE(texts_of(manager.rule_list()),
                 QStringList{qt("（ユーザー定義）Bコンテスト（2026） [b-2026]")});

        // The earliest year has no previous year's rules.
        manager.filter_field()->clear();
        // Index 3 is 2024 in the list 2027, 2026, 2025, 2024. No file exists for 2023, and the
        // comparison still names that year with a count of zero rather than dropping the line.
        manager.year_box()->setCurrentIndex(3);
        QCOMPARE(manager.gap_title_text(), qt("2023年にはあるが、2024年にはないルール — 0件"));
        QVERIFY(manager.status_text().startsWith(qt("2024年: 1件。2023年: 0件。")));
    }

    void new_edit_and_copy_go_through_the_editor_and_the_store() {
        RuleRoot root;
        root.put(editor_rule("shiga", 2026, "しがコンテスト"));
        // The bytes as they were before the edit, to be compared with the copy that the save must
        // leave in history.
        const std::string before = *slurp(root.file("shiga_2026.txt"));
        ScriptedPrompter prompter;
        RulesDialog manager(root.dir.path(), prompter);

        // Edit: a changed point value is saved over the file, the old bytes go to history/.
        manager.rule_list()->setCurrentRow(0);
        // The handler is registered before the click, because the click runs the editor and
        // returns only when it has closed. A handler that left the editor open would therefore
        // keep the test waiting in the click.
        kavlo::test::when_open<RuleEditor>([](RuleEditor& editor) {
            QCOMPARE(editor.id_field()->text(), qt("shiga"));
            editor.points_box(0)->setValue(2);
            button_of(editor, "保存")->click();
            QVERIFY2(editor.status_text().startsWith(qt("保存しました: ")), qPrintable(editor.status_text()));
            button_of(editor, "閉じる")->click();
        });
        button_of(manager, "編集")->click();
        const std::string after = *slurp(root.file("shiga_2026.txt"));
        // The store writes point values as reals even where the number is whole: the changed phone
        // value is 2.0, and cw, which nobody touched, is 1.0. The two leading spaces per level are
        // part of the canonical form checked here.
        QVERIFY(after.find("\n  \"points\": {\n    \"phone\": 2.0,\n    \"cw\": 1.0,") != std::string::npos);
        // The file starts without a byte order mark and, by the next line, ends with exactly one
        // newline after the closing brace.
        QVERIFY(!after.starts_with("\xEF\xBB\xBF"));
        QVERIFY(after.ends_with("}\n") && !after.ends_with("\n\n"));
        // One save over an existing file leaves exactly one history entry, whose name starts with
        // the stem of the rule file.
        const auto history = kavlo::test::names_in(root.rules / "history", "shiga_2026_", ".txt");
        QCOMPARE(history.size(), std::size_t{1});
        QCOMPARE(*slurp(root.rules / "history" / history[0]), before);

        // Copy: the identifier and name change, and a copy saved with another year shows that year.
        manager.rule_list()->setCurrentRow(0);
        kavlo::test::when_open<RuleEditor>([](RuleEditor& editor) {
            QCOMPARE(editor.id_field()->text(), qt("shiga-copy"));
            QCOMPARE(editor.name_field()->text(), qt("しがコンテスト（複製）"));
            // The copy already differs from its source in identifier and name, but the editor
            // takes the document it was opened with as its starting point. A copy that is closed
            // at once must not ask about unsaved changes.
            QVERIFY(!editor.dirty());
            editor.year_box()->setValue(2027);
            // Plain save works here although the year was changed, because a copy does not belong
            // to a file yet. For a rule opened from a file the same change is refused and needs
            // "別名保存".
            button_of(editor, "保存")->click();
            button_of(editor, "閉じる")->click();
        });
        button_of(manager, "複製")->click();
        QVERIFY(fs::exists(root.file("shiga-copy_2027.txt")));
        // The manager moves to the year of the file just saved. Without that the list would still
        // show 2026 and the new rule would be out of sight.
        QCOMPARE(*manager.selected_year(), 2027);
        QCOMPARE(texts_of(manager.rule_list()),
                 QStringList{qt("（ユーザー定義）しがコンテスト（複製）（2027） [shiga-copy]")});

        // New: starts in the selected year; closing without a save leaves the lists alone.
        kavlo::test::when_open<RuleEditor>([](RuleEditor& editor) {
            QCOMPARE(editor.year_box()->value(), 2027);
            QCOMPARE(editor.id_field()->text(), qt("new-rule"));
            QVERIFY(!editor.dirty());
            button_of(editor, "閉じる")->click();
        });
        button_of(manager, "新規")->click();
        // Nothing was asked in the three editor runs so far: two were closed after a save and one
        // was never changed.
        QCOMPARE(prompter.seen.size(), 0);
        kavlo::test::when_open<RuleEditor>([](RuleEditor& editor) {
            editor.id_field()->setText(qt("fresh"));
            editor.year_box()->setValue(2028);
            button_of(editor, "別名保存")->click();
            button_of(editor, "閉じる")->click();
        });
        button_of(manager, "新規")->click();
        // 2028 was not the selected year when the editor was opened, so this shows that the
        // manager follows the saved file and not its own earlier selection.
        QCOMPARE(*manager.selected_year(), 2028);
        QVERIFY(fs::exists(root.file("fresh_2028.txt")));

        // A rule file that vanished is reported and opens nothing.
        fs::remove(root.file("fresh_2028.txt"));
        manager.rule_list()->setCurrentRow(0);
        button_of(manager, "編集")->click();
        QCOMPARE(manager.status_text(), qt("ルールが見つかりません。"));
    }

    void the_next_year_lists_what_to_carry_over_and_old_dates_are_named_until_changed() {
        RuleRoot root;
        // RULE_FIXTURES is tests/contest/data, so three steps up lead to the project root and from
        // there into assets. This rule has an event with fixed dates, which the default rule
        // lacks.
        const Document wpx =
            kavlo::contest::loads(*slurp(RULE_FIXTURES.parent_path().parent_path().parent_path() / "assets" /
                                         "config" / "rules" / "cq-wpx-ssb_2026.txt"));
        Document own = wpx;
        // Only the identifier and the name are replaced. The contest period from 2026-03-28 to
        // 2026-03-30 stays, and the warnings below depend on it.
        own["id"] = "my-wpx";
        own["name"] = "自作WPX";
        root.put(own);
        ScriptedPrompter prompter;
        RulesDialog manager(root.dir.path(), prompter);
        QCOMPARE(year_texts(manager.year_box()), (QStringList{"2027", "2026"}));
        QCOMPARE(*manager.selected_year(), 2026);
        manager.rule_list()->setCurrentRow(0);
        // The reference year and the dates are both 2026, so there is nothing to warn about.
        QCOMPARE(manager.old_dates_text(), QString());

        // The coming year: nothing yet, and the rule still to be carried over beside it.
        manager.year_box()->setCurrentIndex(0);
        QCOMPARE(manager.title_text(), qt("2027年のルール — 0件表示 / 0件"));
        QCOMPARE(manager.gap_title_text(), qt("2026年にはあるが、2027年にはないルール — 1件"));
        // A rule with an event shows the month beside the year, here 2026/3 for a period that
        // begins in March.
        QCOMPARE(texts_of(manager.gap_list()), QStringList{qt("（ユーザー定義）自作WPX（2026/3） [my-wpx]")});

        // Carried over as the user does it: edit, the new year, save as a new file. The editor names
        // the dates still in 2026 as soon as the year changes.
        const QString warning =
            qt("参照年は2027年ですが、次の日時は2026年のままです。2027年の日程に直してください:\n"
               "開催区間1: 2026-03-28 00:00 / 2026-03-30 00:00");
        // Index 1 is 2026 in the list 2027, 2026. The rule has to be opened from there, because
        // 2027 does not contain it yet.
        manager.year_box()->setCurrentIndex(1);
        manager.rule_list()->setCurrentRow(0);
        kavlo::test::when_open<RuleEditor>([&](RuleEditor& editor) {
            QCOMPARE(editor.old_dates_text(), QString());
            editor.year_box()->setValue(2027);
            QCOMPARE(editor.old_dates_text(), warning);
            button_of(editor, "別名保存")->click();
            QVERIFY2(editor.status_text().startsWith(qt("保存しました: ")), qPrintable(editor.status_text()));
            // Old dates are only pointed out: they do not stop the save, and the save does not
            // clear the warning.
            QCOMPARE(editor.old_dates_text(), warning);
            button_of(editor, "閉じる")->click();
        });
        button_of(manager, "編集")->click();
        QVERIFY(fs::exists(root.file("my-wpx_2027.txt")));
        // Now that a rule for 2027 exists, 2027 is the newest year with rules, and the extra empty
        // year offered above it moves on to 2028.
        QCOMPARE(year_texts(manager.year_box()), (QStringList{"2028", "2027", "2026"}));
        QCOMPARE(*manager.selected_year(), 2027);
        // The identifier my-wpx now exists in both years, so nothing is left to carry over.
        QCOMPARE(manager.gap_list()->count(), 0);
        // The manager keeps saying so while the dates stay.
        manager.rule_list()->setCurrentRow(0);
        QCOMPARE(manager.old_dates_text(), warning);

        // The organiser's 2027 weekend typed in the JSON tab ends the warning.
        kavlo::test::when_open<RuleEditor>([&](RuleEditor& editor) {
            QCOMPARE(editor.old_dates_text(), warning);
            QString text = editor.json_editor()->toPlainText();
            // 28 March 2026 and 27 March 2027 are both Saturdays. Moving both ends back by one day
            // in the month keeps the period at 48 hours, from Saturday 00:00 to Monday 00:00.
            text.replace(QStringLiteral("2026-03-28 00:00"), QStringLiteral("2027-03-27 00:00"));
            text.replace(QStringLiteral("2026-03-30 00:00"), QStringLiteral("2027-03-29 00:00"));
            editor.json_editor()->setPlainText(text);
            // Typing in the JSON tab alone changes nothing in the rule. The warning is worked out
            // again only when the text has been checked and taken over.
            button_of(editor, "JSONを検証して画面へ反映")->click();
            QCOMPARE(editor.old_dates_text(), QString());
            // Plain save is enough this time: the editor was opened on my-wpx_2027.txt, and
            // neither the identifier nor the year has changed.
            button_of(editor, "保存")->click();
            button_of(editor, "閉じる")->click();
        });
        button_of(manager, "編集")->click();
        manager.rule_list()->setCurrentRow(0);
        QCOMPARE(manager.old_dates_text(), QString());
        QCOMPARE(texts_of(manager.rule_list()),
                 QStringList{qt("（ユーザー定義）自作WPX（2027/3） [my-wpx]")});
    }

    void a_copy_of_an_eighty_character_identifier_keeps_seventy() {
        RuleRoot root;
        // The copy suffix has 5 characters. The first 70 characters of the identifier plus "-copy"
        // make 75, while a short identifier such as shiga is kept whole and becomes shiga-copy.
        const std::string id(80, 'k');
        root.put(editor_rule(id, 2026, "長い識別子"));
        ScriptedPrompter prompter;
        RulesDialog manager(root.dir.path(), prompter);
        manager.rule_list()->setCurrentRow(0);
        QString copied;
        kavlo::test::when_open<RuleEditor>([&](RuleEditor& editor) {
            // Taken out of the handler and compared after the click, so that the editor is closed
            // whatever the value turns out to be.
            copied = editor.id_field()->text();
            button_of(editor, "閉じる")->click();
        });
        button_of(manager, "複製")->click();
        QCOMPARE(copied, QString(70, QLatin1Char('k')) + QStringLiteral("-copy"));
        QCOMPARE(copied.size(), 75);
    }

    void a_store_that_cannot_be_built_throws_to_the_opener() {
        kavlo::test::TempDir dir;
        // A rule in a separate program folder, which the next statement makes the shipped root for
        // the rest of this test. The data folder itself starts without rules.
        spit(dir / "program" / "config" / "rules" / "official_2026.txt",
             kavlo::contest::dumps(editor_rule("official", 2026, "公式")));
        const kavlo::store::refdata::bundled_sync::ScopedShippedRoot shipped(dir / "program");
        const fs::path data = dir / "data";
        // The lock is on the rule folder of the data root that the manager is about to open. It
        // must be taken before the manager is built and lasts until the end of the function, so
        // the constructor meets a busy folder.
        kavlo::store::storage::OperationLock held(data / "config" / "rules");
        ScriptedPrompter prompter;
        // The constructor lets the storage error pass to whoever opens the manager, instead of
        // showing it in the status line of a window that was never finished. Both sides go through
        // qt so that a mismatch prints readable text.
        QCOMPARE(qt(kavlo::test::failure_text<kavlo::store::kit::StorageError>(
                     [&] { RulesDialog manager(data, prompter); })),
                 qt(kavlo::store::storage::BUSY_MESSAGE));
    }

    void saving_refuses_what_the_store_refuses() {
        RuleRoot root;
        root.put(editor_rule("kcj", 2026, "KCJ"));
        const fs::path path = root.file("kcj_2026.txt");
        ScriptedPrompter prompter;
        RuleStore store(root.dir.path());
        // The snapshot belongs to the bytes just read. The editor gets it together with the path;
        // tests that open a rule without a file pass nullopt for both.
        auto [rule, snapshot] = store.read(path);
        RuleEditor editor(store, rule, path, snapshot, prompter);

        // A changed identifier needs "別名保存"; "保存" writes nothing.
        const auto before = kavlo::test::tree(root.dir.path());
        editor.id_field()->setText(qt("kcj2"));
        button_of(editor, "保存")->click();
        QCOMPARE(editor.status_text(), qt("識別子・参照年の変更は「別名保存」を使用してください。"));
        QCOMPARE(kavlo::test::tree(root.dir.path()), before);
        QVERIFY(!editor.saved_path);
        button_of(editor, "別名保存")->click();
        QVERIFY(fs::exists(root.file("kcj2_2026.txt")));
        QVERIFY(fs::exists(path));
        // After a successful save-as the editor belongs to the new file. The original kcj_2026.txt
        // stays where it was, so the two rules exist side by side.
        QCOMPARE(*editor.saved_path, root.file("kcj2_2026.txt"));
        QVERIFY(!editor.dirty());

        // "別名保存" of what was just saved: the file exists.
        button_of(editor, "別名保存")->click();
        // Save-as only creates files. It does not overwrite one that exists, even if this same
        // editor wrote it a moment ago.
        QCOMPARE(editor.status_text(), qt("ファイルの内容が変更されています。再度読み込んでください。"));

        // Another writer holds the folder.
        editor.points_box(1)->setValue(3);
        {
            // The braces limit the lock to the one failing save. It has to be released before the
            // next click, or that save would be refused as well.
            kavlo::store::storage::OperationLock held(root.rules);
            button_of(editor, "保存")->click();
        }
        QCOMPARE(editor.status_text(), qt(kavlo::store::storage::BUSY_MESSAGE));
        // The editor kept everything: the same save now succeeds over the file it wrote last.
        button_of(editor, "保存")->click();
        QVERIFY(editor.status_text().startsWith(qt("保存しました: ")));
        // The value entered before the refused save is in the file, so the refusal neither reset
        // the widgets nor lost the file the editor was working on.
        QVERIFY(slurp(root.file("kcj2_2026.txt"))->find("\"cw\": 3.0") != std::string::npos);
    }

    void an_untouched_rule_is_never_dirty_data() {
        QTest::addColumn<QString>("fixture");
        // Each fixture name serves both as the row label and as the file to load. The rows include
        // a file with a byte order mark and one in schema 2, which uses the scoring section
        // instead of the first multiplier.
        for (const char* name : {"jarl_rule.txt", "regional_rule.txt", "rule_full.txt", "rule_full.bom.txt",
                                 "schema2_rule.txt", "toyama_rule.txt"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void an_untouched_rule_is_never_dirty() {
        QFETCH(QString, fixture);
        RuleRoot root;
        // decode_text turns the raw bytes into text before parsing, so the fixture with the byte
        // order mark takes the same path as the others.
        const Document rule =
            kavlo::contest::loads(kavlo::contest::decode_text(*slurp(RULE_FIXTURES / fixture.toStdString())));
        ScriptedPrompter prompter;
        RuleStore store(root.dir.path());
        RuleEditor editor(store, rule, std::nullopt, std::nullopt, prompter);
        // collect reads the rule back from the widgets. If any key were lost, added or altered on
        // that round trip, merely opening and closing a rule would count as a change and ask the
        // user to discard it.
        QVERIFY(kavlo::contest::authoring::same_value(editor.collect(), rule));
        QVERIFY(!editor.dirty());
        editor.reject();
        // reject is the way the window closes. With nothing changed it must go through without a
        // question.
        QCOMPARE(prompter.seen.size(), 0);
        QCOMPARE(editor.result(), int(QDialog::Rejected));
    }

    void sort_name_is_left_out_only_where_the_file_had_none() {
        RuleRoot root;
        ScriptedPrompter prompter;
        RuleStore store(root.dir.path());
        RuleEditor fresh(store, editor_rule("plain", 2026, "Plain"), std::nullopt, std::nullopt, prompter);
        // Blanks alone count as no sort name. The rule had no such key, so collect leaves it out
        // instead of adding an empty one, and the same holds for the untouched organizer.
        fresh.sort_name_field()->setText(qt("   "));
        QVERIFY(!fresh.collect().contains("sort_name"));
        QVERIFY(!fresh.collect().contains("organizer"));

        Document had = editor_rule("had", 2026, "Had");
        had["sort_name"] = "よみ";
        RuleEditor kept(store, had, std::nullopt, std::nullopt, prompter);
        kept.sort_name_field()->clear();
        // Here the rule came with the key, so clearing the field keeps the key with an empty
        // string. Dropping it would alter the shape of a file that had it.
        QVERIFY((json_is(kept.collect()["sort_name"], Document(""))));
        // The reference year is refused when collected.
        kept.year_box()->setValue(10000);
        button_of(kept, "保存")->click();
        QCOMPARE(kept.status_text(), qt("参照年を4桁で入力してください。"));
    }

    void the_json_tab_must_be_applied_first() {
        RuleRoot root;
        ScriptedPrompter prompter;
        RuleStore store(root.dir.path());
        EchoScoring scoring;
        RuleEditor editor(store, editor_rule("json", 2026, "JSON"), std::nullopt, std::nullopt, prompter,
                          nullptr, scoring.editors());
        QPlainTextEdit* json = editor.json_editor();
        // The tab shows whole numbers as the rule holds them, 1 and not 1.0; the real form appears
        // in what the store writes.
        QVERIFY(json->toPlainText().contains(qt("\"phone\": 1,")));
        // A single typed blank does not alter the JSON value, but it marks the text as modified,
        // and that mark alone is enough to block the buttons below.
        QTest::keyClicks(json, QStringLiteral(" "));
        struct Refusal {
            const char* button;
            const char* text;
        };
        // All three buttons work from the rule or the widgets, which are out of step while the
        // text has unapplied edits. Letting them run would save, overwrite or extend a state that
        // the user no longer sees in the JSON tab.
        for (const Refusal& r :
             {Refusal{"保存", "JSONの変更を先に画面へ反映してください。"},
              Refusal{"画面の値をJSONへ",
                      "JSONが変更されています。先に「JSONを検証して画面へ反映」してください。"},
              Refusal{"実際のマルチ・採点定義を確認・編集…", "先にJSONの変更を画面へ反映してください。"}}) {
            button_of(editor, r.button)->click();
            QCOMPARE(editor.status_text(), qt(r.text));
        }
        // The scoring callback was not called, so the refusal came before the sub-editor could
        // open.
        QVERIFY((json_is(scoring.seen, Document())));

        // A repeated key is refused by name, and the text stays as typed.
        const QString duplicate =
            json->toPlainText().replace(qt("\"url\": \"\""), qt("\"url\": \"\", \"id\": \"x\""));
        json->setPlainText(duplicate);
        // setPlainText does not mark the document as modified the way typing does, so the mark is
        // set by hand to imitate a user's edit.
        json->document()->setModified(true);
        button_of(editor, "JSONを検証して画面へ反映")->click();
        QCOMPARE(editor.status_text(), qt("JSONのキーが重複しています: id"));
        QCOMPARE(json->toPlainText(), duplicate);

        // Closing asks; "No" keeps the editor open, "Yes" closes it.
        prompter.answer("No");
        // The typed text still waits to be applied, so closing has to ask although no widget value
        // was changed.
        editor.reject();
        QCOMPARE(prompter.seen.back().title, qt("変更を破棄"));
        QCOMPARE(prompter.seen.back().text, qt("未保存の変更を破棄して閉じますか？"));
        QCOMPARE(editor.result(), 0);

        // A valid text is taken over and shown in its canonical form.
        json->setPlainText(qt(kavlo::contest::dumps(editor_rule("json", 2026, "変更後"))));
        json->document()->setModified(true);
        button_of(editor, "JSONを検証して画面へ反映")->click();
        QCOMPARE(editor.status_text(), qt("JSONを検証し、画面に反映しました。"));
        QCOMPARE(editor.name_field()->text(), qt("変更後"));
        // Taking the text over clears the mark. That is what lets the button for the other
        // direction, from the widgets to JSON, work again below.
        QVERIFY(!json->document()->isModified());
        // Row 2 holds the digital points; 0 is phone and 1 is cw. A changed box reaches the JSON
        // text only when the button is clicked.
        editor.points_box(2)->setValue(0.5);
        button_of(editor, "画面の値をJSONへ")->click();
        QCOMPARE(editor.status_text(), qt("画面の値をJSONへ反映しました。"));
        QVERIFY(json->toPlainText().contains(qt("\"digital\": 0.5")));
        prompter.answer("Yes");
        editor.reject();
        QCOMPARE(editor.result(), int(QDialog::Rejected));
    }

    void converting_to_schema_two_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("accepted");
        // An empty status means that the conversion gets as far as asking the user. A filled one
        // means a refusal before any question, which is why those rows also have an empty answer.
        QTest::addColumn<QString>("status");
        QTest::newRow("yes") << "slice"
                             << "total"
                             << "Yes" << true << "";
        QTest::newRow("band_sum") << "digits"
                                  << "band_sum"
                                  << "Yes" << true << "";
        QTest::newRow("no") << "whole"
                            << "total"
                            << "No" << false << "";
        // The user agrees to the conversion but then leaves the scoring editor without a result.
        // The rule must stay as it was, just as after "No".
        QTest::newRow("cancelled editor") << "whole"
                                          << "total"
                                          << "Yes" << false << "";
        QTest::newRow("off")
            << "off"
            << "total"
            << "" << false << "拡張採点には1種類以上のマルチを指定します。先に第一マルチを設定してください。";
        QTest::newRow("registered") << "registered"
                                    << "total"
                                    << "" << false
                                    << "登録抽出ルールからの自動変換には未対応です。既存ルールを保存し、JSON"
                                       "で形式2を作成してください。";
    }
    void converting_to_schema_two() {
        QFETCH(QString, kind);
        QFETCH(QString, formula);
        QFETCH(QString, answer);
        QFETCH(bool, accepted);
        QFETCH(QString, status);
        RuleRoot root;
        ScriptedPrompter prompter;
        RuleStore store(root.dir.path());
        Document rule = editor_rule("conv", 2026, "変換");
        rule["multi1"] = {{"kind", kind.toStdString()}, {"start", 1}, {"length", 3}, {"per_band", true}};
        // Registered extraction needs its list of rules to be a complete multiplier definition.
        // One entry that matches everything is enough to reach the refusal under test.
        if (kind == "registered")
            rule["multi1"]["rules"] = Document::array({{{"when", {{"all", Document::array()}}},
                                                        {"source", "exchange"},
                                                        {"kind", "whole"},
                                                        {"start", 0},
                                                        {"length", 2}}});
        rule["formula"] = formula.toStdString();
        EchoScoring scoring;
        // The row name decides whether the scoring callback accepts, so this text must match the
        // row's label in the data function exactly.
        scoring.accept = QString::fromLatin1(QTest::currentDataTag()) != "cancelled editor";
        RuleEditor editor(store, rule, std::nullopt, std::nullopt, prompter, nullptr, scoring.editors());
        if (!answer.isEmpty()) prompter.answer(answer);
        button_of(editor, "実際のマルチ・採点定義を確認・編集…")->click();
        if (!status.isEmpty()) {
            QCOMPARE(editor.status_text(), status);
            // A refusal must come before the question: asking first and then failing would make
            // the user confirm something that cannot happen.
            QCOMPARE(prompter.seen.size(), 0);
        } else {
            QCOMPARE(prompter.seen.back().title, qt("拡張形式へ変更"));
        }
        if (!accepted) {
            // Nothing of the conversion may remain after a "No", a cancelled scoring editor or a
            // refusal: the schema is still 1 and no scoring section has been added.
            QVERIFY((json_is(editor.rule()["schema"], Document(1))));
            QVERIFY(editor.multi1_box()->isVisible() || !editor.isVisible());
            QVERIFY(!editor.rule().contains("scoring"));
            return;
        }
        const Document set = scoring.seen["multipliers"][0];
        // The old first multiplier becomes a single set: kind, start, length and per_band are
        // carried over, with the id multi and the source exchange added. Its condition is an empty
        // "all" group, which holds for every contact.
        QVERIFY((json_is(set, (Document{{"id", "multi"},
                                        {"source", "exchange"},
                                        {"kind", kind.toStdString()},
                                        {"start", 1},
                                        {"length", 3},
                                        {"per_band", true},
                                        {"when", {{"all", Document::array()}}}}))));
        QVERIFY((json_is(scoring.seen["eligible"], (Document{{"all", Document::array()}}))));
        const Document& converted = editor.rule();
        QVERIFY((json_is(converted["schema"], Document(2))));
        // Only the kind of the old section is switched off. Its other values stay, such as length
        // 3.
        QVERIFY((json_is(converted["multi1"]["kind"], Document("off"))));
        QVERIFY((json_is(converted["multi1"]["length"], Document(3))));
        QVERIFY(kavlo::contest::authoring::same_value(converted["scoring"], scoring.seen));
        QVERIFY(editor.schema_note()->text().endsWith(qt("現在のマルチ：multi：受信ナンバー（バンド別）")));
        QCOMPARE(editor.status_text(), qt("形式2では旧「第一マルチ」欄は使用しません。"));
        // The editor is never shown in this test, so isVisible would be false for every widget.
        // isHidden tells whether a child was hidden explicitly.
        QVERIFY(editor.multi1_box()->isHidden());
        QVERIFY(editor.by_mode_box()->isHidden());
        QVERIFY(editor.findChild<QPushButton*>("rule_extraction")->isHidden());
        QVERIFY(editor.dirty());
        // The converted rule is a whole, valid rule that collects back unchanged.
        QVERIFY(kavlo::contest::authoring::same_value(editor.collect(), converted));
    }

    void extraction_rules_are_checked_at_the_save_and_category_rules_need_an_event() {
        RuleRoot root;
        ScriptedPrompter prompter;
        RuleStore store(root.dir.path());
        kavlo::contest::RuleSubEditors sub;
        Document handed;
        sub.extraction = [&](const Document& rules, QWidget*) -> std::optional<Document> {
            // Records what the editor passes in. The rule has no extraction list yet, and the
            // check below expects an empty array rather than null.
            handed = rules;
            // This entry has a condition and a source but lacks kind, start and length, which the
            // complete entry in the conversion test has. The editor takes it over without
            // complaint, and the save is what rejects it.
            return Document::array(
                {Document{{"when", {{"all", Document::array()}}}, {"source", "exchange"}}});
        };
        sub.categories = [](const Document&, QWidget*) -> std::optional<Document> {
            return Document::object();
        };
        RuleEditor editor(store, editor_rule("ext", 2026, "抽出"), std::nullopt, std::nullopt, prompter,
                          nullptr, sub);
        button_of(editor, "マルチ抽出ルールを編集…")->click();
        QVERIFY((json_is(handed, Document::array())));
        QVERIFY(editor.rule()["multi1"].contains("rules"));
        const auto before = kavlo::test::tree(root.dir.path());
        button_of(editor, "保存")->click();
        QCOMPARE(editor.status_text(), qt("抽出ルール の項目が不足、または未対応です。"));
        // The check runs before anything is written, so the tree is unchanged, and the editor
        // stays dirty with the entry still in it for correction.
        QCOMPARE(kavlo::test::tree(root.dir.path()), before);
        QVERIFY(editor.dirty());

        // This rule has two problems, the incomplete extraction entry and the missing event. The
        // extraction entry is reported first, so a second editor with a clean rule is needed to
        // see the message about the event.
        button_of(editor, "部門別の相手条件・時間制限…")->click();
        QCOMPARE(editor.status_text(), qt("抽出ルール の項目が不足、または未対応です。"));
        RuleEditor plain(store, editor_rule("plain", 2026, "部門なし"), std::nullopt, std::nullopt, prompter,
                         nullptr, sub);
        button_of(plain, "部門別の相手条件・時間制限…")->click();
        QCOMPARE(plain.status_text(),
                 qt("大会・部門定義がありません。先にJSONで開催区間と部門を設定してください。"));
    }

    void conditional_points_and_the_second_multiplier_through_the_condition_dialog() {
        RuleRoot root;
        ScriptedPrompter prompter;
        RuleStore store(root.dir.path());
        RuleEditor editor(store, editor_rule("cond", 2026, "条件"), std::nullopt, std::nullopt, prompter);
        // No sub-editors are passed to this editor, so the button opens the real condition dialog
        // and the handler has to work it like a user.
        kavlo::test::when_open<ConditionDialog>([](ConditionDialog& dialog) {
            dialog.field_box()->setCurrentIndex(0);  // mode
            dialog.op_box()->setCurrentIndex(0);     // eq
            // The blanks belong to the value. Text conditions keep them, as the table text and the
            // collected rule below show, while a digit count such as " 4 " is read as a number.
            dialog.value_field()->setText(qt(" CW "));
            button_of(dialog, "条件を追加")->click();
            button_of(dialog, "反映")->click();
        });
        button_of(editor, "追加")->click();
        QCOMPARE(editor.conditions_table()->rowCount(), 1);
        QCOMPARE(editor.conditions_table()->item(0, 0)->text(), qt("（モード 等しい  CW ）"));
        // Each condition row carries its own point box in column 1, starting at 1. collect reads
        // the value from that box, so the 4 set here comes back as 4.0.
        auto* points = qobject_cast<QDoubleSpinBox*>(editor.conditions_table()->cellWidget(0, 1));
        QCOMPARE(points->value(), 1.0);
        points->setValue(4);
        kavlo::test::when_open<ConditionDialog>([](ConditionDialog& dialog) {
            // An "any" group without members can never hold, so the second multiplier's condition
            // reads as matching nothing. An empty "all" group would mean the opposite.
            button_of(dialog, "ORグループ追加")->click();
            button_of(dialog, "反映")->click();
        });
        button_of(editor, "第二マルチの条件を編集")->click();
        QCOMPARE(editor.second_condition()->text(), qt("条件: （該当なし）"));
        const Document collected = editor.collect();
        QVERIFY((json_is(
            collected["conditions"][0],
            (Document{
                {"when", {{"all", Document::array({{{"field", "mode"}, {"op", "eq"}, {"value", " CW "}}})}}},
                {"points", 4.0}}))));
        QVERIFY(editor.dirty());
    }

    void the_conversion_runs_the_scoring_editor_and_saves_reals() {
        RuleRoot root;
        ScriptedPrompter prompter;
        RuleStore store(root.dir.path());
        RuleEditor editor(store, editor_rule("two", 2026, "形式2へ"), std::nullopt, std::nullopt, prompter);
        // The answer is queued before the click, since the conversion asks its question first and
        // opens the scoring dialog only after "Yes".
        prompter.answer("Yes");
        // The real scoring dialog runs here and is accepted unchanged, so the saved file shows
        // what the conversion alone produces.
        kavlo::test::when_open<kavlo::contest::ScoringDialog>(
            [](kavlo::contest::ScoringDialog& dialog) { button_of(dialog, "反映")->click(); });
        button_of(editor, "実際のマルチ・採点定義を確認・編集…")->click();
        QCOMPARE(editor.rule()["schema"].get<int>(), 2);
        button_of(editor, "保存")->click();
        const std::string saved = *slurp(root.file("two_2026.txt"));
        // A bonus of zero is written as 0.0, so the rule for reals holds for the scoring section
        // too and not just for the points.
        QVERIFY(saved.find("\"bonus\": 0.0") != std::string::npos);
        QVERIFY(saved.find("\"id\": \"multi\"") != std::string::npos);
        // Saved, the editor closes without asking.
        editor.reject();
        // The one recorded question is the one about converting. A second would mean that the save
        // had left the editor dirty.
        QCOMPARE(prompter.seen.size(), 1);
    }

    void the_manager_reports_a_refused_pack_and_reloads_after_an_install() {
        RuleRoot root;
        root.put(editor_rule("old", 2026, "既存"));
        const fs::path not_a_zip = root.dir.path() / "pack.zip";
        spit(not_a_zip, "not a zip");
        // The call hands back the chooser that was set before. It is kept so that the end of the
        // test can put it back, because the setting outlives this test's windows.
        const auto chooser = kavlo::app::kit::set_open_file_chooser(
            [&](QWidget*, const QString& title, const QString&, const QString& filter) {
                // An unexpected title or filter returns an empty path, the same as a cancelled
                // chooser. No import would then start, the status would not change, and the check
                // after the click would fail.
                if (title != qt("ルールパックを選択") || filter != qt("ルールパック (*.zip)"))
                    return QString();
                return qt(not_a_zip.string());
            });
        ScriptedPrompter prompter;
        RulesDialog manager(root.dir.path(), prompter);
        const QString status = manager.status_text();
        button_of(manager, "ルールパックを取り込む…")->click();
        QVERIFY(manager.status_text() != status);
        // The failure text replaces the year summary, which begins with 2026年, so the user cannot
        // mistake the result for a plain reload.
        QVERIFY(!manager.status_text().startsWith(qt("2026年")));
        QCOMPARE(manager.rule_list()->count(), 1);

        // An installer that wrote a rule: the lists are read again, keeping the year.
        kavlo::contest::RuleSubEditors sub;
        sub.install_pack = [](RuleStore& store, const fs::path& zip, kavlo::app::kit::Prompter&, QWidget*) {
            QCOMPARE(zip.filename().string(), std::string("pack.zip"));
            store.save(editor_rule("packed", 2026, "配布"));
        };
        RulesDialog second(root.dir.path(), prompter, nullptr, sub);
        button_of(second, "ルールパックを取り込む…")->click();
        QCOMPARE(second.rule_list()->count(), 2);
        QCOMPARE(*second.selected_year(), 2026);
        kavlo::app::kit::set_open_file_chooser(chooser);
    }

    // The manager run over the main window as the program runs it; its pack chooser is the real one. A
    // path typed into the chooser's name field opens the completer's list after the first folder; every
    // further key must reach the field through it, Escape closes the list and then the chooser and never
    // the manager, and Return hands the typed path to the installer.
    void a_pack_path_is_typed_into_the_chooser_over_the_manager() {
        RuleRoot root;
        root.put(editor_rule("old", 2026, "既存"));
        const fs::path packs = root.dir.path() / "packs";
        // Two packs with a common beginning, so the completer still has something to list after
        // the first letter of the file name. The content does not matter, because the installer
        // below only records the path.
        for (const char* name : {"rules_a.zip", "rules_b.zip"}) spit(packs / name, "PK");
        const QString typed = qt((packs / "rules_b.zip").string());
        std::vector<fs::path> installed;
        kavlo::contest::RuleSubEditors sub;
        sub.install_pack = [&installed](RuleStore&, const fs::path& zip, kavlo::app::kit::Prompter&,
                                        QWidget*) { installed.push_back(zip); };
        ScriptedPrompter prompter;
        QWidget main_window;
        kavlo::test::show_and_settle(main_window);
        // The manager gets the shown main window as its parent, which makes three stacked windows
        // once the chooser opens. Keys that go astray could then close the wrong one.
        RulesDialog manager(root.dir.path(), prompter, &main_window, sub);

        // What the handler sees is stored here and checked at the end of the test. A failing
        // QVERIFY only returns from the function it stands in, so inside the nested handlers it
        // could leave a dialog open.
        struct Seen {
            bool listed = false;
            QString field;
            bool chooser_after_first_escape = false;
            bool manager_after_escapes = false;
        };
        // Types the path up to the file name's first letter, waits for the list of the pack folder, types
        // the rest and ends with Escape (twice) or Return.
        const auto drive = [&](bool finish_with_return, Seen& seen) {
            // finish_with_return is captured by value because drive returns before the chooser
            // opens, and a reference to its parameter would be dangling by then. The reference
            // seen is fine, since it names an object of the test function.
            kavlo::test::when_open<QFileDialog>([&, finish_with_return](QFileDialog& chooser) {
                // fileNameEdit is the object name inside Qt's own file dialog. If it is missing,
                // the chooser is closed at once, and the empty record makes the checks at the end
                // fail.
                auto* field = chooser.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (field == nullptr) return chooser.reject();
                // The keys are sent as the system would send them and go to the window with the
                // focus, so typing may start only when the chooser has it.
                if (!QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == chooser.windowHandle(); },
                                     60000))
                    return chooser.reject();
                // Index of the first letter after the last slash. For a path ending in
                // packs/rules_b.zip the first part typed ends in packs/r and the rest is
                // ules_b.zip, so the list opens in the middle of the typing.
                const qsizetype letter = typed.lastIndexOf(QLatin1Char('/')) + 1;
                kavlo::test::type_keys_as_system(typed.left(letter + 1));
                seen.listed = QTest::qWaitFor(
                    [] {
                        QWidget* popup = QApplication::activePopupWidget();
                        return popup != nullptr && popup->isVisible();
                    },
                    60000);
                kavlo::test::type_keys_as_system(typed.mid(letter + 1));
                seen.field = field->text();
                if (finish_with_return) {
                    // A Return may be used up by the open completer list, so it is pressed again,
                    // three times at most, and no more once the chooser has closed.
                    for (int i = 0; i < 3 && chooser.isVisible(); ++i)
                        kavlo::test::press_key_as_system(Qt::Key_Return);
                } else {
                    // The first Escape is sent only if the list is open. Otherwise it would
                    // already close the chooser, and the second one would reach the manager.
                    if (QApplication::activePopupWidget() != nullptr)
                        kavlo::test::press_key_as_system(Qt::Key_Escape);
                    seen.chooser_after_first_escape = chooser.isVisible();
                    kavlo::test::press_key_as_system(Qt::Key_Escape);
                    seen.manager_after_escapes = manager.isVisible();
                }
                // A chooser the keys could not reach is closed here, so that the test goes on.
                if (chooser.isVisible()) chooser.reject();
            });
        };

        Seen escaped;
        Seen returned;
        // A value that the test cannot produce. If the timer's code never ran, the comparison with
        // 0 fails instead of passing by accident.
        std::size_t installed_after_escape = 99;
        // exec_dialog blocks until the manager closes, so the steps are queued beforehand and run
        // inside its event loop. Each click returns only after its chooser has closed, which keeps
        // the two rounds apart.
        QTimer::singleShot(0, &manager, [&] {
            drive(false, escaped);
            button_of(manager, "ルールパックを取り込む…")->click();
            installed_after_escape = installed.size();
            drive(true, returned);
            button_of(manager, "ルールパックを取り込む…")->click();
            // Ends the manager's event loop. Without it exec_dialog would not return and the
            // checks below would never be reached.
            manager.reject();
        });
        kavlo::app::kit::exec_dialog(manager);

        QVERIFY(escaped.listed);
        QCOMPARE(escaped.field, typed);
        QVERIFY(escaped.chooser_after_first_escape);
        QVERIFY(escaped.manager_after_escapes);
        QCOMPARE(installed_after_escape, std::size_t{0});
        QCOMPARE(returned.field, typed);
        QCOMPARE(installed.size(), std::size_t{1});
        QCOMPARE(installed.front(), packs / "rules_b.zip");
        QVERIFY(main_window.isVisible());
    }

    void the_condition_dialog_builds_checks_and_limits_the_tree() {
        // Texts of groups and leaves.
        QCOMPARE(qt(kavlo::contest::describe(Document{{"all", Document::array()}})), qt("全件"));
        QCOMPARE(qt(kavlo::contest::describe(Document{{"any", Document::array()}})), qt("該当なし"));
        const Document leaf{{"field", "length"}, {"op", "ge"}, {"value", 3}};
        // Each member of a group stands in its own brackets, joined by the word for "or" in an
        // "any" group. A nested empty "all" group reads as 全件 there too.
        QCOMPARE(qt(kavlo::contest::describe(
                     Document{{"any", Document::array({leaf, Document{{"all", Document::array()}}})}})),
                 qt("（ナンバー文字数 以上 3） または （全件）"));

        ConditionDialog dialog(Document{{"all", Document::array({leaf})}});
        QCOMPARE(dialog.windowTitle(), qt("条件を編集 — AND / OR"));
        QTreeWidget* tree = dialog.tree();
        QCOMPARE(tree->topLevelItem(0)->text(0), qt("すべて一致（AND）"));
        QCOMPARE(tree->topLevelItem(0)->child(0)->text(0), qt("ナンバー文字数 / 以上 / 3"));
        // The dialog opens with the root selected, so new conditions go to the top level until the
        // user picks another group. A group has no value, hence the empty field.
        QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
        QCOMPARE(dialog.value_field()->text(), QString());
        // Selecting a single condition loads it into the input fields: field index 5 is length,
        // operator index 4 is ge, and the number 3 is shown as text.
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        QCOMPARE(dialog.field_box()->currentIndex(), 5);
        QCOMPARE(dialog.op_box()->currentIndex(), 4);
        QCOMPARE(dialog.value_field()->text(), qt("3"));

        // Letters in a digit count; a text operator on a count; then a change in place.
        dialog.value_field()->setText(qt("3桁"));
        button_of(dialog, "選択条件を変更")->click();
        QCOMPARE(dialog.status_text(), qt("桁数は整数を入力してください。"));
        dialog.value_field()->setText(qt(" 4 "));
        button_of(dialog, "選択条件を変更")->click();
        QCOMPARE(tree->topLevelItem(0)->child(0)->text(0), qt("ナンバー文字数 / 以上 / 4"));
        tree->setCurrentItem(tree->topLevelItem(0));
        button_of(dialog, "選択条件を変更")->click();
        QCOMPARE(dialog.status_text(), qt("変更する単独条件を選んでください。"));

        // The root is never removed; a group is, with what it holds.
        button_of(dialog, "選択条件を削除")->click();
        QCOMPARE(tree->topLevelItemCount(), 1);
        // The root is still selected, so the group becomes its second child, after the length
        // condition. It has to be selected next, or the call condition would land in the root
        // instead of the "any" group.
        button_of(dialog, "ORグループ追加")->click();
        tree->setCurrentItem(tree->topLevelItem(0)->child(1));
        dialog.field_box()->setCurrentIndex(2);  // call
        dialog.op_box()->setCurrentIndex(2);     // starts
        dialog.value_field()->setText(qt("JA1"));
        button_of(dialog, "条件を追加")->click();
        QCOMPARE(tree->topLevelItem(0)->child(1)->childCount(), 1);
        button_of(dialog, "反映")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The result follows the order of the tree, and the typed "4" has become the number 4,
        // while the call value stays a string.
        QVERIFY((json_is(
            dialog.result_value,
            (Document{{"all", Document::array(
                                  {Document{{"field", "length"}, {"op", "ge"}, {"value", 4}},
                                   Document{{"any", Document::array({Document{{"field", "call"},
                                                                              {"op", "starts"},
                                                                              {"value", "JA1"}}})}}})}}))));

        // A single condition at the root can change but takes no addition.
        ConditionDialog single(leaf);
        // The field starts empty even though the root itself is a condition with the value 3.
        QCOMPARE(single.value_field()->text(), QString());
        // An addition needs a group to go into. The value 2 is valid for a length, so the refusal
        // concerns the root and not the input.
        for (const char* add : {"条件を追加", "ANDグループ追加", "ORグループ追加"}) {
            single.value_field()->setText(qt("2"));
            button_of(single, add)->click();
            QCOMPARE(single.status_text(),
                     qt("最上位の単独条件には追加できません。JSONでANDグループにしてください。"));
        }

        // Thirteen levels below the root are one too many.
        Document deep{{"all", Document::array()}};
        // Each pass wraps the previous document in one more group, so the empty "all" group ends
        // up 13 levels below the root. The depth is checked when the dialog is accepted, not when
        // the tree is loaded.
        for (int level = 0; level < 13; ++level) deep = Document{{"any", Document::array({deep})}};
        ConditionDialog too_deep(deep);
        button_of(too_deep, "反映")->click();
        QCOMPARE(too_deep.status_text(), qt("条件の入れ子は12段までです。"));
        QCOMPARE(too_deep.result(), 0);
    }
};

// The macro supplies main and, with the widgets module in use, creates the QApplication that the
// dialogs need. The moc include after it is required because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(RuleEditorTest)
#include "rule_editor_test.moc"
