// The award pane of the submission page offscreen over a real data root: a rule whose event offers
// two in-contest awards lists both with their counts, only the reached one can be ticked, a tick lasts
// while the entry conditions stay and goes with another category, the request reaches the form's
// fields and the saved JARL file's comments, and a check log or another format shows no request.

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <filesystem>
#include <memory>

#include "app/contest/award_ui.h"
#include "app/contest/submission_pane.h"
#include "contest/rules/rule_document.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/storage/repository.h"
#include "tests/app/support/scripted_prompter.h"
#include "tests/store/support/store_test_util.h"

namespace award_pane_test {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
using contest::Document;
using kavlo::test::qt;
using kavlo::test::slurp;
using kavlo::test::spit;

// One category of the rule, limited to 7 MHz CW while the rule's window also admits 14 MHz. That
// gap lets the tests show that awards count contacts the category itself does not score.
Document award_category(const std::string& id) {
    Document c = Document::object();
    c["id"] = id;
    c["name"] = "部門" + id;
    c["bands"] = {"7"};
    c["modes"] = {"CW"};
    c["max_power"] = nullptr;
    c["min_bands"] = 0;
    c["max_bands"] = 100;
    c["min_calls"] = 0;
    c["required_flags"] = Document::array();
    return c;
}

// Categories A and B on 7 MHz, a window on 7 and 14 MHz, the received region code as the multiplier;
// "東北賞" needs two of 01-03 and 10, "全国賞" all five of 01, 02, 03, 10, 11 and both of 12, 13.
Document award_rule() {
    // Starts from the default rule, so keys not set below keep their default values and only what
    // the awards need is overwritten.
    Document r = contest::default_rule();
    r["schema"] = 2;
    r["id"] = "award-test";
    r["name"] = "アワードテスト";
    r["year"] = 2026;
    r["multi1"]["kind"] = "off";
    // An "all" group without members sets no condition, so it serves both as the eligibility of
    // contacts and as the multiplier's "when".
    const Document all = {{"all", Document::array()}};
    Document s = Document::object();
    s["id"] = "area";
    s["source"] = "exchange";
    s["kind"] = "whole";
    s["start"] = 0;
    s["length"] = 1;
    s["per_band"] = false;
    s["when"] = all;
    r["scoring"] = {{"eligible", all}, {"multipliers", {s}}, {"bonus", 0}};
    Document e = Document::object();
    e["timezone"] = "JST";
    e["windows"] = {{{"start", "2026-03-05 09:00"}, {"end", "2026-03-05 21:00"}, {"bands", {"7", "14"}}}};
    e["categories"] = {award_category("A"), award_category("B")};
    e["required_flags"] = Document::array();
    e["duplicate_fields"] = {"call", "band"};
    e["prefer"] = "first";
    e["special"] = "none";
    e["exchange"] = {{"kind", "numbered_region"},
                     {"codes", {"01", "02", "03", "10", "11", "12", "13"}},
                     {"same_sent_region", false}};
    // Each group carries its own min_count and later shows as one "count/min_count" term of the
    // award's label. Two groups therefore read like "2/2 + 1/1", and an award is reached only when
    // every group is.
    e["awards"] = {
        {{"id", "tohoku"},
         {"name", "東北賞"},
         {"groups",
          {{{"codes", {"01", "02", "03"}}, {"min_count", 2}}, {{"codes", {"10"}}, {"min_count", 1}}}}},
        {{"id", "zenkoku"},
         {"name", "全国賞"},
         {"groups",
          {{{"codes", {"01", "02", "03", "10", "11"}}, {"min_count", 5}},
           {{"codes", {"12", "13"}}, {"min_count", 2}}}}}};
    // Moves the finished event in as the last step; e must not be read after this line.
    r["event"] = std::move(e);
    return r;
}

// One logbook line as the text format stores it, with the fields between " | " and a CRLF at the
// end. Both reports are a plain 599: the region codes the awards count are not in the log but put
// into the draft by AwardDesk.
std::string award_log_line(const std::string& time, const std::string& band, const std::string& call) {
    return "2026-03-05 | " + time + " JST | " + band + " | CW | " + call +
           " | 599 | 599 |  |  |  |  \\\\\r\n";
}

// The files and the repository sit in a base of their own, listed before ContestWizard, because
// bases are built in that order and the wizard's constructor already needs *repository.
struct AwardRoot {
    AwardRoot() {
        std::string bytes = kavlo::test::BOM;
        // Five different calls in rising time, the first two on 7 MHz and the last three on 14
        // MHz. AwardDesk pairs its received codes with them by position, so a changed order or
        // count here must be matched there.
        bytes += award_log_line("10:00", "7", "JA1ABC") + award_log_line("10:10", "7", "JA2ABC") +
                 award_log_line("10:20", "14", "JA3ABC") + award_log_line("10:30", "14", "JA4ABC") +
                 award_log_line("10:40", "14", "JA5ABC");
        log_path = dir.path() / "logbook" / "2026_JE7QWX_.txt";
        spit(log_path, bytes);
        repository = std::make_unique<kavlo::store::storage::Repository>(dir.path());
    }
    // Declared before the repository, so it is destroyed after it: the directory outlives the
    // repository that works in it.
    kavlo::test::TempDir dir;
    fs::path log_path;
    std::unique_ptr<kavlo::store::storage::Repository> repository;
};

// The wizard as page 4 leaves it for page 5: the rule chosen, the log loaded and reviewed, the entry
// conditions set.
class AwardDesk final : public AwardRoot, public contest::ContestWizard {
  public:
    AwardDesk() : ContestWizard(*repository) {
        selection = contest::select_logs(repo, {log_path}, "JE7QWX");
        // The scope names the same call and file as the selection above, so the two describe one
        // and the same load.
        contest::TargetScope scope;
        scope.own = "JE7QWX";
        scope.paths = {kavlo::store::kit::path_utf8(log_path)};
        loaded_scope = scope;
        rule = award_rule();
        // Codes 01 and 02 on 7 MHz, 10, 12 and 10 again on 14 MHz.
        const std::vector<std::string> received = {"01", "02", "10", "12", "10"};
        // Pairs row i with received[i] without a range check, so the list needs at least one entry
        // per log line, in the order of the rows.
        for (std::size_t i = 0; i < selection->rows.size(); ++i) {
            auto& values = draft[contest::key(selection->rows[i])];
            // The explicit std::string picks the text alternative of the draft value, which can
            // also hold a flag.
            values["sent"] = std::string("02");
            values["received"] = received[i];
            values["status"] = std::string("確認済み");
        }
        // Tests change this context in place. The page learns of it through event_context() at its
        // next set_context().
        context = {{"category", "A"}, {"power", 50}, {"flags", Document::object()}};
        // Parent of the widgets made below, so they are deleted together with the desk.
        holder = std::make_unique<QWidget>();
        format = new QComboBox(holder.get());
        for (std::string_view name : contest::FORMATS) format->addItem(qt(name));
        // On a combo box that cannot be edited, setCurrentText selects the matching entry and does
        // nothing if there is none. The name must therefore be one of FORMATS.
        format->setCurrentText(qt("JARL R2.1"));
        rule_box = new QComboBox(holder.get());
        next_button = new QPushButton(holder.get());
    }

