// The log merge: the check's refusals and its plan, the execution with its re-checks and backups, the
// kavlo-tool command, and SIGKILL at random moments of a merge.

#include "interchange/log_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "store/kit/errors.h"
#include "store/logfile/kv_format.h"
#include "store/storage/repository.h"
#include "tests/interchange/interchange_test_util.h"
#include "tests/interchange/kavlo_tool.h"
#include "tests/store/support/child_process.h"

namespace {

namespace fs = std::filesystem;
namespace log_merge = kavlo::interchange::log_merge;
using kavlo::store::kit::ExternalChange;
using kavlo::store::kit::StorageError;
using kavlo::store::storage::OperationLock;
using kavlo::store::storage::Repository;
using kavlo::test::failure_text;
using kavlo::test::line;
using kavlo::test::slurp;
using kavlo::test::spit;

using kavlo::test::BOM;
using kavlo::test::TOOL;
// The two names share the year 2026 and the base call JE7QWX, so the check accepts them as a pair.
// The "-1" in the source's name is read as the call JE7QWX/1, which still counts as the same base
// call.
const std::string TARGET = "2026_JE7QWX_.txt";
const std::string SOURCE = "2026_JE7QWX-1_.txt";

// A record line with its terminator, no ending.
std::string rec(const std::string& date, const std::string& time, const std::string& call = "JA1ABC",
                const std::string& mode = "CW", const std::string& band = "7") {
    // The arguments come in another order than in line(), with the call before mode and band,
    // because the tests vary the call most. Both signatures take only strings, so a swapped pair
    // would compile.
    return line(date, time, band, mode, call) + " \\\\";
}

// Lines joined by `newline`, each closed by it.
std::string joined(const std::vector<std::string>& lines, const std::string& newline = "\r\n") {
    // The last line gets an ending too. A file whose last line is open has to be put together by
    // hand, as the target of MergesAndDeletesTheSource is.
    std::string out;
    for (const std::string& l : lines) out += l + newline;
    return out;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// temporary root and an empty repo.changed. Within one test both are shared, and a test that loops
// over cases must clear the files between them itself.
class LogMerge : public ::testing::Test {
  protected:
    // Without the fixture logbook, the folder holds just the logs a test writes. It must stay
    // declared before repo, which is constructed from its path and destroyed before it.
    kavlo::test::DataRoot root{false};
    Repository repo{root.path()};

    // Writes the bytes exactly as given, unlike DataRoot::write_log, which adds a byte-order mark,
    // terminators and CR LF. The file is written past repo and so does not appear in repo.changed.
    fs::path write(const std::string& name, const std::string& bytes) {
        spit(root.log(name), bytes);
        return root.log(name);
    }
    std::vector<std::string> merge_backups() const { return kavlo::test::names_in(repo.bak / "logbook_bak"); }
};

// Every refusal of the check names the fault, and nothing is written.
TEST_F(LogMerge, CheckRefusals) {
    const std::string one = BOM + joined({rec("2026-09-09", "15:15")});
    // Both misplaced files have valid log names and valid contents, so only their folder can be
    // the reason for the refusal. They lie outside the per-case file lists and stay in place
    // through the whole loop.
    const fs::path outside = root.path() / "elsewhere" / TARGET;
    spit(outside, one);
    spit(root.log("sub") / SOURCE, one);
    std::vector<std::string> wrong_year;
    // Ten records on the days 01 to 09 and then 01 again (i = 9 gives 9 % 9 + 1 = 1), which keeps
    // the day at one digit after the "0". The message lists the first eight and counts the other
    // two.
    for (int i = 0; i < 10; ++i) wrong_year.push_back(rec("2025-01-0" + std::to_string(i % 9 + 1), "10:00"));

    struct Case {
        std::string label;
        // Written before the case's check and removed after it. A path in target or source that is
        // not listed here is either one of the two misplaced files or meant to be missing.
        std::vector<std::pair<std::string, std::string>> files;  // name -> bytes, in logbook/
        fs::path target, source;
        std::string message;
    };
    // Each case breaks one condition and leaves the rest valid, so the expected message can only
    // come from that condition. The messages are compared in full, including the order of target
    // and source in them.
    const std::vector<Case> cases = {
        {"same file",
         {{TARGET, one}},
         root.log(TARGET),
         root.log(TARGET),
         "統合先と統合元に同じファイルは指定できません。"},
        {"years, target first",
         {{"2025_JE7QWX_.txt", one}, {TARGET, one}},
         root.log(TARGET),
         root.log("2025_JE7QWX_.txt"),
         "同じ年のログだけ統合できます（2026 と 2025）。"},
        {"base calls",
         {{TARGET, one}, {"2026_JF9XQA_.txt", one}},
         root.log(TARGET),
         root.log("2026_JF9XQA_.txt"),
         "同じ自局コールサイン系統のログだけ統合できます。（統合先 JE7QWX / 統合元 JF9XQA）"},
        {"below logbook",
         {{TARGET, one}},
         root.log(TARGET),
         root.log("sub") / SOURCE,
         "logbook直下のKavloログファイルを選択してください。"},
        {"outside",
         {{SOURCE, one}},
         outside,
         root.log(SOURCE),
         "logbook直下のKavloログファイルを選択してください。"},
        {"missing",
         {{TARGET, one}},
         root.log(TARGET),
         root.log(SOURCE),
         "選択したログファイルが見つかりません。"},
        {"not a log name",
         {{TARGET, one}, {"notes.txt", one}},
         root.log(TARGET),
         root.log("notes.txt"),
         "notes.txt: Kavloのログファイル名ではありません。（例: 2026_JE7QWX_.txt / 2026_JE7QWX-1_.txt）"},
        {"source without contacts",
         {{TARGET, one}, {SOURCE, "\r\n  \r\n"}},
         root.log(TARGET),
         root.log(SOURCE),
         "統合元に交信記録がありません。"},
        {"header line",
         {{TARGET, one}, {SOURCE, joined({"DATE | TIME | BAND", rec("2026-09-09", "15:16")})}},
         root.log(TARGET),
         root.log(SOURCE),
         SOURCE + ": 見出し・区切り行があります。自動統合では位置を保持できないため実行しません。\n"
                  "  1行: 見出し行（交信には数えません）"},
        {"wrong year, eight listed",
         {{TARGET, joined(wrong_year)}, {SOURCE, one}},
         root.log(TARGET),
         root.log(SOURCE),
         TARGET +
             ": ファイル年 2026 と異なるQSOがあります（1行=2025-01-01, 2行=2025-01-02, 3行=2025-01-03, "
             "4行=2025-01-04, 5行=2025-01-05, 6行=2025-01-06, 7行=2025-01-07, 8行=2025-01-08 ほか2件）。 "
             "年を修正してから再度チェックしてください。"},
        {"not UTF-8",
         {{TARGET, one}, {SOURCE, "\xff\xfe"}},
         root.log(TARGET),
         root.log(SOURCE),
         SOURCE + ": " + std::string(kavlo::store::logfile::NOT_UTF8_MESSAGE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& [name, bytes] : c.files) write(name, bytes);
        // Taken after the case's own files are written, so the comparison below shows only what
        // the check itself did, anywhere under the data root.
        const auto before = kavlo::test::tree(root.path());
        EXPECT_EQ(failure_text<StorageError>([&] { log_merge::check(repo, c.target, c.source); }), c.message);
        EXPECT_EQ(kavlo::test::tree(root.path()), before);
        // The next case relies on this: "missing" expects no source file, while "outside" just
        // before it wrote one.
        for (const auto& [name, bytes] : c.files) fs::remove(root.log(name));
    }

    // Lines that cannot be interpreted: eight listed and the rest counted.
    std::vector<std::string> broken;
    // Nine broken lines are one more than the message lists, the smallest number that brings out
    // the closing count.
    for (int i = 0; i < 9; ++i) broken.push_back("broken " + std::to_string(i));
    write(TARGET, one);
    write(SOURCE, joined(broken));
    const std::string text =
        failure_text<StorageError>([&] { log_merge::check(repo, root.log(TARGET), root.log(SOURCE)); });
    EXPECT_TRUE(text.starts_with(SOURCE + ": 解釈できない行があります。\n  1行: ")) << text;
    EXPECT_TRUE(text.ends_with("\n  ほか 1件")) << text;
    // The text has ten lines: the heading, eight listed faults and the count of the rest. Nine
    // newlines separate them, and none follows the last.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9) << text;

    // A path that is itself a link to a log of logbook/.
    write(SOURCE, one);
    // The link has a valid log name and leads to a valid log in the same folder, so being a link
    // is the only thing left to refuse.
    fs::create_symlink(root.log(SOURCE), root.log("2026_JE7QWX-2_.txt"));
    EXPECT_EQ(failure_text<StorageError>(
                  [&] { log_merge::check(repo, root.log(TARGET), root.log("2026_JE7QWX-2_.txt")); }),
              "リンクされたログファイルは統合できません。");
}

// The plan keeps every line's bytes, sorts by date and time (target lines first among equal ones),
// takes the target's newline and byte-order mark, and drops blank lines and source duplicates; the
// execution writes exactly it, backs both originals up and deletes the source.
TEST_F(LogMerge, MergesAndDeletesTheSource) {
    // t2 and s1 share the moment 12:00 on 1 March but differ in call, so both stay and their order
    // shows which file goes first.
    const std::string t1 = rec("2026-03-01", "10:00", "JA1AAA"), t2 = rec("2026-03-01", "12:00", "JA2BBB");
    const std::string t3 = rec("2026-05-01", "08:00", "JA3CCC");
    // Odd spacing shows that no line is written anew.
    const std::string s1 = "2026-03-01  |  12:00 JST | 7 | CW | JA9ZZZ | 599 | 599 |  |  |  |  \\\\";
    const std::string s2 = rec("2026-02-01", "09:00", "JA4DDD");
    // The same contact as t3 with call and mode in lower case. It is skipped as a duplicate, so
    // the comparison must ignore case.
    const std::string s_dup = rec("2026-05-01", "08:00", "ja3ccc", "cw");
    const std::string s4 = rec("2026-12-31", "23:59", "JA5EEE");
    // t1 stands twice on purpose: duplicates inside the target are kept, and only source lines are
    // skipped. With LF and no byte-order mark, the target also differs from the source in both
    // respects.
    const std::string target = t1 + "\n" + t2 + "\n" + t1 + "\n\n" + t3;  // no ending on the last line
    // s2 stands twice as well, but here the second one is dropped, since the first has already
    // been taken over by then. The line of spaces counts as blank, not as a record.
    const std::string source = BOM + joined({s1, s2, s_dup, "   ", s4, s2});
    write(TARGET, target);
    write(SOURCE, source);

    const log_merge::MergePlan plan = log_merge::check(repo, root.log(TARGET), root.log(SOURCE));
    EXPECT_EQ(plan.target, root.log(TARGET));
    EXPECT_EQ(plan.source, root.log(SOURCE));
    EXPECT_EQ(plan.target_year, "2026");
    EXPECT_EQ(plan.target_call, "JE7QWX");
    EXPECT_EQ(plan.source_call, "JE7QWX/1");
    // Target: t1, t2, t1, t3 make 4. Source: s1, s2, s_dup, s4, s2 make 5, of which s_dup and the
    // second s2 are skipped, leaving 3 to add. The merged log then has 4 + 3 = 7.
    EXPECT_EQ(plan.target_records, 4u);
    EXPECT_EQ(plan.source_records, 5u);
    EXPECT_EQ(plan.duplicate_skipped, 2u);
    EXPECT_EQ(plan.added_records, 3u);
    EXPECT_EQ(plan.merged_records, 7u);
    // February's s2 comes first, then both t1 at 10:00, t2 before s1 at 12:00, t3 in May and s4 in
    // December. t3 had no ending in the target and gets one here, or the next line would run into
    // it.
    EXPECT_EQ(plan.output, joined({s2, t1, t1, t2, s1, t3, s4}, "\n"));
    // The two blank lines are counted over both files: the empty one in the target and the one of
    // spaces in the source.
    EXPECT_EQ(plan.warnings, (std::vector<std::string>{
                                 "空行 2行は統合後の並べ替えで除去されます。",
                                 "BOM有無が異なります。統合先ファイルの文字コード表現を維持します。",
                                 "改行コードが異なります。統合先ファイルの改行コードを使用します。",
                             }));
    EXPECT_EQ(slurp(root.log(TARGET)), target);  // the check writes nothing
    EXPECT_FALSE(fs::exists(repo.bak));

    const log_merge::MergeResult result = log_merge::execute(repo, plan);
    EXPECT_EQ(slurp(root.log(TARGET)), plan.output);
    EXPECT_FALSE(fs::exists(root.log(SOURCE)));
    EXPECT_EQ(result.target, plan.target);
    EXPECT_EQ(result.removed_source, plan.source);
    EXPECT_EQ(result.merged_records, 7u);
    EXPECT_EQ(merge_backups().size(), 2u);
    EXPECT_EQ(result.target_backup.parent_path(), repo.bak / "logbook_bak");
    // A backup's name begins with the full name of its original. The two names are 16 and 18
    // characters long, so the stamps compared below start at different offsets.
    EXPECT_TRUE(kavlo::store::storage::is_backup_name(result.target_backup.filename().string(), TARGET));
    EXPECT_TRUE(kavlo::store::storage::is_backup_name(result.source_backup.filename().string(), SOURCE));
    // One stamp for both files.
    EXPECT_EQ(result.target_backup.filename().string().substr(TARGET.size(), 23),
              result.source_backup.filename().string().substr(SOURCE.size(), 23));
    // The backups hold the bytes from before the merge, with the old endings, blank lines and
    // duplicates, so either file can be restored exactly.
    EXPECT_EQ(slurp(result.target_backup), target);
    EXPECT_EQ(slurp(result.source_backup), source);
    // Only the written target is recorded as changed; the deleted source is not.
    EXPECT_TRUE(repo.changed.contains(plan.target));
    EXPECT_FALSE(repo.changed.contains(plan.source));
    EXPECT_TRUE(kavlo::test::temp_files(repo.book).empty());

    // The report counts with commas; a plan without warnings has no notes section.
    const std::vector<std::string> report = log_merge::check_report(plan);
    // Without warnings the report has 14 lines, as the next test shows. The notes add five: one
    // line before the heading, the heading at index 15 and three warnings. The assertion stops the
    // test before an index could run past the end.
    ASSERT_EQ(report.size(), 19u);
    EXPECT_EQ(report[8], "新規追加: 3交信");
    EXPECT_EQ(report[15], "【注意】");
}

// Equal date and time keep the target's lines first, each file in its own order; a BOM and CR LF
// target keeps both.
TEST_F(LogMerge, EqualMomentsKeepTargetLinesFirst) {
    // Both files are written in descending order of call. A sort that used the call or the whole
    // line to break ties would turn b, a into a, b and fail.
    const std::string a = rec("2026-01-01", "00:00", "JA1AAA"), b = rec("2026-01-01", "00:00", "JA1BBB");
    const std::string c = rec("2026-01-01", "00:00", "JA1CCC"), d = rec("2026-01-01", "00:00", "JA1DDD");
    write(TARGET, BOM + joined({b, a}));
    write(SOURCE, BOM + joined({d, c}));
    const log_merge::MergePlan plan = log_merge::check(repo, root.log(TARGET), root.log(SOURCE));
    EXPECT_EQ(plan.output, BOM + joined({b, a, d, c}));
    EXPECT_TRUE(plan.warnings.empty());
    EXPECT_EQ(log_merge::check_report(plan).size(), 14u);
}

// A change after the check stops the execution before anything is written; a state left by a merge
// stopped after the target was written is finished by a new check and execution.
TEST_F(LogMerge, ExecuteRechecksBothFiles) {
    const std::string target = BOM + joined({rec("2026-09-09", "15:15", "JA1AAA")});
    const std::string source = BOM + joined({rec("2026-09-09", "15:16", "JA1BBB")});
    struct Case {
        std::string label;
        std::function<void()> change;
        std::string message;  // empty: ExternalChange's own
    };
    // Each change is made between the check and the execution, so the plan in hand is out of date
    // when execute gets it.
    const std::vector<Case> cases = {
        {"source changed", [&] { spit(root.log(SOURCE), source + "x"); }, ""},
        {"target changed", [&] { spit(root.log(TARGET), target + target); }, ""},
        {"source deleted", [&] { fs::remove(root.log(SOURCE)); }, "選択したログファイルが見つかりません。"},
        {"target replaced by a link",
         [&] {
             // The link leads to the very bytes that were checked. Comparing contents alone would
             // find no difference, so the execution has to look at the path again as well.
             write("2026_JE7QWX-2_.txt", target);
             fs::remove(root.log(TARGET));
             fs::create_symlink(root.log("2026_JE7QWX-2_.txt"), root.log(TARGET));
         },
         "リンクされたログファイルは統合できません。"},
        {"backup folder is a link",
         [&] {
             // The link leads to an existing folder, so backups written through it would succeed
             // but land in "other".
             fs::create_directories(repo.bak);
             fs::create_directories(root.path() / "other");
             fs::create_directory_symlink(root.path() / "other", repo.bak / "logbook_bak");
         },
         "logbook_bakフォルダーがリンクです。安全のため統合を中止します。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write(TARGET, target);
        write(SOURCE, source);
        const log_merge::MergePlan plan = log_merge::check(repo, root.log(TARGET), root.log(SOURCE));
        c.change();
        // Taken after the change, so the comparison asks whether the refused execution left the
        // changed state alone, not whether the original state came back.
        const auto before = kavlo::test::tree(root.path() / "logbook");
        if (c.message.empty()) {
            // The wording is left open here; what counts is that an ExternalChange is thrown at
            // all.
            EXPECT_NE(failure_text<ExternalChange>([&] { log_merge::execute(repo, plan); }), "<no failure>");
        } else {
            EXPECT_EQ(failure_text<StorageError>([&] { log_merge::execute(repo, plan); }), c.message);
        }
        EXPECT_EQ(kavlo::test::tree(root.path() / "logbook"), before);
        // repo is shared by all cases of the loop, so an entry left by any refused execution would
        // show here.
        EXPECT_TRUE(repo.changed.empty());
        // remove_all deletes a link itself and not what it leads to, so the cases with links are
        // cleared like the others. The folder is made again for the next case's files.
        fs::remove_all(root.path() / "logbook");
        fs::remove_all(repo.bak);
        fs::create_directories(root.path() / "logbook");
    }

    // Another writer holds the folder: refused at once, nothing written.
    write(TARGET, target);
    write(SOURCE, source);
    const log_merge::MergePlan plan = log_merge::check(repo, root.log(TARGET), root.log(SOURCE));
    {
        // flock takes the lock before it runs the command, so reading "held" proves that the
        // folder is locked. With -o the sleeping command does not inherit the lock, which belongs
        // to the flock process alone. The sleep limits the hold to 30 seconds.
        kavlo::test::Child holder = kavlo::test::Child::spawn(
            {"flock", "-n", "-o", repo.book.string(), "-c", "echo held; exec sleep 30"});
        ASSERT_EQ(holder.read_line(), "held");
        EXPECT_EQ(failure_text<StorageError>([&] { log_merge::execute(repo, plan); }),
                  kavlo::store::storage::BUSY_MESSAGE);
        // Killing the holder frees the lock, which the execution at the end of this test needs.
        holder.kill_group();
    }
    EXPECT_EQ(slurp(root.log(TARGET)), target);
    EXPECT_EQ(slurp(root.log(SOURCE)), source);

    // Stopped after the target was written: every source contact is now a duplicate, and the next
    // execution deletes the source.
    write(TARGET, plan.output);
    // The written target already holds the source's one contact, so the check skips it and plans
    // the same bytes again. Repeating a merge therefore adds nothing twice.
    const log_merge::MergePlan again = log_merge::check(repo, root.log(TARGET), root.log(SOURCE));
    EXPECT_EQ(again.duplicate_skipped, 1u);
    EXPECT_EQ(again.output, plan.output);
    log_merge::execute(repo, again);
    EXPECT_EQ(slurp(root.log(TARGET)), plan.output);
    EXPECT_FALSE(fs::exists(root.log(SOURCE)));
}

// ---- kavlo-tool merge ---------------------------------------------------------------------------

TEST_F(LogMerge, ToolChecksAndExecutes) {
    // LF without a byte-order mark against CR LF with one gives exactly the two warnings expected
    // at the end of the report; neither file has blank lines.
    write(TARGET, joined({rec("2026-09-09", "15:15", "JA1AAA")}, "\n"));
    write(SOURCE, BOM + joined({rec("2026-09-09", "15:16", "JA1BBB")}));
    const std::string r = root.path().string(), t = root.log(TARGET).string(), s = root.log(SOURCE).string();

    auto run = kavlo::platform::run_process({TOOL, "merge", r, t, s});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("【ファイルチェック OK】\n年: 2026\n")) << run.out;
    EXPECT_TRUE(
        run.out.ends_with("【注意】\nBOM有無が異なります。統合先ファイルの文字コード表現を維持します。\n"
                          "改行コードが異なります。統合先ファイルの改行コードを使用します。\n"))
        << run.out;
    // Without --execute the command stops after the report and leaves the source in place.
    EXPECT_TRUE(fs::exists(root.log(SOURCE)));

    run = kavlo::platform::run_process({TOOL, "merge", r, t, s, "--execute"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("【統合完了】\n保存先: " + t + "\n削除した統合元: " + s + "\n"), std::string::npos)
        << run.out;
    EXPECT_FALSE(fs::exists(root.log(SOURCE)));

    // The same call again finds its source deleted. A refusal gives exit code 1 with the message
    // on the error stream, and no part of the report is printed.
    run = kavlo::platform::run_process({TOOL, "merge", r, t, s, "--execute"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "選択したログファイルが見つかりません。\n");
    EXPECT_EQ(run.out, "");
    // A missing argument and an unknown option give 64, not the 1 of a refused merge. The source
    // no longer exists at this point, so the unknown option is rejected before the files are
    // looked at.
    EXPECT_EQ(kavlo::platform::run_process({TOOL, "merge", r, t}).exit_code, 64);
    EXPECT_EQ(kavlo::platform::run_process({TOOL, "merge", r, t, s, "--now"}).exit_code, 64);
}

// SIGKILL at random moments of `merge --execute`: no contact is ever lost. Afterwards either both files
// are as they were, or the target holds every contact and both verified backups exist; a new check and
// execution then always finish the merge.
TEST_F(LogMerge, AKillAtAnyMomentLosesNoContact) {
    std::vector<std::string> t_lines, s_lines;
    for (int i = 0; i < 1500; ++i) {
        // Month, day, hour and minute all follow from i: 13 gives 2026-02-13 13:13. The lines are
        // not in order of time, so the merge has real sorting to do.
        const std::string day = "2026-" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) +
                                "-1" + std::to_string(i % 10);
        const std::string time = (i % 24 < 10 ? "0" : "") + std::to_string(i % 24) + ":" +
                                 (i % 60 < 10 ? "0" : "") + std::to_string(i % 60);
        t_lines.push_back(rec(day, time, "JA1A" + std::to_string(i)));
        // Every third source record repeats the target's contact: i = 12 gives JA1A12 in both
        // files, i = 13 gives JA2B13 in the source only. Of 1500 source records 500 are
        // duplicates, and the merged log has 2500.
        s_lines.push_back(
            rec(day, time, i % 3 == 0 ? "JA1A" + std::to_string(i) : "JA2B" + std::to_string(i)));
    }
    const std::string target = BOM + joined(t_lines), source = BOM + joined(s_lines);
    write(TARGET, target);
    write(SOURCE, source);
    // The check writes nothing, so the expected result can be computed here while both files stay
    // ready for the first run.
    const std::string merged = log_merge::check(repo, root.log(TARGET), root.log(SOURCE)).output;
    const std::vector<std::string> argv = {
        TOOL,       "merge", root.path().string(), root.log(TARGET).string(), root.log(SOURCE).string(),
        "--execute"};

    // The tool prints the check's report before it executes: the kills are spread over the time from
    // that report to the end of one whole run.
    const auto execution = [&argv] {
        const kavlo::test::KilledChildSanitizers sanitizers;
        kavlo::test::Child tool = kavlo::test::Child::spawn(argv);
        const std::optional<std::string> first = tool.read_line();
        // The child is handed over still running, together with the line read from it, so the
        // caller decides whether to wait for it or kill it.
        return std::pair{std::move(tool), first};
    };
    auto [whole, first] = execution();
    ASSERT_EQ(first, "【ファイルチェック OK】");
    // The clock starts once the report's first line has arrived, the same point from which each
    // round below counts its delay.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(whole.wait().exit_code, 0);
    const auto span =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(slurp(root.log(TARGET)), merged);

    // The fixed seed repeats the generator's sequence, but not the exact moments: these also
    // depend on the measured span and on scheduling.
    std::mt19937 random(20261214);
    std::uniform_int_distribution<long long> moment(0, span.count());
    int untouched = 0, written = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        // Backups of the whole run or of an earlier round would break the count of exactly two
        // below. Both logs are written again because a finished merge has replaced one and deleted
        // the other.
        fs::remove_all(repo.bak);
        write(TARGET, target);
        write(SOURCE, source);
        auto [tool, report] = execution();
        ASSERT_EQ(report, "【ファイルチェック OK】");
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        tool.kill_group();

        // An empty value means that the file does not exist. That is allowed for the source, but a
        // missing target equals neither text and fails the comparison with merged, as a
        // half-written one does.
        const std::optional<std::string> t = slurp(root.log(TARGET)), s = slurp(root.log(SOURCE));
        if (t == target) {
            // While the target is still the old one, the source must be there in full, since its
            // contacts are nowhere else in the logbook.
            ASSERT_EQ(s, source);
            ++untouched;
        } else {
            ASSERT_EQ(t, merged);
            // With the target written, the source is either still whole or already gone; a
            // shortened source would be an error.
            ASSERT_TRUE(!s || *s == source);
            std::vector<std::string> kept;
            for (const std::string& name : merge_backups())
                kept.push_back(*slurp(repo.bak / "logbook_bak" / name));
            ASSERT_EQ(kept.size(), 2u);
            // Both backups must be complete by the time the target is replaced. Only their
            // contents are compared, so the order in which the names are listed does not matter.
            EXPECT_TRUE((kept == std::vector<std::string>{source, target}) ||
                        (kept == std::vector<std::string>{target, source}));
            ++written;
        }
        // With the old target this is a full merge. With the merged one all 1500 source contacts
        // are duplicates, and only the source's deletion is left. It also shows that the killed
        // process no longer holds the folder's lock.
        if (s) log_merge::execute(repo, log_merge::check(repo, root.log(TARGET), root.log(SOURCE)));
        EXPECT_EQ(slurp(root.log(TARGET)), merged);
        EXPECT_FALSE(fs::exists(root.log(SOURCE)));
        // Covers temporary files of the killed run too, not just those of the execution that
        // finished the merge.
        EXPECT_TRUE(kavlo::test::temp_files(repo.book).empty());
    }
    // The counts show how the kills were spread. Neither is required to be above zero, because
    // that depends on the machine's timing.
    std::printf("kills: %d before the target was written, %d after (execution %lld us)\n", untouched, written,
                static_cast<long long>(span.count()));
}

}  // namespace
