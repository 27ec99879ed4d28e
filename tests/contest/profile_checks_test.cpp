// The checks several contest profiles share: report rules, exchanged free text, QRP marks, the KCJ
// number, domestic countries, grid locators, the AJD area and the earliest AJD matching (against the
// matching done literally after every contact), and the Kyoto numbers and newcomer factor with the
// year-bound values.

#include "contest/profiles/profile_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/scoring/base_call.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_row.h"
#include "tests/store/support/store_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace profile_checks_test {

namespace {

namespace contest = kavlo::contest;
namespace checks = kavlo::contest::profile_checks;
using contest::Document;
using kavlo::test::failure_text;

// Field names go through key_of and its result is dereferenced at once, so each name in a test's
// map has to be one that key_of knows. Fields the map leaves out stay as a fresh Entry has them.
contest::Entries entries_of(const std::vector<std::map<std::string, std::string>>& rows) {
    contest::Entries entries;
    for (const auto& fields : rows) {
        contest::Entry entry;
        for (const auto& [key, value] : fields) entry[static_cast<int>(*contest::key_of(key))] = value;
        entries.push_back(entry);
    }
    return entries;
}

contest::WorkingRow row_of(const contest::Entries& entries, std::size_t i) {
    return contest::working_row(entries, i);
}

// Both rules run on the same row, and the digital modes tell them apart: RTTY with 599 passes rst
// and fails rs_or_rst, while RTTY or FT8 with 59 does the reverse. On the CW, SSB and FM rows the
// two agree and differ only in their message.
TEST(ProfileChecks, ReportRulesKeptApart) {
    const std::string any = "実際に交換したRS(T)が必要です。";
    const std::string nara = "この大会は実交換RS(T)が必要です。";
    struct Case {
        std::string mode, sent, received, rst, rs_or_rst;
    };
    // CW wants three digits and phone two, so 59 on CW and 599 on SSB fail. 609 fails by its first
    // digit and 590 by its last, where 599 passes; an empty report fails too. The lower-case "ssb"
    // row shows that letter case in the mode does not matter. A blank message column means the
    // check has to pass.
    const std::vector<Case> cases = {
        {"CW", "599", "579", "", ""},    {"CW", "59", "59", any, nara}, {"SSB", "59", "57", "", ""},
        {"SSB", "599", "59", any, nara}, {"FM", "51", "59", "", ""},    {"RTTY", "599", "599", "", nara},
        {"RTTY", "59", "59", any, ""},   {"FT8", "59", "59", any, ""},  {"CW", "609", "599", any, nara},
        {"CW", "590", "599", any, nara}, {"SSB", "", "59", any, nara},  {"ssb", "59", "59", "", ""},
    };
    for (const Case& c : cases) {
        const contest::Entries e = entries_of(
            {{{"mode", c.mode}, {"rst_sent", c.sent}, {"rst_received", c.received}, {"call", "JA1A"}}});
        const contest::WorkingRow row = row_of(e, 0);
        // failure_text answers "<no failure>" when nothing is thrown; mapping that to an empty
        // string lets the table leave the passing columns blank.
        const auto message = [](auto check) {
            const std::string m = failure_text<std::invalid_argument>(check);
            return m == "<no failure>" ? std::string() : m;
        };
        EXPECT_EQ(message([&] { checks::rst(e, row); }), c.rst) << c.mode << " " << c.sent;
        EXPECT_EQ(message([&] { checks::rs_or_rst(e, row); }), c.rs_or_rst) << c.mode << " " << c.sent;
    }
}

TEST(ProfileChecks, TextsCallsNumbersAndGrids) {
    // Outer blanks go, inner ones stay. The second argument is the label that opens the failure
    // message, as the next check shows with another label.
    EXPECT_EQ(checks::clean_text("  59 東京 田中 ", "実交換"), "59 東京 田中");
    const std::string clean_fail = "実レポートを実交換記録から入力してください。";
    // Refused are a text that is blank once trimmed, a "<", an inner tab, and 201 characters. The
    // last pairs with the 200 accepted below, so the limit is pinned from both sides.
    for (const std::string& bad :
         {std::string(" "), std::string("a<b"), std::string("a\tb"), std::string(201, 'x')})
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { checks::clean_text(bad, "実レポート"); }),
                  clean_fail);
    EXPECT_EQ(checks::clean_text(std::string(200, 'x'), "x").size(), 200u);

    struct Call {
        std::string call;
        bool qrp;
        std::string without;
    };
    // A mark is a whole part after a slash: QRP, Q, or one digit and Q. In the last form the digit
    // has to survive, since it carries the operating area: JE7QWX/1Q becomes JE7QWX/1. QRPP, two
    // digits before the Q, and QRP in front of the call are no marks. The first row also shows the
    // result in upper case.
    for (const Call& c : std::vector<Call>{{"je7qwx/qrp", true, "JE7QWX"},
                                           {"JE7QWX/1Q", true, "JE7QWX/1"},
                                           {"JE7QWX/Q/P", true, "JE7QWX/P"},
                                           {"JE7QWX/QRPP", false, "JE7QWX/QRPP"},
                                           {"JE7QWX/12Q", false, "JE7QWX/12Q"},
                                           {"QRP/JE7QWX", false, "QRP/JE7QWX"},
                                           {"JE7QWX", false, "JE7QWX"}}) {
        EXPECT_EQ(checks::qrp_call(c.call), c.qrp) << c.call;
        EXPECT_EQ(checks::without_qrp(c.call), c.without) << c.call;
    }

    const std::vector<std::string> abbreviations = {"TK", "OS"};
    // The abbreviation comes back in upper case and the serial as a number, so the leading zero of
    // 015 is gone.
    EXPECT_EQ(checks::number("tk015", abbreviations), (std::pair<std::string, std::int64_t>("TK", 15)));
    // Zero is not positive, XX and T are not in the list, and a sign or a trailing letter spoils
    // the serial. The long run of nines does not fit std::int64_t and has to end in the same
    // message, not in a wrapped number.
    for (const char* bad : {"TK0", "TK", "XX1", "TK1A", "T1", "TK-1", "TK9999999999999999999"})
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { checks::number(bad, abbreviations); }),
                  "実交換のKCJ略称+正の連番を確認してください。再採番しません。")
            << bad;

    for (const char* yes : {"JA", "japan", "339", "JD1", "jd1-ogasawara", "JD1-MINAMITORISHIMA"})
        EXPECT_TRUE(checks::domestic(yes)) << yes;
    // The expected value is worked out per item: the empty text, K and JD1-OKINOTORI are not
    // domestic, but "JAPAN " is, because its trailing blank is ignored.
    for (const char* no : {"", "K", "JD1-OKINOTORI", "JAPAN "})
        EXPECT_EQ(checks::domestic(no), std::string(no) == "JAPAN ");

    // A locator is trimmed, upper-cased and cut to its first four characters, so PM95vq and pm95
    // give the same grid.
    EXPECT_EQ(checks::grid(" pm95 "), "PM95");
    EXPECT_EQ(checks::grid("PM95vq"), "PM95");
    // Three, five and seven characters are refused. So are letters out of range: the first pair of
    // a locator ends at R (SM95, ZZ00) and the third pair at X (PM95YA).
    for (const char* bad : {"PM9", "SM95", "PM95Y", "PM95YA", "ZZ00", "PM95vq1"})
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { checks::grid(bad); }),
                  "実交換の4桁又は6桁GLを確認してください。")
            << bad;
}

