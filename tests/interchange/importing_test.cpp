// The import plan and its commit: placement by year, duplicates and the QSL marker merge into kept
// lines, the report and backups, the read-back refusal, and the roll-forward of a commit that stopped.

#include "interchange/importing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "interchange/adif_import.h"
#include "platform/process.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/storage/batch_recovery.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/interchange/interchange_test_util.h"
#include "tests/store/support/child_process.h"

namespace {

namespace fs = std::filesystem;
namespace importing = kavlo::interchange::importing;
using kavlo::store::kit::ExternalChange;
using kavlo::store::kit::InvalidLog;
using kavlo::store::kit::StorageError;
using kavlo::store::storage::Repository;
using kavlo::store::storage::ScopedWriteSeam;
using kavlo::store::storage::WriteSeam;
using kavlo::test::Child;
using kavlo::test::DataRoot;
using kavlo::test::failure_text;
using kavlo::test::line;
using kavlo::test::names_in;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::temp_files;

// The station every import here is made for. The log names in these tests carry the same callsign
// after the year, as in 2026_JE7QWX_.txt, so contacts of one year land in that file.
const std::string IMPORT_OWN = "JE7QWX";

// The digest is dereferenced at once, so callers pass files that exist. Tests compare it with the
// digests a report records.
std::string sha(const fs::path& p) { return *kavlo::store::storage::batch_recovery::digest(slurp(p)); }

// One ADIF record as text, with date and time in UTC as the format has them. Tests expect JST in
// the log, nine hours later.
struct Adi {
    std::string date, time, call, band, mode, comment;
};

// The length in the tag is counted from the value in bytes, so a test cannot get it wrong by hand:
// field("BAND", "40m") gives <BAND:3>40m.
std::string field(const std::string& name, const std::string& value) {
    return "<" + name + ":" + std::to_string(value.size()) + ">" + value;
}

// Builds a whole ADI file: a header closed by EOH, then each record closed by EOR. An empty list
// gives the header alone.
std::string adi(const std::vector<Adi>& records) {
    std::string out = "header <EOH>\n";
    for (const Adi& r : records) {
        out += field("QSO_DATE", r.date) + field("TIME_ON", r.time) + field("CALL", r.call) +
               field("BAND", r.band) + field("MODE", r.mode);
        // An empty comment leaves the tag out altogether instead of writing one of length 0.
        if (!r.comment.empty()) out += field("COMMENT", r.comment);
        out += "<EOR>\n";
    }
    return out;
}

// Gives each test its own data root with a repository over it, and helpers to write a source file
// and to find and read the reports a commit leaves in the backup folder.
class ImportTest : public ::testing::Test {
  protected:
    ImportTest() : root(false), repo(root.path()) {
        spit(root.path() / "config" / "conf.cfg", R"({"location_assist": false})");
    }
    // Sources go to a folder of their own beside the logbook, since prepare refuses an input that
    // is also the target log.
    fs::path source(const std::string& name, const std::string& bytes) {
        spit(root.path() / "in" / name, bytes);
        return root.path() / "in" / name;
    }
    // The pattern also matches the metadata companion of an ADIF import, whose name ends in
    // .metadata.json. Tests that count reports or take the front one therefore import KV text,
    // where one commit leaves one name.
    std::vector<std::string> reports() const { return names_in(repo.bak, "import-", ".json"); }
    // read_report puts the companion's content in place of the reference the report file holds. A
    // test that wants the stored form parses the file itself.
    nlohmann::ordered_json report(const fs::path& p) const { return importing::read_report(p); }

