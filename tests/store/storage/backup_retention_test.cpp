// Backup retention on real temporary data roots: what goes and what stays by modification time
// (dated with touch -d and by hand), the names that are never touched, pending journals, links,
// ".keep" companions, the keep count of the settings file and the warning it logs, the cleaning
// chosen by the locked folder, and maintenance under each folder's lock.

#include "store/storage/backup_retention.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "platform/dir_walk.h"
#include "platform/process.h"
#include "store/settings/preferences.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"
#include "tests/store/support/child_process.h"
#include "tests/store/support/stderr_capture.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::store::storage::backup_retention {
using namespace kavlo::store::kit;
using namespace kavlo::store::logfile;
namespace {

namespace fs = std::filesystem;
using kavlo::platform::run_process;
using kavlo::test::Child;
using kavlo::test::names_in;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::StderrCapture;
using kavlo::test::TempDir;

const std::string RETENTION_LOG = "2026_JE7QWX_.txt";
const std::string OTHER_LOG = "2026_JF9XQB_.txt";
using kavlo::test::BOM;

using kavlo::test::failure_text;

// A per-log backup name; `i` makes the stamp (and so the name order).
std::string backup_name(const std::string& log, int i) {
    char name[120];
    std::snprintf(name, sizeof name, "%s.20260909-15%02d%02d-000000-0a1b2c3d.bak", log.c_str(), i / 60,
                  i % 60);
    return name;
}

// 20 stamp digits; `i` makes them differ.
std::string stamp20(int i) {
    char s[24];
    std::snprintf(s, sizeof s, "20260909151500%06d", i);
    return s;
}

const auto BASE = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);

// Writes a file whose age is given by `order`: a higher order is newer.
void aged(const fs::path& path, int order, const std::string& bytes = "x") {
    spit(path, bytes);
    fs::last_write_time(path, BASE + std::chrono::minutes(order));
}

// Every file name below a folder (relative, sorted), so that a test sees what went and what stayed.
std::set<std::string> tree(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code error;
    if (!fs::exists(folder, error)) return out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        out.insert(it->path().lexically_relative(folder).generic_string());
    }
    return out;
}

void write_settings(const fs::path& root, const std::string& json) {
    spit(root / "config" / "conf.cfg", json);
}

class RetentionTest : public ::testing::Test {
  protected:
    // The lock's retention run and the repository's maintenance are the built-in ones.
    void SetUp() override {
        clear_lock_work();
        set_maintain_work(nullptr);
    }
    void TearDown() override {
        clear_lock_work();
        set_maintain_work(nullptr);
    }
    fs::path root() const { return dir.path(); }
    fs::path bak() const { return dir / "bak"; }

    TempDir dir;
};

// ---- the headline case --------------------------------------------------------------------------

// 35 backups of one log whose modification times are not in name order: only the 5 oldest by time go,
// whether the lock's retention run or the repository's prune does it (one trimming for both).
TEST_F(RetentionTest, ThirtyFiveBackupsOfOneLogKeepTheThirtyNewestByModificationTime) {
    const std::map<std::string, std::function<void(const fs::path&)>> ways = {
        {"lock", [](const fs::path& r) { operation_lock(r / "logbook", [] {}); }},
        {"prune",
         [](const fs::path& r) {
             Repository repo(r);
             repo.prune(repo.book / RETENTION_LOG);
         }},
    };
    for (const auto& [way, run] : ways) {
        SCOPED_TRACE(way);
        TempDir root;
        const fs::path b = root / "bak";
        std::set<std::string> expected;
        for (int i = 0; i < 35; ++i) {
            const std::string name = backup_name(RETENTION_LOG, i);
            spit(b / name, "v" + std::to_string(i));
            const int rank = (i * 13) % 35;  // modification order differs from name order
            char date[40];
            std::snprintf(date, sizeof date, "2026-01-01 10:%02d:00", rank);
            const auto touched =
                run_process({"touch", "-d", date, (b / name).string()}, {}, std::chrono::seconds(10));
            ASSERT_EQ(touched.exit_code, 0) << touched.err;
            if (rank >= 5) expected.insert(name);
        }
        // Older than all of them, yet of another log or not of the backup shape: they stay.
        const std::vector<std::string> others = {backup_name(OTHER_LOG, 0), backup_name(OTHER_LOG, 1),
                                                 "notes.txt.bak", RETENTION_LOG + ".bak"};
        for (const std::string& name : others) {
            spit(b / name, "other");
            const auto touched = run_process({"touch", "-d", "2025-01-01 00:00:00", (b / name).string()}, {},
                                             std::chrono::seconds(10));
            ASSERT_EQ(touched.exit_code, 0) << touched.err;
            expected.insert(name);
        }
        run(root.path());
        EXPECT_EQ(tree(b), expected);
    }
}

