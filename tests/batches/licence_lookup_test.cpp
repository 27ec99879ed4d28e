// The licence look-up: the query as the service receives it, the failures that stop a batch and those
// that concern one callsign, the one slot and the deadline, the reading of answers, licence dates, and
// the completion of a contact from a code obtained elsewhere.

#include "batches/licence_lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "platform/tcp_stream.h"
#include "store/kit/errors.h"
#include "tests/batches/jccjcg_batch_test.h"
#include "tests/batches/licence_test.h"

namespace {

namespace b = kavlo::batches;
using kavlo::store::kit::StorageError;
using kavlo::test::answer;
using kavlo::test::licence_master;
using kavlo::test::LicenceServer;
using kavlo::test::station;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Runs the licence look-up in two ways: real HTTPS queries to a loopback server, and tables of
// in-memory answers read against the small master from licence_test.h. A network test first writes
// its cases, then queries by callsign, then takes the server's logged requests in the order they
// arrived. All network tests share one server, and the look-up has a single transfer slot, so a
// transfer or a log entry left over from one test can be met by the next. The table tests share no
// state and check either the row or text produced or the start of the failure message.
// licence_failure turns a thrown exception into its text for the tests that need only the message.
std::string licence_failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    // The empty string stands for "nothing was thrown", so a comparison with an expected message
    // also fails when the call succeeds.
    return {};
}

// ---- against the loopback service ---------------------------------------------------------------------

class Service : public ::testing::Test {
  protected:
    // The server is slow to start; one for every test of the group.
    static LicenceServer& server() {
        // Built on first use, so a process that runs none of these tests, such as the re-run of
        // the death test below, starts no Python server.
        static LicenceServer instance;
        return instance;
    }
    // The slot belongs to the process, not to a LicenceService value. A transfer still running
    // from elsewhere would make the first query here fail with SLOT_TAKEN_MESSAGE.
    void SetUp() override { b::cancel_pending_transfers(); }
    // Needed as well as SetUp: a failed ASSERT leaves a test early, perhaps with its delayed
    // transfer still in flight.
    void TearDown() override { b::cancel_pending_transfers(); }
};

// The callsign goes in as lower case and has to arrive as MA=JF9XQA, so the exact query string
// also checks the conversion to upper case.
TEST_F(Service, SendsTheFixedQueryAndHeadersAndParsesTheAnswer) {
    // cases() overwrites the whole file, so a test lists every callsign it is going to ask for in
    // one call.
    server().cases({{"JF9XQA", {{"json", answer({station("JF9XQA", "東京都千代田区永田町1")})}}},
                    {"JA1BOM", {{"text", "{\"musen\": []}"}, {"bom", true}}}});
    // service() returns a new value each time; the Referer set on this one does not reach the
    // second query, which takes a fresh service.
    b::LicenceService service = server().service();
    service.referer = "https://referer.invalid/";
    const ordered_json got = b::request_location("jf9xqa", service);
    // The address begins with both 東京都 (1001) and 東京都千代田区 (100101), and the longer name decides.
    EXPECT_EQ(b::location_from_response(got, "JF9XQA", licence_master())["source_code"], "100101");

    // Waits up to 20 seconds for the log line. The ASSERT that follows must come before the
    // dereference, because no request gives an empty optional.
    const auto request = server().next_request();
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["path"], "/musen/list");
    EXPECT_EQ((*request)["query"], "ST=1&OF=2&DA=0&OW=AT&SK=2&DC=1&SC=1&MC=1&MA=JF9XQA");
    const auto& headers = (*request)["headers"];
    EXPECT_EQ(headers["User-Agent"], std::string(kavlo::net::USER_AGENT));
    EXPECT_EQ(headers["Accept"], "application/json");
    EXPECT_EQ(headers["Referer"], "https://referer.invalid/");
    EXPECT_EQ(headers["Content-Type"], "application/x-www-form-urlencoded");

    // A leading byte-order mark is skipped; an empty Referer sends none.
    EXPECT_EQ(b::request_location("JA1BOM", server().service()), ordered_json::parse("{\"musen\": []}"));
    const auto plain = server().next_request();
    ASSERT_TRUE(plain);
    EXPECT_FALSE((*plain)["headers"].contains("Referer"));
}