    kavlo::app::kit::Prompter& prompter() const override { return prompts; }
    contest::RuleStore* rule_store() const override { return nullptr; }
    int current_page() const override { return 4; }
    void navigate() override {}
    void set_status(const QString& text) override { status_text = text; }
    QString status() const override { return status_text; }
    void drop_result() override { result.reset(); }
    void schedule() override {}
    bool manual() const override { return false; }
    // Hands out a copy of the rule as it stands now, so a test that edits desk.rule must do so
    // before the page asks for it.
    std::optional<contest::ChosenRule> read_chosen_rule() override {
        return contest::ChosenRule{rule, {}, {}};
    }
    Document event_context() const override { return context; }
    void set_event_context(const Document& given) override { context = given; }
    void open_conditions() override {}

    Document context;
    std::unique_ptr<QWidget> holder;
    // Mutable because prompter() is const but returns a reference that can be changed.
    mutable kavlo::test::ScriptedPrompter prompts;
    QString status_text;
};

QStringList award_texts(const contest::AwardPane& pane) {
    QStringList out;
    for (const auto& [id, box] : pane.checks()) out << box->text();
    return out;
}

// Returns null for an award the pane does not list. The tests dereference the result directly, so
// they ask only for ids that the rule offers.
QCheckBox* award_box(const contest::AwardPane& pane, const std::string& id) {
    for (const auto& [key, box] : pane.checks()) {
        if (key == id) return box;
    }
    return nullptr;
}

// Text of the last label found below the pane's widget, where the reason for a missing judgement
// stands; empty if there are no labels.
QString closing_label(const contest::AwardPane& pane) {
    const QList<QLabel*> labels = pane.widget()->findChildren<QLabel*>();
    return labels.isEmpty() ? QString() : labels.back()->text();
}

// Gives a null document when the form has no such field and the array when it has one. A
// comparison with Document::array() thus also proves that the field is present.
Document requested(const contest::SubmissionPane& page) {
    const Document fields = page.info();
    return fields.contains("award_requests") ? fields["award_requests"] : Document();
}

// Fills single-line and multi-line fields and leaves any other kind of widget as it is. A failed
// QVERIFY2 returns from this helper only, so the calling test runs on although it is marked as
// failed.
void type_field(contest::SubmissionPane& page, const char* key, const std::string& text) {
    QWidget* w = page.field(key);
    QVERIFY2(w != nullptr, key);
    if (auto* line = qobject_cast<QLineEdit*>(w))
        line->setText(qt(text));
    else if (auto* multi = qobject_cast<QPlainTextEdit*>(w))
        multi->setPlainText(qt(text));
}

class AwardPaneTest : public QObject {
    Q_OBJECT
  private slots:
    void lists_the_awards_and_keeps_a_tick_under_the_same_conditions() {
        AwardDesk desk;
        contest::SubmissionPane page(desk);
        contest::AwardPane* pane = page.award_pane();
        QVERIFY(pane != nullptr);
        // isHidden() tells whether the pane itself was hidden. isVisible() would be false in any
        // case, since the page is never shown.
        QVERIFY(pane->isHidden());
        page.set_context();
        QVERIFY(!pane->isHidden());
        // 10 on 14 MHz counts though category A scores 7 MHz only.
        QCOMPARE(award_texts(*pane),
                 QStringList({qt("東北賞 — 2/2 + 1/1 達成候補"), qt("全国賞 — 3/5 + 1/2未達・未確認")}));
        // The codes are 01, 02, 10, 12 and 10 again. "東北賞" has two of 01-03 and the one 10, so
        // both groups are full and it can be ticked. "全国賞" has 01, 02 and 10, the second 10 not
        // counting again, which makes 3/5, and only 12 for 1/2, so it stays disabled.
        QVERIFY(award_box(*pane, "tohoku")->isEnabled());
        QVERIFY(!award_box(*pane, "zenkoku")->isEnabled());
        QVERIFY(requested(page) == Document::array());

        award_box(*pane, "tohoku")->setChecked(true);
        QVERIFY(requested(page) == Document({"tohoku"}));
        // Back to page 4 and on to page 5 unchanged: the tick stays.
        page.set_context();
        // The box is looked up by id again after each set_context(), so the test does not depend
        // on the earlier widget still being there.
        QVERIFY(award_box(*pane, "tohoku")->isChecked());
        QVERIFY(requested(page) == Document({"tohoku"}));
        // Another category clears it, and coming back to the first does not bring it back.
        desk.context["category"] = "B";
        // Changing desk.context alone has no effect on the pane; this call makes the page compare
        // the new conditions.
        page.set_context();
        QVERIFY(!award_box(*pane, "tohoku")->isChecked());
        desk.context["category"] = "A";
        page.set_context();
        QVERIFY(!award_box(*pane, "tohoku")->isChecked());
        QVERIFY(requested(page) == Document::array());

        // A check log judges nothing: every award unreached, the reason closes the pane.
        award_box(*pane, "tohoku")->setChecked(true);
        desk.context["submission_mode"] = "checklog";
        page.set_context();
        QCOMPARE(award_texts(*pane),
                 QStringList({qt("東北賞 — 0/2 + 0/1未達・未確認"), qt("全国賞 — 0/5 + 0/2未達・未確認")}));
        QVERIFY(!award_box(*pane, "tohoku")->isEnabled());
        QCOMPARE(closing_label(*pane), qt("判定できません: エントリーする参加部門を選択してください。"));
        QVERIFY(requested(page) == Document::array());

        // Other formats hide the pane and request nothing.
        desk.format->setCurrentText(qt("Cabrillo"));
        page.set_context();
        QVERIFY(pane->isHidden());
        // Here the field is missing altogether, unlike a JARL form without ticks, which carries an
        // empty array.
        QVERIFY(!page.info().contains("award_requests"));
    }

