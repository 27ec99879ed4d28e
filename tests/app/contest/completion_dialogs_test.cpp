// The per-contact completion dialogs of the contest wizard, offscreen over a small data root: the area
// and country hint dialogs opened from the review page (ticks over pages, only empty values filled,
// an unreadable reference file opening nothing) and the details dialog opened from the scoring page
// (paging, a copy of the draft taken only on "反映", the column rules of the event).

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/contest/contest_area_ui.h"
#include "app/contest/contest_country_ui.h"
#include "app/contest/contest_submit_ui.h"
#include "app/contest/review_page.h"
#include "app/contest/scoring_page.h"
#include "app/kit/input_guard.h"
#include "contest/scoring/timing.h"
#include "contest/submission/contest_export.h"
#include "store/kit/paths.h"
#include "store/search/search.h"
#include "store/storage/digest.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/app/support/widget_support.h"
#include "tests/store/support/store_test_util.h"

namespace completion_dialogs_test {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
using contest::Document;
using kavlo::test::qt;
using kavlo::test::spit;

// The number 1001 is the code of a city in Tokyo and also the source_code of a district in
// Kanagawa, 14001. A contact that gives just "1001" is therefore ambiguous, while "JCC 1001", "JCC
// 1401" and "JCG 01001" each lead to one place.
const char* const LOCATIONS = R"({"version": 1, "rows": [
    {"kind": "JCC", "code": "1001", "source_code": "1001", "name": "東京都八王子市", "verified_qth": ""},
    {"kind": "JCG", "code": "01001", "source_code": "01001", "name": "北海道石狩郡", "verified_qth": ""},
    {"kind": "JCG", "code": "14001", "source_code": "1001", "name": "神奈川県三浦郡", "verified_qth": ""},
    {"kind": "JCC", "code": "1401", "source_code": "1401", "name": "神奈川県横浜市", "verified_qth": ""}
]})";

// Two entities in the cty.dat layout: a header line with fields ended by colons, then the prefixes
// up to a semicolon. JA, JE and JR give Japan in AS, KH2 gives Guam in OC, and a call such as
// ZZ9ZZ matches nothing.
const char* const CTY =
    "Japan:                    25:  45:  AS:   36.40:  -138.38:    -9.0:  JA:\n"
    "    JA,JE,JR;\n"
    "Guam:                     27:  64:  OC:   13.37:  -144.70:   -10.0:  KH2:\n"
    "    KH2;\n";

// One contact of the selection: call, band, JCC/JCG text.
struct Contact {
    // The default values let a test name only the leading members: {"JA1AAA"} is a contact on 7
    // MHz without a code.
    std::string call = {};
    std::string band = "7";
    std::string code = {};
};

// The wizard as far as the completion dialogs see it: a data root with the reference files, a
// selection made of contacts, the draft and the event section of the rule.
struct DeskFiles {
    // Listed as the first base of Desk, so the directory and the repository exist before
    // ContestWizard is built on them. Within it, root_holder must stay declared before repository,
    // which is opened on its path.
    DeskFiles()
        : root_holder(std::make_unique<kavlo::test::TempDir>()),
          repository(std::make_unique<kavlo::store::storage::Repository>(root_holder->path())) {}
    std::unique_ptr<kavlo::test::TempDir> root_holder;
    std::unique_ptr<kavlo::store::storage::Repository> repository;
};