TEST_F(Service, FailuresThatStopABatchAndThoseOfOneCallsign) {
    // A status of 404 or 500 is a failure of the one callsign, while 429, 403 and 503 stop the
    // batch. The size of 2,000,001 is one byte over the 2 MB limit, and the HTML page arrives as a
    // normal answer that does not parse.
    server().cases({{"JA1NF", {{"status", 404}}},
                    {"JA1SE", {{"status", 500}}},
                    {"JA1TM", {{"status", 429}}},
                    {"JA1FB", {{"status", 403}}},
                    {"JA1UN", {{"status", 503}}},
                    {"JA1BIG", {{"size", 2'000'001}}},
                    {"JA1HT", {{"text", "<html><body>Maintenance</body></html>"}}}});
    // `stops` tells which exception type is expected: StopLookup when the batch must end,
    // StorageError when only this callsign failed.
    struct Case {
        const char* call;
        bool stops;
        std::vector<std::string> lines;  // each must appear in the message
    };
    // The user reads Japanese: what failed, the time taken and the address; the client's own words
    // stay in the diagnostic log.
    const std::vector<Case> cases = {
        {"JA1NF",
         false,
         {"総務省APIがエラーを返しました（HTTP 404）。\n経過: ", "URL: " + server().api() + "?",
          "\n詳細は診断ログに記録しました。"}},
        {"JA1SE", false, {"総務省APIがエラーを返しました（HTTP 500）。"}},
        {"JA1TM", true, {"総務省APIがエラーを返しました（HTTP 429）。"}},
        {"JA1FB", true, {"総務省APIがエラーを返しました（HTTP 403）。"}},
        {"JA1UN", true, {"総務省APIがエラーを返しました（HTTP 503）。"}},
        {"JA1BIG", true, {"総務省APIの応答が大きすぎます（応答サイズが上限2MBを超えました。）"}},
        {"JA1HT",
         true,
         {"総務省API応答解析エラー\nURL: ", "\n応答がJSONとして読めません。\n",
          "応答冒頭: <html><body>Maintenance</body></html>"}},
    };
    // The handler that is entered is itself part of the check, so each one tests `stops` before it
    // looks at the text. An exception of another type leaves the loop and fails the test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        try {
            (void)b::request_location(c.call, server().service());
            ADD_FAILURE() << "no failure";
        } catch (const b::StopLookup& e) {
            EXPECT_TRUE(c.stops) << e.what();
            for (const auto& line : c.lines)
                EXPECT_NE(std::string(e.what()).find(line), std::string::npos) << e.what();
            // Guards the rule on the client's own words: English error text carried into the
            // message would show up here.
            EXPECT_EQ(std::string(e.what()).find("Error"), std::string::npos) << e.what();
        } catch (const StorageError& e) {
            EXPECT_FALSE(c.stops) << e.what();
            for (const auto& line : c.lines)
                EXPECT_NE(std::string(e.what()).find(line), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("Error"), std::string::npos) << e.what();
        }
        // Takes this case's entry off the log, so that later reads stay in step, and shows that
        // the failure came after a request had reached the server.
        EXPECT_TRUE(server().next_request());
    }

    // A port where nothing listens.
    b::LicenceService refused = b::licence_service(
        "https://127.0.0.1:" + std::to_string(kavlo::platform::free_loopback_port()) + "/musen/list",
        kavlo::test::test_pki().ca.string());
    // Having no connection would affect every callsign alike, so a refused connection must be a
    // StopLookup; a plain StorageError would not be caught here and would fail the test.
    try {
        (void)b::request_location("JA1AAA", refused);
        ADD_FAILURE() << "no failure";
    } catch (const b::StopLookup& e) {
        const std::string text = e.what();
        EXPECT_TRUE(
            text.starts_with("総務省APIに接続できませんでした（通信エラー）。インターネット接続を確認"
                             "してください。\n経過: "))
            << text;
        EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    }
}

