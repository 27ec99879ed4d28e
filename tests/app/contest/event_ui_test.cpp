// The entry-condition dialog and its category picker offscreen: through the wizard's page 1 on the
// regional fixture rule (a timed category and an entry set), and on small event sections of its own
// for the rows, confirmations, summary lines and the picker's filters.

#include "app/contest/event_ui.h"

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/contest/contest_dialog.h"
#include "app/contest/participation_ui.h"
#include "app/contest/qualification_ui.h"
#include "app/kit/input_guard.h"
#include "contest/conditions/participation.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/timing.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/interchange/interchange_test_util.h"

namespace fs = std::filesystem;
using kavlo::contest::CategorySelectDialog;
using kavlo::contest::ContestDialog;
using kavlo::contest::Document;
using kavlo::contest::EventDialog;
using kavlo::test::qt;

namespace {

// The folder holds whole rule files as fixtures; the tests copy them into a data root of their own
// or parse them from here, so a test changes only its copy.
const fs::path EVENT_UI_DATA = fs::path(KAVLO_TEST_DATA) / "contest" / "data";

// This sentence is a key as well as a label: the dialog's check box is found by it and the
// context's "flags" object stores the tick under it. It has to match the text the dialog uses
// character for character, or flag_box() finds nothing.
const char* const TIMING_SENTENCE = "参加区分の全運用履歴を対象に含め、運用区間・送信系列を確認した";

// Three categories: a club-free HF one with a fallback, a club one on 21 MHz only, and an all-modes one.
Document picker_event() {
    // The values are tuned to the picker and summary tests. Only P has a power cap (50), so 100 W
    // drops it and nothing else. P is limited to individual stations and C to clubs, while G names
    // no station types and stays open to both. Two windows give two calendar lines, and the event
    // has no operation kinds, so that row is absent unless a test adds it.
    return Document::parse(R"({
      "timezone": "JST",
      "windows": [{"start": "2025-05-03 09:00", "end": "2025-05-03 21:00", "bands": []},
                  {"start": "2025-05-04 09:00", "end": "2025-05-04 12:00", "bands": []}],
      "required_flags": ["同一コールで他部門に重複参加していない"],
      "mode_confirmations": {"FT8": "FT8は手動応答で運用した", "CW": "CWは手送りで運用した"},
      "entrant": {"station_types": ["individual", "club"], "guest_policy": "forbidden"},
      "categories": [
        {"id": "P", "name": "電信電話部門", "submission_code": "PA", "bands": ["7", "14"], "modes": ["CW", "SSB"],
         "max_power": 50, "min_bands": 1, "max_bands": 2, "station_types": ["individual"],
         "fallback_category": "G", "required_flags": ["年齢条件を満たしている"]},
        {"id": "C", "name": "社団21MHz部門", "bands": ["21"], "modes": ["CW"], "max_power": null,
         "min_bands": 0, "max_bands": 1, "station_types": ["club"]},
        {"id": "G", "name": "一般部門", "bands": ["7", "14", "21"], "modes": ["*"], "max_power": null,
         "min_bands": 0, "max_bands": 3}
      ]
    })");
}

// A young category with per-band caps and an operator list, a plain one, and a family one.
Document tab_event() {
    // Each category switches one pane on or off. Y carries the per-band caps and the age and
    // licence rule, O carries neither rule, and F and M have the same age and share limits but
    // differ in family_pair, so moving from F to M changes only the child field.
    return Document::parse(R"({
      "timezone": "JST",
      "windows": [{"start": "2025-05-03 09:00", "end": "2025-05-03 21:00", "bands": []}],
      "categories": [
        {"id": "Y", "name": "ジュニア部門", "bands": ["7", "50"], "modes": ["CW"], "max_power": null,
         "min_bands": 0, "max_bands": 2, "power_by_band": {"7": 10, "50": 20},
         "qualification": {"max_age": 19, "license_since": "2024-04-01", "license_until": "2025-03-31",
                           "license_label": "局免許年月日（再開局を含む）", "operators_max_age": 25}},
        {"id": "O", "name": "オープン部門", "bands": ["7"], "modes": ["CW"], "max_power": null,
         "min_bands": 0, "max_bands": 1},
        {"id": "F", "name": "ファミリー部門", "bands": ["7"], "modes": ["CW"], "max_power": null,
         "min_bands": 0, "max_bands": 1,
         "participation": {"max_age": 20, "family_pair": true, "min_percent": 50}},
        {"id": "M", "name": "マルチ部門", "bands": ["7"], "modes": ["CW"], "max_power": null,
         "min_bands": 0, "max_bands": 1,
         "participation": {"max_age": 20, "family_pair": false, "min_percent": 50}}
      ]
    })");
}

