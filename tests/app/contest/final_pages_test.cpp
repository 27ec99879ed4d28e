// The scoring page and the submission page offscreen over a real data root: a scored selection goes
// through page 4 and its JARL R2.1 file is saved from page 5 byte for byte as the golden file, a
// second save takes the next name, and nothing but the output and the remembered submitter fields is
// written. Also the stepwise run above 1,000 contacts, a log changed after scoring, and the page's own
// refusals (portable call without place, missing folder, unreadable profile file) and the kept form
// values across a format change.

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "app/contest/score_view.h"
#include "app/contest/scoring_page.h"
#include "app/contest/submission_pane.h"
#include "app/kit/input_guard.h"
#include "contest/profiles/international_profiles.h"
#include "contest/rules/rule_document.h"
#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/kit/version.h"
#include "store/storage/batch_recovery.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/store/support/store_test_util.h"

namespace final_pages_test {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
using contest::Document;
using kavlo::test::qt;
using kavlo::test::slurp;
using kavlo::test::spit;

// Built from the path of this source file: three steps up from
// tests/app/contest/final_pages_test.cpp give tests, then contest/data is added. Moving the file
// to another depth breaks every path derived from it.
const fs::path CONTEST_DATA =
    fs::path(__FILE__).parent_path().parent_path().parent_path() / "contest" / "data";

// Builds one line of the log's text format. One report serves for both directions, and the empty
// cells are columns these tests leave blank. The line has to end in two backslashes and CR LF, as
// the log reader expects the whole row.
std::string log_line(const std::string& date, const std::string& time, const std::string& band,
                     const std::string& mode, const std::string& call, const std::string& rst = "599") {
    return date + " | " + time + " JST | " + band + " | " + mode + " | " + call + " | " + rst + " | " + rst +
           " |  |  |  |  \\\\\r\n";
}

// The program's shipped contest rules and Cabrillo templates, and a hand-worked case for each.
const fs::path SHIPPED_CONFIG = CONTEST_DATA.parent_path().parent_path().parent_path() / "assets" / "config";
// One folder per shipped rule, named like the rule file without its extension, with case.json as
// the input and expected.log as the file to be produced.
const fs::path SHIPPED_CASES = CONTEST_DATA / "shipped";

// The data root: a log of the own call and the golden rule beside it.
struct DeskRoot {
    // Everything is written to disk before the repository is opened on the folder, so a test
    // starts from a finished data root.
    DeskRoot(const std::vector<std::string>& lines, const std::string& own, const std::string& profile,
             const std::string& year) {
        std::string bytes = kavlo::test::BOM;
        for (const std::string& l : lines) bytes += l;
        std::string name = year + "_" + own + "_.txt";
        // A portable call has a slash, which cannot stand in a file name: JE7QWX/3 in 2025 gives
        // 2025_JE7QWX-3_.txt.
        std::replace(name.begin(), name.end(), '/', '-');
        log_path = dir.path() / "logbook" / name;
        spit(log_path, bytes);
        rule_file = dir.path() / "rules" / "golden.txt";
        spit(rule_file, *slurp(CONTEST_DATA / "jarl_rule.txt"));
        // With an empty profile no file is written at all, which is the state of a first start;
        // any other text is written as it stands, readable or not.
        if (!profile.empty()) spit(dir.path() / "config" / "contest_submit.cfg", profile);
        repository = std::make_unique<kavlo::store::storage::Repository>(dir.path());
    }
    // Declared first so that it is destroyed last: the repository works on this folder and has to
    // be gone before the folder is removed.
    kavlo::test::TempDir dir;
    fs::path log_path;
    fs::path rule_file;
    std::unique_ptr<kavlo::store::storage::Repository> repository;
};

// The wizard as pages 1 to 3 leave it: the rule chosen, the log loaded, the exchanges reviewed.
class Desk final : public DeskRoot, public contest::ContestWizard {
  public:
    // DeskRoot comes first in the list of bases because ContestWizard is constructed with the
    // repository that DeskRoot creates. Swapping the bases would dereference an empty pointer.
    explicit Desk(const std::vector<std::string>& lines, const std::string& own = "JE7QWX",
                  const std::string& profile = {}, const std::string& year = "2025")
        : DeskRoot(lines, own, profile, year), ContestWizard(*repository) {
        selection = contest::select_logs(repo, {log_path}, own);
        contest::TargetScope scope;
        scope.own = own;
        scope.paths = {kavlo::store::kit::path_utf8(log_path)};
        loaded_scope = scope;
        // This widget is never shown. It only owns the three controls created below as its
        // children, so the wizard's plain pointers need no delete.
        holder = std::make_unique<QWidget>();
        format = new QComboBox(holder.get());
        for (std::string_view name : contest::FORMATS) format->addItem(qt(name));
        format->setCurrentText(qt("JARL R2.1"));
        rule_box = new QComboBox(holder.get());
        next_button = new QPushButton(holder.get());
    }
    // Received numbers and the phone reports as page 3 leaves them.
    void review(const std::vector<std::string>& received) {
        // Numbers are paired with the selected rows by position, and the loop stops at the shorter
        // of the two. The list must therefore follow the order of the rows, which is by time.
        for (std::size_t i = 0; i < selection->rows.size() && i < received.size(); ++i) {
            auto& values = draft[contest::key(selection->rows[i])];
            values["sent"] = std::string("05");
            values["received"] = received[i];
            values["status"] = std::string("確認済み");
            // log_line() writes 599 for phone contacts too, so the draft overrides both reports
            // with 59 for every mode other than CW.
            if (selection->rows[i].field(kavlo::store::logfile::QsoField::mode) != "CW") {
                values["rst_sent"] = std::string("59");
                values["rst_received"] = std::string("59");
            }
        }
    }
    void choose_format(const char* name) { format->setCurrentText(qt(name)); }