// The log works as a queue, which is what makes the last check meaningful: had one of the refused
// calls been sent, its entry would be read first and would not end in MA=7K1XYZ.
TEST_F(Service, PortableAndForeignCallsAreRefusedBeforeAnyRequest) {
    // Three of these carry a portable suffix, W1AW has a foreign prefix, and JA1 has nothing after
    // its area digit.
    for (const char* call : {"JA1AAA/1", "W1AW", "JA1", "7K1/P", "JJ1ABC/QRP"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(licence_failure([&] { (void)b::request_location(call, server().service()); }),
                  b::NOT_DOMESTIC_MESSAGE);
    }
    // The server saw none of them: the next request it logs is this one.
    server().cases({{"7K1XYZ", {{"json", answer({})}}}});
    (void)b::request_location("7k1xyz", server().service());
    const auto request = server().next_request();
    ASSERT_TRUE(request);
    EXPECT_TRUE(std::string((*request)["query"]).ends_with("MA=7K1XYZ"));
}

TEST_F(Service, TheDeadlineEndsAQueryAndTheLateTransferKeepsTheSlotUntilItEnds) {
    // The answer is held for 20 seconds against a deadline of 1.5, so the deadline passes first.
    // JA1FAS has no delay, so its refusal below can come only from the slot.
    server().cases({{"JA1SLO", {{"delay", 20}, {"json", answer({})}}}, {"JA1FAS", {{"json", answer({})}}}});
    b::LicenceService service = server().service();
    service.deadline = 1500ms;
    // This deadline runs on the real clock. Giving up returns control to the caller but leaves the
    // transfer itself running, and the next step relies on that.
    const std::string late = licence_failure([&] { (void)b::request_location("JA1SLO", service); });
    EXPECT_TRUE(late.starts_with("総務省API 照会全体の制限時間超過（1.5秒）\n経過: ")) << late;
    EXPECT_NE(late.find("\nURL: " + b::location_url("JA1SLO", service.api) + "\n"), std::string::npos);
    EXPECT_TRUE(late.ends_with("DNS・接続・応答のどの段階で停滞したかは未確定です。取得結果は破棄します。"));
    ASSERT_TRUE(server().next_request());

    // The late transfer still holds the slot: a second query is refused without a request.
    try {
        (void)b::request_location("JA1FAS", service);
        ADD_FAILURE() << "the slot was free";
    } catch (const b::StopLookup& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string(b::SLOT_TAKEN_MESSAGE) + "\nURL: " + b::location_url("JA1FAS", service.api));
    }
    // Once it has ended, the slot is free again.
    b::cancel_pending_transfers();
    // The query follows at once, so the cancel must already have released the slot by the time it
    // returns.
    EXPECT_EQ(b::request_location("JA1FAS", service), answer({}));
}