// ---- bak/ as a whole ----------------------------------------------------------------------------

// Fills bak/ with three of every kind of history it holds; returns the oldest of each group
// (relative to bak/).
std::set<std::string> fill_bak(const fs::path& bak) {
    std::set<std::string> oldest;
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> names = {backup_name(RETENTION_LOG, i),
                                          "logbook_bak/" + backup_name(RETENTION_LOG, i)};
        char report[64];
        std::snprintf(report, sizeof report, "import-20260909-15150%d-0a1b2c3d.json", i);
        names.push_back(report);
        for (const char* folder : {"batch_recovery", "year_moves", "year_moves_flr"}) {
            names.push_back(std::string(folder) + "/" + std::string(31, 'a') + std::to_string(i) +
                            ".done.json");
        }
        char zip[80];
        std::snprintf(zip, sizeof zip,
                      "full-restore-safety/Kavlo_before_full_restore_20260909-15150%d_0a1b2c3d.zip", i);
        names.push_back(zip);
        for (const std::string& name : names) {
            aged(bak / name, i);
            if (i == 0) oldest.insert(name);
        }
    }
    return oldest;
}

TEST_F(RetentionTest, APendingJournalInAnyJournalFolderFreezesAllPruningInBak) {
    for (const char* folder : {"batch_recovery", "year_moves", "year_moves_flr"}) {
        SCOPED_TRACE(folder);
        TempDir r;
        const fs::path b = r / "bak";
        const std::set<std::string> oldest = fill_bak(b);
        const fs::path pending = b / folder / (std::string(32, 'b') + ".pending.json");
        spit(pending, "{}");
        const std::set<std::string> before = tree(b);

        Repository repo(r.path());
        repo.backup_keep = 1;
        clean_book(repo.book, 1);
        clean_book(repo.free_book, 1);
        repo.prune(repo.book / RETENTION_LOG);
        prune_safety(r.path(), b / "full-restore-safety");
        EXPECT_EQ(tree(b), before);

        fs::remove(pending);
        clean_book(repo.book, 2);
        prune_safety(r.path(), b / "full-restore-safety");
        std::set<std::string> expected;
        for (const std::string& name : before) {
            if (!oldest.contains(name) && name != fs::path(pending).lexically_relative(b))
                expected.insert(name);
        }
        EXPECT_EQ(tree(b), expected);
    }
}

