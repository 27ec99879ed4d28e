// The update lock and the rollback clean-up on a real temporary installation folder.

#include "backup/update_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "backup/update_self_check.h"
#include "platform/process.h"
#include "tests/store/support/store_test_util.h"

// Its own namespace: the test programs are also compiled a few files together.
namespace update_state_test {

namespace fs = std::filesystem;
using namespace std::chrono;
using kavlo::backup::LockState;
using kavlo::test::slurp;
using kavlo::test::spit;

namespace {

// Exercises the lock file that marks an update in progress and the removal of rollback folders
// left beside an installation. Tests write a lock by hand through lock_json and utc_text, or let
// write_lock make it, and then ask lock_status, which judges it by process id and age and deletes
// it when it is stale or no lock. The token decides who may change or remove a valid lock.
// cleanup_stale_rollbacks depends on the same status: while a lock is active, or cannot be read,
// it removes nothing. Each test or case works in its own Installation, so no lock carries over.
const std::string TOKEN = "0123456789abcdef0123456789abcdef";

// pid goes in without quotes, so "0" becomes a JSON number and "\"12\"" a JSON string; that is how
// a case can supply an id of the wrong type. The layout matches what write_lock produces, with two
// blanks of indentation and no newline at the end.
std::string lock_json(const std::string& token, const std::string& pid, const std::string& created) {
    return "{\n  \"format\": \"Kavlo update active\",\n  \"token\": \"" + token +
           "\",\n  \"updater_pid\": " + pid + ",\n  \"created_utc\": \"" + created + "\"\n}";
}

// The time text the launcher writes for an instant.
std::string utc_text(system_clock::time_point t) {
    // floor rounds towards the past, so the microseconds left over are never negative, even for an
    // instant before 1970.
    const auto secs = floor<seconds>(t);
    const auto micros = duration_cast<microseconds>(t - secs).count();
    const auto day = floor<days>(secs);
    const year_month_day date{day};
    const hh_mm_ss clock{secs - day};
    char text[64];
    // %06lld keeps the leading zeros of the fraction: 42 microseconds after second 31 gives
    // "31.000042". Without the padding it would read as .42 seconds.
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06lld+00:00",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
                  static_cast<long long>(micros));
    return text;
}

// An installation folder inside a temporary parent, so that rollback folders lie beside it.
struct Installation {
    // Has to stay ahead of root, whose initialiser calls parent.path().
    kavlo::test::TempDir parent;
    fs::path root = parent.path() / "Kavlo";
    // Creates the installation folder but not bak, so a test can see whether a mere status query
    // creates that folder.
    Installation() { fs::create_directories(root); }
    fs::path lock() const { return root / "bak" / ".kavlo-update-active.json"; }
};

}  // namespace