class Desk final : public DeskFiles, public contest::ContestWizard {
  public:
    // Writes the reference files and turns the contacts into a selection in the order given, so
    // row i of the selection is contact i of the test.
    explicit Desk(const std::vector<Contact>& contacts) : ContestWizard(*repository) {
        const fs::path db = root_holder->path() / "config" / "db";
        spit(db / "locations.json", LOCATIONS);
        spit(db / "cty.dat", CTY);
        spit(db / "country_history.json", R"({"schema": 1, "names": []})");
        // The digest is taken from the same text that was written to cty.dat. The two must agree,
        // or the country reference is refused, as the test of unreadable data shows.
        spit(db / "cty_meta.json", R"({"sha256": ")" + kavlo::store::storage::digest::sha256_hex(CTY) +
                                       R"(", "version": "mini-1"})");
        contest::Selection chosen;
        // Counts the log lines from 1. Long lists repeat their calls, and then the line number is
        // all that tells two such rows apart.
        int line = 0;
        for (const Contact& c : contacts) {
            kavlo::store::logfile::QSO qso;
            qso.date = "2025-01-01";
            qso.time = "05:00";
            qso.band = c.band;
            qso.mode = "CW";
            qso.call = c.call;
            // The two reports differ on purpose, so a test notices if the sent and received
            // columns are swapped.
            qso.sent = "599";
            qso.received = "579";
            qso.code = c.code;
            chosen.rows.push_back(kavlo::store::search::make_row(
                "JE7QWX", qso, root_holder->path() / "logbook" / "a.txt", ++line));
        }
        selection = std::move(chosen);
        // The review page works on its own list of rows; here it holds the whole selection.
        review_rows = selection->rows;
        holder = std::make_unique<QWidget>();
        next_button = new QPushButton(holder.get());
    }
    // Gives the draft row of contact i for writing, also when the contact has none yet. To look
    // without adding a row, use text_value().
    contest::DraftValues& values(std::size_t i) { return draft[contest::key(selection->rows[i])]; }
    fs::path db() const { return root_holder->path() / "config" / "db"; }

    kavlo::app::kit::Prompter& prompter() const override { return prompts; }
    contest::RuleStore* rule_store() const override { return nullptr; }
    int current_page() const override { return 2; }
    void navigate() override {}
    void set_status(const QString& text) override { status_text = text; }
    QString status() const override { return status_text; }
    void drop_result() override { result.reset(); }
    void schedule() override {}
    bool manual() const override { return false; }
    std::optional<contest::ChosenRule> read_chosen_rule() override {
        return contest::ChosenRule{chosen_rule, std::nullopt, std::nullopt};
    }
    Document event_context() const override { return Document::object(); }
    void set_event_context(const Document&) override {}
    void open_conditions() override {}

    std::unique_ptr<QWidget> holder;
    // An empty rule by default, so the dialogs opened from the pages show no columns that depend
    // on an event.
    Document chosen_rule = Document::object();
    mutable kavlo::test::ScriptedPrompter prompts;
    QString status_text;
};

// Calls run from JA1AA to JA1AZ and start over after 26, so contact 26 is JA1AA again. None has a
// code, so none gets an area proposal.
std::vector<Contact> plain_contacts(int n) {
    std::vector<Contact> out;
    for (int i = 0; i < n; ++i) out.push_back({"JA1A" + std::string(1, static_cast<char>('A' + i % 26))});
    return out;
}

// A missing item reads as empty text, so this cannot tell a missing cell from an empty one.
QString cell(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item != nullptr ? item->text() : QString();
}

// Tells three cases apart that a plain read would mix up: "(none)" for a value that is absent,
// "(flag)" for one that is not text, and "" for a text that was cleared.
std::string text_value(const contest::Draft& draft, const contest::DraftKey& key, const char* name) {
    const contest::DraftValues* row = draft.find(key);
    if (row == nullptr) return "(none)";
    const auto value = row->find(name);
    if (value == row->end()) return "(none)";
    const auto* text = std::get_if<std::string>(&value->second);
    return text != nullptr ? *text : "(flag)";
}

