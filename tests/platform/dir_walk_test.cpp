// The folder walk backup retention deletes through: every entry reported once and as what it is, links
// never followed, and a folder handle that stays on the folder it opened when its path is swapped.

#include "platform/dir_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
using kavlo::platform::EntryKind;
using kavlo::platform::Folder;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

std::map<std::string, EntryKind> listing(const Folder& folder) {
    std::map<std::string, EntryKind> out;
    for (const auto& entry : folder.entries()) {
        EXPECT_TRUE(out.emplace(entry.name, entry.kind).second) << "reported twice: " << entry.name;
    }
    return out;
}

// A folder with one entry of every kind, the links pointing out of it.
void populate(const fs::path& folder, const fs::path& outside) {
    fs::create_directories(folder / "sub");
    fs::create_directories(outside);
    spit(outside / "precious.txt", "outside");
    spit(folder / "file.txt", "inside");
    spit(folder / "sub" / "inner.txt", "inner");
    spit(folder / "日本語 名.txt", "named");
    fs::create_directory_symlink(outside, folder / "folder_link");
    fs::create_symlink(outside / "precious.txt", folder / "file_link");
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
}

TEST(FolderWalk, ReportsEveryEntryOnceAsWhatItIs) {
    TempDir dir;
    populate(dir / "bak", dir / "outside");
    const auto folder = Folder::open(dir / "bak");
    ASSERT_TRUE(folder);
    const std::map<std::string, EntryKind> expected = {
        {"file.txt", EntryKind::regular},
        {"sub", EntryKind::folder},
        {"日本語 名.txt", EntryKind::regular},
        {"folder_link", EntryKind::link},
        {"file_link", EntryKind::link},
        {"dangling", EntryKind::link},
        {"pipe", EntryKind::other},
    };
    EXPECT_EQ(listing(*folder), expected);
    EXPECT_EQ(listing(*folder), expected);  // a second walk starts from the beginning again

    EXPECT_EQ(folder->entry("folder_link").kind, EntryKind::link);
    EXPECT_EQ(folder->entry("gone").kind, EntryKind::missing);
    EXPECT_GT(folder->entry("file.txt").mtime_ns, 0);
}

TEST(FolderWalk, ManyEntriesAreEachReportedOnce) {
    TempDir dir;
    std::map<std::string, EntryKind> expected;
    for (int i = 0; i < 1500; ++i) {
        const std::string name = "log_" + std::to_string(i) + ".bak";
        spit(dir / name, "x");
        expected[name] = EntryKind::regular;
    }
    const auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder);
    EXPECT_EQ(listing(*folder), expected);
}

TEST(FolderWalk, LinksAreNeverOpenedAsFolders) {
    TempDir dir;
    populate(dir / "bak", dir / "outside");
    EXPECT_FALSE(Folder::open(dir / "bak" / "folder_link"));
    EXPECT_FALSE(Folder::open(dir / "bak" / "folder_link" / ""));  // a trailing separator changes nothing
    EXPECT_FALSE(Folder::open(dir / "bak" / "file.txt"));
    EXPECT_FALSE(Folder::open(dir / "missing"));
    // Links above the last component are resolved as the system does.
    fs::create_directory_symlink(dir / "bak", dir / "bak_link");
    const auto through = Folder::open(dir / "bak_link" / "sub");
    ASSERT_TRUE(through);
    EXPECT_EQ(listing(*through).count("inner.txt"), 1u);

    const auto folder = Folder::open(dir / "bak");
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->open_child("folder_link"));
    EXPECT_FALSE(folder->open_child("file.txt"));
    EXPECT_FALSE(folder->open_child("missing"));
    const auto sub = folder->open_child("sub");
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->path(), dir / "bak" / "sub");
    // A child is one name: nothing may walk past the opened folder.
    for (const char* name : {"", ".", "..", "sub/..", "../outside"}) {
        EXPECT_THROW(folder->open_child(name), std::invalid_argument) << name;
        EXPECT_THROW(folder->entry(name), std::invalid_argument) << name;
        EXPECT_EQ(folder->remove_file(name), std::errc::invalid_argument) << name;
    }
}

TEST(FolderWalk, RemovingALinkRemovesOnlyTheLink) {
    TempDir dir;
    populate(dir / "bak", dir / "outside");
    const auto folder = Folder::open(dir / "bak");
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->remove_file("file_link"));
    EXPECT_FALSE(folder->remove_file("dangling"));
    EXPECT_EQ(folder->remove_folder("folder_link"), std::errc::not_a_directory);
    EXPECT_FALSE(folder->remove_file("folder_link"));
    EXPECT_FALSE(folder->remove_file("file_link"));  // already gone: no failure
    EXPECT_EQ(slurp(dir / "outside" / "precious.txt"), "outside");

    EXPECT_EQ(folder->remove_folder("sub"), std::errc::directory_not_empty);
    EXPECT_EQ(slurp(dir / "bak" / "sub" / "inner.txt"), "inner");
    EXPECT_FALSE(folder->open_child("sub")->remove_file("inner.txt"));
    EXPECT_FALSE(folder->remove_folder("sub"));
    EXPECT_FALSE(fs::exists(dir / "bak" / "sub"));
    EXPECT_FALSE(folder->remove_file("file.txt"));
    EXPECT_EQ(
        (std::map<std::string, EntryKind>{{"日本語 名.txt", EntryKind::regular}, {"pipe", EntryKind::other}}),
        listing(*folder));
}

// The folder is checked when it is opened; a link put in its place afterwards must not redirect the
// deletions to wherever the link points.
TEST(FolderWalk, AHandleStaysOnItsFolderWhenAPathIsSwappedForALink) {
    TempDir dir;
    fs::create_directories(dir / "bak" / "old");
    spit(dir / "bak" / "old" / "a.bak", "backup");
    spit(dir / "outside" / "a.bak", "not ours");
    const auto bak = Folder::open(dir / "bak");
    ASSERT_TRUE(bak);
    const auto old = bak->open_child("old");
    ASSERT_TRUE(old);

    fs::rename(dir / "bak" / "old", dir / "moved");
    fs::create_directory_symlink(dir / "outside", dir / "bak" / "old");

    EXPECT_EQ(listing(*old), (std::map<std::string, EntryKind>{{"a.bak", EntryKind::regular}}));
    EXPECT_FALSE(old->remove_file("a.bak"));
    EXPECT_FALSE(fs::exists(dir / "moved" / "a.bak"));
    EXPECT_EQ(slurp(dir / "outside" / "a.bak"), "not ours");
    // Opened again by name, the swapped-in link is refused.
    EXPECT_FALSE(bak->open_child("old"));
    EXPECT_EQ(bak->entry("old").kind, EntryKind::link);
}

}  // namespace