    // The method is const but hands out a prompter that records what it was asked, which is why
    // the member is mutable.
    kavlo::app::kit::Prompter& prompter() const override { return prompts; }
    contest::RuleStore* rule_store() const override { return nullptr; }
    int current_page() const override { return 3; }
    void navigate() override {}
    void set_status(const QString& text) override { status_text = text; }
    QString status() const override { return status_text; }
    void drop_result() override { result.reset(); }
    void schedule() override {}
    bool manual() const override { return false; }
    // Reads the file again on each call, so a test that overwrites rule_file gets the new rule the
    // next time the wizard asks. The snapshot travels with the parsed rule, so both describe the
    // same bytes.
    std::optional<contest::ChosenRule> read_chosen_rule() override {
        auto snapshot = kavlo::store::storage::Snapshot::read(rule_file);
        return contest::ChosenRule{contest::loads(*snapshot.data), snapshot,
                                   kavlo::store::kit::path_utf8(rule_file)};
    }
    Document event_context() const override { return context; }
    void set_event_context(const Document&) override {}
    void open_conditions() override {}

    // Tests assign this directly in place of the entry dialog. It starts as an empty object, not
    // null, so lookups by key find an object.
    Document context = Document::object();
    std::unique_ptr<QWidget> holder;
    mutable kavlo::test::ScriptedPrompter prompts;
    QString status_text;
};

// Six contacts in time order. The fifth repeats the first on band, mode and call; the fourth has
// the same call too, but on another band. The third and sixth are phone contacts, for the reports
// set in review().
std::vector<std::string> six_lines() {
    return {log_line("2025-01-01", "05:00", "7", "CW", "JA1ABC"),
            log_line("2025-01-01", "05:10", "14", "CW", "JA2BCD"),
            log_line("2025-01-01", "05:20", "7", "USB", "JA3CDE"),
            log_line("2025-01-01", "05:30", "14", "CW", "JA1ABC"),
            log_line("2025-01-01", "05:40", "7", "CW", "JA1ABC"),
            log_line("2025-01-01", "05:50", "14", "SSB", "JA4DEF")};
}

// Gives each contact a minute of its own, counting from midnight: i = 1000 becomes 16:40 on the
// first, since 1000 / 60 = 16 remainder 40. Dates stay valid up to 31 days of 1,440 minutes.
std::vector<std::string> many_lines(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        char time[8];
        std::snprintf(time, sizeof time, "%02d:%02d", (i / 60) % 24, i % 60);
        char date[16];
        std::snprintf(date, sizeof date, "2025-01-%02d", 1 + i / 1440);
        // Bands alternate and the call's last letter runs through 26 values. As 26 is even, a
        // letter always meets the same band, so after the first 26 lines the calls are repeats.
        out.push_back(
            log_line(date, time, i % 2 ? "7" : "14", "CW", "JA1A" + std::string(1, char('A' + i % 26))));
    }
    return out;
}

// Sets a form field by its key, whichever of the two widget kinds it is. Other kinds are passed
// over without a word, so multi-line fields and check boxes need their own way. On an unknown key
// the check leaves only this helper; the test goes on and reports the failure.
void type(contest::SubmissionPane& pane, const char* key, const std::string& text) {
    QWidget* w = pane.field(key);
    QVERIFY2(w != nullptr, key);
    if (auto* line = qobject_cast<QLineEdit*>(w))
        line->setText(qt(text));
    else if (auto* box = qobject_cast<QComboBox*>(w))
        box->setCurrentText(qt(text));
}

// Check boxes have their own helper because type() ignores them.
void tick(contest::SubmissionPane& pane, const char* key, bool on) {
    auto* box = qobject_cast<QCheckBox*>(pane.field(key));
    QVERIFY2(box != nullptr, key);
    box->setChecked(on);
}

// Gives false for an unticked box and also for a missing field or one that is no check box, so a
// negative answer alone does not prove that the box exists.
bool ticked(contest::SubmissionPane& pane, const char* key) {
    auto* box = qobject_cast<QCheckBox*>(pane.field(key));
    return box != nullptr && box->isChecked();
}

// Reads line edits only; for a combo box, a multi-line field or an unknown key it returns an empty
// string.
QString text(contest::SubmissionPane& pane, const char* key) {
    if (auto* line = qobject_cast<QLineEdit*>(pane.field(key))) return line->text();
    return {};
}

// The summary fields of the golden file.
void fill_golden(contest::SubmissionPane& pane) {
    const Document fields = Document::parse(*slurp(CONTEST_DATA / "jarl_fields.json"));
    // Keys of the JSON file that have no field in the current form are skipped, and so are values
    // that are not text. The oath is a check box, so it is ticked separately.
    for (const auto& [key, value] : fields.items()) {
        if (value.is_string() && pane.field(key) != nullptr)
            type(pane, key.c_str(), value.get<std::string>());
    }
    tick(pane, "oath", true);
}

// Puts every path and content under a folder into one string, so equality before and after means
// that nothing was added, removed or changed. The paths are sorted because directory iteration has
// no fixed order. A missing folder gives an empty string.
std::string digest_of_folder(const fs::path& folder) {
    std::string all;
    if (!fs::exists(folder)) return all;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files)
        all += kavlo::store::kit::path_utf8(f) + "\n" + slurp(f).value_or("<dir>") + "\n";
    return all;
}

// The fields of one CSV line whose every field is quoted.
std::vector<std::string> quoted_fields(const std::string& line) {
    // Walks the line once with a flag for being inside quotes. A comma splits only outside them,
    // and a doubled quote inside stands for one. For example "a,b","x""y","" gives three fields:
    // a,b then x"y then an empty one.
    std::vector<std::string> out;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            cell += '"';
            // Steps over the second quote of the pair; otherwise it would be taken for the closing
            // one.
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            out.push_back(cell);
            cell.clear();
        } else {
            cell += c;
        }
    }
    // No comma follows the last field, so it is added here. An empty line therefore counts as one
    // empty field.
    out.push_back(cell);
    return out;
}