// A tick cell of the shown page as the operator clicks it.
void click_tick(QTableWidget* table, int row, int column = 0) {
    // Setting the state in code triggers the table's change signal as a click does, but it ignores
    // the item's flags. Use it only on cells the operator could tick.
    QTableWidgetItem* item = table->item(row, column);
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

class CompletionDialogsTest : public QObject {
    Q_OBJECT
  private slots:
    void area_hints_tick_only_what_is_certain_and_fill_only_empty_areas() {
        std::vector<Contact> contacts = {{"JA1AAA", "7", "JCG 01001"},
                                         {"JA1BBB", "7", "1001"},
                                         {"JA1CCC", "7", "JCC 1401"},
                                         {"JA1DDD", "7", "JCC 1401"}};
        // Four contacts, 245 plain ones and the last make 250 rows, shown as two pages of 100 and
        // one of 50.
        const std::vector<Contact> rest = plain_contacts(245);
        contacts.insert(contacts.end(), rest.begin(), rest.end());
        contacts.push_back({"JA1ZZZ", "7", "JCC 1001"});  // row 249, on page 3
        Desk desk(contacts);
        // Differs from the 14 that "JCC 1401" proposes, so the test can see whether the value was
        // overwritten.
        desk.values(2)["area"] = std::string("13");
        const contest::Draft before = desk.draft;
        contest::ReviewPage page(desk);

        // The checks in the handler return from the handler only, and if no dialog opened they
        // would not run at all. This flag proves that they did.
        bool looked = false;
        kavlo::test::when_open<contest::AreaDialog>([&](contest::AreaDialog& dialog) {
            looked = true;
            QTableWidget* table = dialog.table();
            QCOMPARE(dialog.count_label()->text(), qt("1/3ページ / 選択 0件"));
            QVERIFY(!dialog.previous_button()->isEnabled());
            // The area is the prefecture, the leading two digits of the code: 01001 gives 01 and
            // 1401 gives 14.
            QCOMPARE(cell(table, 0, 3), qt("01"));
            QCOMPARE(cell(table, 0, 4), qt("北海道石狩郡"));
            QCOMPARE(table->item(0, 4)->toolTip(), qt("北海道石狩郡"));
            // A bare number found in two prefectures proposes nothing and cannot be ticked.
            QCOMPARE(cell(table, 1, 2), qt("1001"));
            QCOMPARE(cell(table, 1, 4), qt("候補なし・必要な場合は地域を手入力"));
            QVERIFY(!(table->item(1, 0)->flags() & Qt::ItemIsUserCheckable));
            QVERIFY(!(table->item(1, 0)->flags() & Qt::ItemIsEnabled));

            click_tick(table, 0);
            QCOMPARE(dialog.count_label()->text(), qt("1/3ページ / 選択 1件"));
            // Ticks survive paging; "選択解除" on another page clears them all.
            dialog.move_page(1);
            QCOMPARE(dialog.count_label()->text(), qt("2/3ページ / 選択 1件"));
            dialog.move_page(-1);
            QCOMPARE(table->item(0, 0)->checkState(), Qt::Checked);
            dialog.move_page(1);
            dialog.clear_selection();
            dialog.move_page(-1);
            QCOMPARE(table->item(0, 0)->checkState(), Qt::Unchecked);
            QCOMPARE(dialog.count_label()->text(), qt("1/3ページ / 選択 0件"));
            // The page's proposals: rows 0, 2 and 3 (row 1 has none).
            dialog.select_page();
            // Row 2 is ticked as well although its area is already set. Filled values are left
            // alone when the ticks are applied, not when they are made.
            QCOMPARE(dialog.count_label()->text(), qt("1/3ページ / 選択 3件"));
            // Five pages on from the first would be past the end, so the move stops at the last
            // page, index 2.
            dialog.move_page(5);
            QCOMPARE(dialog.page(), 2);
            QVERIFY(!dialog.next_button()->isEnabled());
            QCOMPARE(table->rowCount(), 50);
            // Applied from page 3, where nothing is ticked: the ticks of page 1 must count, and
            // row 249, now in view, must not.
            dialog.apply_button()->click();
        });
        page.open_hints(true);
        QCOMPARE(desk.status(), QString());
        QVERIFY(looked);
        const auto key = [&](std::size_t i) { return contest::key(desk.selection->rows[i]); };
        QCOMPARE(text_value(desk.draft, key(0), "area"), std::string("01"));
        QCOMPARE(text_value(desk.draft, key(1), "area"), std::string("(none)"));
        QCOMPARE(text_value(desk.draft, key(2), "area"), std::string("13"));  // set before: kept
        QCOMPARE(text_value(desk.draft, key(3), "area"), std::string("14"));
        QCOMPARE(text_value(desk.draft, key(249), "area"), std::string("(none)"));  // not ticked

        // Rejected: nothing changes.
        const contest::Draft applied = desk.draft;
        // The ticks are set and then dropped by the rejection, so the draft has to equal the one
        // taken just before.
        kavlo::test::when_open<contest::AreaDialog>([](contest::AreaDialog& dialog) {
            dialog.select_page();
            dialog.reject();
        });
        page.open_hints(true);
        QVERIFY(desk.draft == applied);
        // Makes sure the first dialog did change the draft; otherwise the comparison above would
        // prove little.
        QVERIFY(!(before == applied));
    }

    // Without location rows every contact would read "候補なし": the dialog first names the list and
    // where it goes.
    void area_hints_without_a_location_list_say_so() {
        Desk desk({{"JA1AAA", "7", "JCG 01001"}});
        const fs::path db = desk.repo.root / "config" / "db";
        // Replaces the list the Desk wrote with a valid one without rows, before the page gets to
        // read it.
        spit(db / "locations.json", R"({"version": 1, "rows": []})");
        contest::ReviewPage page(desk);
        bool looked = false;
        kavlo::test::when_open<contest::AreaDialog>([&](contest::AreaDialog& dialog) {
            looked = true;
            const QString note = dialog.findChild<QLabel*>("hint_note")->text();
            // The note has to give the absolute, normalized path of the directory, since the
            // operator is to put a file there.
            const QString expected =
                qt("JCC/JCG所在地リストがありません（Kavloには同梱していません）。JCC/"
                   "JCGから都道府県コードの候補は出せ"
                   "ません。locations.json を " +
                   kavlo::store::kit::path_utf8(
                       (fs::absolute(desk.repo.root) / "config" / "db").lexically_normal()) +
                   " に置いてください。\n");
            // Only the start of the note is fixed, so the usual text may follow it.
            QVERIFY2(note.startsWith(expected), qPrintable(note));
            QCOMPARE(cell(dialog.table(), 0, 4), qt("候補なし・必要な場合は地域を手入力"));
            dialog.reject();
        });
        page.open_hints(true);
        QVERIFY(looked);
    }

    void country_hints_keep_a_contact_of_another_country() {
        Desk desk({{"JA1AAA"}, {"KH2AB"}, {"JE1BBB"}, {"ZZ9ZZ"}});
        // The call says Guam but the operator entered Japan. Filling the empty continent with OC
        // would put Guam's continent beside Japan, so this contact has to stay as it is.
        desk.values(1)["country"] = std::string("Japan");  // another country, continent empty
        // Equals the hint's AS apart from case, so it counts as agreement: the country is filled
        // in and the continent keeps its spelling.
        desk.values(2)["continent"] = std::string("as");   // the hint's continent in another case
        contest::ReviewPage page(desk);
        bool looked = false;
        kavlo::test::when_open<contest::CountryDialog>([&](contest::CountryDialog& dialog) {
            looked = true;
            QTableWidget* table = dialog.table();
            QCOMPARE(dialog.windowTitle(), qt("国・地域と大陸の参照候補"));
            QCOMPARE(cell(table, 1, 2), qt("Guam"));
            QCOMPARE(cell(table, 1, 3), qt("OC"));
            QCOMPARE(cell(table, 3, 2), qt("要確認・自動判定なし"));
            QCOMPARE(cell(table, 3, 4), qt("運用地を手入力してください"));
            QVERIFY(!(table->item(3, 0)->flags() & Qt::ItemIsUserCheckable));
            dialog.select_page();
            // Three of the four rows have a proposal. The Guam row is ticked too, though applying
            // it changes nothing.
            QCOMPARE(dialog.count_label()->text(), qt("1/1ページ / 選択 3件"));
            dialog.apply_button()->click();
        });
        page.open_hints(false);
        QCOMPARE(desk.status(), QString());
        QVERIFY(looked);
        const auto key = [&](std::size_t i) { return contest::key(desk.selection->rows[i]); };
        QCOMPARE(text_value(desk.draft, key(0), "country"), std::string("Japan"));
        QCOMPARE(text_value(desk.draft, key(0), "continent"), std::string("AS"));
        QCOMPARE(text_value(desk.draft, key(1), "country"), std::string("Japan"));
        QCOMPARE(text_value(desk.draft, key(1), "continent"), std::string("(none)"));
        QCOMPARE(text_value(desk.draft, key(2), "country"), std::string("Japan"));
        QCOMPARE(text_value(desk.draft, key(2), "continent"), std::string("as"));
    }

    void unreadable_reference_data_opens_no_dialog() {
        Desk desk({{"JA1AAA", "7", "JCC 1001"}});
        // A well-formed digest that does not belong to the cty.dat of this root, so the file and
        // its description disagree.
        spit(desk.db() / "cty_meta.json", R"({"sha256": ")" + std::string(64, '0') + R"(", "version": "x"})");
        // The fixture that loads has version 1; this one claims version 2, and the area list is
        // refused for it.
        spit(desk.db() / "locations.json", R"({"version": 2, "rows": []})");
        contest::ReviewPage page(desk);
        const contest::Draft before = desk.draft;
        page.open_hints(false);
        QCOMPARE(desk.status(), qt("国名参照DBを読み込めません: DBと更新情報が一致しません。"));
        page.open_hints(true);
        QVERIFY(desk.status().startsWith(qt("所在地DBを読めません: ")));
        // Both calls have returned, and the status line is the only trace: no dialog is open and
        // the draft is untouched.
        QVERIFY(kavlo::app::kit::innermost_dialog() == nullptr);
        QVERIFY(desk.draft == before);
    }

    void details_page_and_copy() {
        Desk desk(plain_contacts(250));
        // A transmitter is set from the start, so the last part of this test can change it from 1
        // to 2.
        desk.values(0)["tx"] = std::string("1");
        contest::ScoringPage page(desk);
        const auto key0 = contest::key(desk.selection->rows[0]);
        const auto key1 = contest::key(desk.selection->rows[1]);

        // Check-log tick, then "キャンセル": the wizard's draft is unchanged.
        const contest::Draft before = desk.draft;
        kavlo::test::when_open<contest::DetailsDialog>([&](contest::DetailsDialog& dialog) {
            QCOMPARE(dialog.windowTitle(), qt("提出用の交信情報を補完"));
            QCOMPARE(dialog.page_label()->text(), qt("1/3ページ・全250件"));
            QVERIFY(!dialog.previous_button()->isEnabled());
            // Without an event there are only the nine fixed columns, 0 to 8; columns for an event
            // follow from 9 on.
            QCOMPARE(dialog.table()->columnCount(), 9);
            click_tick(dialog.table(), 1, 8);
            // An edit goes into the dialog's own draft at once. The wizard's draft takes it over
            // only when the dialog is applied.
            QVERIFY(dialog.draft[key1]["checklog"] == contest::Value(true));
            dialog.reject();
        });
        page.open_details();
        QVERIFY(desk.draft == before);

        // "反映": the tick, an edit on page 3 and a cleared report are taken; the log's reports shown for
        // an untouched row are not copied into the draft.
        desk.event_contexts["rule"] = Document::parse(R"({"flags": {"x": true}})");
        // Set beside an unrelated flag "x", so the test can tell removing this one flag from
        // clearing them all.
        desk.event_contexts["rule"]["flags"][std::string(contest::HISTORY_FLAG)] = true;
        kavlo::test::when_open<contest::DetailsDialog>([&](contest::DetailsDialog& dialog) {
            QTableWidget* table = dialog.table();
            QCOMPARE(cell(table, 1, 2), qt("599"));
            QCOMPARE(cell(table, 1, 3), qt("579"));
            click_tick(table, 1, 8);
            // Blanks around the text are cut off and the case is kept: " pm95 " becomes "pm95".
            table->item(1, 7)->setText(qt(" pm95 "));
            // Clearing a report shown from the log is an edit of its own. It is stored as an empty
            // text, so it differs from a row that was never touched.
            table->item(0, 2)->setText(QString());
            dialog.move_page(2);
            QCOMPARE(dialog.page_label()->text(), qt("3/3ページ・全250件"));
            QCOMPARE(table->rowCount(), 50);
            QVERIFY(!dialog.next_button()->isEnabled());
            // Row 49 of the third page is contact 2 * 100 + 49 = 249 of the selection.
            table->item(49, 4)->setText(qt("7025.5"));
            dialog.move_page(-2);
            // Reads back an edit made before paging: the page is filled from the draft, so nothing
            // typed is lost by moving away.
            QCOMPARE(cell(table, 1, 7), qt("pm95"));
            dialog.apply_button()->click();
        });
        page.open_details();
        QVERIFY(desk.draft[key1]["checklog"] == contest::Value(true));
        QCOMPARE(text_value(desk.draft, key1, "his_grid"), std::string("pm95"));
        // Other cells of this row were edited and its reports were on show, yet they are not
        // written, so the log remains their source.
        QCOMPARE(text_value(desk.draft, key1, "rst_sent"), std::string("(none)"));
        QCOMPARE(text_value(desk.draft, key1, "rst_received"), std::string("(none)"));
        QCOMPARE(text_value(desk.draft, key0, "rst_sent"), std::string(""));
        QCOMPARE(text_value(desk.draft, contest::key(desk.selection->rows[249]), "frequency"),
                 std::string("7025.5"));
        // A grid changed, no transmitter: the timing confirmation stays.
        QVERIFY(desk.event_contexts["rule"]["flags"].contains(std::string(contest::HISTORY_FLAG)));

        // A changed transmitter removes it.
        kavlo::test::when_open<contest::DetailsDialog>([&](contest::DetailsDialog& dialog) {
            // Column 5 is the transmitter. Its change from 1 to 2 makes the earlier confirmation
            // of the timing invalid.
            dialog.table()->item(0, 5)->setText(qt("2"));
            dialog.apply_button()->click();
        });
        page.open_details();
        QCOMPARE(text_value(desk.draft, key0, "tx"), std::string("2"));
        QVERIFY(!desk.event_contexts["rule"]["flags"].contains(std::string(contest::HISTORY_FLAG)));
        QVERIFY(desk.event_contexts["rule"]["flags"].contains("x"));
    }

    // An empty selection still counts as one page, so the label never reads 1/0 and both paging
    // buttons are off.
    void details_empty_target() {
        Desk desk({});
        contest::DetailsDialog dialog(*desk.selection, desk.draft);
        QCOMPARE(dialog.page_label()->text(), qt("1/1ページ・全0件"));
        QVERIFY(!dialog.previous_button()->isEnabled());
        QVERIFY(!dialog.next_button()->isEnabled());
    }

    void details_columns_follow_the_event() {
        // The logged "10G" fits two bands of the event, so that row needs a choice, while "7" is
        // already exact.
        Desk desk({{"JA1AAA", "10G"}, {"JA1BBB", "7"}});
        const Document event = Document::parse(R"({
            "windows": [{"bands": ["7", "10000", "10400"]}],
            "band_choices": {"10G": ["10000", "10400"]},
            "exchange": {"kind": "tagged_region"},
            "regional": {"profile": "cq_ww"}})");
        // Chosen before the dialog opens, so the box has to start on this entry rather than on the
        // prompt.
        desk.values(0)["contest_band"] = std::string("10400");
        contest::DetailsDialog dialog(*desk.selection, desk.draft, nullptr, &event);
        QTableWidget* table = dialog.table();
        QCOMPARE(table->horizontalHeaderItem(9)->text(), qt("元BAND → 提出用実バンド"));
        // The event adds its columns in a fixed order: the band at 9, the three operator columns
        // at 10 to 12, then cq_entity. A column the event does not need is reported as -1.
        QCOMPARE(dialog.column_of("operator_name"), 10);
        QCOMPARE(dialog.column_of("operator_birthdate"), 11);
        QCOMPARE(dialog.column_of("operator_yl"), 12);
        QCOMPARE(dialog.column_of("remote_mode"), -1);
        QCOMPARE(dialog.column_of("cq_entity"), 13);
        QVERIFY(dialog.note()->text().contains(qt("10G等の区分不明な行は右端で実バンドを指定します。")));
        QVERIFY(dialog.note()->text().contains(
            qt("Yを送った交信には実際の担当者と生年月日又はYLを入力します。")));

        auto* box = qobject_cast<QComboBox*>(table->cellWidget(0, 9));
        QVERIFY(box != nullptr);
        // The prompt comes first, followed by the two bands that "10G" may stand for.
        QCOMPARE(box->count(), 3);
        QCOMPARE(box->itemText(0), qt("10G → 選択してください"));
        QCOMPARE(box->currentText(), qt("10G → 10400 MHz"));
        // Back on the first entry: an empty band, which scoring then reports.
        box->setCurrentIndex(0);
        const auto key0 = contest::key(desk.selection->rows[0]);
        const auto key1 = contest::key(desk.selection->rows[1]);
        QCOMPARE(text_value(dialog.draft, key0, "contest_band"), std::string(""));
        // A band without choices: read-only text.
        QVERIFY(table->cellWidget(1, 9) == nullptr);
        QCOMPARE(cell(table, 1, 9), qt("7 → 7"));

        // This column is trimmed and upper-cased, so " k " is stored as "K".
        table->item(1, 13)->setText(qt(" k "));
        click_tick(table, 1, 12);
        QCOMPARE(text_value(dialog.draft, key1, "cq_entity"), std::string("K"));
        QVERIFY(dialog.draft[key1]["operator_yl"] == contest::Value(true));

        // The profile columns keep the case; another event's remote mode is upper-cased.
        const Document saitama = Document::parse(R"({"regional": {"profile": "saitama"},
            "categories": [{"regional": {"min_operators": 2}}]})");
        contest::DetailsDialog other(*desk.selection, desk.draft, nullptr, &saitama);
        QCOMPARE(other.column_of("operator_name"), 9);
        QCOMPARE(other.column_of("operator_birthdate"), -1);
        QCOMPARE(other.column_of("remote_mode"), 10);
        QVERIFY(other.note()->text().contains(qt("名簿への登録だけでは実交信人数の条件を満たしません。")));
        other.table()->item(0, 10)->setText(qt(" ssb "));
        QCOMPARE(text_value(other.draft, key0, "remote_mode"), std::string("SSB"));
        const Document iburi = Document::parse(R"({"regional": {"profile": "iburi"}})");
        contest::DetailsDialog third(*desk.selection, desk.draft, nullptr, &iburi);
        QCOMPARE(third.column_of("own_location"), 9);
        QCOMPARE(third.column_of("island"), 10);
        // Trimmed only: " Og " becomes "Og", whereas " ssb " in the remote mode column above
        // became "SSB".
        third.table()->item(0, 10)->setText(qt(" Og "));
        QCOMPARE(text_value(third.draft, key0, "island"), std::string("Og"));
    }
};

}  // namespace completion_dialogs_test

// The test class lives in a named namespace and in a .cpp file, so it is named in full here and
// its moc output is included below.
QTEST_MAIN(completion_dialogs_test::CompletionDialogsTest)
#include "completion_dialogs_test.moc"