TEST_F(RetentionTest, LinksAreNeverFollowed) {
    const fs::path elsewhere = dir / "elsewhere";
    for (int i = 0; i < 3; ++i) aged(elsewhere / backup_name(RETENTION_LOG, i), i);
    const std::set<std::string> outside = tree(elsewhere);

    // bak/ itself a link: nothing behind it goes, by any way in.
    {
        TempDir r;
        fs::create_directory_symlink(elsewhere, r / "bak");
        clean_book(r / "logbook", 1);
        Repository repo(r.path());
        repo.backup_keep = 1;
        repo.prune(repo.book / RETENTION_LOG);
        // The lock itself refuses to work through it.
        EXPECT_EQ(failure_text<StorageError>([&] { operation_lock(r / "logbook", [] {}); }),
                  LINKED_BAK_MESSAGE);
        repo.backup_keep = 10;
        // The exit's retention meets the same refusal and says so.
        const std::vector<std::string> errors = repo.close();
        EXPECT_FALSE(errors.empty());
        for (const std::string& e : errors) EXPECT_EQ(e, LINKED_BAK_MESSAGE);
        EXPECT_EQ(tree(elsewhere), outside);
    }
    // A link named like a backup and newer than all of them: it neither counts nor goes, and what it
    // leads to stays.
    {
        TempDir r;
        for (int i = 1; i < 4; ++i) aged(r / "bak" / backup_name(RETENTION_LOG, i), i);
        spit(dir / "precious.txt", "precious");
        fs::create_symlink(dir / "precious.txt", r / "bak" / backup_name(RETENTION_LOG, 0));
        const auto touched = run_process(
            {"touch", "-h", "-d", "2030-01-01", (r / "bak" / backup_name(RETENTION_LOG, 0)).string()}, {},
            std::chrono::seconds(10));
        ASSERT_EQ(touched.exit_code, 0) << touched.err;
        clean_book(r / "logbook", 1);
        EXPECT_EQ(tree(r / "bak"),
                  (std::set<std::string>{backup_name(RETENTION_LOG, 0), backup_name(RETENTION_LOG, 3)}));
        EXPECT_EQ(slurp(dir / "precious.txt"), "precious");
    }
    // A journal folder that is a link could hide a pending journal: nothing in bak/ goes.
    {
        TempDir r;
        fill_bak(r / "bak");
        fs::remove_all(r / "bak" / "year_moves");
        fs::create_directory_symlink(dir / "journals", r / "bak" / "year_moves");
        fs::create_directories(dir / "journals");
        const std::set<std::string> before = tree(r / "bak");
        clean_book(r / "logbook", 1);
        EXPECT_EQ(tree(r / "bak"), before);
    }
    // A stamp folder of the shipped-data history that is a link, and a data root reached by a link.
    {
        TempDir r;
        const fs::path bundled = r / "config" / "rules" / "history" / "bundled";
        aged(bundled / stamp20(2) / "a.txt", 2);
        aged(dir / "stamp" / "a.txt", 0);
        fs::create_directory_symlink(dir / "stamp", bundled / stamp20(1));
        clean_history(r.path(), r / "config" / "rules", 1);
        EXPECT_EQ(tree(dir / "stamp"), std::set<std::string>{"a.txt"});

        aged(bundled / stamp20(3) / "a.txt", 3);
        fs::create_directory_symlink(r.path(), dir / "root-link");
        clean_history(dir / "root-link", dir / "root-link" / "config" / "rules", 1);
        EXPECT_TRUE(fs::exists(bundled / stamp20(2) / "a.txt"));
        clean_history(r.path(), r / "config" / "rules", 1);
        EXPECT_FALSE(fs::exists(bundled / stamp20(2)));
        EXPECT_TRUE(fs::exists(bundled / stamp20(3) / "a.txt"));
    }
}

// The deletion happens relative to the folder that was checked: a link swapped in for the folder
// afterwards leads nowhere.
TEST_F(RetentionTest, AFolderSwappedForALinkAfterItWasOpenedIsNotFollowed) {
    const fs::path b = bak();
    spit(b / "victim.bak", "ours");
    spit(dir / "elsewhere" / "victim.bak", "theirs");
    std::optional<platform::Folder> folder = platform::Folder::open(b);
    ASSERT_TRUE(folder);
    fs::rename(b, dir / "moved");
    fs::create_directory_symlink(dir / "elsewhere", b);
    EXPECT_FALSE(folder->remove_file("victim.bak"));
    EXPECT_EQ(slurp(dir / "elsewhere" / "victim.bak"), "theirs");
    EXPECT_FALSE(fs::exists(dir / "moved" / "victim.bak"));

    EXPECT_FALSE(platform::Folder::open(b));  // a link is no folder to open
    EXPECT_FALSE(platform::Folder::open(b / ""));
    EXPECT_FALSE(platform::Folder::open(dir / "nothing"));
    std::optional<platform::Folder> top = platform::Folder::open(dir.path());
    ASSERT_TRUE(top);
    EXPECT_FALSE(top->open_child("bak"));
    EXPECT_EQ(top->entry("bak").kind, platform::EntryKind::link);
    EXPECT_THROW(top->entry("moved/victim.bak"), std::invalid_argument);
}