// Finds the power box of one band by the text in column 0; column 2 holds the entry box as a cell
// widget. The cast is unchecked and relies on that layout. The result is null when the chosen
// category has no cap for the band, so pick a category with that band before using it.
QDoubleSpinBox* pane_band_power(const QTableWidget* table, const QString& band) {
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0)->text() == band)
            return static_cast<QDoubleSpinBox*>(table->cellWidget(row, 2));
    return nullptr;
}

// The wizard of the contest dialog's tests, on the regional rule only, with its log.
struct EventWizard {
    // The rule and the log go to disk before the dialog is built, because the dialog fills its
    // contest list while it is constructed and the loop below already searches that list.
    EventWizard() {
        const fs::path rules = root.path() / "config" / "rules";
        kavlo::test::spit(rules / "regional-golden_2025.txt",
                          *kavlo::test::slurp(EVENT_UI_DATA / "regional_rule.txt"));
        root.write_log("2025_JE7QWX_.txt",
                       {kavlo::test::line("2025-01-01", "05:00", "7", "CW", "JA1AAA", "0101 599")});
        dialog = std::make_unique<ContestDialog>(repo, "JE7QWX", nullptr, "コンテスト",
                                                 std::vector<kavlo::store::search::Hit>{}, &prompter);
        // The rule is picked by its title and not by a fixed index, so the order of the list does
        // not matter. Without a match the dialog keeps whatever it had selected.
        for (int i = 0; i < dialog->contest_box->count(); ++i)
            if (dialog->contest_box->itemText(i).contains(qt("地域ゴールデン")))
                dialog->contest_box->setCurrentIndex(i);
    }
    // The order of these members matters. The repository is built from the root's path, and the
    // dialog uses both the repository and the prompter. Members are destroyed in reverse, so the
    // dialog goes first and the folder last.
    kavlo::test::DataRoot root{false};
    kavlo::store::storage::Repository repo{root.path()};
    kavlo::test::ScriptedPrompter prompter;
    std::unique_ptr<ContestDialog> dialog;
};

// Runs `step` on the dialog of type Dialog once it is shown.
template <typename Dialog, typename Step>
void event_ui_when_open(Step step) {
    // Call this before the click that opens the dialog: the click returns only after the dialog
    // has closed, so a step registered later would come too late. The step is copied into the
    // callback and may outlive this call. The predicate has already proved the type, so the
    // reference cast in the callback does not throw.
    kavlo::test::when_visible([](QWidget& top) { return dynamic_cast<Dialog*>(&top) != nullptr; },
                              [step](QWidget& top) { step(*dynamic_cast<Dialog*>(&top)); });
}

// Comparing dumped text makes a failed check print both JSON values. It is also stricter than
// comparing numbers: 5 and 5.0 dump differently, so an expected value must have the stored number
// type.
QString event_json(const Document& value) { return QString::fromStdString(value.dump()); }
// This is a macro and not a function so that a failure is reported at the line of the test and
// ends the test itself; QCOMPARE returns only from the function it stands in.
#define EVENT_JSON_EQ(actual, expected) QCOMPARE(event_json(actual), event_json(expected))

