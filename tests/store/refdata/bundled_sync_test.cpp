// Seeding of shipped data on a real temporary data root, with the shipped folders of
// data/bundled/v1 and v2 (an update) and the state files Python's json module writes for them
// (data/bundled/generate.py).

#include "store/refdata/bundled_sync.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "platform/files.h"
#include "store/kit/json_text.h"
#include "store/storage/guarded_file.h"
#include "tests/store/support/child_process.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::store::refdata::bundled_sync {
using namespace kavlo::store::kit;
using namespace kavlo::store::storage;
namespace {

namespace fs = std::filesystem;
using kavlo::test::Child;
using kavlo::test::names_in;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

const fs::path BUNDLED_DATA = fs::path(KAVLO_TEST_DATA) / "store" / "data" / "bundled";
const fs::path RULES = "config/rules";
const std::string JA = "全市全郡.txt";

using kavlo::test::failure_text;

std::string shipped(const std::string& version, const std::string& name) {
    return *slurp(BUNDLED_DATA / version / RULES / utf8_path(name));
}

std::string fixture(const std::string& name) { return *slurp(BUNDLED_DATA / name); }

std::uint64_t inode(const fs::path& p) { return platform::stamp_of(p)->inode; }

// The stamp folders of the shipped-data history and the files in each.
std::vector<std::pair<std::string, std::vector<std::string>>> history_of(const fs::path& target) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const std::string& stamp : names_in(target / "history" / "bundled")) {
        out.emplace_back(stamp, names_in(target / "history" / "bundled" / stamp));
    }
    return out;
}