    // Must stay declared before repo: members are built in this order, and repo takes its path
    // from root.
    DataRoot root;
    Repository repo;
};

// An ADI of three years into three existing logs, each with one kept contact.
TEST_F(ImportTest, ThreeYearsGoIntoThreeLogsWithBackupsAndACompletedReport) {
    std::vector<fs::path> logs;
    for (const std::string year : {"2024", "2025", "2026"})
        logs.push_back(root.write_log(year + "_JE7QWX_.txt", {line(year + "-05-01", "10:00")}));
    // Times are UTC, so 0100 on 2024-05-01 becomes 10:00 JST and meets the contact already kept.
    // The other four records match nothing, which gives one duplicate and four to append.
    const fs::path adi_file = source("three.adi", adi({{"20240501", "0100", "JA1ABC", "40m", "CW", ""},
                                                       {"20240502", "0100", "JA1ABC", "40m", "CW", ""},
                                                       {"20250601", "0200", "JA2XYZ", "20m", "SSB", ""},
                                                       {"20260701", "0300", "JA3AAA", "15m", "CW", ""},
                                                       {"20260701", "0400", "JA3BBB", "15m", "CW", ""}}));
    importing::ImportPlan plan = importing::prepare(repo, adi_file.string(), IMPORT_OWN);
    ASSERT_EQ(plan.targets.size(), 3u);
    EXPECT_EQ(plan.duplicates(), 1u);  // 2024-05-01 10:00 JST JA1ABC 7 CW is kept already
    EXPECT_EQ(plan.to_append(), 4u);
    // An ADIF source is converted, and commit refuses until the caller confirms that. The
    // confirmation is the fourth argument; the third confirms section lines of a KV text.
    EXPECT_EQ(failure_text<StorageError>([&] { importing::commit(repo, plan); }),
              "インポートの変換内容を確認してください。");

    const importing::Committed done = importing::commit(repo, plan, false, true);
    EXPECT_EQ(done.saved, logs);
    for (const fs::path& log : logs) EXPECT_EQ(repo.backups(log).size(), 1u) << log;
    const auto r = report(done.report);
    // The JSON type keeps insertion order, so comparing the key list pins the order in the report
    // as well as the set of keys. It also shows that a completed report has no error entry.
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_EQ(keys, std::vector<std::string>({"source", "own", "all_add", "import_metadata", "excluded_lines",
                                              "source_sha256", "status", "files"}));
    EXPECT_EQ(r["status"], "completed");
    EXPECT_EQ(r["import_metadata"]["format"], "ADIF");
    // All five source records are in the metadata, the skipped duplicate included.
    EXPECT_EQ(r["import_metadata"]["records"].size(), 5u);
    EXPECT_EQ(r["import_metadata"]["records"][0]["CALL"], "JA1ABC");
    EXPECT_EQ(r["source_sha256"], sha(adi_file));
    ASSERT_EQ(r["files"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& row = r["files"][i];
        std::vector<std::string> row_keys;
        for (const auto& [k, v] : row.items()) row_keys.push_back(k);
        EXPECT_EQ(row_keys, std::vector<std::string>({"path", "added", "skipped", "qsl_merged", "status",
                                                      "before_sha256", "after_sha256", "backup"}));
        EXPECT_EQ(row["status"], "saved");
        // Compared with the log as it is on disk now, so the report must describe the bytes really
        // written.
        EXPECT_EQ(row["after_sha256"], sha(logs[i]));
        EXPECT_EQ(row["backup"], repo.backups(logs[i]).front().string());
    }
    // The 2024 file skips its one duplicate and still adds the second record of that year.
    EXPECT_EQ(r["files"][0]["skipped"], 1);
    EXPECT_EQ(r["files"][2]["added"], 2);
    // The last record traced through: 0400 UTC plus nine hours is 13:00 JST, and band 15m is
    // written as 21. The leading CR LF in the pattern shows that the contact starts a line of its
    // own.
    EXPECT_TRUE(
        slurp(logs[2])->ends_with("\r\n2026-07-01 | 13:00 JST | 21 | CW | JA3BBB |  |  |  |  |  |  \\\\\r\n"))
        << *slurp(logs[2]);
    EXPECT_TRUE(names_in(repo.bak / "batch_recovery", "", ".pending.json").empty());
}

// An ADIF import into three logs (one new), killed at every step of the system its commit takes: after
// the next lock every log holds either its old bytes or the planned ones, a report that exists reads
// with its metadata companion (completed when the logs were written), and no temporary file, pending
// journal or companion without its report is left.
TEST_F(ImportTest, AnAdifCommitKilledAtEveryWriteStepLeavesWholeLogsAndAConsistentReport) {
    int killed = 0;
    // Pass number stop kills the commit just before its step of that number. There is no upper
    // bound: the loop ends with the first pass whose commit finishes before reaching the step.
    for (int stop = 1;; ++stop) {
        SCOPED_TRACE(stop);
        // Every pass needs an untouched root, because the one before it was left half written and
        // then recovered. The fixture's own root and repo are not used here.
        DataRoot data(false);
        Repository r(data.path());
        spit(data.path() / "config" / "conf.cfg", R"({"location_assist": false})");
        std::vector<fs::path> logs;
        for (const std::string year : {"2024", "2025"})
            logs.push_back(data.write_log(year + "_JE7QWX_.txt", {line(year + "-05-01", "10:00")}));
        // Only the path is taken and no file is made, so the old state of the 2026 log is absence.
        // An empty optional stands for it in the comparisons below.
        logs.push_back(data.log("2026_JE7QWX_.txt"));
        // The three targets change in different ways. The 2024 record repeats a kept contact, so
        // its BURO can reach the log only as a marker merge; 2025 gets an appended line; 2026 is a
        // new file.
        spit(data.path() / "in" / "in.adi", adi({{"20240501", "0100", "JA1ABC", "40m", "CW", "BURO"},
                                                 {"20250601", "0200", "JA2XYZ", "20m", "SSB", ""},
                                                 {"20260701", "0300", "JA3AAA", "15m", "CW", "LoTW.R"}}));
        const std::string file = (data.path() / "in" / "in.adi").string();
        std::vector<std::optional<std::string>> before, after;
        {
            // This plan serves only to work out the old and planned bytes of each target. The
            // checks below pair before[i] and after[i] with logs[i], so the targets must come in
            // year order.
            const importing::ImportPlan plan = importing::prepare(r, file, IMPORT_OWN);
            for (const auto& [path, t] : plan.targets) {
                before.push_back(t.session.snapshot.data.copy());
                after.push_back(importing::rendered_bytes(t.session, plan.log, t.records, t.merges));
            }
        }
        // The child does the real import and reports through the notify descriptor: either the
        // name of the step it stopped at, or done.
        Child worker = Child::fork([&](int notify) {
            int steps = 0;
            // The seam is set before prepare runs, so any step prepare takes is counted too. It
            // fires before the step, which means the named step has not happened when the process
            // dies.
            ScopedWriteSeam seam(WriteSeam{.before_step = [&](std::string_view name) {
                // Once the count matches, the child sends the name and sleeps in pause. The parent
                // can then kill it at a known point without a race.
                if (++steps != stop) return;
                const std::string at = std::string(name) + "\n";
                (void)!::write(notify, at.data(), at.size());
                ::pause();
            }});
            importing::ImportPlan plan = importing::prepare(r, file, IMPORT_OWN);
            importing::commit(r, plan, false, true);
            (void)!::write(notify, "done\n", 5);
        });
        // Blocks until the child has either stopped or finished, so the kill below cannot come too
        // early.
        const std::optional<std::string> at = worker.read_line();
        ASSERT_TRUE(at);
        if (*at == "done") {
            (void)worker.wait();
            // Without this lower bound a seam that is no longer called would end the loop on its
            // first pass, and the test would succeed without killing anything.
            EXPECT_GT(killed, 10);
            break;
        }
        worker.kill_group();
        ++killed;
        // Runs in the parent, as the next user of the data would, and has to settle whatever the
        // killed child left behind.
        r.recover();
        bool all_after = true;
        // Each log is judged alone, so a mix of old and new files would pass here. all_after
        // remembers whether the whole import arrived, which is then held against the report.
        for (std::size_t i = 0; i < logs.size(); ++i) {
            const std::optional<std::string> now = slurp(logs[i]);
            EXPECT_TRUE(now == before[i] || now == after[i]) << logs[i] << " killed before " << *at;
            all_after = all_after && now == after[i];
        }
        const std::vector<std::string> reports = names_in(r.bak, "import-", ".json");
        std::vector<std::string> companions, plain;
        // Companion names match the report pattern too, so they are told apart by their ending.
        for (const std::string& name : reports)
            (name.ends_with(importing::METADATA_END) ? companions : plain).push_back(name);
        // A kill before the report was written leaves none; a second one would mean that recovery
        // made its own.
        EXPECT_LE(plain.size(), 1u);
        EXPECT_EQ(companions.size(), plain.size()) << "killed before " << *at;
        if (!plain.empty()) {
            const auto report = importing::read_report(r.bak / plain.front());
            EXPECT_EQ(report["import_metadata"]["records"].size(), 3u);
            EXPECT_EQ(report["import_metadata"]["records"][2]["COMMENT"], "LoTW.R");
            // Compares two truth values, so it fails both ways: for a completed report while a log
            // is still old, and for an unfinished report although all logs are new.
            EXPECT_EQ(report["status"] == "completed", all_after) << "killed before " << *at;
        } else {
            // Without a report the logs must not all be new, or an import would have gone through
            // with no record of it.
            EXPECT_FALSE(all_after);
        }
        // The folder of the source is searched as well as those the commit writes to.
        for (const fs::path& folder : {r.book, r.bak, r.bak / "batch_recovery", data.path() / "in"})
            EXPECT_EQ(temp_files(folder), std::vector<std::string>{}) << folder;
        EXPECT_TRUE(names_in(r.bak / "batch_recovery", "", ".pending.json").empty());
    }
}

// The report names its companion with the companion's digest; a changed or missing companion is
// refused by the reader, and retention takes the companion away with its report.
TEST_F(ImportTest, TheReportFollowsItsCompanionAndRetentionRemovesBoth) {
    const fs::path adi_file = source("one.adi", adi({{"20260501", "0100", "JA1ABC", "40m", "CW", ""}}));
    importing::ImportPlan plan = importing::prepare(repo, adi_file.string(), IMPORT_OWN);
    const importing::Committed done = importing::commit(repo, plan, false, true);
    // Parsed directly and not through read_report, to see the reference as stored: a bare file
    // name, resolved beside the report, and a digest.
    const auto raw = kavlo::store::kit::json_text::parse(*slurp(done.report));
    const std::string companion = done.report.stem().string() + ".metadata.json";
    EXPECT_EQ(raw["import_metadata"],
              nlohmann::ordered_json({{"file", companion}, {"sha256", sha(repo.bak / companion)}}));
    // Through the reader the same key gives the companion's content. Record 0 marks a notice about
    // the whole source, as contacts are numbered from 1.
    EXPECT_EQ(report(done.report)["import_metadata"]["notices"][0]["record"], 0);
    // A trailing space leaves the JSON valid and its meaning unchanged, so only the digest
    // comparison can refuse the file.
    spit(repo.bak / companion, *slurp(repo.bak / companion) + " ");
    EXPECT_EQ(failure_text<StorageError>([&] { (void)importing::read_report(done.report); }),
              std::string(importing::COMPANION_MISMATCH_MESSAGE) + (repo.bak / companion).string());
    // With its report gone the companion belongs to nothing, and the next recovery has to remove
    // it.
    fs::remove(done.report);
    repo.recover();  // retention after the lock
    EXPECT_FALSE(fs::exists(repo.bak / companion));
}

// The companion holds a notice text met on every record once; the reader gives every notice with its
// texts, in the order the conversion made them, and the preview lists them all.
TEST_F(ImportTest, TheCompanionHoldsRepeatedNoticeTextsOnceAndTheReaderGivesEveryNotice) {
    const std::string bytes = adi({{"20260501", "010203", "JA1ABC", "40m", "CW", "LoTW.R"},
                                   {"20260502", "010203", "JA2XYZ", "20m", "SSB", ""},
                                   {"20260503", "010203", "JA3AAA", "15m", "CW", "BURO"}});
    const fs::path adi_file = source("notices.adi", bytes);
    importing::ImportPlan plan = importing::prepare(repo, adi_file.string(), IMPORT_OWN);
    const std::string preview = importing::preview_text(plan);
    const importing::Committed done = importing::commit(repo, plan, false, true);

    // Converts the same bytes again outside the plan, so the expected notices depend neither on
    // the preview nor on the report being tested.
    const auto whole = kavlo::interchange::adif_import::convert(bytes, "adi", IMPORT_OWN, false);
    nlohmann::ordered_json expected = nlohmann::ordered_json::array();
    for (const auto& n : whole.log.notices()) {
        expected.push_back({{"record", n.line}, {"reason", n.reason}, {"detail", n.raw}});
        EXPECT_NE(preview.find(std::to_string(n.line) + ": " + n.reason + " " + n.raw + "\n"),
                  std::string::npos)
            << n.reason;
    }
    // Keeps the comparisons from passing on an empty or tiny list, and makes sure there is more
    // than one notice per record on average, as the test needs repeated texts.
    ASSERT_GT(expected.size(), 3u);
    const auto r = report(done.report);
    EXPECT_EQ(r["import_metadata"]["notices"], expected);
    // The reader hides how the texts are shared: the stored companion has a notice_texts key, and
    // what read_report returns has not.
    std::vector<std::string> keys;
    for (const auto& [k, v] : r["import_metadata"].items()) keys.push_back(k);
    EXPECT_EQ(keys, std::vector<std::string>({"format", "records", "notices"}));

    const auto raw = kavlo::store::kit::json_text::parse(
        *slurp(repo.bak / (done.report.stem().string() + std::string(importing::METADATA_END))));
    // One entry remains for each notice while there are fewer texts than notices, so at least two
    // entries must share a text.
    EXPECT_EQ(raw["notices"].size(), expected.size());
    EXPECT_LT(raw["notice_texts"].size(), expected.size());
}

// A new log is created as BOM, lines and CR LF; an existing log without a final newline gets one first.
TEST_F(ImportTest, NewAndUnterminatedTargetsGetTheirLinesAfterTheRightNewline) {
    // The existing log has LF line ends, no BOM and no newline after its last contact. line()
    // gives the fields alone, and each backslash of the terminator is doubled by C++ escaping.
    spit(root.log("2025_JE7QWX_.txt"),
         line("2025-01-01", "09:00") + " \\\\\n" + line("2025-01-02", "09:00") + " \\\\");
    // The source has CR LF throughout, so the LF expected in the 2025 log can only come from the
    // log itself.
    const fs::path kv =
        source("in.txt", line("2025-03-01", "12:00") + " \\\\\r\n" +
                             line("2026-03-01", "12:00", "7", "CW", "JA1ABC", "a b") + " \\\\\r\n");
    importing::ImportPlan plan = importing::prepare(repo, kv.string(), IMPORT_OWN);
    importing::commit(repo, plan);
    // The missing newline goes in before the new contact, which would otherwise run on from the
    // last line. It and the newline after the contact are LF, like the rest of the log, and no BOM
    // is added.
    EXPECT_EQ(slurp(root.log("2025_JE7QWX_.txt")), line("2025-01-01", "09:00") + " \\\\\n" +
                                                       line("2025-01-02", "09:00") + " \\\\\n" +
                                                       line("2025-03-01", "12:00") + " \\\\\n");
    EXPECT_EQ(slurp(root.log("2026_JE7QWX_.txt")),
              "\xEF\xBB\xBF" + line("2026-03-01", "12:00", "7", "CW", "JA1ABC", "a b") + " \\\\\r\n");
}

// A duplicate with BURO.R promotes the kept line's BURO; only the remarks text of that line changes.
TEST_F(ImportTest, AReceivedMarkerChangesOnlyTheRemarksOfTheKeptLine) {
    // The uneven spacing is deliberate: writing the line anew from its fields would lose it, and
    // the test would fail.
    const std::string kept =
        "2026-02-01 | 10:00 JST |  7 | CW | JA1ABC | 599 | 599 |  |  |   BURO  note   |  \\\\  ";
    const std::string other = line("2026-02-01", "11:00") + " \\\\";
    spit(root.log("2026_JE7QWX_.txt"), "\xEF\xBB\xBF" + other + "\r\n" + kept + "\r\n" + other + "\r\n");
    // Mode and call are in lower case and still match the kept line, so the duplicate key ignores
    // case.
    const fs::path kv =
        source("in.txt", line("2026-02-01", "10:00", "7", "cw", "ja1abc", "BURO.R eQSL") + " \\\\\r\n");
    importing::ImportPlan plan = importing::prepare(repo, kv.string(), IMPORT_OWN);
    const auto& t = plan.targets.begin()->second;
    ASSERT_EQ(t.duplicate_details.size(), 1u);
    const auto& d = t.duplicate_details[0];
    EXPECT_EQ(d.reason, "既存ログ");
    // The three lists are the markers before, those brought in and the result. BURO is missing
    // from the result because BURO.R has taken its place.
    EXPECT_EQ(d.existing_qsl, std::vector<std::string>({"BURO"}));
    EXPECT_EQ(d.incoming_qsl, std::vector<std::string>({"BURO.R", "eQSL"}));
    EXPECT_EQ(d.merged_qsl, std::vector<std::string>({"BURO.R", "eQSL"}));
    EXPECT_EQ(d.merge_note, "既存ログのRMKSへQSL情報をマージ");
    importing::commit(repo, plan);
    // BURO becomes BURO.R where it stood, and eQSL goes to the end of the text. The two spaces
    // before note shrink to one, while the padding around the remarks and after the terminator
    // stays.
    const std::string changed =
        "2026-02-01 | 10:00 JST |  7 | CW | JA1ABC | 599 | 599 |  |  |   BURO.R note eQSL   |  \\\\  ";
    EXPECT_EQ(slurp(root.log("2026_JE7QWX_.txt")),
              "\xEF\xBB\xBF" + other + "\r\n" + changed + "\r\n" + other + "\r\n");
    const auto r = report(repo.bak / reports().front());
    // Nothing is added, yet the commit goes through, because a marker merge alone is enough to
    // write a log.
    EXPECT_EQ(r["files"][0]["added"], 0);
    EXPECT_EQ(r["files"][0]["skipped"], 1);
    EXPECT_EQ(r["files"][0]["qsl_merged"], 1);
}

TEST(QslMerge, MarkersAreAddedOnceInTheirCanonicalForms) {
    struct Case {
        std::string kept, duplicate, merged;
        std::vector<std::string> added;
    };
    // BURO.R outranks BURO, so a plain BURO adds nothing to it. New markers come in a fixed order,
    // not that of the duplicate: CARD eqsl BURO.R is added as BURO.R CARD eQSL. They go before
    // <<RMKS2>>, and a marker after it in the duplicate is not taken. Only whole words count, so
    // BURO済 is none. Two plain BURO become a single BURO.R.
    const std::vector<Case> cases = {
        {"BURO.R", "BURO", "BURO.R", {}},
        {"", "buro.r lotw.r", "BURO.R LoTW.R", {"BURO.R", "LoTW.R"}},
        {"hello", "CARD eqsl BURO.R", "hello BURO.R CARD eQSL", {"BURO.R", "CARD", "eQSL"}},
        {"note<<RMKS2>>second", "LoTW.R", "note LoTW.R <<RMKS2>>second", {"LoTW.R"}},
        {"x", "not a marker BURO済 <<RMKS2>>BURO.R", "x", {}},
        {"BURO  BURO", "BURO.R", "BURO.R", {"BURO.R"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept + " + " + c.duplicate);
        const auto [merged, added] = importing::merge_qsl_remarks(c.kept, c.duplicate);
        EXPECT_EQ(merged, c.merged);
        EXPECT_EQ(added, c.added);
    }
    // Listing markers drops repeats whatever their case, but keeps BURO beside BURO.R. Replacing
    // one by the other is left to the merge.
    EXPECT_EQ(importing::qsl_markers("buro BURO.R Buro lotw"),
              std::vector<std::string>({"BURO", "BURO.R", "LoTW"}));
}

// Three copies of one contact in the source: the first is appended carrying the markers of all three.
// Two lines of the log with one key are never merged into; all-add appends every duplicate.
TEST_F(ImportTest, RepeatsInTheSourceAndAmbiguousKeysAndAllAdd) {
    // Two identical lines give one key two possible owners, so there is no way to tell which of
    // them a marker belongs to.
    root.write_log("2026_JE7QWX_.txt", {line("2026-01-01", "09:00"), line("2026-01-01", "09:00")});
    const fs::path kv =
        source("in.txt", line("2026-03-01", "12:00", "7", "CW", "JA1ABC", "BURO") + " \\\\\r\n" +
                             line("2026-03-01", "12:00", "7", "CW", "JA1ABC", "LoTW.R") + " \\\\\r\n" +
                             line("2026-03-01", "12:00", "7", "CW", "ja1abc", "BURO.R x") + " \\\\\r\n" +
                             line("2026-01-01", "09:00", "7", "CW", "JA1ABC", "QRZ.R") + " \\\\\r\n");
    importing::ImportPlan plan = importing::prepare(repo, kv.string(), IMPORT_OWN);
    const auto& t = plan.targets.begin()->second;
    ASSERT_EQ(t.records.size(), 1u);
    // Built up in source order: BURO, then LoTW.R is added, then BURO.R replaces BURO in place.
    // The x in the third copy is lost, as only markers are carried over.
    EXPECT_EQ(t.records[0].remarks, "BURO.R LoTW.R");
    // Two repeats within the source and one match with the log. merges stays empty because it is
    // for lines already kept; markers from repeats go straight into the record to be appended.
    EXPECT_EQ(t.skipped, 3u);
    EXPECT_TRUE(t.merges.empty());
    std::vector<std::string> notes;
    for (const auto& d : t.duplicate_details) notes.push_back(d.merge_note);
    EXPECT_EQ(notes, std::vector<std::string>({"先に読み込んだ同一交信へQSL情報をマージ",
                                               "先に読み込んだ同一交信へQSL情報をマージ",
                                               "既存ログに同一キーが複数あるためQSL自動マージなし"}));

    importing::PrepareOptions all;
    all.all_add = true;
    const importing::ImportPlan every = importing::prepare(repo, kv.string(), IMPORT_OWN, all);
    // With all_add the four records are all appended and none is skipped, but duplicates() still
    // counts three, so the preview can warn about them.
    EXPECT_EQ(every.targets.begin()->second.records.size(), 4u);
    EXPECT_EQ(every.targets.begin()->second.skipped, 0u);
    EXPECT_EQ(every.duplicates(), 3u);
    const std::string preview = importing::preview_text(every);
    EXPECT_NE(preview.find("重複候補: 3（3件も追加対象）"), std::string::npos) << preview;
}

TEST_F(ImportTest, RefusalsBeforeAnythingIsWritten) {
    // The kept line already has BURO.R, so the duplicate's plain BURO below offers nothing to
    // merge.
    const fs::path log =
        root.write_log("2026_JE7QWX_.txt", {line("2026-01-01", "09:00", "7", "CW", "JA1ABC", "BURO.R")});
    const std::string before = sha(log);
    // Nothing new and no marker to add.
    const fs::path same =
        source("same.txt", line("2026-01-01", "09:00", "7", "CW", "JA1ABC", "BURO") + " \\\\\r\n");
    importing::ImportPlan nothing = importing::prepare(repo, same.string(), IMPORT_OWN);
    EXPECT_EQ(nothing.targets.begin()->second.duplicate_details[0].merge_note,
              "QSL追加なし（既存情報を保持）");
    EXPECT_EQ(failure_text<StorageError>([&] { importing::commit(repo, nothing); }),
              "追加またはQSLマージする交信がありません。");
    // The log itself, named directly and through a link: its contacts would all come back twice.
    fs::create_directory_symlink(root.path() / "logbook", root.path() / "link");
    // Through the link the path is spelled differently but names the same file, so comparing the
    // path text would not be enough.
    for (const fs::path& p : {log, root.path() / "link" / "2026_JE7QWX_.txt"}) {
        EXPECT_EQ(failure_text<StorageError>([&] { importing::prepare(repo, p.string(), IMPORT_OWN); }),
                  "入力ファイルと保存先が同じです。別の入力ファイルを選んでください。");
    }
    EXPECT_EQ(failure_text<StorageError>(
                  [&] { importing::prepare(repo, (root.path() / "none.adi").string(), IMPORT_OWN); }),
              "入力ファイルが見つかりません。");
    // The file exists, so it is the .log ending that is refused.
    EXPECT_EQ(failure_text<StorageError>(
                  [&] { importing::prepare(repo, source("a.log", "x").string(), IMPORT_OWN); }),
              "対応形式はKVログTXT、ADI、ADIF、ADX、HAMLOG CSVです。");
    // Issue lines of the source must be excluded; section lines confirmed.
    const fs::path odd =
        source("odd.txt", "--2026 移動運用\r\nbroken line\r\n" + line("2026-03-01", "12:00") + " \\\\\r\n");
    // prepare accepts a source with issues so that they can be shown; the refusal comes at commit.
    // This plan also has an unconfirmed section line, and the issue is reported first.
    importing::ImportPlan with_issues = importing::prepare(repo, odd.string(), IMPORT_OWN);
    EXPECT_EQ(failure_text<InvalidLog>([&] { importing::commit(repo, with_issues); }),
              "要確認行があります。除外を選んで再確認してください。");
    importing::PrepareOptions exclude;
    exclude.exclude_invalid = true;
    // Excluding invalid lines settles the broken line but not the section line, which needs a
    // confirmation of its own.
    importing::ImportPlan excluded = importing::prepare(repo, odd.string(), IMPORT_OWN, exclude);
    ASSERT_EQ(excluded.section_lines().size(), 1u);
    EXPECT_EQ(failure_text<StorageError>([&] { importing::commit(repo, excluded); }),
              "運用区切りがあります。全件を指定自局へ取り込むことを確認してください。");
    // An image that would not read back as planned (a contact whose remarks split the line).
    importing::ImportPlan broken = importing::prepare(repo, odd.string(), IMPORT_OWN, exclude);
    // Changed after prepare, so the checks on the source cannot see it. The line break would split
    // one contact over two lines, and only reading back the new image shows that.
    broken.targets.begin()->second.records[0].remarks = "a\r\nb";
    EXPECT_NE(failure_text<InvalidLog>([&] {
                  importing::commit(repo, broken, true);
              }).find("取り込み後のログを検証できません"),
              std::string::npos);
    // A target edited after the preview: the re-check message, no report, the log unchanged.
    importing::ImportPlan stale = importing::prepare(repo, odd.string(), IMPORT_OWN, exclude);
    // The added line is a valid contact, so the refusal can only come from the log differing from
    // what prepare saw.
    spit(log, *slurp(log) + line("2026-01-02", "09:00") + " \\\\\r\n");
    const std::string edited = sha(log);
    EXPECT_EQ(failure_text<ExternalChange>([&] { importing::commit(repo, stale, true); }),
              "ファイルの内容が変更されています。再度読み込んでください。");
    // The edit made in between has to survive the refused commit.
    EXPECT_EQ(sha(log), edited);
    EXPECT_NE(edited, before);
    // Covers all the refused commits above: none of them may leave a report behind.
    EXPECT_TRUE(reports().empty());
}

TEST_F(ImportTest, TheToolPrintsThePreviewOrCommitsAndFailsOnStderr) {
    const fs::path kv = source("in.txt", line("2026-03-01", "12:00") + " \\\\\r\n");
    const std::string root_text = root.path().string();
    auto preview = kavlo::platform::run_process(
        {KAVLO_TOOL_PATH, "import", root_text, kv.string(), "--own", IMPORT_OWN});
    EXPECT_EQ(preview.exit_code, 0);
    EXPECT_TRUE(preview.out.starts_with("形式: KVログTXT\n入力: " + kv.string() + "\n自局: JE7QWX\n"))
        << preview.out;
    // Without --commit the tool must not even create the new log.
    EXPECT_FALSE(fs::exists(root.log("2026_JE7QWX_.txt")));
    auto done = kavlo::platform::run_process(
        {KAVLO_TOOL_PATH, "import", root_text, kv.string(), "--own", IMPORT_OWN, "--commit"});
    EXPECT_EQ(done.exit_code, 0);
    ASSERT_EQ(reports().size(), 1u);
    // On success standard output is the report path and a newline, nothing else, so a script can
    // use it directly.
    EXPECT_EQ(done.out, (repo.bak / reports().front()).string() + "\n");
    // The contact is now in the log, so the same command finds only a duplicate and nothing to
    // write.
    auto again = kavlo::platform::run_process(
        {KAVLO_TOOL_PATH, "import", root_text, kv.string(), "--own", IMPORT_OWN, "--commit"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "追加またはQSLマージする交信がありません。\n");
}

// A large source's preview runs to many pieces: joined they are the whole text (every notice line in
// order, no newline at the end), and the tool prints them followed by one newline.
TEST_F(ImportTest, ALargePreviewGoesOutInPiecesAsOneText) {
    std::vector<Adi> records;
    for (int i = 0; i < 3000; ++i) {
        char call[16];
        // Call signs do not repeat within the 3000 records: the letters recur every 676 and the
        // digit every 10, so a pair recurs only after 3380. For i = 27 the result is JA7ABB.
        std::snprintf(call, sizeof call, "JA%dA%c%c", i % 10, 'A' + i / 26 % 26, 'A' + i % 26);
        // The arithmetic keeps the widths fixed: days run from 1 to 9 and seconds from 10 to 59,
        // so the date has eight digits and the time six.
        records.push_back({"2026050" + std::to_string(1 + i % 9), "0102" + std::to_string(10 + i % 50), call,
                           "40m", "CW", i % 2 ? "BURO" : "LoTW.R"});
    }
    const fs::path adi_file = source("large.adi", adi(records));
    const importing::ImportPlan plan = importing::prepare(repo, adi_file.string(), IMPORT_OWN);
    std::vector<std::string> pieces;
    // Each piece is copied into a string, so the test does not depend on a view staying valid
    // after the callback returns.
    importing::write_preview(plan, [&](std::string_view piece) { pieces.emplace_back(piece); });
    ASSERT_GT(pieces.size(), 2u);
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    EXPECT_EQ(joined, importing::preview_text(plan));
    EXPECT_FALSE(joined.ends_with("\n"));
    std::string notices;
    // Uses the preview's own notice format, so the whole block can be searched for as one string.
    plan.each_notice([&](int number, std::string_view reason, std::string_view detail) {
        notices += std::to_string(number) + ": " + std::string(reason) + " " + std::string(detail) + "\n";
    });
    // Requires more than 131072 bytes of notices, so the text is large enough for writing in
    // pieces to matter.
    EXPECT_GT(notices.size(), std::size_t{1} << 17);
    // One search proves order and completeness together: the block must stand unbroken between its
    // heading and the list of the first five contacts.
    EXPECT_NE(joined.find("の変換内容\n" + notices + "\n先頭5交信"), std::string::npos);

    const auto printed = kavlo::platform::run_process(
        {KAVLO_TOOL_PATH, "import", root.path().string(), adi_file.string(), "--own", IMPORT_OWN});
    EXPECT_EQ(printed.exit_code, 0);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two very long texts. The tool
    // itself adds the final newline.
    EXPECT_TRUE(printed.out == joined + "\n");
}

// Three new targets; the fixture source and its planned images.
class StoppedImportTest : public ImportTest {
  protected:
    // The base class is built first, so root and repo are ready here. Each log starts with a
    // January contact and is to gain one from June.
    StoppedImportTest() {
        for (const std::string year : {"2024", "2025", "2026"})
            logs.push_back(root.write_log(year + "_JE7QWX_.txt", {line(year + "-01-01", "09:00")}));
        std::string kv;
        for (const std::string year : {"2024", "2025", "2026"})
            kv += line(year + "-06-01", "12:00") + " \\\\\r\n";
        file = source("in.txt", kv);
        importing::ImportPlan plan = importing::prepare(repo, file.string(), IMPORT_OWN);
        // The planned bytes are worked out while the logs are untouched, and are stored in the
        // order of logs so that both can be compared by index.
        for (const auto& [path, t] : plan.targets)
            planned.push_back(importing::rendered_bytes(t.session, plan.log, t.records, t.merges));
    }
    // Takes one lock after a stopped import and expects the whole of it to be finished: all three
    // logs as planned and the original report completed, without an error entry and with digests
    // that match the disk.
    void expect_recovered(const fs::path& report_path) {
        repo.recover();
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(slurp(logs[i]), planned[i]) << logs[i];
        const auto r = report(report_path);
        EXPECT_EQ(r["status"], "completed");
        EXPECT_FALSE(r.contains("error"));
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(r["files"][i]["after_sha256"], sha(logs[i]));
    }
    std::vector<fs::path> logs;
    fs::path file;
    std::vector<std::string> planned;
};

TEST_F(StoppedImportTest, AFailureAfterTheSecondTargetIsRolledForwardByTheNextLock) {
    importing::ImportPlan plan = importing::prepare(repo, file.string(), IMPORT_OWN);
    int log_temps = 0;
    WriteSeam seam;
    seam.after_temp_written = [&](const fs::path& temp) {
        // Only temporary files in the logbook folder are counted, so those for backups and reports
        // do not shift the number. The third one belongs to the third log, and the throw comes
        // before that log is replaced.
        if (temp.parent_path() == repo.book && ++log_temps == 3)
            throw std::system_error(EIO, std::generic_category());
    };
    // Declared outside the try so that the caught failure can be examined after the seam is gone.
    importing::ImportFailure failure("", {}, {});
    {
        // The seam ends with this block, so the recovery later in the test runs with normal
        // writes.
        ScopedWriteSeam scoped(seam);
        try {
            importing::commit(repo, plan);
            // FAIL leaves the test at once, so the checks below are reached only with a caught
            // failure.
            FAIL() << "no failure";
        } catch (const importing::ImportFailure& e) {
            failure = e;
        }
    }
    const std::string message = failure.what();
    EXPECT_TRUE(message.starts_with("取り込みを停止しました。保存済み 2ファイル。")) << message;
    EXPECT_EQ(failure.saved, std::vector<fs::path>({logs[0], logs[1]}));
    const auto r = report(failure.report);
    // The process is still alive here and can note the stop in its report. In the test that kills
    // the tool the status stays at prepared.
    EXPECT_EQ(r["status"], "interrupted");
    EXPECT_EQ(r["files"][2]["status"], "attempting");
    EXPECT_NE(slurp(logs[2]), planned[2]);
    expect_recovered(failure.report);
}

TEST_F(StoppedImportTest, AToolKilledAfterTheSecondTargetIsRolledForwardByTheNextLock) {
    Child tool = Child::spawn({KAVLO_TOOL_PATH, "import", root.path().string(), file.string(), "--own",
                               IMPORT_OWN, "--commit", "--hold-after", "2"});
    // The tool prints this line when two targets are saved and then waits, so the kill falls
    // between the second and the third log.
    ASSERT_EQ(tool.read_line(), "held 2");
    tool.kill_group();
    EXPECT_EQ(slurp(logs[1]), planned[1]);
    EXPECT_NE(slurp(logs[2]), planned[2]);
    ASSERT_EQ(reports().size(), 1u);
    // A killed process cannot update its report, so recovery has to start from the prepared state.
    EXPECT_EQ(report(repo.bak / reports().front())["status"], "prepared");
    expect_recovered(repo.bak / reports().front());
}

// A stop once writing had begun: the message on stderr names the saved count and then the report,
// so that the user can find what was done.
TEST_F(StoppedImportTest, TheToolNamesTheReportOfAStoppedImport) {
    Child tool = Child::spawn({KAVLO_TOOL_PATH, "import", root.path().string(), file.string(), "--own",
                               IMPORT_OWN, "--commit", "--hold-after", "1"});
    // With one target saved the tool holds, which leaves a fixed moment for the edit of the second
    // log.
    ASSERT_EQ(tool.read_line(), "held 1");
    // Another program edits the next target meanwhile.
    spit(logs[1], *slurp(logs[1]) + line("2025-01-02", "09:00") + " \\\\\r\n");
    const kavlo::test::ChildResult r = tool.wait();
    EXPECT_EQ(r.exit_code, 1);
    // On failure the report path goes to standard error, so a script reading standard output does
    // not take a stopped import for a finished one.
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_TRUE(r.err.starts_with("取り込みを停止しました。保存済み 1ファイル。")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nファイルの内容が変更されています。再度読み込んでください。\n結果: " +
                                (repo.bak / reports().front()).string() + "\n"))
        << r.err;
    // The saved target is kept and not rolled back, and the third is not attempted after the
    // second was refused.
    EXPECT_EQ(slurp(logs[0]), planned[0]);
    EXPECT_NE(slurp(logs[2]), planned[2]);
}

}  // namespace