// The end of the program cancels the transfers; with none ever started it has nothing to set up, and
// loading and setting up libcurl there made every exit wait for it. Run in a process of its own (the
// thread-safe death test starts this program again for this test alone), where nothing else loaded it.
[[noreturn]] void end_and_tell_whether_libcurl_is_loaded() {
    // Must come before the maps are read: a library loaded by this call is then among the
    // mappings.
    b::cancel_pending_transfers();
    std::ifstream maps("/proc/self/maps");
    const std::string mapped{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
    // The parent test sees only the exit status, so the finding is passed on as 0 for not mapped
    // and 1 for mapped.
    std::exit(mapped.find("libcurl") == std::string::npos ? 0 : 1);
}

TEST(LicenceTransfersDeathTest, EndingWithoutALookUpLoadsNoNetworkLibrary) {
    // Has to be set before EXPECT_EXIT. The other style forks the running process, which would
    // inherit a libcurl already loaded by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(end_and_tell_whether_libcurl_is_loaded(), ::testing::ExitedWithCode(0), "");
}

// ---- answers ---------------------------------------------------------------------------------------

TEST(LicenceAnswer, ReadsTheStationsAddressesOrSaysWhyNot) {
    const ordered_json master = licence_master();
    // A case expects either a failure or a code. The loop checks that the one that happened is the
    // one the case names.
    struct Case {
        const char* name;
        ordered_json answer;
        std::string failure;  // empty: one row, whose source code is `code`
        std::string code;
    };
    // answer() writes totalCount as the string "2" for these two records. Replacing it with the
    // number 3 makes the answer claim more than it holds, and shows that a number is read as well
    // as a string.
    ordered_json incomplete =
        answer({station("JA1AAA", "東京都千代田区"), station("JA1AAA", "東京都千代田区")});
    incomplete["musenInformation"]["totalCount"] = 3;
    // Without a total there is nothing to compare the record count with, and the answer is
    // accepted as it stands.
    ordered_json no_total = answer({station("JA1AAA", "東京都千代田区")});
    no_total.erase("musenInformation");
    // station() fills the key spelt radioEuipmentLocation. With the other spelling added and a
    // different city under it, the result 0101 (Sapporo) shows which key is preferred.
    ordered_json both_keys = answer({station("JA1AAA", "北海道札幌市")});
    both_keys["musen"][0]["detailInfo"]["radioEquipmentLocation"] = "千葉県千葉市";
    // There is no detailInfo at all, so callsign and address come from listInfo. The master has no
    // row for 西区, so the match falls back to 神奈川県横浜市, code 1101.
    ordered_json list_only = {
        {"musen", {{{"listInfo", {{"name", "JA1AAA"}, {"tdfkCd", "神奈川県横浜市西区"}}}}}}};
    ordered_json string_record = answer({});
    string_record["musen"].push_back("JA1AAA");
    ordered_json wrong_type = answer({station("JA1AAA", "東京都千代田区")});
    wrong_type["musen"][0]["detailInfo"]["licenseDate"] = 20200401;
    // Two cases end in NOT_UNIQUE for different reasons. 東京都府中市 is the name of both 1009 and 1099;
    // 東京都港区 matches only 東京都 (1001), whose row has no reference QTH to fill in.
    const std::vector<Case> cases = {
        {"one station", answer({station("JA1AAA", "東京都千代田区永田町1")}), "", "100101"},
        {"the longest name wins", answer({station("JA1AAA", "神奈川県横浜市鶴見区1")}), "", "110101"},
        {"totalCount above the records", incomplete, std::string(b::TRUNCATED_MESSAGE), ""},
        {"no totalCount", no_total, "", "100101"},
        {"the misspelt key first", both_keys, "", "0101"},
        {"the list part alone", list_only, "", "1101"},
        {"a portable record is another station",
         answer({station("JA1AAA/1", "東京都千代田区"), station("JA1AAAB", "東京都千代田区")}),
         std::string(b::NO_STATION_MESSAGE), ""},
        {"two rows of the longest name", answer({station("JA1AAA", "東京都府中市宮西町")}),
         std::string(b::NOT_UNIQUE_MESSAGE), ""},
        {"a name without QTH", answer({station("JA1AAA", "東京都港区")}), std::string(b::NOT_UNIQUE_MESSAGE),
         ""},
        {"no municipality", answer({station("JA1AAA", "大阪府大阪市")}),
         "所在地DBに対応する市区町村がありません: 大阪府大阪市", ""},
        {"no address", answer({station("JA1AAA", "")}),
         "所在地DBに対応する市区町村がありません: 所在地未取得", ""},
        {"two addresses", answer({station("JA1AAA", "東京都千代田区"), station("JA1AAA", "千葉県千葉市")}),
         std::string(b::SEVERAL_ADDRESSES_MESSAGE), ""},
        {"an error answer",
         {{"err", true}, {"musen", ordered_json::array()}},
         std::string(b::SERVICE_ERROR_MESSAGE),
         ""},
        {"not an object", ordered_json::array(), std::string(b::SERVICE_ERROR_MESSAGE), ""},
        {"musen not a list", {{"musen", "none"}}, std::string(b::SHAPE_MESSAGE), ""},
        {"a record that is a string", string_record, std::string(b::SHAPE_MESSAGE), ""},
        {"a date that is a number", wrong_type, std::string(b::SHAPE_MESSAGE), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The callsign is passed in lower case against records in upper case, so every case
            // also depends on the comparison ignoring case.
            const ordered_json row = b::location_from_response(c.answer, "ja1aaa", master);
            EXPECT_TRUE(c.failure.empty());
            EXPECT_EQ(row["source_code"], c.code);
        } catch (const StorageError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.failure)) << e.what();
            // Needed beside the starts_with check, which any message passes when the case expects
            // no failure.
            EXPECT_FALSE(c.failure.empty()) << e.what();
        }
    }
}