TEST(UpdateLock, StatesByProcessAndAge) {
    // One instant serves both for the created times and as the clock given to lock_status. The
    // ages are therefore exact, and a slow run cannot push the 119-second case over the limit of
    // 120.
    const auto now = system_clock::now();
    const std::string alive = std::to_string(::getpid());
    struct Case {
        const char* name;
        std::string pid;
        std::string created;
        LockState state;
    };
    // With a live process the age limit lies between 14 and 16 minutes, and with id 0 the grace of
    // 120 seconds passed below applies. A process that is gone makes the lock stale at once, even
    // if it was created just now. A missing or unreadable time also counts as stale, but a time in
    // the future counts as active.
    const Case cases[] = {
        {"updater alive, 14 minutes old", alive, utc_text(now - minutes(14)), LockState::active},
        {"updater alive, 16 minutes old: its id may be another program's now", alive,
         utc_text(now - minutes(16)), LockState::stale},
        {"updater alive, no time", alive, "", LockState::stale},
        {"no updater yet, 119 s old", "0", utc_text(now - seconds(119)), LockState::active},
        {"no updater yet, 121 s old", "0", utc_text(now - seconds(121)), LockState::stale},
        {"no updater yet, created in the future", "0", utc_text(now + seconds(3600)), LockState::active},
        {"time without offset", "0", "2026-12-13T15:55:31", LockState::stale},
        {"time that is no time", "0", "gestern", LockState::stale},
        {"updater gone", "2147483646", utc_text(now), LockState::stale},
        {"pid is text", "\"12\"", utc_text(now - seconds(500)), LockState::stale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation install;
        spit(install.lock(), lock_json(TOKEN, c.pid, c.created));
        const auto status = kavlo::backup::lock_status(install.root, seconds(120), now);
        EXPECT_EQ(status.state, c.state);
        // The content is handed back even for a stale lock, whose file has been deleted by then,
        // so a caller can still tell which update it belonged to.
        ASSERT_TRUE(status.lock.has_value());
        EXPECT_EQ((*status.lock)["token"], TOKEN);
        // A stale lock is removed; an active one stays.
        EXPECT_EQ(fs::exists(install.lock()), c.state == LockState::active);
    }
}

TEST(UpdateLock, FilesThatAreNoLockReadAsNoneAndAreDeleted) {
    // In order: JSON that is no object, an object of another format, a byte order mark before an
    // object without a token, JSON that breaks off, and bytes that are not UTF-8. None of them may
    // raise an error, because a damaged file would then block the status query for good.
    const char* contents[] = {
        "[]",
        "{\"format\": \"Kavlo update session\", \"token\": \"x\"}",
        "\xEF\xBB\xBF{\"format\": \"Kavlo update active\"}",
        "{\"format\": ",
        "\xFF\xFE",
    };
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        Installation install;
        spit(install.lock(), content);
        EXPECT_FALSE(kavlo::backup::read_lock(install.root).has_value());
        const auto status = kavlo::backup::lock_status(install.root);
        EXPECT_EQ(status.state, LockState::none);
        EXPECT_FALSE(fs::exists(install.lock()));
    }
    Installation empty;
    EXPECT_EQ(kavlo::backup::lock_status(empty.root).state, LockState::none);
    EXPECT_FALSE(fs::exists(empty.root / "bak")) << "reading creates nothing";
}

TEST(UpdateLock, RemovalHonoursTheToken) {
    Installation install;
    const std::string bytes = lock_json(TOKEN, "0", utc_text(system_clock::now()));
    spit(install.lock(), bytes);
    // The result tells whether the way is free, not whether a file was deleted: false here means
    // that another update's lock is still there, while the call on a missing lock below returns
    // true.
    EXPECT_FALSE(kavlo::backup::remove_lock(install.root, std::string("ffffffffffffffffffffffffffffffff")));
    EXPECT_EQ(slurp(install.lock()), bytes) << "another update's lock stays";
    EXPECT_TRUE(kavlo::backup::remove_lock(install.root, TOKEN));
    EXPECT_FALSE(fs::exists(install.lock()));
    EXPECT_TRUE(kavlo::backup::remove_lock(install.root, TOKEN)) << "a missing lock counts as removed";

    spit(install.lock(), bytes);
    EXPECT_TRUE(kavlo::backup::remove_lock(install.root)) << "without a token any lock goes";
    EXPECT_FALSE(fs::exists(install.lock()));

    spit(install.lock(), "not json");
    EXPECT_TRUE(kavlo::backup::remove_lock(install.root, TOKEN)) << "an invalid file goes even with a token";
    EXPECT_FALSE(fs::exists(install.lock()));
}

