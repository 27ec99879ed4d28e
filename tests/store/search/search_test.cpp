// The log search on a real temporary data root holding the logs of three stations (JE7QWX, its
// portable operation JE7QWX/1, and JE7QWXA, whose call merely begins with the same letters).

#include "store/search/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "store/kit/errors.h"
#include "store/logfile/kv_format.h"
#include "store/storage/repository.h"
#include "tests/store/search/search_fixture.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::store::search {
using namespace kit;
using namespace logfile;
using namespace storage;
namespace {

namespace fs = std::filesystem;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;
using namespace test_fixture;

using kavlo::test::TOOL;
// The part after the last underscore is the log's suffix. The tests below show that it puts the
// contacts into a group of their own, TEST202609, and that the report check accepts 5NN in such a
// log.
const std::string CONTEST = "2026_JE7QWX_TEST202609.txt";

using kavlo::test::failure_text;

TEST(SearchCriteria, ValidateNamesTheFieldAndPrefixesTheRangeMessages) {
    struct Case {
        // An empty field marks criteria that must pass. Otherwise field and message must both
        // match the error.
        std::string own, start, end, field, message;
    };
    // The third case has 13 digits, one more than the twelve allowed. A reversed range, 202610 to
    // 202609, is charged to start, while the same prefix on both sides is a valid range.
    const Case cases[] = {
        {"", "", "", "own", "自局コールサインを英数字と / で入力してください。"},
        {"JE7 QWX", "", "", "own", "自局コールサインを英数字と / で入力してください。"},
        {"JE7QWX", "2026091512304", "", "start",
         "開始日時はYYYYMMDDhhmmssの先頭から最大12桁で入力してください。"},
        {"JE7QWX", "", "20261301", "end", "終了月が正しくありません。"},
        {"JE7QWX", "202610", "202609", "start", "開始日時は終了日時以前にしてください。"},
        {"JE7QWX", "20260915", "20260915", "", ""},
        {"je7qwx/1", "2026", "2026", "", ""},
    };
    for (const Case& c : cases) {
        Criteria criteria = station(c.own);
        criteria.start = c.start;
        criteria.end = c.end;
        SCOPED_TRACE(c.own + " " + c.start + " " + c.end);
        try {
            criteria.validate();
            // Reached when validate returned, so a case that expects a failure is reported here
            // instead of passing without a check.
            EXPECT_TRUE(c.field.empty()) << "no failure";
        } catch (const InputError& e) {
            EXPECT_EQ(e.field, c.field);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    Root root;
    // search checks the criteria itself: a caller that skipped validate gets an exception and not
    // an empty result.
    Criteria bad = station();
    bad.end = "2026/9";
    EXPECT_THROW(search(root.repo, bad), std::invalid_argument);
}

TEST(Search, TakesTheStationsFilesOnly) {
    Root root;
    // The callsign is given in lower case, so the choice of files must ignore case.
    const Results own_only = search(root.repo, station("je7qwx", false));
    EXPECT_EQ(own_only.files, 4u);  // 2024, 2025, 2026 and 2028 of JE7QWX
    const Results portable = search(root.repo, station("JE7QWX", true));
    EXPECT_EQ(portable.files, 5u);
    std::set<std::string> owners;
    // The owner has its slash back here, although the file name 2026_JE7QWX-1_.txt spells it with
    // a hyphen.
    for (const Hit& h : portable.hits) owners.insert(h.own());
    EXPECT_EQ(owners, (std::set<std::string>{"JE7QWX", "JE7QWX/1"}));
    for (const Hit& h : portable.hits) EXPECT_NE(path_utf8(h.path().filename()), "2026_JE7QWXA_.txt");
    // The portable log adds one file (4 to 5) and its two contacts; the hits of the station's own
    // logs stay the same.
    EXPECT_EQ(portable.hits.size(), own_only.hits.size() + 2);
    // Asked for by its full call, the portable operation is a station like any other and does not
    // bring in the logs of JE7QWX.
    EXPECT_EQ(search(root.repo, station("JE7QWX/1", false)).files, 1u);
}

TEST(Search, MatchesEachCriterionNewestFirst) {
    Root root;
    // Each prefix takes a line number to form the "file:line" text that keys() returns; P is the
    // portable log.
    const std::string A = "2026_JE7QWX_.txt:", P = "2026_JE7QWX-1_.txt:", Y25 = "2025_JE7QWX_.txt:",
                      Y24 = "2024_JE7QWX_x.txt:", Y28 = "2028_JE7QWX_.txt:";
    struct Case {
        std::string what;
        std::function<void(Criteria&)> set;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // The tie at 2026-09-15 12:30 goes by file name, descending ("_" sorts after "-").
        {"call qwx",
         [](Criteria& c) { c.call = "qwx"; },
         {Y28 + "2", Y28 + "1", P + "2", A + "4", P + "1", A + "5", Y25 + "1", Y24 + "1"}},
        {"exact call qwx", [](Criteria& c) { c.call = "qwx", c.exact_call = true; }, {A + "4"}},
        {"exact call QWX", [](Criteria& c) { c.call = "QWX", c.exact_call = true; }, {A + "4"}},
        {"exact call JE7", [](Criteria& c) { c.call = "JE7", c.exact_call = true; }, {}},
        {"call ja1", [](Criteria& c) { c.call = "ja1"; }, {A + "2", A + "1", Y25 + "1"}},
        {"band 7",
         [](Criteria& c) { c.band = "7"; },
         {Y28 + "2", Y28 + "1", P + "2", A + "1", Y25 + "1", Y24 + "1"}},
        {"band 7.0", [](Criteria& c) { c.band = "7.0"; }, {A + "2"}},
        {"mode s", [](Criteria& c) { c.mode = "s"; }, {A + "4", P + "1"}},
        {"mode ft", [](Criteria& c) { c.mode = "ft"; }, {A + "5"}},
        {"his_qth tokyo", [](Criteria& c) { c.his_qth = "tokyo"; }, {A + "1"}},
        {"his_qth 千代田", [](Criteria& c) { c.his_qth = "千代田"; }, {A + "3"}},
        {"my_qth 仙台", [](Criteria& c) { c.my_qth = "仙台"; }, {A + "3"}},
        {"remarks buro", [](Criteria& c) { c.remarks = "buro"; }, {A + "1"}},
        {"remarks full-width", [](Criteria& c) { c.remarks = "ｂｕｒｏ"; }, {A + "4"}},
        {"remarks 1WAY.r", [](Criteria& c) { c.remarks = "1WAY.r"; }, {A + "3"}},
        {"jccjcg 01001a", [](Criteria& c) { c.jccjcg = "01001a"; }, {A + "4"}},
        {"jccjcg JCC 10010", [](Criteria& c) { c.jccjcg = "JCC 10010"; }, {A + "3", A + "1"}},
        {"2026 to 2026",
         [](Criteria& c) { c.start = "2026", c.end = "2026"; },
         {P + "2", A + "4", P + "1", A + "5", A + "3", A + "2", A + "1"}},
        {"from 20260915",
         [](Criteria& c) { c.start = "20260915"; },
         {Y28 + "2", Y28 + "1", P + "2", A + "4", P + "1"}},
        {"to 202602", [](Criteria& c) { c.end = "202602"; }, {A + "2", A + "1", Y25 + "1", Y24 + "1"}},
        {"2028 to 202802", [](Criteria& c) { c.start = "2028", c.end = "202802"; }, {Y28 + "1"}},
        {"202609 to 202609152359",
         [](Criteria& c) { c.start = "202609", c.end = "202609152359"; },
         {A + "4", P + "1", A + "5"}},
        {"file -1", [](Criteria& c) { c.filename = "-1"; }, {P + "2", P + "1"}},
        {"exact file",
         [](Criteria& c) { c.filename = "2026_je7qwx_.TXT", c.exact_filename = true, c.call = "qwx"; },
         {A + "4", A + "5"}},
        {"exact file by a part",
         [](Criteria& c) { c.filename = "2026_JE7QWX", c.exact_filename = true; },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Criteria criteria = station();
        c.set(criteria);
        // The lists are compared in order, so a case fails on a wrong sort as well as on a wrong
        // match.
        EXPECT_EQ(keys(search(root.repo, criteria)), c.expected);
    }
    // A file ruled out by its name is not counted as searched, so files is 0 here and not merely
    // the hits.
    Criteria none = station();
    none.filename = "2026_JE7QWX";
    none.exact_filename = true;
    EXPECT_EQ(search(root.repo, none).files, 0u);
}

// A part of the call matches in either case wherever it lies in calls of every length: each call ends
// in a pair of letters of its own, written in the other case than the one searched for.
TEST(Search, FindsAPartOfTheCallInEitherCaseAtEveryLength) {
    TempDir dir;
    storage::Repository repo(dir.path());
    std::filesystem::create_directories(repo.book);
    // The mixed case keeps the search from relying on one case throughout the call. The text must
    // hold at least the 18 characters that the longest call takes from it, and no Z, which would
    // blur where a pair begins.
    const std::string head = "JA1QqQqQqQqQqQqQqQqQ";
    std::string log = BOM;
    std::vector<std::string> pairs;
    // Lengths 4 to 20 give the final letters E to U, so no two calls share a pair. For n = 4 the
    // call is "JA" plus "ZE", for n = 5 it is "JA1" plus "zf".
    for (std::size_t n = 4; n <= 20; ++n) {
        const char last = static_cast<char>('A' + n);
        // Braces make a string of these two characters; parentheses would mean a count and a fill
        // character. Adding 32 turns an ASCII capital into its small letter.
        pairs.push_back(n % 2 ? std::string{'z', static_cast<char>(last + 32)} : std::string{'Z', last});
        log += "2026-01-05 | 09:00 JST | 7 | CW | " + head.substr(0, n - 2) + pairs.back() +
               " | 599 | 599 |  |  |  |  \\\\\n";
    }
    spit(repo.book / "2026_JE7QWX_.txt", log);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        SCOPED_TRACE(pairs[k]);
        std::string other = pairs[k];
        // Flipping bit 0x20 swaps the case of an ASCII letter, "ZE" to "ze". It would spoil
        // digits, which is why the pairs hold letters alone.
        for (char& c : other) c = static_cast<char>(c ^ 0x20);
        Criteria criteria = station();
        criteria.call = other;
        const Results found = search(repo, criteria);
        EXPECT_TRUE(found.problems.empty());
        // Call k was written as line k + 1, and exactly that one line may match.
        EXPECT_EQ(keys(found), std::vector<std::string>{"2026_JE7QWX_.txt:" + std::to_string(k + 1)});
    }
}

TEST(Search, ListsProblemsAndStillSearchesTheirFiles) {
    Root root;
    // The byte 0x82 cannot begin a character in UTF-8, so the log as a whole is unreadable, not
    // just one field.
    spit(root.log("2023_JE7QWX_.txt"),
         "2023-01-01 | 00:00 JST | 7 | CW | \x82\xA0 | 599 | 599 |  |  |  |  \\\\\r\n");
    Criteria c = station();
    c.call = "QWX";
    const Results r = search(root.repo, c);
    // The five logs of the station and its portable operation plus the new one: an unreadable file
    // still counts as searched.
    EXPECT_EQ(r.files, 6u);
    // The problems come in file name order. One that concerns the whole file has no line number,
    // one that concerns a line carries it after the name.
    EXPECT_EQ(r.problems, (std::vector<std::string>{
                              "2023_JE7QWX_.txt: UTF-8として読み込めません。文字コードを確認してください。",
                              "2024_JE7QWX_x.txt:2 行末のバックスラッシュ2文字がありません。"}));
    ASSERT_EQ(keys(r).back(), "2024_JE7QWX_x.txt:1");
    // One malformed line makes the file's other hits read-only too, while hits from a sound log
    // stay editable.
    EXPECT_FALSE(r.hits.back().editable());
    EXPECT_TRUE(r.hits.front().editable());
    // The raw text includes the line end, so a hit stands for the exact bytes of its line.
    EXPECT_EQ(r.hits.back().raw(),
              "2024-05-05 | 10:00 JST | 7 | CW | JA2QWX | 599 | 599 |  |  |  |  \\\\\r\n");
    EXPECT_EQ(r.hits.back().qso().call, "JA2QWX");
}

TEST(HitApply, EditsAndDeletesOnlyWhileNothingMoved) {
    Root root;
    const fs::path log = root.log("2026_JE7QWX_.txt");
    const std::string before = *slurp(log);
    Criteria c = station("JE7QWX", false);
    c.filename = "2026_";
    Results r = search(root.repo, c);
    ASSERT_EQ(keys(r).back(), "2026_JE7QWX_.txt:1");
    const Hit first = r.hits.back();

    QSO changed = first.qso();
    changed.remarks = "BURO.R";
    EXPECT_FALSE(first.apply(changed));
    const std::string after = *slurp(log);
    // The edit must land in the first line, and all bytes after its CR LF must stay as they were.
    EXPECT_NE(after.substr(0, after.find("\r\n")).find("| BURO.R |"), std::string::npos);
    EXPECT_EQ(after.substr(after.find("\r\n") + 2), before.substr(before.find("\r\n") + 2));
    // This count is taken again after the refused writes below, where it must still be one.
    EXPECT_EQ(root.repo.backups(log).size(), 1u);

    // Another hit of that search shares the session, which moved on with the write.
    EXPECT_EQ(failure_text<ExternalChange>([&] { r.hits.front().apply(); }), SEARCH_STALE_MESSAGE);

    // A new search brings a session that matches the file again; with the old one the next check
    // would stop at the stale message.
    r = search(root.repo, c);
    Hit moved = r.hits.back();
    moved.line = 2;  // a caller's hit whose line no longer holds its text
    EXPECT_EQ(failure_text<ExternalChange>([&] { moved.apply(); }), LINE_CHANGED_MESSAGE);

    // Another program appends a line: nothing is written, not even a backup.
    const std::string external =
        *slurp(log) + "2026-12-01 | 10:00 JST | 7 | CW | JA9ZZZ | 599 | 599 |  |  |  |  \\\\\r\n";
    spit(log, external);
    EXPECT_EQ(failure_text<ExternalChange>([&] { r.hits.back().apply(); }), CHANGED_MESSAGE);
    EXPECT_EQ(*slurp(log), external);
    EXPECT_EQ(root.repo.backups(log).size(), 1u);

    r = search(root.repo, c);
    ASSERT_EQ(keys(r).front(), "2026_JE7QWX_.txt:6");
    // Without a contact, apply deletes the line. Removing what was appended must give back the
    // earlier bytes exactly.
    r.hits.front().apply();
    EXPECT_EQ(*slurp(log), after);
}

TEST(HitApply, ContestLogsKeepTheirReportTolerance) {
    Root root;
    const std::string line = "2026-09-20 | 21:00 JST | 7 | CW | JA1ABC | 599 | 599 |  |  | 001 |  \\\\\r\n";
    spit(root.log(CONTEST), BOM + line);
    Criteria c = station();
    c.call = "JA1ABC";
    c.start = "20260920";
    Results r = search(root.repo, c);
    ASSERT_EQ(keys(r), (std::vector<std::string>{CONTEST + ":1"}));
    QSO q = r.hits[0].qso();
    // A report with letters in it: the contest log takes it and stores it as typed, the ordinary
    // log below refuses it.
    q.sent = "5NN";
    r.hits[0].apply(q);
    EXPECT_NE(slurp(root.log(CONTEST))->find("| 5NN |"), std::string::npos);

    // The range from 2026 to the end of 5 January leaves just the JA1ABC contact of the ordinary
    // log.
    c.start = "2026";
    c.end = "20260105";
    r = search(root.repo, c);
    ASSERT_EQ(keys(r), (std::vector<std::string>{"2026_JE7QWX_.txt:1"}));
    q = r.hits[0].qso();
    q.sent = "5NN";
    EXPECT_THROW(r.hits[0].apply(q), InputError);
}

TEST(SearchCache, ReusesTheParseOfUnchangedBytesOnly) {
    Root root;
    // The cache outlives a single test, so it is emptied to make the first search parse for
    // itself.
    clear_search_cache();
    const fs::path log = root.log("2025_JE7QWX_.txt");
    Criteria c = station();
    c.filename = "2025";
    const Results first = search(root.repo, c);
    const Results second = search(root.repo, c);
    ASSERT_EQ(first.hits.size(), 1u);
    // This compares pointers, not contents: both searches must hold the very same snapshot object.
    EXPECT_EQ(first.hits[0].snapshot, second.hits[0].snapshot) << "the second search parsed again";
    EXPECT_NE(first.hits[0].session, second.hits[0].session) << "each search has sessions of its own";

    // The same size, file and modification time: only the bytes tell the change.
    const std::optional<platform::FileStamp> stamp = platform::stamp_of(log);
    // The time is put back after the write, and JA1QWX and JA8QWX are equally long, so neither
    // time nor size gives the change away.
    const auto time = fs::last_write_time(log);
    std::string bytes = *slurp(log);
    bytes.replace(bytes.find("JA1QWX"), 6, "JA8QWX");
    spit(log, bytes);
    fs::last_write_time(log, time);
    // A precondition, not a result: if the stamps differed, the test would no longer show that the
    // bytes are compared.
    ASSERT_EQ(platform::stamp_of(log), stamp);
    const Results third = search(root.repo, c);
    ASSERT_EQ(third.hits.size(), 1u);
    EXPECT_EQ(third.hits[0].qso().call, "JA8QWX");
    EXPECT_EQ(*third.hits[0].snapshot->data, bytes);

    // A write through one search's hit leaves what the others share untouched.
    QSO q = third.hits[0].qso();
    q.call = "JA9QWX";
    third.hits[0].apply(q);
    // The write gives the session a new state and leaves the snapshot alone, since other searches
    // may hold it through the cache.
    EXPECT_EQ(*third.hits[0].snapshot->data, bytes);
    EXPECT_EQ(search(root.repo, c).hits[0].qso().call, "JA9QWX");

    // A search after one file changed parses that file alone again.
    const Criteria all = station();
    const std::size_t found = search(root.repo, all).hits.size();
    // The text starts with a line end so that the contact gets a line of its own, however the file
    // ended before.
    spit(log, *slurp(log) + "\r\n2025-12-31 | 23:59 JST | 7 | CW | JA1NEW | 599 | 599 |  |  |  |  \\\\\r\n");
    // Read after the search above has filled the cache for the whole station, so the difference
    // counts just what the next search parses.
    const std::size_t parsed = search_cache_parses();
    EXPECT_EQ(search(root.repo, all).hits.size(), found + 1);
    EXPECT_EQ(search_cache_parses(), parsed + 1);
}

// Once a file's last change lies well before the read that vouched for it, a warm search reads no
// file that did not change; a rewrite in place that keeps the size and the modification time still
// shows by the change time, which nothing sets back.
TEST(SearchCache, ReadsOnlyTheFilesThatChanged) {
    Root root;
    clear_search_cache();
    // The hook below runs on whatever thread does the reading, so its inserts are locked.
    std::mutex mutex;
    // A multiset keeps repeats, so a file read twice by one search would show in the comparison
    // below.
    std::multiset<std::string> read;
    // The hook refers to mutex and read. It is declared after them and so goes out of scope first.
    const ScopedWriteSeam seam(WriteSeam{.while_reading = [&](const fs::path& p) {
        std::lock_guard guard(mutex);
        read.insert(path_utf8(p.filename()));
    }});
    const Criteria all = station();
    const Results cold = search(root.repo, all);
    // Shows that the hook is called at all; otherwise the empty set checked later would prove
    // nothing.
    EXPECT_FALSE(read.empty());
    // Every file's last change now lies far in the past: the next search compares and settles them.
    set_search_cache_clock([] { return platform::file_clock_now_ns() + std::int64_t{60'000'000'000}; });
    // With the clock 60 seconds ahead, this search may still read files to confirm what the cache
    // holds. Its reads are cleared and not judged; the search after it must manage without any.
    EXPECT_EQ(search(root.repo, all).hits.size(), cold.hits.size());
    read.clear();
    // Taken before the warm search, so the single parse allowed at the end covers both that search
    // and the one after the rewrite.
    const std::size_t parsed = search_cache_parses();
    EXPECT_EQ(search(root.repo, all).hits.size(), cold.hits.size());
    // The message is evaluated only if the check fails, so begin() is not dereferenced on an empty
    // set.
    EXPECT_TRUE(read.empty()) << *read.begin();

    const fs::path log = root.log("2025_JE7QWX_.txt");
    const auto time = fs::last_write_time(log);
    std::string bytes = *slurp(log);
    bytes.replace(bytes.find("JA1QWX"), 6, "JA8QWX");
    spit(log, bytes);
    fs::last_write_time(log, time);
    const Results after = search(root.repo, all);
    // Exactly one read of the one rewritten file: the others are neither opened nor checked by
    // content.
    EXPECT_EQ(read, (std::multiset<std::string>{"2025_JE7QWX_.txt"}));
    EXPECT_EQ(search_cache_parses(), parsed + 1);
    bool seen = false;
    for (const Hit& h : after.hits) seen = seen || h.qso().call == "JA8QWX";
    EXPECT_TRUE(seen);
    // The clock is shared by the whole process and would otherwise still run ahead in later tests.
    // The checks above are EXPECTs, so a failed one does not skip this line.
    set_search_cache_clock({});
}

TEST(SearchCache, ServesReadersOnSeveralThreads) {
    Root root;
    Criteria c = station();
    c.call = "qwx";
    const std::vector<std::string> expected = keys(search(root.repo, c));
    // Each thread writes to a slot of its own in a vector that does not grow, so no lock is
    // needed.
    std::vector<std::vector<std::string>> seen(4);
    {
        // The jthreads join when this block ends, which makes it sound to read seen afterwards.
        std::vector<std::jthread> readers;
        for (std::size_t t = 0; t < seen.size(); ++t) {
            // t is captured by value because the loop goes on changing it while the threads run.
            readers.emplace_back([&, t] {
                for (int i = 0; i < 25; ++i) {
                    // Thread 0 empties the cache five times, at i = 0, 5, 10, 15 and 20, while the
                    // others are searching with it.
                    if (t == 0 && i % 5 == 0) clear_search_cache();
                    seen[t] = keys(search(root.repo, c));
                    // Stopping here keeps the wrong list in its slot for the check below; a later
                    // good round would overwrite it.
                    if (seen[t] != expected) return;
                }
            });
        }
    }
    for (const auto& s : seen) EXPECT_EQ(s, expected);
}

TEST(CachedOpen, OpensAsTheRepositoryDoes) {
    Root root;
    const fs::path log = root.log("2026_JE7QWX_.txt");
    const Session session = cached_open(root.repo, log);
    const Session plain = root.repo.open(log);
    EXPECT_EQ(session.path, plain.path);
    // Compares the snapshots by value, since the two sessions were opened by different routes.
    EXPECT_EQ(session.snapshot, plain.snapshot);
    EXPECT_EQ(session.log.records(), plain.log.records());
    // A log that does not exist yet opens with an empty snapshot instead of an error.
    EXPECT_EQ(cached_open(root.repo, root.log("2030_JE7QWX_.txt")).snapshot, Snapshot{});
    spit(root.dir / "elsewhere.txt", "");
    // The file does exist, so the refusal is about its folder.
    EXPECT_EQ(failure_text<StorageError>([&] { cached_open(root.repo, root.dir / "elsewhere.txt"); }),
              "logbook または logbook_flr 直下のファイルを指定してください。");
    // 0xFF occurs nowhere in UTF-8. Opening such a file throws, whereas a search lists it as a
    // problem and goes on. The file was opened through the cache before, so the earlier parse must
    // not be handed out.
    spit(log, "\xFF\r\n");
    EXPECT_THROW(cached_open(root.repo, log), InvalidLog);
}

// Two identical contacts in one file, a contest log in a group of its own.
struct Writers {
    Root root;
    SessionMap sessions;
    std::string twin = "2026-10-10 | 10:10 JST | 7 | CW | JA1TWN | 599 | 599 |  |  |  |  \\\\\r\n";
    Writers() {
        spit(root.log("2026_JE7QWX_.txt"), *slurp(root.log("2026_JE7QWX_.txt")) + twin + twin);
        spit(root.log(CONTEST),
             BOM + "2026-09-20 | 21:00 JST | 7 | CW | JA1ABC | 599 | 599 |  |  | 001 |  \\\\\r\n");
        // The order matters: the tests reach the sessions by index, with 0 for the 2026 log, 1 for
        // the contest log and 2 for the 2025 log. They are opened after the writes above so that
        // they match the files.
        for (const char* name : {"2026_JE7QWX_.txt", CONTEST.c_str(), "2025_JE7QWX_.txt"}) {
            const fs::path p = root.log(name);
            sessions.emplace_back(p, std::make_shared<Session>(root.repo.open(p)));
        }
    }
};

TEST(HistoryRows, FollowTheSessionsAndResolveBackToHits) {
    Writers w;
    const std::vector<HistoryRow> rows = session_rows(w.sessions, "JE7QWX");
    // Seven rows from the 2026 log with its twins, then one each from the contest log and the 2025
    // log. The rows follow the order of the sessions and, within a file, the order of the lines,
    // so rows[6] is the second twin.
    ASSERT_EQ(rows.size(), 7u + 1 + 1);
    EXPECT_EQ(rows[0].qso.call, "JA1ABC");
    EXPECT_EQ(rows[6].suffix, "");
    EXPECT_EQ(rows[7].suffix, "TEST202609");
    EXPECT_EQ(rows[8].qso.date, "2025-12-31");
    for (const HistoryRow& r : rows) EXPECT_EQ(r.own, "JE7QWX");

    // The very record, even among identical twins.
    std::optional<Hit> hit = embedded_history_hit(w.sessions, rows[6]);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->line, 7);
    EXPECT_EQ(hit->raw(), w.twin);
    EXPECT_EQ(hit->session, w.sessions[0].second);
    EXPECT_EQ(*hit->snapshot, w.sessions[0].second->snapshot);

    // A copy without its origin: only a single equal contact of the same suffix group resolves.
    HistoryRow copy;
    copy.own = "JE7QWX";
    copy.qso = rows[6].qso;
    EXPECT_FALSE(embedded_history_hit(w.sessions, copy)) << "duplicates are never guessed";
    copy.qso = rows[8].qso;
    hit = embedded_history_hit(w.sessions, copy);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->path().filename(), "2025_JE7QWX_.txt");
    // The contact exists, but in the log without a suffix, so it must not be found in this group.
    copy.suffix = "TEST202609";
    EXPECT_FALSE(embedded_history_hit(w.sessions, copy));
    copy.qso = rows[7].qso;
    EXPECT_TRUE(embedded_history_hit(w.sessions, copy));

    // After a write the rows are stale: the record is found again by value, at its new place.
    w.sessions[0].second->edit(2, nullptr);
    hit = embedded_history_hit(w.sessions, rows[0]);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->line, 1);
    EXPECT_EQ(*hit->snapshot, w.sessions[0].second->snapshot);
    EXPECT_FALSE(embedded_history_hit(w.sessions, rows[1])) << "the deleted record";
    // The origin no longer holds after the write, and by value two records match, so nothing is
    // returned.
    EXPECT_FALSE(embedded_history_hit(w.sessions, rows[6])) << "a twin, no longer the very record";
}

TEST(HitsToRows, SortsOldestFirstAndListsEachFileOnce) {
    Root root;
    Criteria c = station();
    c.call = "qwx";
    c.start = "2026";
    const Results r = search(root.repo, c);
    const auto [sessions, rows] = hits_to_rows(r.hits);
    // The sessions come in the order in which the hits first name them, newest first, while the
    // rows run the other way.
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[0]->path.filename(), "2028_JE7QWX_.txt");
    EXPECT_EQ(sessions[1]->path.filename(), "2026_JE7QWX-1_.txt");
    EXPECT_EQ(sessions[2]->path.filename(), "2026_JE7QWX_.txt");
    std::vector<std::string> order;
    for (const LogRow& row : rows)
        order.push_back(path_utf8(row.path().filename()) + ":" + std::to_string(row.line()));
    EXPECT_EQ(order,
              (std::vector<std::string>{"2026_JE7QWX_.txt:5", "2026_JE7QWX-1_.txt:1", "2026_JE7QWX_.txt:4",
                                        "2026_JE7QWX-1_.txt:2", "2028_JE7QWX_.txt:1", "2028_JE7QWX_.txt:2"}));
    EXPECT_EQ(rows[1].own(), "JE7QWX/1");
    EXPECT_EQ(rows[1].qso().call, "JA7QWX");
    EXPECT_TRUE(rows[1].path().is_absolute());
}

// The rows of one file share its parsed log; a hit whose session has moved on since the search keeps
// the contact it was found with; rows are the same contact by path text and line alone.
TEST(HitsToRows, RowsReadTheirFileOrKeepTheHitsContact) {
    Root root;
    Criteria c = station();
    c.start = "2026";
    Results r = search(root.repo, c);
    ASSERT_GE(r.hits.size(), 2u);
    // A reference into r.hits, so r must not be assigned again while it is in use.
    const Hit& moved = r.hits.back();
    const QSO found_with = moved.qso();
    QSO changed = found_with;
    changed.call = "JA9ZZZ";
    // The session writes the line after the search: the hit and its row still stand for what was found.
    (void)moved.session->edit(moved.line, &changed, false);
    // Lines count from 1 and records from 0, hence the subtraction. The check makes sure that the
    // session really changed before the hit is compared.
    ASSERT_EQ(moved.session->log.qso(static_cast<std::size_t>(moved.line - 1)).call, "JA9ZZZ");
    EXPECT_EQ(moved.qso(), found_with);
    const auto [sessions, rows] = hits_to_rows(r.hits);
    // The row is looked up by path and line because rows and hits are sorted in opposite
    // directions.
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const LogRow& row) {
        return row.path() == moved.path() && row.line() == moved.line;
    });
    ASSERT_NE(found, rows.end());
    EXPECT_EQ(found->qso(), found_with);
    EXPECT_EQ(found->field(QsoField::call), found_with.call);
    // Every row reads the contact its hit found, from its file's one shared source.
    std::set<const RowSource*> sources;
    std::set<const Session*> files;
    for (const Hit& hit : r.hits) {
        files.insert(hit.session.get());
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const LogRow& x) {
            return x.path() == hit.path() && x.line() == hit.line;
        });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->qso(), hit.qso()) << hit.line;
        sources.insert(&row->source());
    }
    // Each file has one session in this search, so equal counts mean one source per file and not
    // one per row.
    EXPECT_EQ(sources.size(), files.size());

    // A caller's hit moved to another line keeps the contact it was found with on that line.
    Hit shifted = r.hits.front();
    ++shifted.line;
    const auto shifted_rows = hits_to_rows({shifted}).second;
    ASSERT_EQ(shifted_rows.size(), 1u);
    EXPECT_EQ(shifted_rows[0].line(), shifted.line);
    EXPECT_EQ(shifted_rows[0].qso(), r.hits.front().qso());

    const LogRow made = make_row("JE7QWX", changed, moved.path(), moved.line);
    EXPECT_EQ(made.line(), moved.line);
    EXPECT_EQ(made.own(), "JE7QWX");
    EXPECT_EQ(made.path_text(), path_utf8(moved.path()));
    // made holds the call JA9ZZZ and found the earlier one, yet they are equal: the contact takes
    // no part in the comparison.
    EXPECT_EQ(made, *found);
    EXPECT_FALSE(made == make_row("JE7QWX", changed, moved.path(), moved.line + 1));
}