// Each test builds a Desk, and with it a data root of its own, so files written by one test never
// reach another. The pages are driven through the shared wizard state: the scoring page fills the
// result, and the submission pane reads it.
class FinalPagesTest : public QObject {
    Q_OBJECT
  private slots:
    void scores_and_saves_the_golden_jarl_file() {
        Desk desk(six_lines());
        desk.review({"10", "11", "12", "10", "10", "13"});
        // Taken before either page exists, to show at the end that scoring and saving leave the
        // logs and the backup folder alone.
        const std::string logs_before = digest_of_folder(desk.dir.path() / "logbook");
        const std::string bak_before = digest_of_folder(desk.dir.path() / "bak");
        contest::ScoringPage score(desk);
        // schedule() only announces the calculation, which then runs from the event loop. That is
        // why the label reads "waiting" first and the result is awaited below; the other tests
        // call calculate() and have it at once.
        score.schedule();
        QCOMPARE(score.result_label()->text(), qt("計算待ち…"));
        QCOMPARE(score.organizer_label()->text(), qt("主催：未登録"));
        QTRY_VERIFY(desk.result.has_value());
        // The total is the 8 points times the 5 first multipliers, 8 × 5 = 40. All six contacts
        // stay on view, the repeated one included.
        QCOMPARE(score.result_label()->text(), qt("得点 8 ／ 第一マルチ 5 ／ 第二マルチ 1\n総得点 40"));
        QCOMPARE(score.view()->findChild<QLabel*>("score_count")->text(),
                 qt("1/1ページ・表示対象 6件 / 全 6件"));
        // Refusals are thrown as exceptions, so returning normally is the check here.
        score.advance();

        contest::SubmissionPane pane(desk);
        // Builds the form for the wizard's current format and result. It has to be called again
        // after each change of format, as the later tests do.
        pane.set_context();
        QCOMPARE(pane.score_label()->text(), qt("総得点: 40"));
        QCOMPARE(text(pane, "callsign"), qt("JE7QWX"));
        QVERIFY(pane.overview_label()->text().startsWith(
            qt("JARL R2.1\n対象ログの自局: JE7QWX ／ 6交信\n参照ルール: ゴールデンテスト（2025年版）")));
        fill_golden(pane);
        QVERIFY(!pane.save_button->isEnabled());
        // Preparing builds the output in memory and shows it; nothing is written yet. Only a
        // successful preparation enables the save button.
        pane.prepare_button->click();
        QCOMPARE(pane.status_label()->text(), qt("6交信の出力内容を確認しました。"));
        QVERIFY(pane.preview()->toPlainText().startsWith(qt("<SUMMARYSHEET VERSION=R2.1>")));
        QVERIFY(pane.save_button->isEnabled());
        pane.save_button->click();
        const fs::path out = desk.dir.path() / "output" / "contest";
        QCOMPARE(pane.status_label()->text(),
                 qt("保存しました: " + kavlo::store::kit::path_utf8(out / "JE7QWX.txt")));
        // Compares the raw bytes, so the encoding and the line ends count as much as the text.
        QCOMPARE(*slurp(out / "JE7QWX.txt"), *slurp(CONTEST_DATA / "jarl_r21.txt"));
        // One preparation is good for one save. The button goes off again, which is why the second
        // save below starts with another prepare.
        QVERIFY(!pane.save_button->isEnabled());
        // The submitter fields are remembered for the next wizard.
        const Document remembered =
            Document::parse(*slurp(desk.dir.path() / "config" / "contest_submit.cfg"));
        QCOMPARE(qt(remembered["jarl"]["name"].get<std::string>()), qt("山田太郎"));
        // The required e-mail address too, and it stands on the tab of the other required fields.
        const std::string email = Document::parse(*slurp(CONTEST_DATA / "jarl_fields.json"))["email"];
        QVERIFY(!email.empty());
        QCOMPARE(remembered["jarl"]["email"].get<std::string>(), email);
        {
            // A second pane on the same desk has no typed values, so whatever it shows in this
            // field was read back from the profile file.
            contest::SubmissionPane next(desk);
            next.set_context();
            QCOMPARE(text(next, "email"), qt(email));
            QTabWidget* tabs = next.tabs();
            QString tab_of_email;
            // The tab is found through the widget tree: the page that contains the field is an
            // ancestor of it, at whatever depth the layout puts it.
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->widget(i)->isAncestorOf(next.field("email"))) tab_of_email = tabs->tabText(i);
            QCOMPARE(tab_of_email, qt("提出情報"));
        }