TEST(ProfileChecks, AjdArea) {
    struct Case {
        std::string call, area;
    };
    // The last part that names an area wins: /1/2 gives 2, and /2Q gives 2 although a power mark
    // follows the digit. A prefix in front replaces the home digit (KH6 gives 6), while /P leaves
    // it at 7.
    for (const Case& c : std::vector<Case>{{"JE7QWX", "7"},
                                           {"JE7QWX/1", "1"},
                                           {"JE7QWX/1/2", "2"},
                                           {"JE7QWX/2Q", "2"},
                                           {"KH6/JE7QWX", "6"},
                                           {"JE7QWX/P", "7"}})
        EXPECT_EQ(checks::ajd_area(c.call), c.area) << c.call;
    // Two different refusals: /MM is maritime mobile and so has no land area, while ABCDEF has no
    // digit to read an area from.
    EXPECT_EQ(failure_text<std::invalid_argument>([] { checks::ajd_area("JE7QWX/MM"); }),
              "AJD国内地上運用エリアを確認してください。");
    EXPECT_EQ(failure_text<std::invalid_argument>([] { checks::ajd_area("ABCDEF"); }),
              "AJD相手運用エリアをコールから確認できません。");
}

// The earliest AJD done as the rule says it: after every contact, the matching from scratch.
std::vector<std::size_t> literal_ajd(const contest::Entries& entries, const contest::WorkingRows& rows,
                                     const std::vector<contest::ScoreRow>& score_rows) {
    // Pairs of "date time" text and log index. With YYYY-MM-DD and zero-padded HH:MM, comparing
    // the text compares the time.
    std::vector<std::pair<std::string, std::size_t>> order;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A row whose eligibility was never set counts as not eligible.
        if (!score_rows[i].eligible.value_or(false)) continue;
        const contest::ValueView d = entries.get(i, contest::Key::date),
                                 t = entries.get(i, contest::Key::time);
        order.emplace_back(std::string(d.text) + " " + std::string(t.text), i);
    }
    // The comparison looks at the time alone, so the stable sort keeps contacts of the same minute
    // in log order. That order decides which contact completes the set, and so which indexes are
    // returned.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // For each area 0 to 9, the stations worked there in time order. Stations are keyed by base
    // call, so JA1AAA/1 and JA1AAA/2 are one station that can fill one area only.
    std::array<std::vector<std::pair<std::string, std::size_t>>, 10> edges;
    for (const auto& [when, i] : order) {
        const std::string call = *rows[i].call;
        edges[static_cast<std::size_t>(checks::ajd_area(call)[0] - '0')].emplace_back(
            contest::base_call(call), i);
        // Both maps start empty for each added contact; nothing of the previous matching is
        // carried over, which is what makes this a check on a faster method.
        std::map<std::string, int> owner;
        std::map<std::string, std::size_t> position;
        // Finds a station for the area, moving stations that already serve another area if needed.
        // Example: A is worked in areas 1 and 2, B in 1. Area 1 takes A; area 2 then wants A, so
        // area 1 is asked again, finds A already tried, takes B, and A passes to area 2.
        std::function<bool(int, std::set<std::string>&)> augment = [&](int area,
                                                                       std::set<std::string>& tried) {
            for (const auto& [station, p] : edges[static_cast<std::size_t>(area)]) {
                // A station is tried once per search. Without this two areas could ask each other
                // for the same station without end.
                if (!tried.insert(station).second) continue;
                if (!owner.count(station) || augment(owner[station], tried)) {
                    owner[station] = area;
                    position[station] = p;
                    return true;
                }
            }
            return false;
        };
        bool complete = true;
        for (int area = 0; area < 10 && complete; ++area) {
            // The set has to be fresh for each area; stations refused in an earlier search may be
            // reachable now.
            std::set<std::string> tried;
            complete = augment(area, tried);
        }
        // An area is still empty, so the next contact is added. The first prefix of the log that
        // fills ten areas ends the search.
        if (!complete) continue;
        std::vector<std::pair<std::string, std::size_t>> picked;
        for (const auto& [station, p] : position) {
            const contest::ValueView d = entries.get(p, contest::Key::date),
                                     t = entries.get(p, contest::Key::time);
            picked.emplace_back(std::string(d.text) + " " + std::string(t.text), p);
        }
        // The map is ordered by call, so the chosen contacts are put back in time order, with the
        // log index deciding within a minute.
        std::sort(picked.begin(), picked.end());
        std::vector<std::size_t> out;
        for (const auto& pr : picked) out.push_back(pr.second);
        return out;
    }
    return {};
}

