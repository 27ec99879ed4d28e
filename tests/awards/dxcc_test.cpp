// The DXCC checker over a small country table in CTY.DAT syntax and a reviewed history: the eight
// placing rules in their order, the names that find an entity, the scan of one station's logs, its
// cancellation and its refusal of a table that does not match its meta file.

#include "awards/dxcc.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "awards/award_check.h"
#include "platform/process.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/refdata/countries.h"
#include "store/storage/repository.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace dxcc = kavlo::awards::dxcc;
using nlohmann::ordered_json;

const fs::path FIXTURE = fs::path(KAVLO_TEST_DATA) / "awards" / "data" / "dxcc";

class DxccRoot {
  public:
    DxccRoot() {
        fs::create_directories(root.path() / "config" / "db");
        for (const char* name : {"cty.dat", "cty_meta.json", "country_history.json"})
            fs::copy_file(FIXTURE / name, root.path() / "config" / "db" / name);
    }
    kavlo::test::DataRoot root{false};
};

std::string contact(const std::string& date, const std::string& call, const std::string& qth,
                    const std::string& remarks = "", const std::string& band = "14") {
    return date + " | 12:00 JST | " + band + " | CW | " + call + " | 599 | 599 | " + qth + " |  | " +
           remarks + " | ";
}

kavlo::store::logfile::QSO qso(const std::string& date, const std::string& call, const std::string& qth) {
    kavlo::store::logfile::QSO q;
    q.date = date;
    q.time = "12:00";
    q.band = "14";
    q.mode = "CW";
    q.call = call;
    q.his_qth = qth;
    return q;
}

TEST(DxccResolve, RulesInOrderAndTheNamesThatFindAnEntity) {
    const DxccRoot fixture;
    const auto countries = kavlo::store::refdata::countries::load(fixture.root.path());
    const dxcc::Resolver resolver(countries, *countries.history());
    struct Case {
        const char* date;
        const char* call;
        const char* qth;
        const char* ident;  // placed here, or nullptr
        std::string_view reason;
    };
    const Case cases[] = {
        {"2020-01-01", "W1AW", "Honolulu Hawaii BL11", "KH6", ""},  // locator dropped, shorter tail found
        {"2020-01-01", "W1AW", "Honolulu  hawaii", "KH6", ""},
        {"2020-01-01", "JA1ZZZ", "PM95", "JA", ""},  // a lone locator falls back to the callsign
        {"2020-01-01", "JA1ZZZ", "pm95ab", "JA", ""},
        {"2020-01-01", "JA1ZZZ", "PM95 QF22", nullptr, dxcc::REASON_QTH},
        // A domestic call whose QTH is a town no entity is named after is placed by its prefix; a
        // foreign or unreadable call, islands of their own and older contacts are still not.
        {"2020-01-01", "JA1ZZZ", "仙台市", "JA", ""},
        {"2020-01-01", "JA1ZZZ/3", "東京都練馬区 PM95", "JA", ""},
        {"1990-12-31", "JA1ZZZ", "東京都練馬区", nullptr, dxcc::REASON_OLD_PREFIX},
        {"2020-01-01", "W1AW", "Boston", nullptr, dxcc::REASON_QTH},
        {"2020-01-01", "JA1ZZZ/KH6", "東京都練馬区", nullptr, dxcc::REASON_QTH},
        {"2020-01-01", "JD1BLY", "東京都小笠原村", nullptr, dxcc::REASON_QTH},
        {"2020-01-01", "J68AA", "St Lucia", "J6", ""},
        {"2020-01-01", "J68AA", "St. Lucia", "J6", ""},
        {"2020-01-01", "J68AA", "Saint Lucia", "J6", ""},
        {"2020-01-01", "C7A/MM", "", nullptr, dxcc::REASON_C7A},  // C7A wins over the maritime rule
        {"2020-01-01", "C7A", "Japan", nullptr, dxcc::REASON_C7A},
        {"2020-01-01", "W1AW/MM", "", nullptr, dxcc::REASON_MOBILE},
        {"2020-01-01", "JA1ZZZ/AM", "Japan", nullptr, dxcc::REASON_MOBILE},
        {"1945-11-14", "W1AW", "Hawaii", nullptr, dxcc::REASON_TOO_EARLY},
        {"1945-11-15", "W1AW", "Hawaii", "KH6", ""},
        {"1990-12-31", "JA1ZZZ", "", nullptr, dxcc::REASON_OLD_PREFIX},
        {"1990-12-31", "JA1ZZZ", "Japan", "JA", ""},
        {"1991-01-01", "JA1ZZZ", "", "JA", ""},
        {"2020-01-01", "QQ1A", "", nullptr, dxcc::REASON_NO_PLACE},
        {"2009-06-01", "PJ2T", "Curacao", nullptr, dxcc::REASON_INVALID},  // before the entity existed
        {"2011-06-01", "PJ2T", "Curaçao", "PJ2", ""},
        {"1995-01-01", "DL1ABC", "East Germany", nullptr, dxcc::REASON_INVALID},
        {"1985-01-01", "Y21AA", "German Democratic Republic", "Y2", ""},
        {"2020-01-01", "JD1BLY", "Marcus Island", "JD/m", ""},
        {"2020-01-01", "3DA0XX", "Swaziland", "3DA", ""},
        {"2020-01-01", "W1AW", "Hawaiian Islands", "KH6", ""},  // an old name of the history's alias map
        {"2020-01-01", "TA1AA", "Turkey", "TA", ""},            // the award name finds the entity too
    };
    for (const Case& c : cases) {
        const dxcc::Placement placed = resolver.resolve(qso(c.date, c.call, c.qth));
        SCOPED_TRACE(std::string(c.call) + " " + c.qth + " " + c.date);
        if (c.ident) {
            ASSERT_NE(placed.row, nullptr) << placed.reason;
            EXPECT_EQ(placed.row->ident, c.ident);
            EXPECT_EQ(placed.reason, "");
        } else {
            EXPECT_EQ(placed.row, nullptr);
            EXPECT_EQ(placed.reason, c.reason);
        }
    }
    // The name valid on the contact's date, not today's.
    EXPECT_EQ(resolver.resolve(qso("2000-01-01", "3DA0XX", "")).historical_name, "Swaziland");
    EXPECT_EQ(resolver.resolve(qso("2020-01-01", "3DA0XX", "")).historical_name, "Kingdom of Eswatini");
    EXPECT_EQ(dxcc::award_name("TA", "Asiatic Turkey"), "Turkey");
    EXPECT_EQ(dxcc::award_name("JA", "Japan"), "Japan");
}

