// The read-only selection every copy-of-the-log tool starts from: files, period, newest N, the fixed
// order, and the single-station selection of the SOTA, contest and award code.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "interchange/exporting.h"
#include "interchange/sota_export.h"
#include "store/kit/errors.h"
#include "store/storage/repository.h"
#include "tests/interchange/interchange_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace exporting = kavlo::interchange::exporting;
namespace sota = kavlo::interchange::sota_export;
using exporting::LogRow;
using kavlo::store::kit::InvalidLog;
using kavlo::store::kit::StorageError;
using kavlo::store::logfile::QSO;
using kavlo::store::storage::Repository;
using kavlo::test::DataRoot;
using kavlo::test::failure_text;
using kavlo::test::line;

// "file:line call" of each row, to read an order at a glance.
std::vector<std::string> places(const std::vector<LogRow>& rows) {
    std::vector<std::string> out;
    for (const LogRow& r : rows)
        out.push_back(r.path().filename().string() + ":" + std::to_string(r.line()) + " " + r.qso().call);
    // The rows come back in the order given, so a comparison checks the sorting and not just the
    // set.
    return out;
}

TEST(Stamp, ReadsTheJstWallClock) {
    QSO q;
    q.date = "2026-01-01";
    q.time = "08:59";
    const auto expected = std::chrono::local_days{std::chrono::year{2026} / 1 / 1} + std::chrono::hours{8} +
                          std::chrono::minutes{59};
    EXPECT_EQ(exporting::stamp(q).local, expected);
    // The stamp is plain wall-clock time. No offset is attached that would shift it when stamps
    // are compared.
    EXPECT_FALSE(exporting::stamp(q).utc_offset);
    // Dates and times must be real and fully padded. 2026 is no leap year, so February 29 is
    // refused, and so are hour 24 and the one-digit forms "2026-1-1" and "9:00".
    for (const auto& [date, time] :
         std::vector<std::pair<std::string, std::string>>{{"2026-02-29", "10:00"},
                                                          {"2026-1-1", "10:00"},
                                                          {"2026-01-01", "24:00"},
                                                          {"2026-01-01", "9:00"}}) {
        q.date = date;
        q.time = time;
        EXPECT_THROW(exporting::stamp(q), std::invalid_argument) << date << " " << time;
    }
}

TEST(SelectRows, FixedOrderByStampThenPathThenLine) {
    DataRoot root;
    Repository repo(root.path());
    // The same file twice, once relative: one session, each contact once.
    const fs::path cwd = fs::current_path();
    fs::current_path(root.path());
    const auto [sessions, rows] = exporting::select_rows(
        repo, {root.log("2026_JE7QWX_P.txt"), "logbook/2026_JE7QWX_.txt", root.log("2026_JE7QWX_.txt")});
    fs::current_path(cwd);
    // Three paths were given, but two of them name the same file.
    ASSERT_EQ(sessions.size(), 2u);
    // The other log was passed first, so the sessions do not follow the order of the arguments.
    EXPECT_EQ(sessions[0]->path, root.log("2026_JE7QWX_.txt"));
    EXPECT_EQ(places(rows),
              (std::vector<std::string>{"2026_JE7QWX_.txt:2 JA1ABC", "2026_JE7QWX_.txt:3 JA1XYZ",
                                        "2026_JE7QWX_.txt:4 JF9XQB", "2026_JE7QWX_.txt:5 JR7AAA/1",
                                        "2026_JE7QWX_P.txt:1 JA2BBB", "2026_JE7QWX_.txt:6 7K1ZZZ",
                                        "2026_JE7QWX_.txt:7 JA0AAA"}));
    EXPECT_EQ(rows[0].own(), "JE7QWX");
    EXPECT_EQ(rows[0].qso().remarks, "BURO BURO.R");
    EXPECT_EQ(rows[6].qso().code, "");  // the older 10-column form
}