TEST(LicenceAnswer, OneOptionPerAddressNewestFirst) {
    const ordered_json master = licence_master();
    // The same address twice keeps the newer licence; two addresses are two options.
    auto options =
        b::location_options(answer({station("JA1AAA", "東京都千代田区", "平成22年4月1日"),
                                    station("JA1AAA", "千葉県千葉市", "令和2年4月1日"),
                                    station("JA1AAA", "東京都千代田区", "令和3年4月1日", "令和8年3月31日")}),
                            "JA1AAA", master);
    // Three records give two options because the two for 千代田区 are merged. Of 平成22 (1988+22=2010)
    // and 令和3 (2018+3=2021) the later stays, and it precedes the other address, licensed in 2020.
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].address, "東京都千代田区");
    EXPECT_EQ(options[0].start_day, "2021-04-01");
    EXPECT_EQ(options[0].end_day, "2026-03-31");
    EXPECT_TRUE(options[0].latest);
    EXPECT_FALSE(options[1].latest);
    // Each option carries its own master row, so choosing one needs no second search.
    EXPECT_EQ((*options[1].row)["source_code"], "1202");

    // Equal dates: no latest.
    options = b::location_options(answer({station("JA1AAA", "東京都千代田区", "令和2年4月1日"),
                                          station("JA1AAA", "千葉県千葉市", "令和2年4月1日")}),
                                  "JA1AAA", master);
    // Neither licence is newer, so both options stay and neither is marked latest; the order then
    // rests on the address alone.
    ASSERT_EQ(options.size(), 2u);
    EXPECT_FALSE(options[0].latest);
    EXPECT_EQ(options[0].address, "東京都千代田区");  // the address, descending, is the second key
}

