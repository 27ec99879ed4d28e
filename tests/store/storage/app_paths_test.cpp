// The data root and the discovery of amateur log files and own stations.

#include "store/storage/app_paths.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::store::storage {
using namespace kit;
using namespace logfile;
namespace {

namespace fs = std::filesystem;
using kavlo::test::spit;
using kavlo::test::TempDir;

// The data root comes back with its symbolic links resolved, so two spellings of one folder
// compare equal. The expected paths are built from the temporary folder itself and go through
// "real", never through "link".
TEST(DataDirectory, IsTheOverrideResolvedOrTheProgramsFolder) {
    TempDir dir;
    fs::create_directories(dir / "real" / "root");
    fs::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_EQ(data_directory(dir / "link" / "root"), dir / "real" / "root");
    EXPECT_EQ(data_directory(dir / "link" / "root" / ".." / "root"), dir / "real" / "root");
    // The test program stands in for the application: its own folder, never the home folder.
    EXPECT_EQ(data_directory(), fs::canonical("/proc/self/exe").parent_path());
}

// The link points at the temporary folder itself and "new/root" does not exist yet, so the call
// has to resolve the existing part of the path and create the rest, parents included.
TEST(LogbookDirectories, AreCreatedUnderTheResolvedRoot) {
    TempDir dir;
    fs::create_directory_symlink(dir.path(), dir / "link");
    const auto [amateur, free_radio] = ensure_logbook_directories(dir / "link" / "new" / "root");
    EXPECT_EQ(amateur, dir / "new" / "root" / "logbook");
    EXPECT_EQ(free_radio, dir / "new" / "root" / "logbook_flr");
    EXPECT_TRUE(fs::is_directory(amateur));
    EXPECT_TRUE(fs::is_directory(free_radio));
    EXPECT_NO_THROW(ensure_logbook_directories(dir / "new" / "root"));  // again: nothing to do
}

TEST(FileIdentity, ReadsYearStationAndSuffixFromTheNameOnly) {
    struct Case {
        const char* name;
        std::optional<LogFileIdentity> identity;
        bool contest;
    };
    // The "-" in a call stands for "/", so "JE7QWX-1" reads as JE7QWX/1. The suffix is all that
    // follows the second "_": "A_202609" stays whole, and it may be empty, but the "_" itself may
    // not be missing. In these rows a contest suffix is capital letters followed directly by six
    // digits, so "ALLJA20260" with five does not count.
    const std::vector<Case> cases = {
        {"2026_JE7QWX-1_TEST202609.txt", LogFileIdentity{"2026", "JE7QWX/1", "TEST202609"}, true},
        {"2026_JE7QWX_.txt", LogFileIdentity{"2026", "JE7QWX", ""}, false},
        {"2026_JE7QWX_test202609.txt", LogFileIdentity{"2026", "JE7QWX", "test202609"}, false},
        {"2026_JE7QWX_202609.txt", LogFileIdentity{"2026", "JE7QWX", "202609"}, false},
        {"2026_JE7QWX_A_202609.txt", LogFileIdentity{"2026", "JE7QWX", "A_202609"}, false},
        {"2026_JE7QWX_A202609.txt", LogFileIdentity{"2026", "JE7QWX", "A202609"}, true},
        {"2026_JE7QWX_ALLJA20260.txt", LogFileIdentity{"2026", "JE7QWX", "ALLJA20260"}, false},
        {"2026_jf9xqb_x.txt", LogFileIdentity{"2026", "JF9XQB", "x"}, false},
        {"2026_JE7QWX_移動 運用.txt", LogFileIdentity{"2026", "JE7QWX", "移動 運用"}, false},
        {"2026_JF9XQB.txt", std::nullopt, false},
        {"26_JF9XQB_x.txt", std::nullopt, false},
        {"2026_JF9XQB_x.TXT", std::nullopt, false},
        {"2026__x.txt", std::nullopt, false},
        {"2026_JF9/XQB_x.txt", std::nullopt, false},
        {"2026_JF9.XQB_x.txt", std::nullopt, false},
        {"２０２６_JF9XQB_x.txt", std::nullopt, false},
        {"2026_JF9XQB_x.txt.bak", std::nullopt, false},
    };
    for (const Case& c : cases) {
        // No such file is created here, so the answers can come only from the name.
        const fs::path p = fs::path("/somewhere/else") / utf8_path(c.name);
        EXPECT_EQ(file_identity(p), c.identity) << c.name;
        EXPECT_EQ(is_contest_log_file(p), c.contest) << c.name;
    }
}

// The part before the slash wins even when it is a prefix, so "W1/JE7QWX" gives "W1", and "/P"
// leaves nothing. The full-width space is trimmed like the ASCII ones.
TEST(BaseStationCall, TrimsUpperCasesAndCutsAtTheFirstSlash) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"JE7QWX/1", "JE7QWX"},   {" je7qwx/p ", "JE7QWX"},
        {"W1/JE7QWX", "W1"},      {"", ""},
        {"　ja1aaa\t", "JA1AAA"}, {"/P", ""},
    };
    for (const auto& [value, base] : cases) EXPECT_EQ(base_station_call(value), base) << value;
}

TEST(AmateurLogs, AreTheIdentifiedTextFilesOfTheLogbookSortedByFoldedName) {
    TempDir dir;
    Repository repo(dir.path());
    EXPECT_TRUE(amateur_log_files(repo).empty());  // no logbook yet
    for (const char* name : {"2026_je7qwx_b.txt", "2026_JE7QWX_a.txt", "2025_JE7QWX-1_.txt",
                             "2026_JF9XQA_.txt", "notes.txt", "2026_JF9XQB.txt", "2026_JF9XQB_.TXT"}) {
        spit(repo.book / name, "");
    }
    // A folder with a valid log name, a log in a sub-folder and one in the other logbook must all
    // stay out of the list.
    fs::create_directories(repo.book / "2024_JA1AAA_.txt");
    spit(repo.book / "sub" / "2026_JA2BBB_.txt", "");
    spit(repo.free_book / "2026_JA3CCC_CB.txt", "");

    // Plain byte order would put "2026_JF9XQA_.txt" before "2026_je7qwx_b.txt", because capitals
    // sort before small letters; folding the case keeps both JE7QWX files together.
    EXPECT_EQ(amateur_log_files(repo),
              (std::vector<fs::path>{repo.book / "2025_JE7QWX-1_.txt", repo.book / "2026_JE7QWX_a.txt",
                                     repo.book / "2026_je7qwx_b.txt", repo.book / "2026_JF9XQA_.txt"}));
    // Three files, one of them for JE7QWX/1, share the base call JE7QWX and yield one entry.
    EXPECT_EQ(amateur_station_calls(repo), (std::vector<std::string>{"JE7QWX", "JF9XQA"}));
    // The preferred call is reduced to its base and moved to the front without appearing twice.
    EXPECT_EQ(amateur_station_calls(repo, "jf9xqa/p"), (std::vector<std::string>{"JF9XQA", "JE7QWX"}));
    // A preferred call that has no log file is still listed first.
    EXPECT_EQ(amateur_station_calls(repo, "JA9ZZZ"),
              (std::vector<std::string>{"JA9ZZZ", "JE7QWX", "JF9XQA"}));
}

}  // namespace
}  // namespace kavlo::store::storage