        // Prepared and saved again: the next free name.
        pane.prepare_button->click();
        // The first file is kept, and the new one takes a numbered name instead of replacing it.
        pane.save_button->click();
        QVERIFY(fs::exists(out / "JE7QWX_001.txt"));
        QCOMPARE(digest_of_folder(desk.dir.path() / "logbook"), logs_before);
        QCOMPARE(digest_of_folder(desk.dir.path() / "bak"), bak_before);
        std::vector<std::string> written;
        // Lists every file in the data root, so a stray temporary or backup file would fail the
        // comparison. generic_string() gives forward slashes on every platform.
        for (const auto& entry : fs::recursive_directory_iterator(desk.dir.path())) {
            if (entry.is_regular_file())
                written.push_back(entry.path().lexically_relative(desk.dir.path()).generic_string());
        }
        std::sort(written.begin(), written.end());
        // In sorted order, to match the list above: the dot of JE7QWX.txt sorts before the
        // underscore of JE7QWX_001.txt.
        const std::vector<std::string> expected = {"config/contest_submit.cfg", "logbook/2025_JE7QWX_.txt",
                                                   "output/contest/JE7QWX.txt",
                                                   "output/contest/JE7QWX_001.txt", "rules/golden.txt"};
        QCOMPARE(written, expected);
        QVERIFY(desk.prompts.seen.isEmpty());  // the pane was never shown: no box
    }

    void steps_above_a_thousand_and_abandons_on_stop() {
        {
            // Exactly 1,000 contacts is the largest log scored in one go: calculate() returns with
            // the result and never shows a progress text.
            Desk at_once(many_lines(1000));
            contest::ScoringPage score(at_once);
            score.calculate();
            QVERIFY(!score.scoring());
            QVERIFY(at_once.result.has_value());
            QVERIFY(!score.result_label()->text().contains(qt("採点中")));
        }
        // 1,001 is the smallest log that is scored in steps. calculate() only starts the run, and
        // score_chunk() is called by hand here so that each step can be checked.
        Desk desk(many_lines(1001));
        contest::ScoringPage score(desk);
        score.calculate();
        QVERIFY(score.scoring());
        QCOMPARE(score.result_label()->text(), qt("採点中 0 / 1,001件"));
        // Each step takes 100 contacts, so ten steps reach 1,000 and leave one contact for the
        // step after the refusal below.
        for (int p = 100; p <= 1000; p += 100) {
            score.score_chunk();
            QCOMPARE(score.result_label()->text(),
                     qt("採点中 " + kavlo::store::kit::text::grouped(p) + " / 1,001件"));
        }
        // The result appears only when the last contact is done; a partial one would let the
        // wizard go on with wrong totals.
        QVERIFY(!desk.result.has_value());
        try {
            score.advance();
            QFAIL("advanced while scoring");
        } catch (const std::invalid_argument& e) {
            QCOMPARE(qt(e.what()), qt("採点中です。完了をお待ちください。"));
        }
        // The eleventh step scores the single contact left over and publishes the result with all
        // 1,001 rows.
        score.score_chunk();
        QVERIFY(!score.scoring());
        QVERIFY(desk.result.has_value());
        QCOMPARE(desk.result->rows.size(), std::size_t{1001});

        // "戻る" abandons a run; nothing of it is left.
        score.calculate();
        score.score_chunk();
        // The finished result of the run before has gone as well: after an abandoned run the
        // wizard has no result until it calculates again.
        score.stop();
        QVERIFY(!score.scoring());
        QVERIFY(!desk.result.has_value());
    }

    void a_log_changed_after_scoring_stops_the_next_step() {
        Desk desk(six_lines());
        desk.review({"10", "11", "12", "10", "10", "13"});
        contest::ScoringPage score(desk);
        score.calculate();
        QVERIFY(desk.result.has_value());
        // Adds a contact to the file behind the wizard's back. The score in memory belongs to the
        // old content, so advance() has to compare the file again before it lets the user go on.
        spit(desk.log_path, *slurp(desk.log_path) + log_line("2025-01-01", "06:00", "7", "CW", "JA5XYZ"));
        try {
            score.advance();
            QFAIL("advanced over a changed log");
        } catch (const kavlo::store::kit::ExternalChange& e) {
            QCOMPARE(qt(e.what()), qt("ファイルの内容が変更されています。再度読み込んでください。"));
        }
        // A pending candidate blocks the step with its count.
        Desk pending(six_lines());
        pending.review({"10", "11", "12", "10", "10", "13"});
        // Only the status changes; the received number stays in the draft. So it is the missing
        // confirmation that counts, not an empty value. Row 2 is the 05:20 contact.
        pending.draft[contest::key(pending.selection->rows[2])]["status"] = std::string("候補・要確認");
        contest::ScoringPage second(pending);
        second.calculate();
        // Unconfirmed numbers do not stop the calculation, which only adds a note with their
        // count. The refusal comes with advance().
        QVERIFY(second.result_label()->text().contains(qt("交信ナンバーの未確認が 1件あります。")));
        try {
            second.advance();
            QFAIL("advanced with a pending candidate");
        } catch (const std::invalid_argument& e) {
            QCOMPARE(qt(e.what()),
                     qt("交信ナンバーの未確認が 1件残っています。「戻る」で確認してください。"));
        }
    }

    void refusals_of_the_submission_page() {
        // The "/3" makes the call portable, which is what makes the place of operation a required
        // field below.
        Desk desk(six_lines(), "JE7QWX/3");
        desk.review({"10", "11", "12", "10", "10", "13"});
        contest::ScoringPage score(desk);
        score.calculate();
        contest::SubmissionPane pane(desk);
        pane.set_context();
        fill_golden(pane);
        QCOMPARE(text(pane, "callsign"), qt("JE7QWX/3"));
        pane.prepare_button->click();
        QCOMPARE(pane.status_label()->text(), qt("移動運用の提出には運用地を入力してください。"));
        QVERIFY(!pane.prepared());

        type(pane, "opplace", "宮城県仙台市");
        // This folder does not exist. Preparing does not look at the folder, so the preparation
        // succeeds and the refusal comes only when saving.
        const fs::path missing = desk.dir.path() / "nowhere";
        pane.folder_field()->setText(qt(kavlo::store::kit::path_utf8(missing)));
        pane.prepare_button->click();
        QVERIFY(pane.prepared());
        pane.save_button->click();
        QCOMPARE(pane.status_label()->text(), qt("存在する保存先フォルダーを指定してください。"));
        // A mistyped folder is not created on the way, and the failed save also uses up the
        // preparation, so the user has to prepare again after correcting it.
        QVERIFY(!fs::exists(missing));
        QVERIFY(!pane.save_button->isEnabled());

        // A log changed between preparing and saving: the changed-file text and no file.
        const fs::path out = desk.dir.path() / "output" / "contest";
        pane.folder_field()->setText(qt(kavlo::store::kit::path_utf8(out)));
        pane.prepare_button->click();
        QVERIFY(pane.prepared());
        // The change falls between preparing and saving, so a check at preparation alone would
        // miss it: the save has to compare the file once more.
        spit(desk.log_path, *slurp(desk.log_path) + log_line("2025-01-01", "06:00", "7", "CW", "JA5XYZ"));
        pane.save_button->click();
        QCOMPARE(pane.status_label()->text(),
                 qt("ファイルの内容が変更されています。再度読み込んでください。"));
        // is_empty() throws when the folder does not exist, so this line asks for both: the output
        // folder is there, and nothing was left in it.
        QVERIFY(fs::is_empty(out));
    }

    void kept_values_across_a_format_change() {
        Desk desk(six_lines());
        desk.review({"10", "11", "12", "10", "10", "13"});
        contest::ScoringPage score(desk);
        score.calculate();
        contest::SubmissionPane pane(desk);
        pane.set_context();
        type(pane, "name", "山田太郎");
        // The tags have to come back as typed characters; the field must not treat them as
        // formatting.
        type(pane, "comments", "<b>初参加</b>");
        // This typed call is meant to be lost: after the change of format the field shows the own
        // call of the log again, while name and comments are kept.
        type(pane, "callsign", "JA1ZZZ");
        // All six boxes are ticked, so the checks after the return can tell the kept ones (fd,
        // multiop, sort_band_time) from the cleared ones. The oath, portable and guest have to be
        // declared anew.
        for (const char* key : {"oath", "portable", "guest", "fd", "multiop", "sort_band_time"})
            tick(pane, key, true);

        desk.choose_format("Cabrillo");
        pane.set_context();
        QVERIFY(pane.template_box() != nullptr);
        // Entry 0 is a prompt and not a template, so preparing while it is selected has to be
        // refused.
        QCOMPARE(pane.template_box()->itemText(0), qt("テンプレートを選択"));
        pane.prepare_button->click();
        QCOMPARE(pane.status_label()->text(), qt("テンプレートを選択してください。"));

        desk.choose_format("JARL R2.1");
        pane.set_context();
        QCOMPARE(text(pane, "name"), qt("山田太郎"));
        QCOMPARE(text(pane, "comments"), qt("<b>初参加</b>"));
        QCOMPARE(text(pane, "callsign"), qt("JE7QWX"));
        for (const char* key : {"fd", "multiop", "sort_band_time"}) QVERIFY2(ticked(pane, key), key);
        for (const char* key : {"oath", "portable", "guest"}) QVERIFY2(!ticked(pane, key), key);

        // The zLog form starts from its defaults.
        desk.choose_format("zLog令和版CSV");
        pane.set_context();
        QVERIFY(ticked(pane, "memo"));
        QCOMPARE(qobject_cast<QComboBox*>(pane.field("zone"))->currentText(), qt("JST"));
    }

    void cabrillo_and_zlog_files_from_their_forms() {
        // zLog knows no USB: the phone contacts in SSB.
        std::vector<std::string> lines = six_lines();
        lines[2] = log_line("2025-01-01", "05:20", "7", "SSB", "JA3CDE");
        Desk desk(lines);
        desk.review({"10", "11", "12", "10", "10", "13"});
        // The template is in place before the pane is built, so it is in the list the first time
        // the pane shows it.
        spit(desk.dir.path() / "config" / "templates" / "cabrillo" / "new-template_2026.txt",
             *slurp(CONTEST_DATA / "cabrillo_default.txt"));
        contest::ScoringPage score(desk);
        score.calculate();
        const fs::path out = desk.dir.path() / "output" / "contest";

        desk.choose_format("Cabrillo");
        contest::SubmissionPane pane(desk);
        pane.set_context();
        // The prompt and the one template. A search without a match leaves the prompt alone, and
        // with it the template's fields disappear from the form.
        QCOMPARE(pane.template_box()->count(), 2);
        QCOMPARE(pane.template_box()->itemText(1), qt("新しいテンプレート /  / 2026年版"));
        pane.template_search()->setText(qt("該当なし"));
        QCOMPARE(pane.template_box()->count(), 1);
        QVERIFY(pane.field("CONTEST") == nullptr);
        pane.template_search()->clear();
        // Choosing a template builds its fields, and each field's key is the header tag as it
        // stands in the output file.
        pane.template_box()->setCurrentIndex(1);
        QVERIFY(pane.field("CONTEST") != nullptr);
        QVERIFY(pane.field("SOAPBOX") != nullptr);
        type(pane, "CONTEST", "JA-DX");
        type(pane, "CATEGORY-OPERATOR", "SINGLE-OP");
        type(pane, "CATEGORY-BAND", "ALL");
        type(pane, "CATEGORY-POWER", "LOW");
        type(pane, "CATEGORY-MODE", "CW");
        type(pane, "NAME", "Taro Yamada");
        // The address is a multi-line field, which type() would pass over, so it is filled
        // directly.
        qobject_cast<QPlainTextEdit*>(pane.field("ADDRESS"))->setPlainText("Sendai");
        pane.prepare_button->click();
        QVERIFY2(pane.prepared(), qPrintable(pane.status_label()->text()));
        pane.save_button->click();
        const std::string cabrillo = *slurp(out / "JE7QWX.log");
        QVERIFY(cabrillo.starts_with("START-OF-LOG: 3.0\r\n"));
        QVERIFY(cabrillo.find("NAME: Taro Yamada\r\n") != std::string::npos);
        // A template chosen again shows what was typed for it.
        pane.template_box()->setCurrentIndex(0);
        pane.template_box()->setCurrentIndex(1);
        QCOMPARE(text(pane, "NAME"), qt("Taro Yamada"));

        desk.choose_format("zLog令和版CSV");
        pane.set_context();
        // The time zone already has its default, JST, so only the power code is missing, although
        // the message names both.
        pane.prepare_button->click();
        QCOMPARE(pane.status_label()->text(), qt("zLogの時刻基準と電力コードを指定してください。"));
        type(pane, "power_code", "L");
        pane.prepare_button->click();
        QVERIFY2(pane.prepared(), qPrintable(pane.status_label()->text()));
        pane.save_button->click();
        const std::string csv = *slurp(out / "JE7QWX.csv");
        // These three bytes are the UTF-8 byte order mark, and the row loop below starts at offset
        // 3 to skip them.
        QVERIFY(csv.starts_with("\xEF\xBB\xBF"));
        std::size_t rows = 0;
        // Every row has to end in CR LF and split into 34 fields. The loop counts 7 rows, one more
        // than the six contacts.
        for (std::size_t start = 3; start < csv.size();) {
            const std::size_t end = csv.find("\r\n", start);
            QVERIFY(end != std::string::npos);
            QCOMPARE(quoted_fields(csv.substr(start, end - start)).size(), std::size_t{34});
            ++rows;
            start = end + 2;
        }
        QCOMPARE(rows, std::size_t{7});
    }

    void the_template_manager_opens_and_its_changes_reach_the_list() {
        Desk desk(six_lines());
        desk.review({"10", "11", "12", "10", "10", "13"});
        contest::ScoringPage score(desk);
        score.calculate();
        desk.choose_format("Cabrillo");
        contest::SubmissionPane pane(desk);
        pane.set_context();
        const int before = pane.template_box()->count();
        auto* manage = pane.findChild<QPushButton*>("submit_manage_templates");
        QVERIFY(manage != nullptr && manage->isEnabled());
        // While the manager is open, a template arrives in its folder (as its editor would save one).
        QString opened;
        // manage->click() returns only after the manager has closed, so something has to act while
        // it is open. The timer is started before the click and fires inside the dialog's own
        // event loop.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QDialog* modal = kavlo::app::kit::innermost_dialog();
            // With an interval of 0 the timer may fire before the dialog is up; then it simply
            // tries again on the next turn.
            if (modal == nullptr) return;
            // Stopped first, so that the steps below run only once.
            watch.stop();
            opened = modal->windowTitle();
            spit(desk.dir.path() / "config" / "templates" / "cabrillo" / "new-template_2026.txt",
                 *slurp(CONTEST_DATA / "cabrillo_default.txt"));
            // Closes the manager as if cancelled, and the pane still has to read the folder again:
            // what changed there does not depend on how the dialog was left.
            modal->reject();
        });
        watch.start(0);
        manage->click();
        // The title is set only inside the callback, so this shows that a dialog really opened.
        QVERIFY(!opened.isEmpty());
        QCOMPARE(pane.template_box()->count(), before + 1);
    }

    void the_rtty_template_offers_the_headers_the_category_implies() {
        Desk desk(six_lines());
        // The chosen rule is the league's RTTY contest, read again by the page as the wizard would.
        spit(desk.rule_file, *slurp(CONTEST_DATA / "profiles" / "jarl_rtty" / "rule.txt"));
        // No scoring page runs in this test, so the rule is put into the wizard by hand. It is
        // parsed from the file just written, so a later reading by the pane gives the same rule.
        desk.rule = contest::loads(*slurp(desk.rule_file));
        desk.context =
            nlohmann::ordered_json::parse(*slurp(CONTEST_DATA / "profiles" / "jarl_rtty" / "context.json"));
        Document templ = nlohmann::ordered_json::parse(*slurp(CONTEST_DATA / "cabrillo_default.txt"));
        // The template is the ordinary fixture with another rule id, which ties it to this
        // contest.
        templ["rule_id"] = "jarl_world_wide_rtty";
        spit(desk.dir.path() / "config" / "templates" / "cabrillo" / "rtty_2026.txt", templ.dump());
        desk.choose_format("Cabrillo");
        contest::SubmissionPane pane(desk);
        pane.set_context();
        QCOMPARE(pane.template_box()->count(), 2);
        pane.template_box()->setCurrentIndex(1);
        // The expected values come from the same function that derives the headers, so the test
        // checks that the form shows them and not the derivation itself. The first category of the
        // rule has to be the one the context names.
        const contest::international_profiles::Headers expected =
            contest::international_profiles::expected_headers(desk.rule, &desk.rule["event"]["categories"][0],
                                                              desk.context);
        QVERIFY(!expected.empty());
        int offered = 0;
        for (const auto& [tag, value] : expected) {
            QWidget* field = pane.field(tag.c_str());
            // Headers that the template does not contain have no field and are skipped. The
            // counter below makes sure that at least one was compared, so the loop cannot pass
            // empty.
            if (field == nullptr) continue;
            const auto* box = qobject_cast<QComboBox*>(field);
            QCOMPARE(box != nullptr ? box->currentText() : text(pane, tag.c_str()), qt(value));
            ++offered;
        }
        QVERIFY(offered > 0);
    }

    // Each shipped contest from its hand-worked case, as an entrant goes: page 5 picks the contest's
    // template among all of them, fills in the headers the category implies, names every header still
    // to be typed in one message, and with only the entrant's own details typed saves the contest's
    // file; the contacts outside the contest (a minute after the end, and in CQ WW CW a 10 MHz and a
    // phone contact) are left out and counted.
    void every_shipped_contest_goes_from_page_5_to_its_file() {
        // The folder itself is the list of cases: a rule added there is tested without a change
        // here, but it needs a case folder of the same name.
        for (const fs::directory_entry& entry : fs::directory_iterator(SHIPPED_CONFIG / "rules")) {
            if (entry.path().extension() != ".txt") continue;
            const std::string name = entry.path().filename().string();
            const std::string stem = entry.path().stem().string();
            const Document described = Document::parse(*slurp(SHIPPED_CASES / stem / "case.json"));
            // A copy of the contacts, so that extra ones can be added without changing the
            // described case; its original count is needed again further down.
            std::vector<Document> contacts(described["contacts"].begin(), described["contacts"].end());
            if (stem == "cq-ww-cw_2026") {
                // Both extras copy the first contact, date and time included. The new calls keep
                // them apart, because the draft below is matched by call, date and time.
                Document off_band = contacts.front(), phone = contacts.front();
                off_band["band"] = "10";
                off_band["call"] = "W1AW";
                phone["mode"] = "SSB";
                phone["call"] = "W2AA";
                contacts.push_back(off_band);
                contacts.push_back(phone);
            }
            std::vector<std::string> lines;
            for (const Document& c : contacts)
                lines.push_back(log_line(c["date"].get<std::string>(), c["time"].get<std::string>(),
                                         c["band"].get<std::string>(), c["mode"].get<std::string>(),
                                         c["call"].get<std::string>(), c.value("rst", std::string("599"))));
            const std::string own = described["own"].get<std::string>();
            Desk desk(lines, own, {}, "2026");
            spit(desk.rule_file, *slurp(entry.path()));
            // All templates are copied, not just the fitting one, so the pane really has to
            // choose.
            for (const fs::directory_entry& t :
                 fs::directory_iterator(SHIPPED_CONFIG / "templates" / "cabrillo"))
                if (t.path().extension() == ".txt")
                    spit(desk.dir.path() / "config" / "templates" / "cabrillo" / t.path().filename(),
                         *slurp(t.path()));
            // Contacts outside the contest are still part of the selection; they are left out only
            // when the file is prepared.
            QCOMPARE(desk.selection->rows.size(), contacts.size());
            for (std::size_t i = 0; i < contacts.size(); ++i) {
                auto& values = desk.draft[contest::key(desk.selection->rows[i])];
                // The selection is in time order; the case's contacts need not be.
                const kavlo::store::logfile::QSO qso = desk.selection->rows[i].qso();
                // Finds the case's entry for this row by call, date and time and copies its
                // exchange values into the draft under the row's key.
                for (const Document& c : contacts) {
                    if (c["call"] != qso.call || c["date"] != qso.date || c["time"] != qso.time) continue;
                    for (const auto& [key, value] : c["values"].items())
                        values[key] = value.get<std::string>();
                }
            }
            desk.context = described["context"];
            desk.choose_format("Cabrillo");
            contest::ScoringPage score(desk);
            score.calculate();
            contest::SubmissionPane pane(desk);
            pane.set_context();

            // The list entry carries the template's path as its data. A shipped template has the
            // same file name as its rule, so the names can be compared directly.
            QCOMPARE(
                fs::path(pane.template_box()->currentData().toString().toStdString()).filename().string(),
                name);
            // Points into desk.rule, so the rule must not be replaced while the pointer is in use.
            const Document* category = nullptr;
            for (const Document& c : desk.rule["event"]["categories"])
                if (c["id"] == desk.context["category"]) category = &c;
            QVERIFY2(category != nullptr, name.c_str());
            const auto implied =
                contest::international_profiles::expected_headers(desk.rule, category, desk.context);
            QVERIFY2(!implied.empty(), name.c_str());
            for (const auto& [tag, value] : implied) {
                const auto* box = qobject_cast<QComboBox*>(pane.field(tag));
                // Here a header without a field is an error, unlike in the RTTY test: a shipped
                // template has to offer every header its category implies.
                QVERIFY2(pane.field(tag) != nullptr, (name + " " + tag).c_str());
                QCOMPARE(box != nullptr ? box->currentText() : text(pane, tag.c_str()), qt(value));
            }

            // Nothing has been typed yet, so this has to fail, and the single message has to name
            // the missing headers together.
            pane.prepare_button->click();
            QVERIFY(!pane.prepared());
            const QString missing = pane.status_label()->text();
            QVERIFY2(missing.endsWith(qt("を入力してください。")) && missing.contains("EMAIL"),
                     qPrintable(missing));
            if (stem == "ww-digi_2026")
                QCOMPARE(missing, qt("NAME、EMAIL、GRID-LOCATORを入力してください。"));

            for (const auto& [tag, value] : described["fields"].items()) {
                // Implied headers are not typed, even where the case lists them. They stay as the
                // page filled them in, and the comparison with the golden file checks them too.
                if (std::any_of(implied.begin(), implied.end(),
                                [&](const auto& i) { return i.first == tag; }))
                    continue;
                if (auto* multi = qobject_cast<QPlainTextEdit*>(pane.field(tag)))
                    multi->setPlainText(qt(value.get<std::string>()));
                else
                    type(pane, tag.c_str(), value.get<std::string>());
            }
            pane.prepare_button->click();
            QVERIFY2(pane.prepared(), qPrintable(qt(name + ": ") + pane.status_label()->text()));
            // Each case already contains one contact outside the contest, hence the + 1. For
            // cq-ww-cw_2026 the two extras come on top, so 2 + 1 = 3 lines are left out; for the
            // others it is 0 + 1 = 1.
            const std::size_t left_out = contacts.size() - described["contacts"].size() + 1;
            QVERIFY2(pane.status_label()->text().contains(
                         qt("大会の日時・バンド・モードに属さない" + std::to_string(left_out) + "行を")),
                     qPrintable(qt(name + ": ") + pane.status_label()->text()));
            pane.save_button->click();
            std::string golden = *slurp(SHIPPED_CASES / stem / "expected.log");
            // The golden file has a marker of 9 characters where the program's version goes, so it
            // need not change with each release. replace() throws if the marker is not found, so
            // every expected.log must contain it.
            golden.replace(golden.find("@VERSION@"), 9, kavlo::store::kit::VERSION);
            QCOMPARE(*slurp(desk.dir.path() / "output" / "contest" / (own + ".log")), golden);
        }
    }

    void club_lookup_names_the_club_and_the_period() {
        Desk desk(six_lines());
        desk.review({"10", "11", "12", "10", "10", "13"});
        // The angle brackets in the name are deliberate: a label that guessed its text format
        // could take them for a tag and drop the word.
        const std::string csv = "number,name\r\n13-1-1,仙台<クラブ>\r\n";
        const fs::path db = desk.dir.path() / "config" / "db";
        spit(db / "club_db.csv", csv);
        // The checksum is calculated from the very text written above, so the list can be edited
        // here without updating a constant. The count has to match the single club in it.
        spit(db / "club_db_meta.json",
             "{\"schema\": 1, \"valid_from\": \"2026-01-01\", \"valid_to\": \"2026-12-31\", \"checked_at\": "
             "\"2026-02-03\", \"sha256\": \"" +
                 *kavlo::store::storage::batch_recovery::digest(std::string_view(csv)) + "\", \"count\": 1}");
        contest::ScoringPage score(desk);
        score.calculate();
        desk.choose_format("JARL R1.0");
        contest::SubmissionPane pane(desk);
        pane.set_context();
        const QString period = qt("参照期間: 2026-01-01～2026-12-31 ／ 取得確認: 2026-02-03");
        // The contacts are from 2025-01-01 and the list is valid for 2026 only, so the warning is
        // expected along with the period.
        const QString outside = qt("交信期間はDBの参照期間外です。当時の登録情報を確認してください。");
        QCOMPARE(pane.club_caption()->text(),
                 qt("クラブ番号を入れると名称を表示します。\n") + period + "\n" + outside);
        QCOMPARE(pane.club_caption()->textFormat(), Qt::PlainText);
        // Full-width digits and hyphens have to find the entry 13-1-1.
        type(pane, "clubnumber", "１３－１－１");
        QCOMPARE(text(pane, "clubname"), qt("仙台<クラブ>"));
        QVERIFY(pane.club_caption()->text().startsWith(qt("仙台<クラブ>\n")));
        // A number not in the master clears the auto-filled name, never a typed one.
        type(pane, "clubnumber", "13-1-9");
        QCOMPARE(text(pane, "clubname"), QString());
        // Typing a name makes it the user's own. 13-1-8 is not in the list either, but this time
        // the name has to stay.
        type(pane, "clubname", "手入力クラブ");
        type(pane, "clubnumber", "13-1-8");
        QCOMPARE(text(pane, "clubname"), qt("手入力クラブ"));
        // This number is malformed and not just unknown, so the caption shows the expected form
        // instead of a club or the period.
        type(pane, "clubnumber", "13-x");
        QCOMPARE(pane.club_caption()->text(),
                 qt("登録クラブ番号は13-1-7、01A-1-1のように入力してください。"));
    }

    // No club list anywhere (none ships): the caption names the two files and their folder, and the
    // disabled search button says the same; a faulty list keeps its own reason on both.
    void without_a_club_list_the_search_button_says_why() {
        Desk desk(six_lines());
        desk.review({"10", "11", "12", "10", "10", "13"});
        contest::ScoringPage score(desk);
        score.calculate();
        desk.choose_format("JARL R1.0");
        {
            contest::SubmissionPane pane(desk);
            pane.set_context();
            // The message names the folder as an absolute, normalised path, so the user can find
            // it whatever the working directory is. The test builds the path the same way.
            const QString why =
                qt("登録クラブリストがありません（Kavloには同梱していません）。登録クラブを検索できません。番"
                   "号・名称は"
                   "手入力できます。club_db.csv と club_db_meta.json を " +
                   kavlo::store::kit::path_utf8(
                       (fs::absolute(desk.dir.path()) / "config" / "db").lexically_normal()) +
                   " に置いてください。");
            QCOMPARE(pane.club_caption()->text(), why);
            auto* search = pane.findChild<QPushButton*>("submit_club_search");
            QVERIFY(!search->isEnabled());
            QVERIFY2(search->toolTip().contains(why), qPrintable(search->toolTip()));
        }
        // Only one of the two files arrives. That is a different case from having no list at all,
        // so the caption has to give the reason for the failure and not the hint about where to
        // put the files.
        spit(desk.dir.path() / "config" / "db" / "club_db.csv", "number,name\r\n13-1-1,仙台クラブ\r\n");
        // The first pane is already gone. The new one reads the folder afresh, and its club data
        // cannot come from the earlier look.
        contest::SubmissionPane pane(desk);
        pane.set_context();
        const QString faulty =
            qt("クラブDBを読み込めません: "
               "クラブDB本体または更新情報が見つかりません。\n番号・名称は手入力できます。");
        QCOMPARE(pane.club_caption()->text(), faulty);
        QVERIFY(pane.findChild<QPushButton*>("submit_club_search")->toolTip().contains(faulty));
    }

    void an_unreadable_profile_file_is_reported_and_nothing_remembered() {
        Desk desk(six_lines(), "JE7QWX", "\xEF\xBB\xBF{\"schema\": 1}");
        desk.review({"10", "11", "12", "10", "10", "13"});
        contest::ScoringPage score(desk);
        score.calculate();
        contest::SubmissionPane pane(desk);
        // Reported as soon as the pane is built, before set_context(), so the user knows it before
        // typing anything.
        QCOMPARE(pane.status_label()->text(), qt("提出者設定を読み込めません。"));
        pane.set_context();
        fill_golden(pane);
        pane.prepare_button->click();
        // The profile only spares typing next time, so its failure must not stop the output: the
        // file is saved, and the message tells both outcomes.
        pane.save_button->click();
        const fs::path out = desk.dir.path() / "output" / "contest" / "JE7QWX.txt";
        QVERIFY(fs::exists(out));
        QCOMPARE(pane.status_label()->text(),
                 qt("出力ファイルは保存済み: " + kavlo::store::kit::path_utf8(out) +
                    "\n提出者設定が読めないため、次回用の記憶は行いませんでした。"));
        // The file stays as it was, byte for byte. Writing the new values over it would destroy
        // whatever the user still has in it.
        QCOMPARE(*slurp(desk.dir.path() / "config" / "contest_submit.cfg"),
                 std::string("\xEF\xBB\xBF{\"schema\": 1}"));
    }
};

}  // namespace final_pages_test

// The macro stands outside the namespace because it defines main(), so the class needs its full
// name here. The moc code is included last, as the Q_OBJECT class is defined in this source file.
QTEST_MAIN(final_pages_test::FinalPagesTest)
#include "final_pages_test.moc"