TEST_F(RetentionTest, AKeepCompanionExemptsASafetyZipAndTheTwoNewestOthersStay) {
    const fs::path full = bak() / "full-restore-safety";
    const fs::path update = bak() / "update-safety";
    const auto zip = [](const char* kind, int i) {
        char name[80];
        std::snprintf(name, sizeof name, "Kavlo_before_%s_20260909-15150%d_0a1b2c3d.zip", kind, i);
        return std::string(name);
    };
    for (int i = 0; i < 4; ++i) aged(full / zip("full_restore", i), i + 1);
    spit(full / (zip("full_restore", 0) + ".keep"), "");
    aged(update / zip("update", 0), 1);
    aged(update / zip("full_restore", 1), 2);
    aged(update / zip("update", 2), 3);
    const std::vector<std::string> foreign = {"Kavlo_before_update_20260909-151500_0A1B2C3D.zip",
                                              zip("update", 9) + ".part",
                                              "Kavlo_before_update_20260909-151500.zip", "full-backup.zip"};
    for (const std::string& name : foreign) aged(update / name, 0);

    operation_lock(dir / "logbook", [&] {
        operation_lock(dir / "logbook_flr", [&] {
            prune_safety(root(), full);
            prune_safety(root(), update);
        });
    });
    EXPECT_EQ(tree(full), (std::set<std::string>{zip("full_restore", 0), zip("full_restore", 0) + ".keep",
                                                 zip("full_restore", 2), zip("full_restore", 3)}));
    std::set<std::string> expected(foreign.begin(), foreign.end());
    expected.insert({zip("full_restore", 1), zip("update", 2)});
    EXPECT_EQ(tree(update), expected);
}

// ---- the keep count of the settings -------------------------------------------------------------

TEST_F(RetentionTest, ConfiguredKeepAcceptsOnlyTheFourWholeNumbers) {
    EXPECT_EQ(configured_keep(root()), 30);  // no settings file
    const std::vector<std::pair<std::string, int>> good = {{"{}", 30},
                                                           {R"({"backup_keep": 10})", 10},
                                                           {R"({"backup_keep": 60})", 60},
                                                           {R"({"backup_keep": 100})", 100}};
    for (const auto& [json, keep] : good) {
        write_settings(root(), json);
        EXPECT_EQ(configured_keep(root()), keep) << json;
    }
    for (const std::string& json :
         std::vector<std::string>{R"({"backup_keep": 20})", R"({"backup_keep": "30"})",
                                  R"({"backup_keep": true})", R"({"backup_keep": 30.0})",
                                  R"({"backup_keep": null})", R"({"backup_keep": 18446744073709551646})"}) {
        write_settings(root(), json);
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { configured_keep(root()); }), KEEP_INVALID_MESSAGE)
            << json;
    }
    write_settings(root(), "[]");
    EXPECT_EQ(failure_text<StorageError>([&] { configured_keep(root()); }), SETTINGS_UNREADABLE_MESSAGE);
}