bool twenty_digits(const std::string& s) {
    return s.size() == 20 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class BundledSyncTest : public ::testing::Test {
  protected:
    void SetUp() override { clear_lock_work(); }
    fs::path path(const std::string& name) const { return target / utf8_path(name); }

    TempDir dir;
    fs::path target = dir / "config" / "rules";
};

TEST_F(BundledSyncTest, FirstStartSecondStartAndAnUpdateAroundTheUsersEdits) {
    {
        ScopedShippedRoot v1(BUNDLED_DATA / "v1");
        EXPECT_EQ(sync_bundled_folder(target, RULES, "*.txt"), 3u);
        for (const std::string& name : {std::string("a.txt"), std::string("b.txt"), JA}) {
            EXPECT_EQ(slurp(path(name)), shipped("v1", name)) << name;
        }
        // Neither other names nor sub-folders are seeded.
        EXPECT_EQ(names_in(target),
                  (std::vector<std::string>{std::string(STATE_NAME), "a.txt", "b.txt", JA}));
        EXPECT_EQ(slurp(path(std::string(STATE_NAME))), fixture("state_v1.json"));

        // Nothing changed: nothing but the same state is written.
        const std::uint64_t a_file = inode(path("a.txt")), state_file = inode(path(std::string(STATE_NAME)));
        EXPECT_EQ(sync_bundled_folder(target, RULES, "*.txt"), 0u);
        EXPECT_EQ(inode(path("a.txt")), a_file);
        EXPECT_NE(inode(path(std::string(STATE_NAME))), state_file);
        EXPECT_EQ(slurp(path(std::string(STATE_NAME))), fixture("state_v1.json"));
        EXPECT_FALSE(fs::exists(target / "history"));
    }

    // The user edits b.txt, deletes the Japanese-named file and writes a file of their own.
    spit(path("b.txt"), "# my own b\n");
    fs::remove(path(JA));
    spit(path("e.txt"), "# mine\n");
    {
        ScopedShippedRoot v2(BUNDLED_DATA / "v2");
        EXPECT_EQ(sync_bundled_folder(target, RULES, "*.txt"), 3u);
        for (const std::string& name : {std::string("a.txt"), std::string("d.txt"), JA}) {
            EXPECT_EQ(slurp(path(name)), shipped("v2", name)) << name;
        }
        EXPECT_EQ(slurp(path("b.txt")), "# my own b\n");
        EXPECT_EQ(slurp(path("e.txt")), "# mine\n");
        // The untouched a.txt went to the history before it was replaced.
        const auto history = history_of(target);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_TRUE(twenty_digits(history[0].first)) << history[0].first;
        EXPECT_EQ(history[0].second, std::vector<std::string>{"a.txt"});
        EXPECT_EQ(slurp(target / "history" / "bundled" / history[0].first / "a.txt"), shipped("v1", "a.txt"));
        EXPECT_EQ(slurp(path(std::string(STATE_NAME))), fixture("state_v2_without_b.json"));

        EXPECT_EQ(bundled_status(target, RULES, "a.txt"), "official");
        EXPECT_EQ(bundled_status(target, RULES, JA), "official");
        EXPECT_EQ(bundled_status(target, RULES, "b.txt"), "user_modified");
        EXPECT_EQ(bundled_status(target, RULES, "e.txt"), "user_defined");
        EXPECT_EQ(bundled_status(target, RULES, "missing.txt"), "user_defined");

        // Undoing the edit back to the old official text does not put b.txt back under management;
        // only the shipped bytes do.
        spit(path("b.txt"), shipped("v1", "b.txt"));
        EXPECT_EQ(sync_bundled_folder(target, RULES, "*.txt"), 0u);
        EXPECT_EQ(slurp(path("b.txt")), shipped("v1", "b.txt"));
        EXPECT_EQ(slurp(path(std::string(STATE_NAME))), fixture("state_v2_without_b.json"));
        spit(path("b.txt"), shipped("v2", "b.txt"));
        EXPECT_EQ(sync_bundled_folder(target, RULES, "*.txt"), 0u);
        EXPECT_EQ(slurp(path(std::string(STATE_NAME))), fixture("state_v2.json"));
        EXPECT_EQ(history_of(target).size(), 1u);
    }
    // Files that are no longer shipped stay, and so do their records.
    ScopedShippedRoot v1(BUNDLED_DATA / "v1");
    EXPECT_EQ(sync_bundled_folder(target, RULES, "*.txt"), 3u);
    EXPECT_EQ(slurp(path("d.txt")), shipped("v2", "d.txt"));
    EXPECT_NE(slurp(path(std::string(STATE_NAME)))->find("\"d.txt\""), std::string::npos);
    EXPECT_EQ(history_of(target).size(), 2u);
}

TEST_F(BundledSyncTest, TheMigrationHookDecidesForFilesTheSystemDidNotInstall) {
    const std::string old_form = "# a in an older form\n";
    struct Case {
        std::string what;
        std::function<std::optional<std::string>(const std::string&)> answer;  // from the shipped bytes
        std::size_t written;
        std::string a_after;
        std::string state;
    };
    const std::vector<Case> cases = {
        {"none", [](const std::string&) { return std::nullopt; }, 2, old_form, "state_v1_without_a.json"},
        {"same bytes", [&](const std::string&) { return old_form; }, 2, old_form, "state_v1_without_a.json"},
        {"shipped bytes", [](const std::string& s) { return s; }, 3, shipped("v1", "a.txt"), "state_v1.json"},
        {"converted", [](const std::string&) { return std::string("# converted\n"); }, 3, "# converted\n",
         "state_v1_without_a.json"},
    };
    ScopedShippedRoot v1(BUNDLED_DATA / "v1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const fs::path t = root / "config" / "rules";
        spit(t / "a.txt", old_form);
        std::vector<std::string> calls;
        const Migrate migrate = [&](const std::string& name, const std::string& local,
                                    const std::string& ship) {
            calls.push_back(name);
            EXPECT_EQ(local, old_form);
            EXPECT_EQ(ship, shipped("v1", name));
            return c.answer(ship);
        };
        EXPECT_EQ(sync_bundled_folder(t, RULES, "*.txt", migrate), c.written);
        EXPECT_EQ(calls, std::vector<std::string>{"a.txt"});  // missing files are simply copied
        EXPECT_EQ(slurp(t / "a.txt"), c.a_after);
        EXPECT_EQ(slurp(t / utf8_path(STATE_NAME)), fixture(c.state));
        const auto history = history_of(t);
        if (c.written == 3) {
            ASSERT_EQ(history.size(), 1u);
            EXPECT_EQ(slurp(t / "history" / "bundled" / history[0].first / "a.txt"), old_form);
        } else {
            EXPECT_TRUE(history.empty());
        }
    }
}

// A state file that cannot be trusted counts as empty: a file the state claims as installed is then
// protected, never overwritten. The same file under a sound state is replaced.
TEST_F(BundledSyncTest, ABrokenStateFileOnlyProtectsLocalFiles) {
    const std::string older = "# test rule a, version 0\n";
    // SHA-256 of `older`, from Python's hashlib.
    const std::string digest = "ddd12d835ad98e781cf840a066fd6294b6b82434da52deeb6e0b08c20535f5f0";
    const std::string sound = R"({"managed": {"a.txt": ")" + digest + R"("}, "schema": 1})";
    const std::vector<std::pair<std::string, std::string>> broken = {
        {"not JSON", "{"},
        {"a list", "[]"},
        {"other schema", R"({"managed": {"a.txt": ")" + digest + R"("}, "schema": 2})"},
        {"schema as text", R"({"managed": {"a.txt": ")" + digest + R"("}, "schema": "1"})"},
        {"digest not text", R"({"managed": {"a.txt": 5}, "schema": 1})"},
        {"digest upper case",
         R"({"managed": {"a.txt": "DDD12D835AD98E781CF840A066FD6294B6B82434DA52DEEB6E0B08C20535F5F0"}, "schema": 1})"},
        {"extra key", R"({"managed": {"a.txt": ")" + digest + R"("}, "schema": 1, "x": 1})"},
        {"byte-order mark", "\xEF\xBB\xBF" + sound},
    };
    ScopedShippedRoot v1(BUNDLED_DATA / "v1");
    for (const auto& [what, state] : broken) {
        SCOPED_TRACE(what);
        TempDir root;
        const fs::path t = root / "config" / "rules";
        spit(t / "a.txt", older);
        spit(t / utf8_path(STATE_NAME), state);
        EXPECT_EQ(sync_bundled_folder(t, RULES, "*.txt"), 2u);
        EXPECT_EQ(slurp(t / "a.txt"), older);
        EXPECT_EQ(slurp(t / utf8_path(STATE_NAME)), fixture("state_v1_without_a.json"));
    }
    TempDir root;
    const fs::path t = root / "config" / "rules";
    spit(t / "a.txt", older);
    spit(t / utf8_path(STATE_NAME), sound);
    EXPECT_EQ(sync_bundled_folder(t, RULES, "*.txt"), 3u);
    EXPECT_EQ(slurp(t / "a.txt"), shipped("v1", "a.txt"));
    EXPECT_EQ(slurp(t / utf8_path(STATE_NAME)), fixture("state_v1.json"));
}

TEST_F(BundledSyncTest, NothingIsSeededWithoutAShippedFolderOrFromTheTargetItself) {
    {
        ScopedShippedRoot nowhere(dir / "program");
        EXPECT_EQ(sync_bundled_folder(target, RULES, "*.txt"), 0u);
        EXPECT_FALSE(fs::exists(target));
    }
    {
        // Running unpacked: the shipped folder is the data root's own.
        spit(path("a.txt"), "# local\n");
        ScopedShippedRoot unpacked(dir.path());
        EXPECT_EQ(sync_bundled_folder(target, RULES, "*.txt"), 0u);
        EXPECT_EQ(names_in(target), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(bundled_status(target, RULES, "a.txt"), "official");
    }
    {
        // A shipped folder with no file of the pattern still leaves a state.
        ScopedShippedRoot v1(BUNDLED_DATA / "v1");
        EXPECT_EQ(sync_bundled_folder(target, RULES, "*.json"), 0u);
        EXPECT_EQ(slurp(path(std::string(STATE_NAME))), fixture("state_empty.json"));
        EXPECT_EQ(sync_bundled_folder(target, RULES, "?.txt"), 1u);  // a.txt is the user's own
        EXPECT_EQ(slurp(path("b.txt")), shipped("v1", "b.txt"));
        EXPECT_FALSE(fs::exists(path(JA)));
    }

    // The program's shipped folder: _internal beside the executable, else the program folder itself.
    fs::create_directories(dir / "program");
    EXPECT_EQ(shipped_root(dir / "program"), dir / "program");
    fs::create_directories(dir / "program" / "_internal");
    EXPECT_EQ(shipped_root(dir / "program"), dir / "program" / "_internal");
    {
        ScopedShippedRoot seam(dir / "shipped");
        EXPECT_EQ(source_folder(RULES), dir / "shipped" / RULES);
    }
    EXPECT_EQ(source_folder(RULES).parent_path().parent_path(),
              shipped_root(platform::executable_path().parent_path()));
}

// A failure stops the run: files already written stay, the state file of the run is not written.
TEST_F(BundledSyncTest, FailuresStopTheRunBeforeTheState) {
    ScopedShippedRoot v1(BUNDLED_DATA / "v1");
    fs::create_directories(target);
    Child holder = Child::spawn({"flock", "-n", "-o", target.string(), "-c", "echo held; exec sleep 30"});
    ASSERT_EQ(holder.read_line(), "held");
    EXPECT_EQ(failure_text<StorageError>([&] { sync_bundled_folder(target, RULES, "*.txt"); }), BUSY_MESSAGE);
    holder.kill_group();
    EXPECT_TRUE(names_in(target).empty());

    // A folder where b.txt belongs: a.txt is written first, then the run stops.
    fs::create_directories(path("b.txt"));
    EXPECT_THROW(sync_bundled_folder(target, RULES, "*.txt"), std::system_error);
    EXPECT_EQ(slurp(path("a.txt")), shipped("v1", "a.txt"));
    EXPECT_FALSE(fs::exists(path(JA)));
    EXPECT_FALSE(fs::exists(path(std::string(STATE_NAME))));
    EXPECT_TRUE(kavlo::test::temp_files(target).empty());
}

}  // namespace
}  // namespace kavlo::store::refdata::bundled_sync