TEST(LicenceDates, EraAndGregorianForms) {
    // `last` selects the final date of a text that holds a range, and otherwise the first is
    // taken. An empty `day` means that no usable date was found.
    struct Case {
        const char* text;
        bool last;
        const char* day;
    };
    // Era years count from 1, and 元 is year 1: 令和元年 is 2018+1=2019, H31 is 1988+31=2019, 昭和64 is
    // 1925+64=1989. An impossible date such as 2026/2/30 is passed over, so a valid date after it
    // is still found.
    const std::vector<Case> cases = {
        {"令和元年5月1日", false, "2019-05-01"},
        {"H31.4.30", false, "2019-04-30"},
        {"昭和64年1月7日", false, "1989-01-07"},
        {"２０２４年１２月３日", false, "2024-12-03"},
        {"2020/4/1～2025/3/31", false, "2020-04-01"},
        {"2020/4/1～2025/3/31", true, "2025-03-31"},
        {"99/1/1", false, ""},
        {"2026/2/30", false, ""},
        {"2026/2/30 2026/3/1", false, "2026-03-01"},
        {"", false, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(b::license_day(c.text, c.last), c.day) << c.text;
}

TEST(LicenceQuery, TheAddressVariesOnlyByTheCallsign) {
    EXPECT_EQ(b::location_url("jf9xqa"),
              "https://www.tele.soumu.go.jp/musen/list?ST=1&OF=2&DA=0&OW=AT&SK=2&DC=1&SC=1&MC=1&MA=JF9XQA");
    // The accepted calls show that the part after the area digit may be longer than three
    // characters and may hold an underscore.
    for (const char* call : {"JA1AAA", "JS9ZZZ", "7K4ABC", "8N1EXPO", "JA1_TEST"})
        EXPECT_TRUE(b::domestic_call(call)) << call;
    // JS9ZZZ passes above and JT1AA fails here, which marks the upper end of the J prefixes.
    for (const char* call : {"JT1AA", "7A1ABC", "JA1", "JA1AAA/1", "W1AW", "JAA1AA"})
        EXPECT_FALSE(b::domestic_call(call)) << call;
}

// ---- a code obtained elsewhere ---------------------------------------------------------------------------

TEST(SuppliedLocation, CompletesOnlyWhatIsCertain) {
    // supplied_location takes the root's path and resolves the code from the data there, so this
    // test does not use licence_master().
    kavlo::test::BatchRoot root;
    using kavlo::store::logfile::QSO;
    // The defaults give a CW contact with no remarks, so a case spells out only the fields its
    // rule looks at.
    const auto contact = [](const std::string& call, const std::string& his_qth, const std::string& code,
                            const std::string& remarks = "", const std::string& mode = "CW") {
        QSO q;
        q.date = "2024-05-01";
        q.time = "12:00";
        q.band = "7";
        q.mode = mode;
        q.call = call;
        q.his_qth = his_qth;
        q.remarks = remarks;
        q.code = code;
        return q;
    };
    // `code` is the code supplied from elsewhere, while the contact's own code is inside `qso`.
    // `his_qth` and `result_code` are compared only when a result comes back.
    struct Case {
        const char* name;
        QSO qso;
        const char* code;
        std::string note;
        const char* his_qth;  // the result's, when there is one
        const char* result_code;
    };
    // The prefecture is the first two digits: remarks of 1202 give 12 against 10 from 100101, a
    // mismatch that RTTY does not check. "Japan" counts as a placeholder only in that spelling,
    // with spaces around it ignored. The kind prefix in "jcc 100101" is kept and put in upper
    // case.
    const std::vector<Case> cases = {
        {"foreign call", contact("W1AW", "", ""), "100101", std::string(b::FOREIGN_NOTE), "", ""},
        {"foreign prefix before the call", contact("W1/JA1AAA", "", ""), "100101",
         std::string(b::FOREIGN_NOTE), "", ""},
        {"unresolvable code", contact("JA1AAA", "", ""), "999999", std::string(b::UNRESOLVED_CODE_NOTE), "",
         ""},
        {"remarks of another prefecture", contact("JA1AAA", "", "", "1202"), "100101",
         std::string(b::PREFECTURE_MISMATCH_NOTE), "", ""},
        {"RTTY skips the prefecture", contact("JA1AAA", "", "", "1202", "RTTY"), "100101", "",
         "Chiyoda-ku Tokyo Japan", "100101"},
        {"a different existing code", contact("JA1AAA", "", "1101"), "100101",
         std::string(b::CODE_MISMATCH_NOTE), "", ""},
        {"japan in lower case is kept", contact("JA1AAA/1", "japan", ""), "jcc 100101", "", "japan",
         "JCC 100101"},
        {"Japan is replaced", contact("JA1AAA", " Japan ", "100101"), "100101", "", "Chiyoda-ku Tokyo Japan",
         "100101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [result, note] = b::supplied_location(root.path(), c.qso, c.code);
        EXPECT_EQ(note, c.note);
        // Result and note exclude each other: a contact is completed without a note, or left alone
        // with the reason.
        EXPECT_EQ(result.has_value(), c.note.empty());
        if (result) {
            EXPECT_EQ(result->his_qth, c.his_qth);
            EXPECT_EQ(result->code, c.result_code);
        }
    }
}

}  // namespace