TEST(DxccAggregate, OneStationsLogsCountedByEntity) {
    const DxccRoot fixture;
    const auto& root = fixture.root;
    root.write_log("2024_JE7QWX_.txt", {contact("2024-01-02", "TA1AA", "Ankara", "CARD.R"),
                                        contact("2024-01-03", "W1AW", "Honolulu Hawaii BL11"),
                                        contact("2024-01-04", "C7A/MM", ""), "garbage line"});
    root.write_log("2023_JE7QWX-1_.txt", {contact("2023-05-05", "TA2BB", "Turkey", "", "7"),
                                          contact("2000-05-05", "3DA0XX", "", "LoTW.R")});
    root.write_log("2022_JE7QWX-P_.txt", {contact("2022-05-05", "J68AA", "St. Lucia", "", "SAT")});
    root.write_log("2024_JA1ZZZ_.txt", {contact("2024-01-02", "W1AW", "Hawaii")});
    kavlo::store::storage::Repository repo(root.path());

    const dxcc::Result result = dxcc::aggregate(repo, " je7qwx/p ");
    EXPECT_EQ(result.files, 3u);
    EXPECT_EQ(result.qsos, 6u);
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_TRUE(result.problems[0].starts_with("2024_JE7QWX_.txt:4 ")) << result.problems[0];
    ASSERT_EQ(result.unresolved.size(), 2u);                   // scan order: by file name, then line
    EXPECT_EQ(result.unresolved[0].reason, dxcc::REASON_QTH);  // "Ankara" names no entity
    EXPECT_EQ(result.unresolved[0].hit.qso().call, "TA1AA");
    EXPECT_EQ(result.unresolved[1].reason, dxcc::REASON_C7A);
    EXPECT_EQ(result.unresolved[1].hit.own(), "JE7QWX");

    std::vector<std::string> names;
    for (const dxcc::Entity& e : result.entities) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Hawaii", "Kingdom of Eswatini", "Saint Lucia", "Turkey"}));
    const dxcc::Entity& turkey = result.entities[3];
    EXPECT_EQ(turkey.ident, "TA");
    EXPECT_EQ(turkey.names, (std::set<std::string>{"Asiatic Turkey"}));
    EXPECT_EQ(turkey.confirmed(), 0u);
    EXPECT_EQ(turkey.hits.at(0).own(), "JE7QWX/1");
    EXPECT_EQ(turkey.hits.at(0).line(), 1);
    EXPECT_EQ(result.bands.at(turkey.hits.at(0).band()), "7");
    const dxcc::Entity& eswatini = result.entities[1];
    EXPECT_EQ(eswatini.names, (std::set<std::string>{"Swaziland"}));
    EXPECT_EQ(eswatini.confirmed(), 1u);
    EXPECT_EQ(result.bands.at(result.entities[2].hits.at(0).band()), "SAT");
    EXPECT_EQ(result.worked(), 4u);
    EXPECT_EQ(result.confirmed(), 1u);

    // The hand-off form shares the scanned session and carries the whole line.
    const kavlo::store::search::Hit hit = eswatini.hits.at(0).search_hit();
    EXPECT_EQ(hit.session.get(), eswatini.hits.at(0).file().session.get());
    EXPECT_EQ(hit.line, 2);
    EXPECT_TRUE(hit.raw().ends_with("\\\\\r\n"));
    EXPECT_EQ(hit.own(), "JE7QWX/1");

    // Only the other station's file is read for it.
    EXPECT_EQ(dxcc::aggregate(repo, "JA1ZZZ").files, 1u);
}