// Another program changed the keep count while the application runs: saves still succeed, each logs
// the warning, and nothing is deleted; with a valid count the same save trims.
TEST_F(RetentionTest, ABadKeepCountInTheSettingsLogsTheWarningAndDeletesNothing) {
    struct Case {
        std::string settings;
        std::string warning;  // empty: none
        std::size_t left;     // backups of the other log after the save
    };
    const std::string prefix(WARNING_PREFIX);
    const std::vector<Case> cases = {
        {R"({"backup_keep": 20})", prefix + std::string(KEEP_INVALID_MESSAGE) + "\n", 35},
        {R"({"backup_keep": "30"})", prefix + std::string(KEEP_INVALID_MESSAGE) + "\n", 35},
        {"{", prefix + std::string(SETTINGS_UNREADABLE_MESSAGE) + "\n", 35},
        {R"({"backup_keep": 30})", "", 30},
        {"", "", 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        TempDir r;
        if (!c.settings.empty()) write_settings(r.path(), c.settings);
        for (int i = 0; i < 35; ++i) aged(r / "bak" / backup_name(OTHER_LOG, i), i);
        Repository repo(r.path());
        QSO first{"2026-09-09", "15:15", "7", "CW", "JF9XQB", "599", "599", "", "", "", ""};
        spit(repo.book / RETENTION_LOG, BOM + first.to_kv() + "\r\n");
        Session s = repo.open(repo.book / RETENTION_LOG);
        QSO q{"2026-09-09", "15:16", "7", "CW", "JA1AAA", "599", "599", "", "", "", ""};
        StderrCapture log;
        EXPECT_NO_THROW(s.append(q));
        EXPECT_EQ(log.text(), c.warning);
        EXPECT_EQ(s.log.record_count(), 2u);
        EXPECT_EQ(names_in(repo.bak, OTHER_LOG).size(), c.left);
        EXPECT_EQ(names_in(repo.bak, RETENTION_LOG).size(), 1u);
    }
}

// ---- history of config/ -------------------------------------------------------------------------

TEST_F(RetentionTest, HistoryCopiesAreGroupedByNameAndEmptiedStampFoldersGo) {
    const fs::path rules = dir / "config" / "rules";
    const fs::path history = rules / "history";
    for (int i = 0; i < 3; ++i) aged(history / ("ja_contest_" + stamp20(i) + ".txt"), i);
    aged(history / ("b_" + stamp20(0) + ".txt"), 0);
    aged(history / ("b_" + stamp20(1) + ".txt"), 1);
    // Not of the shape: the stamp is short, the extension differs, nothing before "_".
    for (const std::string& name : std::vector<std::string>{
             "ja_contest_2026.txt", "ja_contest_" + stamp20(9) + ".json", "_" + stamp20(0) + ".txt"}) {
        aged(history / name, -10);
    }
    const fs::path bundled = history / "bundled";
    aged(bundled / stamp20(1) / "r.txt", 1);
    aged(bundled / stamp20(2) / "r.txt", 2);
    aged(bundled / stamp20(2) / "notes.md", 0);
    aged(bundled / stamp20(3) / "r.txt", 3);
    aged(bundled / stamp20(3) / "s.json", 0);
    aged(bundled / "old" / "r.txt", -10);  // a sub-folder named otherwise is left alone
    const std::string pack_a = "pack-" + std::string(32, 'a'), pack_b = "pack-" + std::string(32, 'b'),
                      pack_c = "pack-" + std::string(32, 'c');
    aged(history / pack_a / "x.json", 0);
    aged(history / pack_b / "x.json", 1);
    aged(history / pack_c / "x.json", 2);
    aged(history / ("pack-" + std::string(32, 'A')) / "x.json", -10);

    // A rule pack being installed: nothing at all until its marker is gone.
    spit(rules / ".pack-pending.json", "{}");
    const std::set<std::string> before = tree(history);
    clean_history(root(), rules, 2);
    EXPECT_EQ(tree(history), before);
    fs::remove(rules / ".pack-pending.json");

    clean_history(root(), rules, 2);
    std::set<std::string> expected = before;
    for (const std::string& gone :
         std::vector<std::string>{"ja_contest_" + stamp20(0) + ".txt", "bundled/" + stamp20(1),
                                  "bundled/" + stamp20(1) + "/r.txt", pack_a, pack_a + "/x.json"}) {
        EXPECT_EQ(expected.erase(gone), 1u) << gone;
    }
    EXPECT_EQ(tree(history), expected);

    EXPECT_EQ(failure_text<std::invalid_argument>([&] { clean_history(root(), rules, 0); }),
              KEEP_TOO_SMALL_MESSAGE);
}

// ---- which cleaning runs after a locked operation -----------------------------------------------

// Eleven files in each group of every place retention knows, and in two places it must leave alone.
std::map<std::string, fs::path> fill_every_place(const fs::path& root) {
    const std::map<std::string, fs::path> groups = {
        {"bak", root / "bak"},
        {"rules", root / "config" / "rules" / "history"},
        {"templates", root / "config" / "templates" / "history"},
        {"cabrillo", root / "config" / "templates" / "cabrillo" / "history"},
        {"overrides", root / "config" / "db" / "history"},
        {"award", root / "config" / "awards" / "ledger"},
        {"contest", root / "config" / "db" / "contest" / "history"},
    };
    for (int i = 0; i < 11; ++i) {
        aged(root / "bak" / backup_name(RETENTION_LOG, i), i);
        for (const char* g : {"rules", "templates", "cabrillo", "contest"}) {
            aged(groups.at(g) / ("file_" + stamp20(i) + ".txt"), i);
        }
        aged(groups.at("overrides") / ("location_overrides_" + stamp20(i) + ".json"), i);
        aged(groups.at("award") / ("0123456789abcdef." + stamp20(i) + ".bak"), i);
    }
    return groups;
}

std::set<std::string> trimmed_groups(const std::map<std::string, fs::path>& groups) {
    std::set<std::string> out;
    for (const auto& [name, folder] : groups) {
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file();
        if (files == 10) out.insert(name);
        EXPECT_TRUE(files == 10 || files == 11) << name << " " << files;
    }
    return out;
}

TEST_F(RetentionTest, TheLockedFolderChoosesTheCleaning) {
    const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
        {"logbook", {"bak"}},
        {"logbook_flr", {"bak"}},
        {"config/rules", {"rules"}},
        {"config/templates", {"templates"}},
        {"config/templates/cabrillo", {"cabrillo"}},
        {"config/db", {"overrides"}},
        {"config/awards/ledger", {"award"}},
        {"config", {}},
        {"config/db/contest", {}},
        {"config/awards", {}},
        {"output/export", {}},
    };
    for (const auto& [locked, expected] : cases) {
        SCOPED_TRACE(locked);
        TempDir r;
        write_settings(r.path(), R"({"backup_keep": 10})");
        const auto groups = fill_every_place(r.path());
        operation_lock(r / locked, [] {});
        EXPECT_EQ(trimmed_groups(groups), expected);
    }
    // A body that fails leaves everything.
    TempDir r;
    write_settings(r.path(), R"({"backup_keep": 10})");
    const auto groups = fill_every_place(r.path());
    EXPECT_THROW(operation_lock(r / "logbook", [] { throw ExternalChange("x"); }), ExternalChange);
    EXPECT_EQ(trimmed_groups(groups), std::set<std::string>{});
}

