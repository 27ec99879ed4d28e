// The regional PDF form of "toyama_emergency" through the submission plan, read back with the PDF tools
// a person would use (pdfinfo, pdftotext, pdftoppm, qpdf): pages, texts, the red frame, the refusals,
// the guarded blank forms, and the font look-up of kavlo-tool without any Japanese font family.

#include "contest/submission/toyama_pdf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/submission/contest_export.h"
#include "platform/process.h"
#include "store/kit/errors.h"
#include "store/kit/text.h"
#include "store/logfile/model.h"
#include "store/refdata/bundled_sync.h"
#include "store/search/search.h"
#include "tests/interchange/interchange_test_util.h"

namespace toyama_pdf_test {

namespace fs = std::filesystem;
namespace contest = kavlo::contest;
namespace pdf = kavlo::contest::toyama_pdf;
using contest::Document;
using kavlo::platform::run_process;
using kavlo::store::refdata::bundled_sync::ScopedShippedRoot;
using kavlo::test::failure_text;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

const fs::path DATA = fs::path(KAVLO_TEST_DATA) / "contest" / "data";
const fs::path ASSETS = fs::path(KAVLO_TEST_DATA).parent_path() / "assets";
const fs::path FORMS = ASSETS / "config" / "templates" / "pdf";

std::string refusal(const std::function<void()>& f) { return failure_text<std::invalid_argument>(f); }

Document toyama_rule() { return contest::loads(*slurp(DATA / "toyama_rule.txt")); }

struct Contact {
    std::string band = "50";
    std::string call = "JA9AAA";
    std::string area = "T1";
    std::string time = "21:00";
    std::string mode = "SSB";
};

// Contacts of JE9QWX in memory with the received and sent exchanges and the multiplier location.
struct Log {
    contest::Selection selection;
    contest::Draft draft;
    explicit Log(const std::vector<Contact>& contacts) {
        int line = 1;
        for (const Contact& c : contacts) {
            kavlo::store::logfile::QSO qso{"2025-06-01", c.time, c.band, c.mode, c.call,
                                           "59",         "59",   "",     "",     ""};
            selection.rows.push_back(
                kavlo::store::search::make_row("JE9QWX", qso, "/data/2025_JE9QWX_.txt", line++));
            draft[contest::key(selection.rows.back())] = {
                {"received", std::string("富山市")}, {"sent", std::string("高岡市")}, {"area", c.area}};
        }
    }
};

// `count` contacts on one band, a new station every minute from 21:00, areas T1, T2, T3 in turn.
std::vector<Contact> on_band(const std::string& band, int count) {
    std::vector<Contact> out;
    for (int i = 0; i < count; ++i) {
        const std::string suffix = {static_cast<char>('A' + i / 26 % 26), static_cast<char>('A' + i % 26)};
        out.push_back({band, "JA9X" + suffix, "T" + std::to_string(i % 3 + 1),
                       "21:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60)});
    }
    return out;
}

Document context(const std::string& category = "I-50") {
    return {{"category", category},
            {"power", 10},
            {"declarations", {{"postcode", "930-0001"}, {"equipment", "IC-7300"}, {"antenna", "GP"}}}};
}

Document fields(const std::string& category = "I-50") {
    return {{"name", "山田太郎"},
            {"address", "富山県富山市新総曲輪1-7"},
            {"signature", "山田太郎"},
            {"date", "2025-06-10"},
            {"opplace", "富山市"},
            {"oath", true},
            {"contest", "富山県非常無線通信訓練コンテスト"},
            {"category", category},
            {"power", "10"},
            {"comments", "楽しかった"}};
}

contest::ContestPlan prepare(const Log& log, const Document& rule, const Document& given,
                             const Document& ctx) {
    return contest::plan(log.selection, rule, log.draft, "所定様式PDF", given, nullptr, {}, &ctx);
}

// What the PDF tools read from a written form.
struct Read {
    TempDir dir;
    fs::path file;
    explicit Read(const std::string& bytes) : file(dir.path() / "form.pdf") { spit(file, bytes); }

    std::string run(std::vector<std::string> argv) const {
        argv.push_back(file.string());
        const auto r = run_process(argv);
        EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
        return r.out;
    }
    int pages() const {
        const std::string info = run({"pdfinfo"});
        const std::size_t at = info.find("Pages:");
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
    }
    // The text of the pages, NFKC (the PDF's text map names some kanji by their radical code points,
    // which NFKC folds back).
    std::string text(int first = 0, int last = 0) const {
        std::vector<std::string> argv = {"pdftotext", "-layout"};
        if (first > 0) argv.insert(argv.end(), {"-f", std::to_string(first), "-l", std::to_string(last)});
        argv.push_back(file.string());
        argv.push_back("-");
        const auto r = run_process(argv);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return kavlo::store::kit::text::nfkc(r.out);
    }
    // The colour of the point (x, y) of a page rendered at 72 dots per inch (one pixel per point).
    std::array<int, 3> pixel(int page, int x, int y) const {
        const fs::path stem = dir.path() / ("page" + std::to_string(page));
        const auto r = run_process({"pdftoppm", "-r", "72", "-f", std::to_string(page), "-l",
                                    std::to_string(page), "-singlefile", file.string(), stem.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::string ppm = slurp(fs::path(stem.string() + ".ppm")).value_or("");
        // P6, width, height, 255, then RGB bytes.
        std::size_t pos = 0;
        int numbers[3] = {0, 0, 0};
        for (int n = 0; n < 4; ++n) {
            while (pos < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
            const std::size_t start = pos;
            while (pos < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
            if (n > 0) numbers[n - 1] = std::atoi(ppm.substr(start, pos - start).c_str());
        }
        ++pos;
        const std::size_t at = pos + (static_cast<std::size_t>(y) * numbers[0] + x) * 3;
        if (at + 2 >= ppm.size()) return {-1, -1, -1};
        return {static_cast<unsigned char>(ppm[at]), static_cast<unsigned char>(ppm[at + 1]),
                static_cast<unsigned char>(ppm[at + 2])};
    }
};

class ToyamaForm : public ::testing::Test {
  protected:
    const ScopedShippedRoot shipped{ASSETS};
    const Document rule = toyama_rule();
};

TEST_F(ToyamaForm, SingleBandEntryHasTheReferencePageAndALogPerBand) {
    std::vector<Contact> contacts = on_band("50", 5);
    contacts.push_back({"144", "JA9AAA", "T1", "21:30", "FM"});
    contacts.push_back({"24", "JA9XYZ", "T5", "21:40", "CW"});
    const Log log(contacts);
    const contest::ContestPlan plan = prepare(log, rule, fields(), context());
    EXPECT_EQ(plan.encoding, "binary");
    EXPECT_EQ(plan.filename, "JE9QWX.pdf");
    EXPECT_EQ(plan.qsos, 7u);
    EXPECT_EQ(plan.warnings,
              std::vector<std::string>{"記入済み支部様式 5ページ。保存したPDFを開いて確認してください。"});
    EXPECT_EQ(
        plan.preview(),
        "記入済みPDF / 7交信 / JE9QWX.pdf\n保存後にPDFを開いて指定様式・参加帯の赤枠を確認してください。");

    const Read read(plan.data);
    // Two summary pages, then the log sheets of 50, 144 and 24 MHz (the 24 MHz row of the summary stays
    // empty, its contacts still get their sheet).
    EXPECT_EQ(read.pages(), 5);
    EXPECT_NE(read.run({"qpdf", "--check"}).find("No syntax or stream encoding errors"), std::string::npos);
    EXPECT_NE(read.run({"pdfinfo"}).find("富山県非常無線通信訓練コンテスト 提出用"), std::string::npos);
    // Every page shows its form's one image, embedded once per form at 1786 × 2526.
    std::set<std::string> images;
    std::istringstream list(read.run({"pdfimages", "-list"}));
    std::string row;
    int shown = 0;
    while (std::getline(list, row)) {
        std::istringstream cells(row);
        std::string page, num, type, width, height, color, comp, bpc, enc, interp, object;
        if (!(cells >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >>
              object) ||
            type != "image")
            continue;
        ++shown;
        EXPECT_EQ(width + "x" + height, "1786x2526");
        images.insert(object);
    }
    EXPECT_EQ(shown, 5);
    EXPECT_EQ(images.size(), 2u);
    const std::string entry = read.text(1, 1);
    const std::string reference = read.text(2, 2);
    for (const char* shown :
         {"JE9QWX", "県内 50MHz", "IC-7300", "10 W", "930-0001", "富山県富山市新総曲輪1-7"})
        EXPECT_NE(entry.find(shown), std::string::npos) << shown;
    EXPECT_EQ(entry.find("参考資料"), std::string::npos);
    EXPECT_NE(reference.find("参考 全運用帯域"), std::string::npos);
    EXPECT_NE(reference.find("楽しかった / 参考資料: 全運用帯域の集計。参加帯は主サマリー赤枠。"),
              std::string::npos);
    // Each log sheet names its band in its head, the bands in the forms' order.
    for (const auto& [page, band] : {std::pair{3, "24"}, std::pair{4, "50"}, std::pair{5, "144"}}) {
        const std::string sheet = read.text(page, page);
        EXPECT_NE(sheet.find(std::string(band) + " "), std::string::npos) << sheet;
        EXPECT_EQ(sheet.find("重複チェック表"), std::string::npos);
    }

    // The red frame marks the entered band's row (50 MHz, the fourth) on the entry's summary only.
    const int frame_y = 140;  // 88 + 3 × 17.4, the frame's upper edge
    const std::array<int, 3> marked = read.pixel(1, 250, frame_y);
    EXPECT_GT(marked[0], 180);
    EXPECT_LT(marked[1], 100);
    EXPECT_LT(marked[2], 100);
    const std::array<int, 3> plain = read.pixel(2, 250, frame_y);
    EXPECT_FALSE(plain[0] > 180 && plain[1] < 100 && plain[2] < 100);
}

TEST_F(ToyamaForm, LogSheetsOfFiftyAndCheckSheetsOfFortyFourAboveFifty) {
    const struct {
        int contacts;
        int log_pages;
        int check_pages;
    } cases[] = {{50, 1, 0}, {51, 2, 2}, {101, 3, 3}};
    for (const auto& c : cases) {
        const Log log(on_band("50", c.contacts));
        const contest::ContestPlan plan = prepare(log, rule, fields("I-ALL"), context("I-ALL"));
        const Read read(plan.data);
        // An all-band entry has one summary page.
        ASSERT_EQ(read.pages(), 1 + c.log_pages + c.check_pages) << c.contacts;
        const std::string all = read.text();
        std::size_t checks = 0;
        for (std::size_t at = all.find("重複チェック表 50 MHz / JE9QWX"); at != std::string::npos;
             at = all.find("重複チェック表 50 MHz / JE9QWX", at + 1))
            ++checks;
        EXPECT_EQ(checks, static_cast<std::size_t>(c.check_pages)) << c.contacts;
        // The last log sheet's foot counts the contacts left for it.
        const int last = 1 + c.log_pages;
        const std::string foot = read.text(last, last);
        EXPECT_NE(foot.find(std::to_string(c.contacts - 50 * (c.log_pages - 1))), std::string::npos);
    }
}

TEST_F(ToyamaForm, LogSheetColumnsMultipliersAndCheckOrder) {
    // JA9XAB twice (the second a duplicate), areas T1, T2, T1: the multiplier column shows an area
    // only where the score brings a multiplier not seen before on the band.
    std::vector<Contact> contacts = {{"50", "JA9XAB", "T1", "21:00"},
                                     {"50", "JR9ZZ", "T2", "21:01"},
                                     {"50", "JH9AC", "T1", "21:02"},
                                     {"50", "JA9XAB", "T1", "21:03"}};
    for (Contact c : on_band("50", 48)) {
        c.time = "22:" + c.time.substr(3);
        contacts.push_back(c);
    }
    const Log log(contacts);
    const contest::ContestPlan plan = prepare(log, rule, fields("I-ALL"), context("I-ALL"));
    const Read read(plan.data);
    ASSERT_EQ(read.pages(), 1 + 2 + 2);
    const std::string first = read.text(2, 2);
    for (const char* row : {"06-01 21:00", "59 高岡市", "59 富山市", "SSB"})
        EXPECT_NE(first.find(row), std::string::npos) << row;
    // Rows 1 to 3: T1 new, T2 new, T1 seen.
    const std::size_t r1 = first.find("JA9XAB"), r2 = first.find("JR9ZZ"), r3 = first.find("JH9AC");
    ASSERT_TRUE(r1 != std::string::npos && r2 != std::string::npos && r3 != std::string::npos);
    EXPECT_NE(first.substr(r1, first.find('\n', r1) - r1).find("T1"), std::string::npos);
    EXPECT_NE(first.substr(r2, first.find('\n', r2) - r2).find("T2"), std::string::npos);
    EXPECT_EQ(first.substr(r3, first.find('\n', r3) - r3).find("T1"), std::string::npos);
    // The check sheets list by the letters after the call's last digit: JH9AC ("AC") first, then
    // JA9XAA, JA9XAB (21:00 before its duplicates), ..., JR9ZZ ("ZZ") last.
    // (pdftotext gives each run of spaces as one.)
    const std::string checks = read.text(4, 5);
    const std::size_t ab = checks.find("JA9XAB 2025-06-01 21:00 SSB 1 通常点");
    const std::size_t ab2 = checks.find("JA9XAB 2025-06-01 21:03 SSB 0 ");
    const std::size_t ac = checks.find("JH9AC ");
    const std::size_t zz = checks.find("JR9ZZ ");
    EXPECT_TRUE(ac < ab && ab < ab2 && ab2 < zz && zz != std::string::npos) << checks;
}

TEST_F(ToyamaForm, RefusalsNameWhatToFix) {
    const Log log(on_band("50", 3));
    std::string name;
    for (int i = 0; i < 400; ++i) name += "長";
    std::string first45;
    for (int i = 0; i < 45; ++i) first45 += "長";
    const struct {
        const char* what;
        std::function<void(Document& fields, Document& context)> change;
        std::string message;
    } cases[] = {
        {"no name", [](Document& f, Document&) { f.erase("name"); }, "nameを入力してください。"},
        {"oath", [](Document& f, Document&) { f["oath"] = "true"; }, "宣誓を確認してください。"},
        {"antenna", [](Document&, Document& c) { c["declarations"].erase("antenna"); },
         std::string(pdf::DECLARATIONS_MESSAGE)},
        {"blank equipment", [](Document&, Document& c) { c["declarations"]["equipment"] = " "; },
         std::string(pdf::DECLARATIONS_MESSAGE)},
        {"utc", [](Document& f, Document&) { f["zone"] = "UTC"; }, "富山のログ時刻はJSTです。"},
        {"contest", [](Document& f, Document&) { f["contest"] = "別の大会"; }, "大会名が異なります。"},
        {"category", [](Document& f, Document&) { f["category"] = "I-ALL"; }, "部門が異なります。"},
        {"power", [](Document& f, Document&) { f["power"] = "10.0"; }, "提出出力と参加条件が異なります。"},
        {"so with operators", [](Document& f, Document&) { f["multiop"] = true; },
         "SO部門と運用者設定が異なります。"},
        {"too long", [&name](Document& f, Document&) { f["name"] = name; },
         std::string(pdf::CELL_MESSAGE) + first45},
    };
    for (const auto& c : cases) {
        Document given = fields();
        Document ctx = context();
        c.change(given, ctx);
        EXPECT_EQ(refusal([&] { prepare(log, rule, given, ctx); }), c.message) << c.what;
    }
    // A multi-operator category needs its operators.
    Document given = fields("I-MO");
    given["multiop"] = true;
    EXPECT_EQ(refusal([&] { prepare(log, rule, given, context("I-MO")); }),
              "MOは全運用者を入力してください。");
    given["multioplist"] = "JE9QWX JA9ZZZ";
    EXPECT_NO_THROW(prepare(log, rule, given, context("I-MO")));
    // The reference over every band scores the other bands too: a 144 MHz contact without its
    // multiplier location passes the 50 MHz entry's scoring and stops the reference.
    Log other_band(on_band("50", 2));
    other_band.selection.rows.push_back(kavlo::store::search::make_row(
        "JE9QWX", {"2025-06-01", "21:30", "144", "FM", "JA9QQQ", "59", "59", "", "", ""},
        "/data/2025_JE9QWX_.txt", 9));
    EXPECT_EQ(refusal([&] { prepare(other_band, rule, fields(), context()); }),
              "他帯域の資料も確認してください: 3行目: マルチ抽出元が空欄です: area");
    // Only this rule has a form, and only a program that registered the writer draws it.
    Document other = toyama_rule();
    other["id"] = "toyama_other";
    EXPECT_EQ(refusal([&] { prepare(log, other, fields(), context()); }),
              "この大会の所定PDF様式は未対応です。");
    contest::set_form_writer(nullptr);
    EXPECT_EQ(refusal([&] { prepare(log, rule, fields(), context()); }),
              "このプログラムでは所定様式PDFを作成できません。");
    contest::set_form_writer(&pdf::render);
}

TEST_F(ToyamaForm, BlankFormsAreLoadedAndGuarded) {
    const Log log(on_band("50", 3));
    TempDir program;
    const fs::path forms = program.path() / "config" / "templates" / "pdf";
    fs::create_directories(forms);
    const ScopedShippedRoot here(program.path());
    // Missing, then not a PDF.
    EXPECT_EQ(refusal([&] { prepare(log, rule, fields(), context()); }),
              "支部様式を読み込めません: OSOSUMMARY");
    fs::copy_file(FORMS / "toyama_OSOSUMMARY.pdf", forms / "toyama_OSOSUMMARY.pdf");
    spit(forms / "toyama_QSOLOG.pdf", "%PDF-1.4 this is no form");
    EXPECT_EQ(refusal([&] { prepare(log, rule, fields(), context()); }), "支部様式を読み込めません: QSOLOG");

    // A form touched after the plan stops the save, and nothing is written.
    fs::copy_file(FORMS / "toyama_QSOLOG.pdf", forms / "toyama_QSOLOG.pdf",
                  fs::copy_options::overwrite_existing);
    const contest::ContestPlan plan = prepare(log, rule, fields(), context());
    TempDir out;
    spit(forms / "toyama_QSOLOG.pdf", *slurp(forms / "toyama_QSOLOG.pdf") + "\n");
    EXPECT_THROW(contest::save(plan, out.path()), kavlo::store::kit::ExternalChange);
    EXPECT_TRUE(fs::is_empty(out.path()));
    // Put back as it was read, the plan saves.
    fs::copy_file(FORMS / "toyama_QSOLOG.pdf", forms / "toyama_QSOLOG.pdf",
                  fs::copy_options::overwrite_existing);
    const fs::path saved = contest::save(plan, out.path());
    EXPECT_EQ(saved.filename(), "JE9QWX.pdf");
    EXPECT_EQ(*slurp(saved), plan.data);
}

// The program prepares a plan in the task runner's worker thread, not in the GUI thread.
TEST_F(ToyamaForm, DrawsInAWorkerThread) {
    const Log log(on_band("50", 60));
    std::string data;
    std::thread worker([&] { data = prepare(log, rule, fields(), context()).data; });
    worker.join();
    const Read read(data);
    EXPECT_EQ(read.pages(), 2 + 2 + 2);
    EXPECT_NE(read.text(3, 3).find("JA9XAA"), std::string::npos);
}

// kavlo-tool draws the form offscreen; with a font configuration that knows no font at all the form
// is refused, unless one of the Windows font files lies in the Windows directory's Fonts folder.
TEST(ToyamaFormTool, FontFamilyOrWindowsFontFile) {
    kavlo::test::DataRoot root(false);
    const fs::path log =
        root.write_log("2025_JE9QWX_.txt", {kavlo::test::line("2025-06-01", "21:00", "50", "SSB", "JA9AAA")});
    spit(root.path() / "draft.json", "[{\"log\": \"" + log.string() +
                                         "\", \"line\": 1, \"values\": {\"received\": \"富山市\", \"sent\": "
                                         "\"高岡市\", \"area\": \"T1\"}}]");
    spit(root.path() / "fields.json", fields().dump());
    spit(root.path() / "context.json", context().dump());
    const fs::path rule = DATA / "toyama_rule.txt";
    const fs::path empty_config = root.path() / "fonts.conf";
    spit(empty_config, "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
    const fs::path windows = root.path() / "Windows";
    fs::create_directories(windows / "Fonts");
    const std::vector<std::string> environment = {"FONTCONFIG_FILE=" + empty_config.string(),
                                                  "WINDIR=" + windows.string()};
    const auto export_form = [&](const fs::path& out) {
        fs::create_directories(out);
        std::vector<std::string> argv = {"env"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.insert(argv.end(),
                    {KAVLO_TOOL_PATH, "contest-export", root.path().string(), rule.string(), "所定様式PDF",
                     "--own", "JE9QWX", "--fields", (root.path() / "fields.json").string(), "--draft",
                     (root.path() / "draft.json").string(), "--context",
                     (root.path() / "context.json").string(), "--out", out.string(), log.string()});
        return run_process(argv);
    };
    const auto refused = export_form(root.path() / "refused");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find(std::string(pdf::FONT_MESSAGE)), std::string::npos) << refused.err;
    EXPECT_TRUE(fs::is_empty(root.path() / "refused"));

    fs::create_symlink("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                       windows / "Fonts" / "meiryo.ttc");
    const auto drawn = export_form(root.path() / "drawn");
    ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
    EXPECT_NE(drawn.err.find("記入済み支部様式 3ページ。"), std::string::npos) << drawn.err;
    const Read read(*slurp(root.path() / "drawn" / "JE9QWX.pdf"));
    EXPECT_EQ(read.pages(), 3);
    EXPECT_NE(read.text(1, 1).find("JE9QWX"), std::string::npos);
    EXPECT_NE(read.run({"pdffonts"}).find("NotoSansCJK"), std::string::npos);
}

}  // namespace toyama_pdf_test

// Qt Pdf 6.4 keeps a few hundred bytes of PDFium's loader when a document fails to load (the damaged
// blank form above); that is the library's, not the form writer's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt6Pdf.so\n"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const kavlo::contest::toyama_pdf::OffscreenGui gui;
    // As the program registers it.
    kavlo::contest::set_form_writer(&kavlo::contest::toyama_pdf::render);
    return RUN_ALL_TESTS();
}