// Returns the visible rows in list order, so a test can check the count and search all of the
// texts at once.
QStringList picker_texts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test of its own. Each one builds its own dialog or wizard,
// so no state passes from one to the next and their order is free.
class EventUiTest : public QObject {
    Q_OBJECT
  private slots:
    // Page 1: the dialog opens for the chosen rule, a category is picked, power and a block declared;
    // after "反映" the context is the wizard's and "次へ" is enabled.
    void page_one_becomes_ready() {
        // A rule and a log alone do not open the way to the next page: "次へ" stays disabled until
        // the entry conditions have been applied.
        EventWizard w;
        QVERIFY(!w.dialog->next_button->isEnabled());
        QVERIFY(w.dialog->condition_button->isEnabled());
        QCOMPARE(w.dialog->condition_button->text(), qt("参加部門・運用条件を設定…"));
        // Set at the very end of the step below. A failed check inside a lambda returns only from
        // the lambda, so the outer test needs this flag to see that the step ran through.
        bool ran = false;
        event_ui_when_open<EventDialog>([&ran](EventDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), qt("参加部門と運用条件"));
            QCOMPARE(dialog.summary()->text(), qt("部門を選択してください。"));
            QVERIFY(!dialog.blocks()->isEnabled());
            // Nothing chosen: the entry is refused, the dialog stays open.
            dialog.findChild<QPushButton*>("event_apply")->click();
            QCOMPARE(dialog.status_line()->text(), qt("参加部門を選択してください。"));
            QVERIFY(dialog.isVisible());

            // The picker opens inside the click on the choose button, so its step is registered
            // first, while the outer dialog's step is still running.
            event_ui_when_open<CategorySelectDialog>([](CategorySelectDialog& picker) {
                QCOMPARE(picker.count()->text(), qt("候補 2件 ／ 登録部門 2件"));
                // Lower-case "hf" has to find "HF" in the name, so the search ignores case. It
                // leaves one of the two registered categories.
                picker.search()->setText(qt("hf"));
                QCOMPARE(picker.list()->count(), 1);
                QVERIFY(picker.list()->item(0)->text().startsWith(qt("シングルオペHF [SOA]")));
                // No row is selected by hand here. The picker makes the remaining row current by
                // itself, and OK takes the current row.
                picker.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            });
            dialog.choose_button()->click();
            QCOMPARE(dialog.category_line()->text(), qt("シングルオペHF [SOA]"));
            QVERIFY(dialog.blocks()->isEnabled());
            QVERIFY(dialog.time_summary()->text().contains(qt("入力時刻: JST ／ 運用上限 100分。")));
            dialog.power()->setValue(50);
            // 05:00 to 06:40 is exactly 100 minutes, the limit named in the time summary above, so
            // this also covers the boundary: a block that uses the whole allowance is accepted.
            dialog.blocks()->setPlainText("2025-01-01 05:00 / 2025-01-01 06:40");
            QCheckBox* history = dialog.flag_box(TIMING_SENTENCE);
            QVERIFY(history != nullptr && !history->isHidden());
            // Ticked after the blocks were typed, because an edit of the blocks withdraws this
            // confirmation. In the other order the context would store it as false.
            history->setChecked(true);
            // The boxes of the entry set are named by category id, "event_entry_" followed by SOA
            // here. The tick comes back as an element of "entry_categories".
            dialog.findChild<QCheckBox*>("event_entry_SOA")->setChecked(true);

            // A calendar of two lines for one window refuses; what was typed stays.
            dialog.calendar()->setPlainText(
                "2025-01-01 05:00 / 2025-01-01 07:00\n2025-01-02 05:00 / 2025-01-02 07:00");
            dialog.findChild<QPushButton*>("event_apply")->click();
            QVERIFY(dialog.isVisible());
            QVERIFY(!dialog.status_line()->text().isEmpty());
            QCOMPARE(dialog.category_line()->text(), qt("シングルオペHF [SOA]"));
            QVERIFY(history->isChecked());

            // One line for the rule's one window, and it encloses the block typed above. Nothing
            // else is corrected, so the acceptance shows that the calendar alone had held the
            // entry back.
            dialog.calendar()->setPlainText("2025-01-01 05:00 / 2025-01-01 07:00");
            dialog.findChild<QPushButton*>("event_apply")->click();
            ran = true;
        });
        w.dialog->condition_button->click();
        QVERIFY(ran);

        // The wizard's copy is read after the dialog has closed, so these checks cover the
        // hand-over from the dialog to the wizard as well as the dialog's own result.
        const Document context = w.dialog->event_context();
        QCOMPARE(QString::fromStdString(context.at("category").get<std::string>()), QStringLiteral("SOA"));
        QCOMPARE(context.at("power").get<double>(), 50.0);
        // The purpose was never touched, so "entry" is what an opened dialog starts with.
        EVENT_JSON_EQ(context.at("submission_mode"), Document("entry"));
        EVENT_JSON_EQ(context.at("flags").at(TIMING_SENTENCE), Document(true));
        EVENT_JSON_EQ(context.at("operating_blocks"),
                      Document::parse(R"([{"start": "2025-01-01 05:00", "end": "2025-01-01 06:40"}])"));
        EVENT_JSON_EQ(context.at("entry_categories"), Document::parse(R"(["SOA"])"));
        EVENT_JSON_EQ(context.at("calendar_advisory"), Document(true));
        QCOMPARE(context.at("calendar_windows").size(), std::size_t{1});
        QVERIFY(!context.contains("station_type"));
        QVERIFY(w.dialog->next_button->isEnabled());
        QCOMPARE(w.dialog->condition_button->text(), qt("参加部門・運用条件を変更…"));

        // Cancelling a second opening leaves the stored context as it was.
        event_ui_when_open<EventDialog>([](EventDialog& dialog) {
            // 5 differs from the stored 50, so a cancel that still wrote to the wizard would show
            // up in the comparison below.
            dialog.power()->setValue(5);
            dialog.findChild<QPushButton*>("event_cancel")->click();
        });
        w.dialog->condition_button->click();
        EVENT_JSON_EQ(w.dialog->event_context(), context);
    }

    // A check log without a category applies; the rows the event lacks are absent and store nothing.
    void checklog_without_category() {
        Document event = picker_event();
        // The station-type row is built from the "entrant" section; without it station_type()
        // returns null and the context gets no such key.
        event.erase("entrant");
        EventDialog dialog(event, Document::object());
        QVERIFY(dialog.station_type() == nullptr);
        QVERIFY(dialog.findChild<QComboBox*>("event_fd_class") == nullptr);
        QVERIFY(dialog.findChild<QComboBox*>("event_operation_kind") == nullptr);
        // The calendar is prefilled from the event's windows, one line per window with start and
        // end joined by " / ", which is also the form in which it is typed.
        QCOMPARE(dialog.calendar()->toPlainText(),
                 QStringLiteral("2025-05-03 09:00 / 2025-05-03 21:00\n2025-05-04 09:00 / 2025-05-04 12:00"));
        // The purpose is looked up by its stored data and not by its visible label, so the label
        // may change without breaking the test.
        dialog.purpose()->setCurrentIndex(dialog.purpose()->findData("checklog"));
        dialog.apply();
        // The dialog was never shown, so result() tells the outcome: it is Rejected from the start
        // and becomes Accepted only when apply() goes through.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const Document& context = dialog.context();
        // An entry without a category is refused on page 1, but a check log may leave it empty.
        // The empty text is stored, so a reader of the context can rely on the key.
        EVENT_JSON_EQ(context.at("category"), Document(""));
        EVENT_JSON_EQ(context.at("submission_mode"), Document("checklog"));
        // The two fd_ keys are written even though their combo box does not exist, with empty text
        // and false, unlike "station_type", which is left out altogether.
        EVENT_JSON_EQ(context.at("fd_class"), Document(""));
        EVENT_JSON_EQ(context.at("fd_confirmed"), Document(false));
        EVENT_JSON_EQ(context.at("declarations"), Document::object());
        EVENT_JSON_EQ(context.at("operating_blocks"), Document::array());
        QVERIFY(!context.contains("station_type"));
        QVERIFY(!context.contains("entry_categories"));
    }

    // Confirmations follow the chosen category; hidden ones keep their tick and are stored.
    void confirmations_summary_and_fallback() {
        const Document flags = Document::parse(R"({"年齢条件を満たしている": true})");
        // Starting from a filled context is the way back into earlier declarations: the category,
        // the ticks and the station type are restored without a click.
        EventDialog dialog(picker_event(),
                           {{"category", "P"}, {"flags", flags}, {"station_type", "individual"}});
        QCOMPARE(dialog.category_line()->text(), qt("電信電話部門 [PA]"));
        QCheckBox* age = dialog.flag_box("年齢条件を満たしている");
        QCheckBox* ft8 = dialog.flag_box("FT8は手動応答で運用した");
        QCheckBox* cw = dialog.flag_box("CWは手送りで運用した");
        QVERIFY(age != nullptr && ft8 != nullptr && cw != nullptr);
        QVERIFY(age->isChecked() && !age->isHidden());
        QVERIFY(!cw->isHidden());
        // The event has confirmations for FT8 and CW, but P allows only CW and SSB, so the FT8 box
        // is built and stays hidden.
        QVERIFY(ft8->isHidden());
        QVERIFY(!dialog.fallback_button()->isHidden());
        // The lines come from different places: bands, modes, the 50 W cap and the 1～2 band range
        // from category P, the guest sentence from the event's "entrant" section with its policy
        // "forbidden".
        QCOMPARE(dialog.summary()->text(), qt("対象バンド: 7, 14\n対象モード: CW, SSB\n規約の電力上限: 50 "
                                              "W／バンド数 1～2\n参加局種: 個人局\n"
                                              "ゲスト運用はできません。SO/MOの可否は種目表に従います。"));

        // The button follows the category's "fallback_category", here from P to G. G names none,
        // so the button hides after the change.
        dialog.fallback_button()->click();
        QCOMPARE(dialog.category_line()->text(), qt("一般部門 [G]"));
        QCOMPARE(dialog.status_line()->text(),
                 qt("一般種目へ変更しました。電力・運用者・確認事項を再確認して反映してください。"));
        QVERIFY(dialog.fallback_button()->isHidden());
        // All modes allowed: every mode confirmation is active; the category's own flag is not.
        QVERIFY(!ft8->isHidden() && !cw->isHidden());
        QVERIFY(age->isHidden());
        QVERIFY(dialog.summary()->text().contains(qt("対象モード: 自局に許可された電波型式（本人確認）")));
        QVERIFY(dialog.summary()->text().contains(qt("規約の電力上限: 個別指定なし（免許範囲内）")));
        dialog.power()->setValue(10);
        dialog.apply();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The age box is hidden under G, yet its tick is stored. Going back to P later would
        // otherwise need the confirmation again.
        EVENT_JSON_EQ(dialog.context().at("flags").at("年齢条件を満たしている"), Document(true));
        // An active confirmation left unticked does not stop apply(); it is stored as false.
        EVENT_JSON_EQ(dialog.context().at("flags").at("FT8は手動応答で運用した"), Document(false));
        EVENT_JSON_EQ(dialog.context().at("category"), Document("G"));
        EVENT_JSON_EQ(dialog.context().at("station_type"), Document("individual"));
    }

    // The picker: station type and power narrow it, facets start from the chosen category.
    void picker_filters() {
        // This makes a copy of the array, which it needs: picker_event() returns a temporary that
        // is gone at the end of the statement.
        const Document categories = picker_event().at("categories");
        auto club = [](const Document& category) {
            // The club test drops P, which admits individual stations only. C names clubs, G names
            // no station types, and the power text "0.000" excludes neither, so two of three
            // remain.
            return kavlo::contest::category_compatible(category, "club", "0.000");
        };
        CategorySelectDialog clubs(categories, {}, nullptr, {}, club);
        QCOMPARE(picker_texts(clubs.list()).size(), 2);
        QVERIFY(!picker_texts(clubs.list()).join('\n').contains(qt("電信電話部門")));
        QCOMPARE(clubs.count()->text(), qt("候補 2件 ／ 登録部門 3件"));
        // Nothing current: OK does nothing.
        clubs.search()->setText(qt("存在しない"));
        QCOMPARE(clubs.list()->count(), 0);
        // With an empty list there is no current row, so selected_id stays empty; callers can tell
        // "nothing chosen" by that.
        clubs.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(clubs.selected_id.empty());

        // A power above the 50 W cap drops that category.
        auto strong = [](const Document& category) {
            // An empty station type filters nothing, so only the power counts: 100 exceeds P's 50,
            // while C and G have a null cap, which means no limit in the rule.
            return kavlo::contest::category_compatible(category, "", "100");
        };
        CategorySelectDialog powerful(categories, {}, nullptr, {}, strong);
        QCOMPARE(powerful.list()->count(), 2);

        // Opened for a chosen category: only those sharing its five facets, the chosen one current.
        const kavlo::contest::CategoryFacets facets = kavlo::contest::category_facets(categories.at(0));
        const std::map<std::string, std::string> filters = {{"region", facets.region},
                                                            {"operation", facets.operation},
                                                            {"mode", facets.mode},
                                                            {"power", facets.power},
                                                            {"band", facets.band}};
        CategorySelectDialog narrowed(categories, "P", nullptr, filters, nullptr);
        QVERIFY(narrowed.list()->count() >= 1);
        QVERIFY(narrowed.list()->currentItem()->text().startsWith(qt("電信電話部門 [PA]")));
        // Index 0 of each facet box means no filter. With all five released the three categories
        // are back, and the row of P stays current although the list has been refilled.
        for (int column = 0; column < 5; ++column) narrowed.facet(column)->setCurrentIndex(0);
        QCOMPARE(narrowed.list()->count(), 3);
        QVERIFY(narrowed.list()->currentItem()->text().startsWith(qt("電信電話部門 [PA]")));
        // The list keeps the order of the event's categories, P, C, G, so row 2 is G.
        narrowed.list()->setCurrentRow(2);
        narrowed.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(QString::fromStdString(narrowed.selected_id), QStringLiteral("G"));
    }

    // Editing the blocks unticks the timing confirmation; choosing the same category again keeps it.
    void blocks_edit_unticks_history() {
        Document event =
            kavlo::contest::loads(*kavlo::test::slurp(EVENT_UI_DATA / "regional_rule.txt")).at("event");
        EventDialog dialog(event, {{"category", "SOA"}});
        QCheckBox* history = dialog.flag_box(TIMING_SENTENCE);
        QVERIFY(history != nullptr);
        history->setChecked(true);
        // The picker opens with the dialog's present category as the current row, so OK at once
        // chooses the same one again. That counts as no change and leaves the tick alone.
        event_ui_when_open<CategorySelectDialog>([](CategorySelectDialog& picker) {
            QVERIFY(picker.list()->currentItem()->text().startsWith(qt("シングルオペHF [SOA]")));
            picker.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        dialog.choose_button()->click();
        QVERIFY(history->isChecked());
        // The confirmation vouches for the blocks as they stood when it was ticked, so any new
        // text withdraws it.
        dialog.blocks()->setPlainText("2025-01-01 05:00 / 2025-01-01 05:30");
        QVERIFY(!history->isChecked());
        // A block whose end is not after its start refuses with the block message.
        dialog.blocks()->setPlainText("2025-01-01 05:30 / 2025-01-01 05:00");
        dialog.apply();
        QCOMPARE(dialog.status_line()->text(), qt("運用区間 1行目: 終了は開始より後です。"));
        // A refused apply() leaves the context without the values it had already read. The dialog
        // was opened with only a category, so a stored block could come only from this attempt.
        QVERIFY(dialog.context().is_object() && !dialog.context().contains("operating_blocks"));
    }
    // The qualification tab follows the category; per-band powers survive a detour through a category
    // without caps, and 0 drops the band.
    void qualification_tab() {
        // Band 21 belongs to no category of this event, so its 5 W checks that powers from an
        // earlier context are carried along instead of being cut to the visible rows.
        EventDialog dialog(tab_event(), {{"power_by_band", {{"21", 5}}}, {"age", 30}, {"category", "O"}});
        kavlo::contest::QualificationPane* pane = dialog.qualification();
        QCOMPARE(pane->note()->text(), qt("この部門には年齢・開局日の追加条件はありません。"));
        QVERIFY(pane->powers()->isHidden());
        // O has no age or licence rule, so the age 30 from the context is not among the returned
        // values, while the band powers are kept. The age is not lost: it shows again under Y.
        EVENT_JSON_EQ(pane->values(), Document::parse(R"({"power_by_band": {"21": 5}})"));

        dialog.choose_category("Y");
        QVERIFY(!pane->powers()->isHidden());
        QCOMPARE(pane->powers()->rowCount(), 2);
        // The table has one row per capped band: column 0 is the band, column 1 the rule's cap and
        // column 2 the entered power. Row 1 is band 50 with its cap of 20.
        QCOMPARE(pane->powers()->item(1, 1)->text(), QStringLiteral("20"));
        QVERIFY(!pane->license_date()->isHidden());
        QCOMPARE(pane->license_date()->placeholderText(), qt("YYYY-MM-DD（局免許年月日（再開局を含む））"));
        QVERIFY(pane->note()->text().contains(
            qt("局免許年月日（再開局を含む）: 2024-04-01～2025-03-31（両端を含む）。")));
        QCOMPARE(pane->age()->value(), 30);
        // 15 lies below the cap of 20 for this band. O has no table to hold it, so the pane has to
        // remember the value while that category is shown.
        pane_band_power(pane->powers(), "50")->setValue(15);
        dialog.choose_category("O");
        dialog.choose_category("Y");
        QCOMPARE(pane_band_power(pane->powers(), "50")->value(), 15.0);

        // An operator line without " / " keeps the dialog open with the parser's message.
        pane->operators()->setPlainText(qt("JF9XQA 18"));
        // Full-width digits and hyphens and a trailing space, as a Japanese input method may leave
        // them. The context must hold the plain form 2024-05-01, which is checked after the second
        // apply().
        pane->license_date()->setText(qt("２０２４－０５－０１ "));
        dialog.apply();
        // Rejected is also the value before any decision, so this says that apply() did not close
        // the dialog as accepted.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.status_line()->text().isEmpty());
        QVERIFY(!dialog.context().contains("operators"));

        pane->operators()->setPlainText(qt("JF9XQA / 18\n山田花子 / 17"));
        pane_band_power(pane->powers(), "50")->setValue(0);
        // -1 marks an age that was not entered. The box shows it as words, and the context stores
        // the number instead of leaving the key out.
        pane->age()->setValue(-1);
        QCOMPARE(pane->age()->text(), qt("未入力"));
        dialog.apply();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const Document& context = dialog.context();
        // Band 50 was set to 0 and band 7 never got a power, so both are left out; 21 comes
        // through unchanged from the starting context, still as the integer 5.
        EVENT_JSON_EQ(context.at("power_by_band"), Document::parse(R"({"21": 5})"));
        EVENT_JSON_EQ(context.at("age"), Document(-1));
        EVENT_JSON_EQ(context.at("licensedate"), Document("2024-05-01"));
        QCOMPARE(context.at("operators").size(), std::size_t{2});
        QVERIFY(!context.contains("qualification_basis"));
    }

    // The participation tab: running totals, the family field, and the confirmation it withdraws.
    void participation_tab() {
        const Document flags = Document::parse(
            R"({"参加中の全交信を対象ログに含め、重複・無得点を含む担当交信数を実運用記録で確認した": true})");
        // The stored operators come back as text lines of name, age, contacts and role. The flag's
        // key has to equal participation::HISTORY, or the box below would start unticked.
        EventDialog dialog(tab_event(),
                           {{"category", "F"}, {"flags", flags}, {"qso_operators", Document::parse(R"([
                               {"name": "JF9XQA", "age": 20, "qsos": 80, "role": "子"},
                               {"name": "JF9XQB", "age": 50, "qsos": 20, "role": "父"}])")}});
        kavlo::contest::ParticipationPane* pane = dialog.participation();
        QCOMPARE(pane->operator_lines()->toPlainText(), qt("JF9XQA / 20 / 80 / 子\nJF9XQB / 50 / 20 / 父"));
        // The total is 80 + 20 = 100 contacts. The operator aged 20 counts as young under a
        // max_age of 20, so the limit is inclusive, and the share is 80 / 100 = 80.0％.
        QCOMPARE(pane->summary()->text(),
                 qt("担当数合計: 100件／若年者担当: 80件（80.0％）\nログ件数との一致は採点時に確認します。"));
        QVERIFY(!pane->child_call()->isHidden());
        QCheckBox* history = dialog.flag_box(std::string(kavlo::contest::participation::HISTORY));
        QVERIFY(history != nullptr && history->isChecked() && !history->isHidden());
        // Lower case and the spaces around it are deliberate: values() has to return JF9XQA. The
        // edit also withdraws the confirmation, just as a change to the operator lines does.
        pane->child_call()->setText(QStringLiteral(" jf9xqa "));
        QVERIFY(!history->isChecked());

        // Two fields: the summary and "反映" say the parser's message.
        history->setChecked(true);
        pane->operator_lines()->setPlainText(QStringLiteral("JF9XQA / 20"));
        QVERIFY(!history->isChecked());
        // The text is taken from the pane instead of being spelled out, so the test checks that
        // summary and status line agree without fixing the parser's wording.
        const QString message = pane->summary()->text();
        QVERIFY(!message.isEmpty() && !message.startsWith(qt("担当数合計")));
        dialog.apply();
        QCOMPARE(dialog.status_line()->text(), message);

        // Without family_pair the child field hides but its text is still returned.
        dialog.choose_category("M");
        QVERIFY(pane->child_call()->isHidden());
        // With 0 contacts there is no total to divide by, so the summary must not show a
        // percentage.
        pane->operator_lines()->setPlainText(QStringLiteral("JF9XQA / 20 / 0"));
        QVERIFY(!pane->summary()->text().contains(qt("％")));
        EVENT_JSON_EQ(pane->values().at("child_call"), Document("JF9XQA"));

        // A category without a rule hides the lines and returns nothing.
        dialog.choose_category("O");
        QVERIFY(pane->operator_lines()->isHidden());
        EVENT_JSON_EQ(pane->values(), Document::object());
        QCOMPARE(pane->note()->text(), qt("この部門に担当交信割合の条件はありません。"));
    }
    // Operation kinds: the summary names the caps, a kind without a cap as no limit, and follows the choice.
    void operation_power_line() {
        Document event = picker_event();
        // null stands for a kind without a cap and 10 for a cap in watts. Adding this section is
        // also what makes the combo box of operation kinds appear.
        event["power_by_operation"] = {{"stationary", nullptr}, {"portable", 10}};
        EventDialog dialog(event, Document::object());
        auto* kind = dialog.findChild<QComboBox*>("event_operation_kind");
        QVERIFY(kind != nullptr);
        QVERIFY(dialog.summary()->text().startsWith(
            qt("部門を選択してください。\n運用形態別上限: 移動なし 上限なし／移動 10W。選択中の上限: "
               "未選択 W（入力電力は自動変更しません）\n")));
        // Changing the kind rewrites the summary only. The typed power is left as it is, as the
        // text in brackets tells the user.
        kind->setCurrentIndex(kind->findData("portable"));
        QVERIFY(dialog.summary()->text().contains(qt("選択中の上限: 10 W（")));
        kind->setCurrentIndex(kind->findData("stationary"));
        QVERIFY(dialog.summary()->text().contains(qt("選択中の上限: 上限なし（")));
        // As a check log the dialog can be applied without choosing a category, which this test
        // does not need.
        dialog.purpose()->setCurrentIndex(dialog.purpose()->findData("checklog"));
        dialog.apply();
        EVENT_JSON_EQ(dialog.context().at("operation_kind"), Document("stationary"));
    }

    // A rule without an event section opens nothing and says so.
    void rule_without_event() {
        EventWizard w;
        kavlo::test::spit(w.root.path() / "config" / "rules" / "golden-test_2025.txt",
                          *kavlo::test::slurp(EVENT_UI_DATA / "jarl_rule.txt"));
        // The second rule file was written after the dialog had filled its list, so the list has
        // to be read again before the new title can be found.
        w.dialog->refresh_rules();
        for (int i = 0; i < w.dialog->contest_box->count(); ++i)
            if (w.dialog->contest_box->itemText(i).contains(qt("ゴールデンテスト")))
                w.dialog->contest_box->setCurrentIndex(i);
        // Checked before the click for a reason: if the regional rule were still chosen, the click
        // would open the entry dialog, and no step is registered here to close it.
        QVERIFY(w.dialog->contest_box->currentText().contains(qt("ゴールデンテスト")));
        w.dialog->condition_button->click();
        QCOMPARE(w.dialog->status(), qt("このルールには参加条件が登録されていません。"));
        QVERIFY(kavlo::app::kit::innermost_dialog() == nullptr);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated moc
// code has to be included at the end, after the class.
QTEST_MAIN(EventUiTest)
#include "event_ui_test.moc"