// ---- maintenance --------------------------------------------------------------------------------

TEST_F(RetentionTest, MaintainTrimsEveryPlaceUnderItsLockAndCollectsFailures) {
    const auto groups = fill_every_place(root());
    for (int i = 0; i < 3; ++i) {
        char zip[80];
        std::snprintf(zip, sizeof zip, "Kavlo_before_update_20260909-15150%d_0a1b2c3d.zip", i);
        aged(bak() / "update-safety" / zip, i);
    }
    EXPECT_EQ(maintain(root(), 20), std::vector<std::string>{std::string(KEEP_INVALID_MESSAGE)});
    EXPECT_EQ(trimmed_groups(groups), std::set<std::string>{});
    EXPECT_EQ(names_in(bak() / "update-safety").size(), 3u);

    // Another program holds config/templates: that step fails at once, every other one is done.
    const fs::path templates = dir / "config" / "templates";
    Child holder = Child::spawn({"flock", "-n", "-o", templates.string(), "-c", "echo held; exec sleep 30"});
    ASSERT_EQ(holder.read_line(), "held");
    EXPECT_EQ(maintain(root(), 10), std::vector<std::string>{std::string(BUSY_MESSAGE)});
    holder.kill_group();
    EXPECT_EQ(trimmed_groups(groups),
              (std::set<std::string>{"bak", "rules", "cabrillo", "overrides", "award"}));
    EXPECT_EQ(names_in(bak() / "update-safety").size(), 2u);

    // The repository's close runs the same maintenance without being told to.
    aged(groups.at("award") / ("0123456789abcdef." + stamp20(99) + ".bak"), 99);
    aged(groups.at("templates") / ("file_" + stamp20(99) + ".txt"), 99);
    Repository repo(root());
    repo.backup_keep = 10;
    EXPECT_TRUE(repo.close().empty());
    EXPECT_EQ(trimmed_groups(groups),
              (std::set<std::string>{"bak", "rules", "templates", "cabrillo", "overrides", "award"}));
}