TEST(SearchTool, PrintsHitsNewestFirstThenProblems) {
    Root root;
    // The end 202609151230 covers that whole minute, so both contacts of 12:30 fall inside it.
    const auto r = platform::run_process({TOOL, "search", path_utf8(root.dir.path()), "je7qwx", "--portable",
                                          "--text", "qwx", "--from", "2024", "--to", "202609151230", "--band",
                                          "144", "--mode", "ss"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string dir = path_utf8(root.repo.book) + "/";
    // One JSON object per line. The 2024 log yields no hit for this band, but its problem is still
    // reported, after the hits.
    EXPECT_EQ(r.out,
              "{\"path\": \"" + dir +
                  "2026_JE7QWX_.txt\", \"line\": 4, \"date\": \"2026-09-15\", \"time\": \"12:30\", "
                  "\"band\": \"144\", \"mode\": \"SSB\", \"call\": \"qwx\", \"sent\": \"59\", \"received\": "
                  "\"59\", "
                  "\"his_qth\": \"\", \"my_qth\": \"\", \"remarks\": \"QSL via ＢＵＲＯ\", \"code\": \"JCG "
                  "01001A\"}\n"
                  "{\"path\": \"" +
                  dir +
                  "2026_JE7QWX-1_.txt\", \"line\": 1, \"date\": \"2026-09-15\", \"time\": \"12:30\", "
                  "\"band\": \"144\", \"mode\": \"SSB\", \"call\": \"JA7QWX\", \"sent\": \"59\", "
                  "\"received\": \"59\", "
                  "\"his_qth\": \"Chiba\", \"my_qth\": \"\", \"remarks\": \"\", \"code\": \"\"}\n"
                  "{\"problem\": \"2024_JE7QWX_x.txt:2 行末のバックスラッシュ2文字がありません。\"}\n");
    // --repeat: the same search again in one process, each run timed; the later runs parse nothing.
    const auto repeated = platform::run_process({TOOL, "search", path_utf8(root.dir.path()), "je7qwx",
                                                 "--portable", "--text", "qwx", "--repeat", "2"});
    ASSERT_EQ(repeated.exit_code, 0) << repeated.err;
    EXPECT_EQ(repeated.out.substr(0, repeated.out.find('\n')),
              platform::run_process(
                  {TOOL, "search", path_utf8(root.dir.path()), "je7qwx", "--portable", "--text", "qwx"})
                  .out.substr(0, repeated.out.find('\n')));
    // The measured times differ from run to run, so they are replaced by T before the comparison.
    const std::string runs = std::regex_replace(repeated.err, std::regex("[0-9]+\\.[0-9] ms"), "T ms");
    // A new process starts with an empty cache: run 1 parses all five files and run 2 none.
    EXPECT_EQ(runs, "run 1: T ms, 8 hits, 5 files, 5 parsed\nrun 2: T ms, 8 hits, 5 files, 0 parsed\n");
    // An unusable option ends with 64, while a criterion that fails validation, as below, ends
    // with 2.
    EXPECT_EQ(platform::run_process({TOOL, "search", path_utf8(root.dir.path()), "JE7QWX", "--repeat", "0"})
                  .exit_code,
              64);

    const auto bad =
        platform::run_process({TOOL, "search", path_utf8(root.dir.path()), "JE7QWX", "--from", "2026/1"});
    EXPECT_EQ(bad.exit_code, 2);
    // The field name comes first, then a tab and the message, so a caller can tell which input to
    // mark.
    EXPECT_EQ(bad.err, "start\t開始日時はYYYYMMDDhhmmssの先頭から最大12桁で入力してください。\n");
}

}  // namespace
}  // namespace kavlo::store::search