TEST(SelectRows, PeriodBoundsAreInclusiveAndLatestKeepsTheNewest) {
    DataRoot root(false);
    // The contacts are told apart by the last letter of the call, A to F. E and F are last in the
    // file but earliest in time.
    const fs::path log = root.write_log(
        "2026_JE7QWX_.txt",
        {line("2026-09-17", "11:59", "7", "CW", "JA1AAA"), line("2026-09-17", "12:00", "7", "CW", "JA1AAB"),
         line("2026-09-17", "23:59", "7", "CW", "JA1AAC"), line("2026-09-18", "00:00", "7", "CW", "JA1AAD"),
         line("2026-02-28", "10:00", "7", "CW", "JA1AAE"), line("2026-03-01", "00:00", "7", "CW", "JA1AAF")});
    Repository repo(root.path());
    // Gives the selected contacts as letters in the order returned: JA1AAA from position 5 on is
    // "A".
    const auto calls = [&](std::string_view start, std::string_view end,
                           std::optional<std::int64_t> latest = {}) {
        std::string out;
        for (const LogRow& r : exporting::select_rows(repo, {log}, start, end, latest).second)
            out += r.qso().call.substr(5) + " ";
        return out;
    };
    EXPECT_EQ(calls("", ""), "E F A B C D ");
    // A short start is filled up to its earliest moment and a short end to its latest, here
    // 12:00:00 and 23:59:59 on the 17th. B at 12:00 and C at 23:59 are in, while A at 11:59 and D
    // at midnight are out.
    EXPECT_EQ(calls("2026091712", "20260917"), "B C ");
    // The end 202602 reaches to the last second of February, which keeps E on the 28th and drops F
    // on March 1.
    EXPECT_EQ(calls("", "202602"), "E ");
    EXPECT_EQ(calls("202603", "２０２６０３"), "F ");  // full-width digits read as digits
    // Contacts have no seconds, so B at 12:00 counts as 12:00:00 and lies one second before this
    // start.
    EXPECT_EQ(calls("20260917120001", ""), "C D ");
    // The newest three are kept, and they still come oldest first. A number larger than the number
    // of contacts, as on the next line, gives them all.
    EXPECT_EQ(calls("", "", 3), "B C D ");
    EXPECT_EQ(calls("", "", 50), "E F A B C D ");
    // The period leaves E F A B C, of which B and C are newest. Taking the newest two first would
    // give C and D, and the period would then leave C alone.
    EXPECT_EQ(calls("", "20260917", 2), "B C ");  // the limit applies after the period

    // Zero is refused and does not mean "no limit". That is what leaving out the argument means.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { calls("", "", 0); }), "最新件数は1以上です。");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { calls("20260919", ""); }),
              "出力する交信がありません。");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { calls("2026/09", ""); }),
              "日時はYYYYMMDDhhmmssの先頭から最大14桁で入力してください。");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { calls("", "20261301"); }), "月が正しくありません。");
}

TEST(SelectRows, RefusalsComeInTheirOrder) {
    DataRoot root;
    // The second line breaks off after four columns, which makes it a line to check.
    root.write_log("2026_JE7QWX_BAD.txt", {line("2026-01-01", "10:00"), "2026-01-01 | 10:00 JST | 7 | CW"});
    fs::create_directories(root.path() / "elsewhere");
    kavlo::test::spit(root.path() / "elsewhere" / "2026_JE7QWX_.txt", "");
    kavlo::test::spit(root.log("notes.txt"), "");
    Repository repo(root.path());
    const fs::path good = root.log("2026_JE7QWX_.txt");
    // Returns the kind of exception in front of its text, so that a refusal with the right words
    // but another type fails too. The last return spells out std::string because the returns of a
    // lambda without a declared type must agree.
    const auto refusal = [&](std::vector<fs::path> paths, std::string_view start = {},
                             std::string_view end = {}) {
        try {
            exporting::select_rows(repo, paths, start, end);
        } catch (const InvalidLog& e) {
            return "InvalidLog " + std::string(e.what());
        } catch (const StorageError& e) {
            return "StorageError " + std::string(e.what());
        } catch (const std::invalid_argument& e) {
            return "value " + std::string(e.what());
        }
        return std::string("<none>");
    };
    // The period is judged before any file is opened.
    EXPECT_EQ(refusal({root.log("2026_JE7QWX_MISSING.txt")}, "20261001", "20260930"),
              "value 開始日時は終了日時以前にしてください。");
    // The file exists, but its name does not tell the own station. The good log beside it does not
    // rescue the selection, here or in the next cases.
    EXPECT_EQ(refusal({good, root.log("notes.txt")}), "value 自局を特定できないログ名です。");
    EXPECT_EQ(refusal({good, root.log("2026_JE7QWX_MISSING.txt")}),
              "StorageError 選択したログが見つかりません。");
    // The name is a valid log name. What is refused is the folder.
    EXPECT_EQ(refusal({good, root.path() / "elsewhere" / "2026_JE7QWX_.txt"}),
              "StorageError logbook または logbook_flr 直下のファイルを指定してください。");
    // The log also has a readable contact. One line to check still stops the whole output, so no
    // partial copy is made.
    EXPECT_EQ(refusal({good, root.log("2026_JE7QWX_BAD.txt")}),
              "InvalidLog 2026_JE7QWX_BAD.txtに要確認行があります。出力を停止しました。");
}