TEST(DxccAggregate, RefusalsAndCancellation) {
    const DxccRoot fixture;
    fixture.root.write_log("2024_JE7QWX_.txt", {contact("2024-01-02", "TA1AA", "Turkey"),
                                                contact("2024-01-03", "W1AW", "Hawaii")});
    kavlo::store::storage::Repository repo(fixture.root.path());

    for (const char* own : {"", " ", "/P"}) {
        EXPECT_EQ(kavlo::test::failure_text<std::invalid_argument>([&] { dxcc::aggregate(repo, own); }),
                  dxcc::NO_OWN_CALL)
            << own;
    }
    // Stopped before the file, before the first contact, before the last contact.
    for (int allowed : {0, 1, 2}) {
        int asked = 0;
        EXPECT_EQ(kavlo::test::failure_text<dxcc::Interrupted>(
                      [&] { dxcc::aggregate(repo, "JE7QWX", [&] { return asked++ >= allowed; }); }),
                  "集計を中止しました。")
            << allowed;
    }
    int asked = 0;
    EXPECT_EQ(dxcc::aggregate(repo, "JE7QWX", [&] { return ++asked > 3; }).entities.size(), 2u);

    // A log that cannot be read ends the scan with its own failure; one changed byte of the table ends it
    // with the table's, also when a log cannot be read either.
    kavlo::test::spit(fixture.root.log("2023_JE7QWX_.txt"), "2023-01-02 | \xff");
    const auto failure = [&] {
        return kavlo::test::failure_text<kavlo::store::kit::StorageError>(
            [&] { dxcc::aggregate(repo, "JE7QWX"); });
    };
    const std::string log_failure = failure();
    EXPECT_NE(log_failure, "<no failure>");
    EXPECT_EQ(log_failure.find("国名参照DB"), std::string::npos) << log_failure;
    const fs::path cty = fixture.root.path() / "config" / "db" / "cty.dat";
    std::string bytes = kavlo::test::slurp(cty).value();
    bytes[bytes.find("Hawaii")] = 'h';
    kavlo::test::spit(cty, bytes);
    EXPECT_EQ(failure(), "国名参照DBを読み込めません: DBと更新情報が一致しません。");
    fs::remove(fixture.root.log("2023_JE7QWX_.txt"));
    EXPECT_EQ(failure(), "国名参照DBを読み込めません: DBと更新情報が一致しません。");
}