TEST(UpdateLock, RollbackCleanUpRemovesOnlyThisInstallationsFinishedFolders) {
    Installation install;
    const fs::path parent = install.parent.path();
    const auto folder = [&](char last) {
        return parent / (".KavloUpdateRollback-0000000000000000000000000000000" + std::string(1, last));
    };
    const auto journal = [&](const fs::path& where, const fs::path& target, const std::string& state) {
        // Makes a folder that looks like a real rollback: an old program and a journal with
        // target, token, state and an empty list. The target and the state are what the cases
        // vary.
        fs::create_directories(where);
        spit(where / "kavlo.exe", "old program");
        kavlo::backup::write_journal(where, {target.string(), TOKEN, state, nlohmann::ordered_json::array()});
    };
    const fs::path installed = folder('1'), undone = folder('2'), foreign = folder('3'), kept = folder('4'),
                   swapping = folder('5'), no_journal = folder('6'), linked = folder('7');
    journal(installed, install.root, "installed");
    journal(undone, install.root, "undone");
    journal(foreign, parent / "OtherKavlo", "installed");
    journal(kept, install.root, "installed");
    // The marker file outweighs the journal: the state "installed" alone would let this folder be
    // removed, as it does for the first one.
    spit(kept / ".KAVLO_KEEP_ROLLBACK", "Automatic rollback failed; preserve this directory.");
    // A swap that was cut short may have left the old program nowhere but here, so this state must
    // survive the clean-up.
    journal(swapping, install.root, "swapping");
    spit(no_journal / "kavlo.exe", "the only copy");
    journal(parent / "elsewhere", install.root, "installed");
    // The folder behind the link would qualify for removal by its journal. The link has a matching
    // name, so this checks that the clean-up neither follows nor deletes it.
    fs::create_directory_symlink(parent / "elsewhere", linked);
    // The journal is in order, but the name does not end in the long row of hex digits, so the
    // folder is left alone.
    journal(parent / ".KavloUpdateRollback-xyz", install.root, "installed");
    spit(folder('8'), "a file, not a folder");

    // While an update is active nothing is touched.
    spit(install.lock(), lock_json(TOKEN, std::to_string(::getpid()), utc_text(system_clock::now())));
    EXPECT_TRUE(kavlo::backup::cleanup_stale_rollbacks(install.root).empty());
    EXPECT_TRUE(fs::exists(installed));

    fs::remove(install.lock());
    auto removed = kavlo::backup::cleanup_stale_rollbacks(install.root);
    // The order in which a directory is listed is not defined, so the result is sorted before it
    // is compared.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<fs::path>{installed, undone}));
    for (const fs::path& stays : {foreign, kept, swapping, no_journal, parent / ".KavloUpdateRollback-xyz"})
        EXPECT_TRUE(fs::exists(stays / "kavlo.exe")) << stays;
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_TRUE(fs::exists(parent / "elsewhere" / "kavlo.exe"));
    EXPECT_TRUE(fs::exists(folder('8')));
}

TEST(UpdateLock, AReadErrorIsNoMissingLock) {
    Installation install;
    // Id 0 and a creation time in 2001 would make this lock stale if it could be read. The status
    // "active" below can therefore come only from the read failure.
    const std::string bytes = lock_json(TOKEN, "0", "2001-01-01T00:00:00+00:00");
    spit(install.lock(), bytes);
    // The switch belongs to no object and stays on until it is turned off. All three results are
    // collected first and compared after it is off again, so it cannot reach into later tests.
    kavlo::backup::inject_lock_read_failure(true);
    const auto status = kavlo::backup::lock_status(install.root);
    const bool removed = kavlo::backup::remove_lock(install.root, TOKEN);
    const auto cleaned = kavlo::backup::cleanup_stale_rollbacks(install.root);
    kavlo::backup::inject_lock_read_failure(false);
    EXPECT_EQ(status.state, LockState::active) << "a start must wait, not run into the swap";
    EXPECT_FALSE(removed);
    EXPECT_TRUE(cleaned.empty());
    EXPECT_EQ(slurp(install.lock()), bytes);
}