// Logs are read through the cache of parsed logs: a log rewritten since the last selection, even
// to the same size at once, is what the next selection reads, and its refusals come again.
TEST(SelectRows, ALogRewrittenSinceTheLastSelectionIsReadAgain) {
    DataRoot root(false);
    const fs::path log =
        root.write_log("2026_JE7QWX_.txt", {line("2026-09-17", "12:30", "7", "CW", "JA1AAA")});
    Repository repo(root.path());
    // This first selection reads the log once, so that the next one could meet an earlier result.
    EXPECT_EQ(places(exporting::select_rows(repo, {log}).second),
              std::vector<std::string>{"2026_JE7QWX_.txt:1 JA1AAA"});

    // JA1AAB is as long as JA1AAA, so the file keeps its size and a comparison of sizes would not
    // notice the change.
    root.write_log("2026_JE7QWX_.txt", {line("2026-09-17", "12:30", "7", "CW", "JA1AAB")});
    const auto [sessions, rows] = exporting::select_rows(repo, {log});
    EXPECT_EQ(places(rows), std::vector<std::string>{"2026_JE7QWX_.txt:1 JA1AAB"});
    ASSERT_EQ(sessions.size(), 1u);
    // The rows and the bytes kept in the session must be of the same reading. An old snapshot
    // beside new rows would describe a file that is no longer there.
    EXPECT_EQ(*sessions[0]->snapshot.data, *kavlo::test::slurp(log));

    // The log was accepted twice before. The earlier good results must not hide the broken second
    // line.
    root.write_log("2026_JE7QWX_.txt",
                   {line("2026-09-17", "12:30", "7", "CW", "JA1AAB"), "2026-09-17 | 12:31"});
    EXPECT_THROW(exporting::select_rows(repo, {log}), InvalidLog);
}

TEST(SelectRows, AFileWithoutContactsInThePeriodStillGivesItsSession) {
    DataRoot root;
    Repository repo(root.path());
    // The start 2026 leaves out the contacts of the 2025 log.
    const auto [sessions, rows] =
        exporting::select_rows(repo, {root.log("2025_JE7QWX_JA.txt"), root.log("2026_JE7QWX_P.txt")}, "2026");
    // Both files keep their session, so the list of sessions can be longer than the list of files
    // found in the rows.
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0]->path.filename(), "2025_JE7QWX_JA.txt");
    EXPECT_EQ(places(rows), std::vector<std::string>{"2026_JE7QWX_P.txt:1 JA2BBB"});
}