TEST_F(RetentionTest, MaintainSkipsFoldersThatAreLinks) {
    aged(dir / "elsewhere" / ("file_" + stamp20(0) + ".txt"), 0);
    aged(dir / "elsewhere" / ("file_" + stamp20(1) + ".txt"), 1);
    fs::create_directories(dir / "r" / "config" / "rules");
    fs::create_directory_symlink(dir / "elsewhere", dir / "r" / "config" / "rules" / "history");
    fs::create_directory_symlink(dir / "elsewhere", dir / "r" / "config" / "templates");
    EXPECT_TRUE(maintain(dir / "r", 10).empty());
    clean_history(dir / "r", dir / "r" / "config" / "rules", 1);
    clean_history(dir / "r", dir / "r" / "config" / "templates", 1);
    EXPECT_EQ(names_in(dir / "elsewhere").size(), 2u);
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "history"));
}

TEST(RetentionNames, PerLogBackupNamesAndTheirLog) {
    EXPECT_EQ(backup_log_name(backup_name(RETENTION_LOG, 1)), RETENTION_LOG);
    EXPECT_EQ(backup_log_name("x_y.txt.20260909-151500-000000-0a1b2c3d.bak"), "x_y.txt");
    for (const std::string& name : std::vector<std::string>{
             "notes.txt.bak", RETENTION_LOG + ".bak", ".txt.20260909-151500-000000-0a1b2c3d.bak",
             "2026_JE7QWX_.log.20260909-151500-000000-0a1b2c3d.bak",
             RETENTION_LOG + ".20260909-151500-000000-0A1B2C3D.bak",
             RETENTION_LOG + ".20260909-151500-000000-0a1b2c3d.bak.keep"}) {
        EXPECT_EQ(backup_log_name(name), std::nullopt) << name;
    }
}

// The figures the settings show: only "*.bak" regular files directly in bak count, logs by the name
// part before the first ".", the newest by modification time; a missing folder holds nothing.
TEST(RetentionStatistics, CountsBackupsAndLogsAndFindsTheNewest) {
    TempDir dir;
    const fs::path bak = dir.path() / "bak";
    EXPECT_EQ(statistics(bak).files, 0u);
    EXPECT_EQ(statistics(bak).newest, std::nullopt);

    aged(bak / backup_name(RETENTION_LOG, 1), 1);
    aged(bak / backup_name(RETENTION_LOG, 2), 5);
    aged(bak / backup_name("2026_JE7QWX_.contest.txt", 3), 2);
    aged(bak / backup_name(OTHER_LOG, 4), 3);
    aged(bak / "journal.json", 9);
    aged(bak / "nested" / backup_name(OTHER_LOG, 5), 10);
    fs::create_directories(bak / "folder.bak");
    const Statistics figures = statistics(bak);
    EXPECT_EQ(figures.files, 4u);
    EXPECT_EQ(figures.logs, 2u);
    EXPECT_TRUE(figures.times_readable);
    ASSERT_TRUE(figures.newest.has_value());
    const auto expected = std::chrono::file_clock::to_sys(BASE + std::chrono::minutes(5));
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*figures.newest),
              std::chrono::floor<std::chrono::seconds>(expected));
}

}  // namespace
}  // namespace kavlo::store::storage::backup_retention