    void a_rule_without_awards_hides_the_pane() {
        AwardDesk desk;
        // Removed before the page is built, so the pane never sees an award.
        desk.rule["event"].erase("awards");
        contest::SubmissionPane page(desk);
        page.set_context();
        QVERIFY(page.award_pane()->isHidden());
        QVERIFY(page.award_pane()->checks().empty());
        QVERIFY(requested(page) == Document::array());
    }

    void the_saved_jarl_file_carries_the_request() {
        AwardDesk desk;
        contest::SubmissionPane page(desk);
        page.set_context();
        // Three steps up from this source file lead to the tests directory, then down to
        // contest/data. The test therefore needs the source tree at the path it was compiled from.
        const Document fields =
            Document::parse(*slurp(fs::path(__FILE__).parent_path().parent_path().parent_path() / "contest" /
                                   "data" / "jarl_fields.json"));
        // Takes only text values that have a field on this page; other entries of the shared file
        // are passed over.
        for (const auto& [key, value] : fields.items()) {
            if (value.is_string() && page.field(key) != nullptr)
                type_field(page, key.c_str(), value.get<std::string>());
        }
        // Comes after the loop so that it replaces a category from the file and agrees with
        // category A of the desk's context.
        type_field(page, "category", "A");
        // Set by hand because type_field() handles text widgets only.
        qobject_cast<QCheckBox*>(page.field("oath"))->setChecked(true);
        page.prepare_button->click();
        QVERIFY(page.save_button->isEnabled());
        // Ticking an award drops the prepared plan.
        award_box(*page.award_pane(), "tohoku")->setChecked(true);
        QVERIFY(!page.save_button->isEnabled());
        page.prepare_button->click();
        QVERIFY2(page.save_button->isEnabled(), qPrintable(page.status_label()->text()));
        page.save_button->click();
        // The file is written in CP932 and converted to UTF-8 for the search. If the conversion
        // fails, the placeholder takes its place, so the check below fails with a readable text.
        const std::string saved = kavlo::store::kit::text::cp932_to_utf8(
                                      *slurp(desk.dir.path() / "output" / "contest" / "JE7QWX.txt"))
                                      .value_or("<not CP932>");
        QVERIFY2(saved.find("<COMMENTS>初参加です。 東北賞を申請します。</COMMENTS>") != std::string::npos,
                 saved.c_str());
        // The comment field itself is left as typed.
        QCOMPARE(qobject_cast<QPlainTextEdit*>(page.field("comments")) != nullptr
                     ? qobject_cast<QPlainTextEdit*>(page.field("comments"))->toPlainText()
                     : qobject_cast<QLineEdit*>(page.field("comments"))->text(),
                 qt("初参加です。"));
    }
};

}  // namespace award_pane_test

// The class is declared in a .cpp file, so the moc output has to be included after it.
QTEST_MAIN(award_pane_test::AwardPaneTest)
#include "award_pane_test.moc"