TEST(MinuteBoundary, MinutePrecisionPrefixes) {
    // The flag chooses the end of the period to fill up to. The hour 12 as an upper bound becomes
    // 12:59:59, and 202802 ends on the 29th because 2028 is a leap year. An unfinished pair is
    // completed too: "2026091" as a lower bound becomes the 10th. Blank text stays empty, which
    // leaves that side of the period open.
    const struct {
        const char* value;
        bool upper;
        const char* boundary;
    } cases[] = {
        {"2026091712", true, "20260917125959"},
        {"2026", false, "20260101000000"},
        {"202602", true, "20260228235959"},
        {"202802", true, "20280229235959"},
        {"202609171230", false, "20260917123000"},
        {"202609171230", true, "20260917123059"},
        {"2026091", false, "20260910000000"},
        {"", true, ""},
        {" \u3000", false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sota::minute_boundary(c.value, c.upper), c.boundary) << c.value;
    // Fourteen digits are too many here, although select_rows takes them: these periods go down to
    // the minute.
    EXPECT_EQ(failure_text<std::invalid_argument>([] { sota::minute_boundary("20260917120000"); }),
              "日時はYYYYMMDDhhmmssの先頭から最大12桁で入力してください。");
    EXPECT_EQ(failure_text<std::invalid_argument>([] { sota::minute_boundary("20260230"); }),
              "日付が正しくありません。");
    // Hour 24 and minute 60 are both wrong. The hour is judged first, so its message appears.
    EXPECT_EQ(failure_text<std::invalid_argument>([] { sota::minute_boundary("202609172460", true); }),
              "時が正しくありません。");
}

TEST(Norm, NfkcTrimmedUpperCase) {
    EXPECT_EQ(sota::norm(" ｊｅ７ｑｗｘ/ｐ\u3000"), "JE7QWX/P");
    // Raising the case can lengthen the text, here from one character to two, so the result cannot
    // be assumed to fit the size of the input.
    EXPECT_EQ(sota::norm("ß"), "SS");
    EXPECT_EQ(sota::norm(""), "");
}

TEST(Select, OneOwnStationWithinMinuteBoundaries) {
    DataRoot root(false);
    const fs::path a = root.write_log("2026_JE7QWX_.txt",
                                      {line("2026-09-17", "12:30", "7", "CW", "JA1AAA", "QSO Party BURO"),
                                       line("2026-09-17", "12:31", "7", "CW", "JA1AAB", "qso PARTY"),
                                       line("2026-09-17", "13:00", "7", "CW", "JA1AAC", "other")});
    const fs::path p = root.write_log("2026_JE7QWX-P_.txt", {line("2026-09-17", "12:30")});
    Repository repo(root.path());

    // The own call is trimmed and raised before it is compared with the log's. The end 12:31
    // includes its whole minute, so the contact at 12:31 is in and the one at 13:00 is out.
    const sota::Selection s = sota::select(repo, {a}, " je7qwx ", "202609171230", "202609171231");
    EXPECT_EQ(s.sessions.size(), 1u);
    EXPECT_EQ(places(s.rows),
              (std::vector<std::string>{"2026_JE7QWX_.txt:1 JA1AAA", "2026_JE7QWX_.txt:2 JA1AAB"}));
    // Both "QSO Party BURO" and "qso PARTY" match: the text may stand anywhere in the remarks, in
    // upper or lower case.
    EXPECT_EQ(sota::select(repo, {a}, "JE7QWX", "", "", "QSO PARTY").rows.size(), 2u);
    EXPECT_EQ(places(sota::select(repo, {a}, "JE7QWX", "", "2026091712", "party").rows),
              (std::vector<std::string>{"2026_JE7QWX_.txt:1 JA1AAA", "2026_JE7QWX_.txt:2 JA1AAB"}));

    // The log of JE7QWX/P is a different station from JE7QWX here, and one such log refuses the
    // whole selection.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] {
                  sota::select(repo, {a, p}, "JE7QWX");
              }),
              "出力元の自局と異なるログが含まれています。");
    EXPECT_EQ(
        failure_text<std::invalid_argument>([&] { sota::select(repo, {a}, "JE7QWX", "", "", "contest"); }),
        "条件に一致する交信がありません。");
    // Blanks around the call are trimmed, but one inside it is not removed.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { sota::select(repo, {a}, "JE7 QWX"); }),
              "自局コールサインを英数字と / で入力してください。");
    // The start 13:01 lies one minute after the last contact in the log.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { sota::select(repo, {a}, "JE7QWX", "202609171301"); }),
              "出力する交信がありません。");
    EXPECT_EQ(
        failure_text<std::invalid_argument>([&] { sota::select(repo, {a}, "JE7QWX", "20260917130000"); }),
        "日時はYYYYMMDDhhmmssの先頭から最大12桁で入力してください。");
}

}  // namespace