TEST(UpdateLock, WrittenBytesAndTheUpdatersId) {
    Installation install;
    const fs::path path = kavlo::backup::write_lock(install.root, TOKEN);
    EXPECT_EQ(path, install.lock());
    const std::string bytes = *slurp(path);
    const std::string head = "{\n  \"format\": \"Kavlo update active\",\n  \"token\": \"" + TOKEN +
                             "\",\n  \"updater_pid\": 0,\n  \"created_utc\": \"";
    const std::string tail = "+00:00\"\n}";
    // 26 is the length of a time such as "2026-12-13T15:55:31.123456": 19 characters up to the
    // seconds, the point and six digits. A fraction of zero must be written out too, or the length
    // would vary.
    ASSERT_EQ(bytes.size(), head.size() + 26 + tail.size()) << bytes;  // microseconds always written
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
    // The cut leaves the offset in tail, and parse_utc_time rejects a time without one, so it is
    // added again.
    const auto written = kavlo::backup::parse_utc_time(bytes.substr(head.size(), 26) + "+00:00");
    ASSERT_TRUE(written.has_value());
    // A wide margin for a slow machine, yet narrow enough to notice local time written as UTC in a
    // zone an hour or more away.
    EXPECT_LT(abs(system_clock::now() - *written), minutes(5));
    // No temporary file may remain beside the finished lock.
    EXPECT_FALSE(fs::exists(install.lock().string() + ".tmp"));
    EXPECT_EQ(kavlo::backup::lock_status(install.root).state, LockState::active) << "within the grace";

    kavlo::backup::update_lock_pid(install.root, TOKEN, ::getpid());
    EXPECT_EQ((*kavlo::backup::read_lock(install.root))["updater_pid"], ::getpid());
    // A token that does not match must raise an error, not replace the id, or one update could
    // take over the lock of another.
    EXPECT_EQ(kavlo::test::failure_text<std::system_error>([&] {
                  kavlo::backup::update_lock_pid(install.root, "ffffffffffffffffffffffffffffffff", 1);
              }),
              "更新待ち情報を確認できません。")
        << "another update's lock";
    fs::remove(install.lock());
    // A lock that has vanished gives the same error, and the id must not be saved by creating a
    // new file. launch_update relies on this to notice that its lock was taken away.
    EXPECT_EQ(kavlo::test::failure_text<std::system_error>(
                  [&] { kavlo::backup::update_lock_pid(install.root, TOKEN, 1); }),
              "更新待ち情報を確認できません。");
    EXPECT_FALSE(fs::exists(install.lock()));
}

TEST(UpdateLock, UtcTimes) {
    using kavlo::backup::parse_utc_time;
    // The instant 15:55:31 UTC, to which the accepted texts below must come back once their offset
    // is taken off.
    const auto base = sys_days{2026y / 12 / 13} + hours(15) + minutes(55) + seconds(31);
    EXPECT_EQ(parse_utc_time("2026-12-13T15:55:31.123456+00:00"), base + microseconds(123456));
    EXPECT_EQ(parse_utc_time("2026-12-13T15:55:31Z"), base);
    // The offset is subtracted: 00:55:31 at +09:00 is 15:55:31 on the day before in UTC.
    EXPECT_EQ(parse_utc_time("2026-12-14T00:55:31+09:00"), base);
    // A blank may replace the T, and a short fraction counts as a decimal, so .5 is 500
    // milliseconds. Taking off -05:00 adds five hours, from 10:55 to 15:55.
    EXPECT_EQ(parse_utc_time("2026-12-13 10:55:31.5-05:00"), base + milliseconds(500));
    // In order: no offset, a day that does not exist, hour 24, an offset that breaks off, an empty
    // text and a date without a time.
    for (const char* bad : {"2026-12-13T15:55:31", "2026-02-30T00:00:00+00:00", "2026-12-13T24:00:00+00:00",
                            "2026-12-13T15:55:31+0", "", "2026-12-13"}) {
        EXPECT_FALSE(parse_utc_time(bad).has_value()) << bad;
    }
}

TEST(UpdateLock, ProcessAlive) {
    EXPECT_TRUE(kavlo::platform::process_alive(::getpid()));
    // To kill() on POSIX, 0 and negative numbers mean process groups, so passing them on could
    // report a process that nobody asked about. Id 0 is also what a lock holds before its updater
    // has started.
    EXPECT_FALSE(kavlo::platform::process_alive(0));
    EXPECT_FALSE(kavlo::platform::process_alive(-5));
    // 2 to the power of 40 does not fit a 32-bit process id. Cut down to 32 bits it would become
    // 0, so the range has to be checked before the conversion.
    EXPECT_FALSE(kavlo::platform::process_alive(std::int64_t{1} << 40));
}

TEST(UpdateSelfCheck, PassesWithTheUpdateMachineryPresent) {
    EXPECT_EQ(kavlo::backup::update_self_check(), kavlo::backup::SELF_CHECK_OK);
}

}  // namespace update_state_test