TEST(ProfileChecks, EarliestAjdNeedsAnAugmentingPath) {
    // A is heard in areas 1 and 2, B later only in area 1: A must give way to B in area 1.
    std::vector<std::map<std::string, std::string>> fields = {
        {{"call", "JA1AAA/1"}, {"date", "2026-03-05"}, {"time", "10:00"}},
        {{"call", "JA1AAA/2"}, {"date", "2026-03-05"}, {"time", "10:01"}},
        {{"call", "JA1BBB"}, {"date", "2026-03-05"}, {"time", "10:02"}},
    };
    // The other eight areas get one station each with its own base call (JA0XAX, JA3XDX and so
    // on), so none competes with A or B.
    for (int area : {0, 3, 4, 5, 6, 7, 8, 9})
        fields.push_back(
            {{"call", "JA" + std::to_string(area) + "X" + std::string(1, char('A' + area)) + "X"},
             {"date", "2026-03-05"},
             {"time", "11:0" + std::to_string(area)}});
    const contest::Entries entries = entries_of(fields);
    contest::WorkingRows rows;
    std::vector<contest::ScoreRow> scored(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        rows.push_back(row_of(entries, i));
        scored[i].eligible = true;
    }
    // Contact 0, A in area 1, is missing: B (2) fills area 1 and A serves area 2 through contact
    // 1.
    EXPECT_EQ(checks::earliest_ajd(entries, rows, scored),
              (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    scored[2].eligible = false;  // without B the areas 1 and 2 cannot both be matched
    EXPECT_EQ(checks::earliest_ajd(entries, rows, scored), std::vector<std::size_t>{});
}

TEST(ProfileChecks, EarliestAjdEqualsTheLiteralMatchingOnRandomLogs) {
    // A fixed seed, and std::mt19937 is defined to give the same numbers everywhere, so a failing
    // log number can be reproduced.
    std::mt19937 random(56);
    const std::vector<std::string> stations = {"JA1AAA", "JA2BBB", "JA3CCC", "JE7QWX", "JF9XQA", "JH0ABC",
                                               "JA5EEE", "JA6FFF", "JA8GGG", "JA4HHH", "JR0DDD", "7K1ZZZ"};
    int completed = 0;
    for (int log = 0; log < 1000; ++log) {
        // 5 to 44 contacts. Logs below ten contacts cannot complete, and the long ones usually
        // have several ways to.
        const int size = 5 + static_cast<int>(random() % 40);
        std::vector<std::map<std::string, std::string>> fields;
        for (int i = 0; i < size; ++i) {
            std::string call = stations[random() % stations.size()];
            // About a third of the contacts move the station to a random area, which gives one
            // station several areas and makes the matching more than a lookup.
            if (random() % 3 == 0) call += "/" + std::to_string(random() % 10);
            const int minute = static_cast<int>(random() % 60);
            fields.push_back(
                {{"call", call},
                 {"date", "2026-03-05"},
                 {"time", "10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute)}});
        }
        const contest::Entries entries = entries_of(fields);
        contest::WorkingRows rows;
        std::vector<contest::ScoreRow> scored(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            rows.push_back(row_of(entries, i));
            // About one contact in five is left out, so both methods also have to skip rows.
            scored[i].eligible = random() % 5 != 0;
        }
        const std::vector<std::size_t> chosen = checks::earliest_ajd(entries, rows, scored);
        ASSERT_EQ(chosen, literal_ajd(entries, rows, scored)) << "log " << log;
        completed += chosen.empty() ? 0 : 1;
    }
    EXPECT_GT(completed, 100);  // the logs do complete, in all sorts of ways
    EXPECT_LT(completed, 900);
}

// The codes overlap on purpose of the cases below: 11 begins 110, 2 begins 21, and 110 stands in
// both lists.
Document kyoto_event() {
    return {{"regional", {{"local_a", {"11", "110", "12"}}, {"local_b", {"2", "21", "110"}}}}};
}

TEST(ProfileChecks, KyotoNumbers) {
    const Document event = kyoto_event();
    struct Case {
        std::string number, region, suffix, message;
    };
    const std::string suffix_message = "地域符号の後にイニシャル2文字、又は府内の登録番号3桁が必要です。";
    // The longest code that begins the number is taken and the rest has to be two letters or,
    // after a local_a code, three digits. 110123 splits into 110 and 123 and 11123 into 11 and
    // 123, but 21123 fails since 21 stands in local_b alone.
    const std::vector<Case> cases = {
        {"11AB", "11", "AB", ""},
        {"110ab", "110", "AB", ""},  // the longer code wins
        {"110123", "110", "123", ""},
        {"11123", "11", "123", ""},
        {"21AB", "21", "AB", ""},
        {"21123", "", "", suffix_message},  // three digits only after an inside code
        {"2XY", "2", "XY", ""},
        {"11ABC", "", "", suffix_message},
        {"99AB", "", "", "京都の専用地域符号が未確認です。"},
    };
    for (const Case& c : cases) {
        // The comparisons sit inside the callback, so a refused number throws before reaching them
        // and its region and suffix columns stay blank.
        const std::string message = failure_text<std::invalid_argument>([&] {
            const auto [region, suffix] = checks::kyoto_number(event, c.number);
            EXPECT_EQ(region, c.region) << c.number;
            EXPECT_EQ(suffix, c.suffix) << c.number;
        });
        EXPECT_EQ(message, c.message.empty() ? "<no failure>" : c.message) << c.number;
    }
    EXPECT_EQ(failure_text<std::invalid_argument>([] { checks::KyotoCodes(Document::object()); }),
              "京都の地域符号表がありません: local_a");
}

TEST(ProfileChecks, KyotoFactorBoundariesAndTheYearTable) {
    const Document single = {{"id", "S"}, {"operator", "SO"}};
    const Document multi = {{"id", "M"}, {"operator", "MO"}};
    const auto ctx = [](std::string age, std::string birth, std::string first) {
        return Document{
            {"declarations",
             {{"participation_age", age}, {"young_birthdate", birth}, {"first_license_date", first}}}};
    };
    struct Case {
        Document context;
        std::string factor;
    };
    // Each step is tested on its first day and the day before: from 2025-02-02 the factor is 2.5,
    // from 2024-02-05 1.5, from 2023-02-06 1.2, before that 1. At 18 the birth date gives 2.5
    // whatever the licence date; at 19 the licence date decides. A licence on 2026-02-08 itself
    // still counts.
    const std::vector<Case> cases = {
        {ctx("40", "", "2025-02-02"), "2.5"},
        {ctx("40", "", "2025-02-01"), "1.5"},
        {ctx("40", "", "2024-02-05"), "1.5"},
        {ctx("40", "", "2024-02-04"), "1.2"},
        {ctx("40", "", "2023-02-06"), "1.2"},
        {ctx("40", "", "2023-02-05"), "1"},
        {ctx("40", "", "対象外"), "1"},
        {ctx("18", "2007-01-01", "2000-01-01"), "2.5"},
        {ctx("19", "2007-01-01", "2000-01-01"), "1"},
        {ctx("40", "", "2026-02-08"), "2.5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checks::kyoto_factor(single, c.context, 2026).to_string(), c.factor) << c.context.dump();
    // A multi-operator entry gets 1, and its unusable age "x" raises no failure.
    EXPECT_EQ(checks::kyoto_factor(multi, ctx("x", "", ""), 2026).to_string(), "1");
    struct Refusal {
        Document context;
        std::string message;
    };
    // The limits from the other side: 2006-12-31 is one day before the birth date accepted above,
    // and 2026-02-09 one day after the last accepted licence date.
    const std::vector<Refusal> refusals = {
        {ctx("四十", "", ""), "京都は参加時の実年齢を整数で確認してください。"},
        {ctx("126", "", ""), "参加時年齢が不正です。"},
        {ctx("-1", "", ""), "参加時年齢が不正です。"},
        {ctx("17", "", ""), "18歳以下の係数申告には生年月日が必要です。"},
        {ctx("17", "2006-12-31", ""), "生年月日と18歳以下の申告を確認してください。"},
        {ctx("40", "", "2025/02/02"),
         "成人は初開局日をYYYY-MM-DDで、係数対象外の場合は「対象外」と記入してください。"},
        {ctx("40", "", "2026-02-09"), "初開局日が開催後です。"},
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { checks::kyoto_factor(single, r.context, 2026); }),
                  r.message)
            << r.context.dump();
    // A 2027 rule takes the 2026 dates a year later, and says so.
    std::vector<std::string> notices;
    // The 2.5 threshold moves from 2025-02-02 to 2026-02-02. The three calls share one list, which
    // is how repeated notices would show.
    EXPECT_EQ(checks::kyoto_factor(single, ctx("40", "", "2026-02-02"), 2027, &notices).to_string(), "2.5");
    EXPECT_EQ(checks::kyoto_factor(single, ctx("40", "", "2026-02-01"), 2027, &notices).to_string(), "1.5");
    EXPECT_EQ(checks::kyoto_factor(single, ctx("40", "", "2027-02-08"), 2027, &notices).to_string(), "2.5");
    ASSERT_EQ(notices.size(), 3u);  // the upper limit and two thresholds, each named once
    EXPECT_EQ(
        notices[0],
        "2027年の規約では「京都の初開局日の上限（開催日）」が未登録のため、2026年の値2026-02-08を2027年に"
        "移した2027-02-08で判定しています。この年の大会規約の値を確認してください。");
}

TEST(YearBoundValues, ALaterYearTakesTheLatestEarlierYearMovedForward) {
    struct Case {
        const char* name;
        std::int64_t year;
        std::string value;  // empty: not known
        std::string notice;
    };
    // A date keeps its month and day and takes the asked year; a bare year moves by the same
    // distance, 2007 + (2030 - 2026) = 2011. The special station has no value to move, so it
    // yields neither value nor notice.
    const std::vector<Case> cases = {
        {"om.age_date", 2026, "2026-05-31", ""},
        {"om.age_date", 2027, "2027-05-31",
         "2027年の規約では「OM年齢の基準日」が未登録のため、2026年の値2026-05-31を2027年に移した2027-05-31"
         "で判定しています。この年の大会規約の値を確認してください。"},
        {"jarl_rtty.youth_date", 2030, "2030-10-17",
         "2030年の規約では「JARL RTTY YOUTHの年齢基準日」が未登録のため、2026年の値2026-10-17を2030年に移した"
         "2030-10-17で判定しています。この年の大会規約の値を確認してください。"},
        {"kyoto.young_birth_from", 2030, "2011",
         "2030年の規約では「京都の18歳以下係数の生年の下限」が未登録のため、2026年の値2007を2030年に移した"
         "2011で判定しています。この年の大会規約の値を確認してください。"},
        {"shiga.special_station", 2027, "", ""},
        {"shiga.special_station", 2030, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> notices;
        EXPECT_EQ(checks::year_value_if_known(c.name, c.year, &notices).value_or(""), c.value)
            << c.name << " " << c.year;
        EXPECT_EQ(notices, c.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notice})
            << c.name << " " << c.year;
    }
    // A year before the table still has no value to take.
    EXPECT_EQ(failure_text<std::invalid_argument>([] { checks::year_value("om.age_date", 2025); }),
              "2025年の規約では「OM年齢の基準日」が未登録です。この年の大会規約の値を確認してください。");
    // The strict reader throws for the name on which year_value_if_known returned nothing.
    EXPECT_EQ(
        failure_text<std::invalid_argument>([] { checks::year_value("shiga.special_station", 2030); }),
        "2030年の規約では「滋賀の特別局コールサイン」が未登録です。この年の大会規約の値を確認してください。");
}

}  // namespace

}  // namespace profile_checks_test