TEST(DxccTool, PrintsTheResultAsJson) {
    const DxccRoot fixture;
    fixture.root.write_log("2024_JE7QWX_.txt", {contact("2024-01-02", "TA1AA", "Turkey", "CARD.R"),
                                                contact("2024-01-03", "W1AW/MM", "")});
    const auto run =
        kavlo::platform::run_process({KAVLO_TOOL_PATH, "dxcc", fixture.root.path().string(), "JE7QWX"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const ordered_json out = kavlo::store::kit::json_text::parse(run.out);
    EXPECT_EQ(out["files"], 1);
    EXPECT_EQ(out["qsos"], 2);
    EXPECT_EQ(out["entities"][0]["ident"], "TA");
    EXPECT_EQ(out["entities"][0]["name"], "Turkey");
    EXPECT_EQ(out["entities"][0]["confirmed"], 1);
    EXPECT_EQ(out["entities"][0]["names"], ordered_json::array({"Asiatic Turkey"}));
    EXPECT_EQ(out["unresolved"][0]["reason"], dxcc::REASON_MOBILE);
    EXPECT_EQ(out["unresolved"][0]["line"], 2);

    const auto refused =
        kavlo::platform::run_process({KAVLO_TOOL_PATH, "dxcc", fixture.root.path().string(), "/"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "対象自局コールを選択してください。\n");
    EXPECT_EQ(kavlo::platform::run_process({KAVLO_TOOL_PATH, "dxcc", fixture.root.path().string()}).exit_code,
              64);
}

// The tool writes the long lists without a value tree: the same bytes as the dump of the value, with
// and without contacts to check and problem lines, with text that needs escaping.
TEST(DxccTool, TextIsTheDumpOfTheValue) {
    const DxccRoot fixture;
    const auto& root = fixture.root;
    root.write_log("2024_JE7QWX_.txt", {contact("2024-01-02", "TA1AA", "Ankara \"東\\ \t", "CARD.R"),
                                        contact("2024-01-03", "W1AW", "Hawaii"), "garbage line",
                                        contact("2024-01-04", "C7A/MM", "")});
    root.write_log("2024_JE7QWX-1_.txt", {contact("2024-02-02", "QQ1A", "")});
    root.write_log("2024_JA1ZZZ_.txt", {contact("2024-01-02", "W1AW", "Hawaii")});
    root.write_log("2024_JA2ZZZ_.txt", {"garbage line"});
    kavlo::store::storage::Repository repo(root.path());
    for (const char* own : {"JE7QWX", "JA1ZZZ", "JA2ZZZ", "JA3ZZZ"}) {
        const dxcc::Result result = dxcc::aggregate(repo, own);
        const std::string text = dxcc::to_json_text(result);
        EXPECT_EQ(text, kavlo::store::kit::json_text::dump(dxcc::to_json(result),
                                                           kavlo::store::kit::json_text::INDENTED_NEWLINE))
            << own;
        // Written a piece at a time, however small the pieces: the same bytes.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{200}, std::size_t{1} << 16}) {
            std::ostringstream written;
            dxcc::write_json_text(result, written, piece);
            EXPECT_EQ(written.str(), text) << own << " " << piece;
        }
    }
    EXPECT_EQ(dxcc::aggregate(repo, "JE7QWX").unresolved.size(), 3u);
}

// The scans' QSL marks: the same as the log's own test, also when the remarks come again.
TEST(AwardCheck, ReceivedMarksAreTheLogsOwn) {
    const char* const remarks[] = {
        "CARD.R",      "card.r x",   "BURO", "x.R",    "BURO.R <<RMKS2>> y", "memo <<RMKS2>> BURO.R",
        "eQ\u017FL.R", "ＣＡＲＤ.R", "",     "CARD.Rx"};
    kavlo::awards::check::ReceivedMarks marks;
    for (int round = 0; round < 2; ++round) {
        for (const char* r : remarks) {
            kavlo::store::logfile::QSO q;
            q.remarks = r;
            EXPECT_EQ(marks.confirmed(r), q.confirmed()) << r;
        }
    }
    EXPECT_TRUE(marks.confirmed("eQ\u017FL.R"));
}

TEST(AwardBand, SatelliteWordsAndBandAliases) {
    const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
        {"7", "SAT", "CW", "SAT"},
        {"7", "via FO-29", "CW", "SAT"},
        {"430", "", "ＦＭ SAT", "SAT"},
        {"7", "SATURN", "CW", "7"},
        {"3.8", "", "CW", "3.5"},
        {"29", "", "FM", "28"},
        {"433MHz", "", "FM", "430"},
        {"10.1GHz", "", "CW", "10000"},
        {"５.７G", "", "CW", "5600"},
        {"10400", "", "CW", "10000"},
        {" 2.4g ", "", "CW", "2.4G"},
        {"", "", "CW", ""},
        {"7", "JAS-2 <<RMKS2>> x", "CW", "SAT"},
        {"7", "x <<RMKS2>> JAS-2", "CW", "7"},
        {"7", "tnx 73 gl via SAT", "CW", "SAT"},
        {"7", "tnx 73 gl, QRZ? 599", "CW", "7"},
        {"7", "BURO", "SAT", "SAT"},
        {"7", "BURO", "CW", "7"},
    };
    for (const auto& [band, remarks, mode, key] : cases)
        EXPECT_EQ(kavlo::awards::check::award_band(band, remarks, mode), key) << band << " " << remarks;
    // A scan's numbering gives every contact the same key, whichever contacts of its band came before,
    // also when the same texts come again.
    for (const bool reversed : {false, true}) {
        kavlo::awards::check::BandKeys keys({"7"});
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                const auto& [band, remarks, mode, key] = cases[reversed ? std::size(cases) - 1 - i : i];
                EXPECT_EQ(keys.keys().at(keys.id(band, remarks, mode)), key) << band << " " << remarks;
            }
        }
        EXPECT_EQ(keys.keys().front(), "7");
    }
    EXPECT_EQ(kavlo::awards::check::band_label("0.135"), "135k");
    EXPECT_EQ(kavlo::awards::check::band_label("2.4G"), "2.4G");
    EXPECT_EQ(kavlo::awards::check::band_position("SAT"), 24u);
    EXPECT_EQ(kavlo::awards::check::band_position("2.4G"), 25u);
}

}  // namespace
