// The ZIP writer and the checking reader, against archives made by other tools (Python's zipfile,
// Info-ZIP's zip) and patched where no tool makes the fault on purpose.

#include "store/archive/zip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "store/kit/errors.h"
#include "tests/store/support/child_process.h"
#include "tests/store/support/store_test_util.h"

namespace fs = std::filesystem;
using namespace kavlo::store::archive;
using kavlo::store::kit::StorageError;
using kavlo::test::Child;
using kavlo::test::TempDir;

namespace {

// The archives other tools made for these tests, once per build.
fs::path fixture(const std::string& name) { return fs::path(KAVLO_ZIP_FIXTURES) / name; }

// Turns the outcome of opening into text, so a wrongly accepted archive fails a comparison as
// "(accepted)". Just StorageError is caught: any other exception type escapes and fails the test
// that called this.
std::string refusal(const fs::path& zip, const ZipMessages& messages = backup_zip_messages(),
                    const ZipRules& rules = ZipRules{}) {
    try {
        CheckedZip::open(zip, rules, messages);
    } catch (const StorageError& e) {
        return e.what();
    }
    return "(accepted)";
}

// Keyed by normalised name. Two entries with the same key cannot meet here, because open has
// already refused an archive with duplicates; otherwise the later one would silently replace the
// earlier.
std::map<std::string, std::string> contents(const CheckedZip& zip) {
    std::map<std::string, std::string> out;
    for (const ZipEntry& e : zip.entries())
        if (!e.folder) out[e.normalised] = zip.read(e);
    return out;
}

// The archive's path follows the code on the command line, so the script finds it in sys.argv[1].
// A non-zero exit is reported with the child's error output, but the text is still returned: an
// ASSERT cannot be used in a function that returns a value.
std::string run_python(const std::string& code, const fs::path& zip) {
    auto child = Child::spawn({"python3", "-c", code, zip.string()});
    const auto result = child.wait(std::chrono::minutes(10));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

}  // namespace

TEST(ZipReader, SoundArchiveOfAnotherToolIsReadWithNormalisedNames) {
    const CheckedZip zip = CheckedZip::open(fixture("ok.zip"), ZipRules{}, backup_zip_messages());
    // Fatal on a mismatch, because entries 0 and 3 are indexed below.
    ASSERT_EQ(zip.entries().size(), 6u);
    // Folder entries stay in entries(); contents() has to skip them itself.
    EXPECT_TRUE(zip.entries()[0].folder);
    const auto files = contents(zip);
    EXPECT_EQ(files.at("config/conf.cfg"), R"({"version": "1.0"})");
    EXPECT_EQ(files.at("logbook/nested/b.txt"), std::string(5000, 'b'));
    EXPECT_EQ(files.at("logbook/日本語.txt"), "こんにちは");
    EXPECT_EQ(files.at("config/script.py"),
              kavlo::test::slurp(std::string(KAVLO_TEST_DATA) + "/store/archive/hostile_zips.py").value());
    // Pieces streamed to a sink add up to the member.
    std::string streamed;
    // Entry 3 is logbook/nested/b.txt. The sink appends, so the test holds however the 5000 bytes
    // are cut into pieces.
    zip.read(zip.entries()[3], [&](std::string_view piece) { streamed += piece; });
    EXPECT_EQ(streamed, std::string(5000, 'b'));
}

// A duplicate is reported under the normalised name of the later entry, in that entry's own
// spelling and not a case-folded one: dup_case.zip gives logbook/A.TXT.
TEST(ZipReader, HostileArchivesAreRefusedWithTheirOwnMessage) {
    const std::string invalid = "ZIP内に不正なパスがあります。";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing.zip", "全体バックアップZIPが見つかりません。"},
        {"backslash.zip", "ZIP内にWindows区切り文字を使った不正なパスがあります。"},
        {"dotdot.zip", invalid},
        {"absolute.zip", invalid},
        {"drive.zip", invalid},
        {"device.zip", invalid},
        {"device_lpt.zip", invalid},
        {"trailing_dot.zip", invalid},
        {"trailing_space.zip", invalid},
        {"control.zip", invalid},
        {"nul.zip", invalid},
        {"local_name.zip", invalid},
        {"fifo.zip", invalid},
        {"symlink_attr.zip", invalid},
        {"symlink_zip.zip", invalid},
        {"dup_case.zip", "ZIP内に同名ファイルが重複しています: logbook/A.TXT"},
        {"dup_nfc.zip", "ZIP内に同名ファイルが重複しています: logbook/e\u0301.txt"},
        {"dup_dot.zip", "ZIP内に同名ファイルが重複しています: logbook/a.txt"},
        {"dup_exact.zip", "ZIP内に同名ファイルが重複しています: logbook/a.txt"},
        {"count_20001.zip", "ZIP内のファイル数が多すぎます。"},
        {"count_lying.zip", "ZIP内のファイル数が多すぎます。"},
        {"zeros.zip", "ZIPの展開後サイズが大きすぎます。"},
        {"encrypted.zip", "暗号化ZIPには対応していません。"},
        {"flag_encrypted.zip", "暗号化ZIPには対応していません。"},
        {"bad_crc.zip", "ZIPの検証に失敗しました。"},
        {"larger.zip", "ZIPの検証に失敗しました。"},
    };
    // A mismatch does not stop the loop, so one run shows every archive whose message is wrong;
    // the archive's name is printed with it.
    for (const auto& [name, message] : cases) EXPECT_EQ(refusal(fixture(name)), message) << name;
    // The fixtures folder itself exists but is no regular file, and gets the same text as a
    // missing archive.
    EXPECT_EQ(refusal(fixture("ok.zip").parent_path()), "全体バックアップZIPが見つかりません。");
    // Structural faults name what the reader found after the caller's prefix.
    for (const std::string name : {"not_a_zip.zip", "truncated.zip", "method.zip"}) {
        // The wording after the prefix is left open. The rfind at position 0 asks whether the text
        // starts with the prefix, and the size comparison that some reason follows it.
        const std::string text = refusal(fixture(name));
        EXPECT_EQ(text.rfind("ZIPを読み込めません: ", 0), 0u) << name << ": " << text;
        EXPECT_GT(text.size(), std::string("ZIPを読み込めません: ").size()) << name;
    }
}

TEST(ZipReader, LimitsCountEveryEntryAndTheDeclaredSizes) {
    EXPECT_EQ(
        CheckedZip::open(fixture("count_20000.zip"), ZipRules{}, backup_zip_messages()).entries().size(),
        20000u);
    ZipRules rules;
    // total.zip declares 4096 + 5 + 18 = 4119 bytes. A limit of 4118 refuses it, and adding 1
    // below makes the limit equal to the total, which is accepted.
    rules.max_total_size = 4096 + 5 + 18 - 1;  // total.zip declares one byte more than this
    EXPECT_EQ(refusal(fixture("total.zip"), backup_zip_messages(), rules),
              "ZIPの展開後サイズが大きすぎます。");
    rules.max_total_size += 1;
    EXPECT_EQ(refusal(fixture("total.zip"), backup_zip_messages(), rules), "(accepted)");
    // The size limit stays at 4119 from here on, so the entry count alone decides: the archive
    // counts as three entries, passes at 3 and fails at 2.
    rules.max_entries = 3;
    EXPECT_EQ(refusal(fixture("total.zip"), backup_zip_messages(), rules), "(accepted)");
    rules.max_entries = 2;
    EXPECT_EQ(refusal(fixture("total.zip"), backup_zip_messages(), rules), "ZIP内のファイル数が多すぎます。");
}

TEST(ZipReader, UpdateTextsAndTheCallersOwnChecksInTheirPlace) {
    const ZipMessages& update = update_zip_messages();
    // The update texts have a separate message for symbolic links, where the backup texts report
    // the same archive as an invalid path.
    EXPECT_EQ(refusal(fixture("symlink_zip.zip"), update), "更新ZIPにシンボリックリンクは使用できません。");
    EXPECT_EQ(refusal(fixture("dotdot.zip"), update), "更新ZIP内に不正なパスがあります。");
    EXPECT_EQ(refusal(fixture("dup_case.zip"), update),
              "更新ZIP内に同名ファイルが重複しています: logbook/A.TXT");

    // The caller's checks see normalised names, folder entries only when asked, in archive order.
    std::vector<std::string> before, after;
    // The same rules object serves several opens, and its callbacks append to vectors outside it.
    // Those vectors must be cleared between opens or the counts below would include earlier runs.
    ZipRules rules;
    rules.before_duplicates = [&](const ZipEntry& e) { before.push_back(e.normalised); };
    rules.after_duplicates = [&](const ZipEntry& e) {
        after.push_back(e.normalised);
        if (e.normalised == "logbook/a.txt") throw StorageError("not here: " + e.normalised);
    };
    // The exception thrown in the callback comes out of open unchanged, before the reader's own
    // duplicate check can refuse the archive.
    EXPECT_EQ(refusal(fixture("dup_dot.zip"), backup_zip_messages(), rules), "not here: logbook/a.txt");
    // Both callbacks run for one entry before the next entry is looked at. The throw on the second
    // entry therefore leaves two names in before, although the archive has three entries to check.
    EXPECT_EQ(before, (std::vector<std::string>{"config/conf.cfg", "logbook/a.txt"}));
    before.clear();
    after.clear();
    // An empty std::function means that the caller has no check at that point, so the archive's
    // duplicate is now met by the reader itself.
    rules.after_duplicates = nullptr;
    EXPECT_EQ(refusal(fixture("dup_dot.zip"), backup_zip_messages(), rules),
              "ZIP内に同名ファイルが重複しています: logbook/a.txt");
    EXPECT_EQ(before.size(), 3u);  // the duplicate passed the first check and fell at the second
    before.clear();
    // With this set, the folder entry that comes first in ok.zip reaches the callback too, under
    // its normalised name without a closing slash.
    rules.check_folder_names = true;
    EXPECT_EQ(refusal(fixture("ok.zip"), backup_zip_messages(), rules), "(accepted)");
    EXPECT_EQ(before.front(), "logbook");
}

// The second archive is copied under another name and then renamed over the first. The rename
// redirects the name and leaves the opened file's contents alone, so a reader that opened the path
// again for each member would get bad_crc.zip here.
TEST(ZipReader, MembersComeFromTheFileThatWasCheckedEvenWhenTheNameIsReplaced) {
    TempDir tmp;
    const fs::path chosen = tmp / "chosen.zip";
    fs::copy_file(fixture("ok.zip"), chosen);
    const CheckedZip zip = CheckedZip::open(chosen, ZipRules{}, backup_zip_messages());
    fs::copy_file(fixture("bad_crc.zip"), tmp / "other.zip");
    fs::rename(tmp / "other.zip", chosen);
    EXPECT_EQ(contents(zip).at("config/conf.cfg"), R"({"version": "1.0"})");
}

TEST(ZipReader, SafeMemberNameAppliesTheNameRuleAlone) {
    const auto& m = backup_zip_messages();
    // Empty and "." segments are dropped. A name with nothing left after that, such as "/" or "./"
    // in the list below, is refused just like an empty one.
    EXPECT_EQ(safe_member_name("logbook//./2024/a.txt", m), "logbook/2024/a.txt");
    for (const std::string bad :
         {"", "/", "./", "a/../b", "c:/x", "logbook/aux.log", "logbook/x. ", "a\nb"}) {
        // A device name is refused even with an extension, as in logbook/aux.log. The accepted
        // names further down mark the edge of that rule: com10 has two digits, lpt0 has a zero,
        // and console merely begins like a device.
        EXPECT_THROW(safe_member_name(bad, m), StorageError) << bad;
    }
    // The text is compared here, not just the exception's type, because a backslash has its own
    // message.
    try {
        safe_member_name("logbook\\a.txt", m);
        ADD_FAILURE();
    } catch (const StorageError& e) {
        EXPECT_STREQ(e.what(), "ZIP内にWindows区切り文字を使った不正なパスがあります。");
    }
    // Names that only look like device names are files like any other.
    for (const std::string fine :
         {"logbook/console.txt", "logbook/com10", "logbook/lpt0.txt", "config/nul_x"})
        EXPECT_EQ(safe_member_name(fine, m), fine);
}

TEST(ZipWriter, WritesDeflatedMembersInOrderWithOneTimeAndNoFolders) {
    TempDir tmp;
    // A time on an even second: ZIP times have two-second steps.
    const std::time_t when = 1'700'000'000;
    ZipWriter writer(when);
    // The members cover a plain name, a long compressible body, a name and body outside ASCII, and
    // an empty body. Their order matters, since entries are compared by index.
    const std::vector<std::pair<std::string, std::string>> members = {
        {"KAVLO_BACKUP_INFO.json", "{}"},
        {"logbook/2024/b.txt", std::string(100000, 'x')},
        {"config/日本語.cfg", "値"},
        {"config/empty", ""},
    };
    for (const auto& [n, b] : members) writer.add(n, b);
    const fs::path out = tmp / "w.zip";
    kavlo::test::spit(out, writer.finish());

    const CheckedZip zip = CheckedZip::open(out, ZipRules{}, backup_zip_messages());
    ASSERT_EQ(zip.entries().size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(zip.entries()[i].name, members[i].first);
        EXPECT_EQ(zip.read(zip.entries()[i]), members[i].second);
        // Method 8 is deflate, and the empty member is expected to use it as well.
        EXPECT_EQ(zip.entries()[i].method, 8) << members[i].first;
    }
    // Another tool sees the same: the CRC test passes, every member deflated, the given time in local time.
    std::tm local{};
    // Built to look like the tuple Python prints. tm_year counts from 1900 and tm_mon from 0,
    // hence the two additions. In UTC the chosen time gives (2023, 11, 14, 22, 13, 20).
    localtime_r(&when, &local);
    const std::string expected_time =
        "(" + std::to_string(local.tm_year + 1900) + ", " + std::to_string(local.tm_mon + 1) + ", " +
        std::to_string(local.tm_mday) + ", " + std::to_string(local.tm_hour) + ", " +
        std::to_string(local.tm_min) + ", " + std::to_string(local.tm_sec) + ")";
    const std::string seen = run_python(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "print(z.testzip())\n"
        "for i in z.infolist(): print(i.filename, i.compress_type, i.date_time)\n",
        out);
    // testzip() returns None when it finds no damaged member, so that is the first line printed;
    // one line per member follows, in archive order.
    std::string want = "None\n";
    for (const auto& [n, b] : members) want += n + " 8 " + expected_time + "\n";
    EXPECT_EQ(seen, want);

    // An empty archive is still an archive.
    kavlo::test::spit(out, ZipWriter(when).finish());
    EXPECT_TRUE(CheckedZip::open(out, ZipRules{}, backup_zip_messages()).entries().empty());
}

TEST(ZipReader, ArchiveInMemoryGetsTheSameChecks) {
    ZipWriter writer(1'700'000'000);
    writer.add("logbook/a.txt", "abc");
    writer.add("logbook/A.txt", "abc");
    std::string bytes = writer.finish();
    try {
        CheckedZip::open_bytes(bytes, ZipRules{}, backup_zip_messages());
        ADD_FAILURE();
    } catch (const StorageError& e) {
        // The second member is named, in its own spelling, although the two differ by case alone.
        EXPECT_STREQ(e.what(), "ZIP内に同名ファイルが重複しています: logbook/A.txt");
    }
    ZipWriter one(1'700'000'000, 1);
    one.add("config/conf.cfg", std::string(3000, 'z'));
    bytes = one.finish();
    const CheckedZip zip = CheckedZip::open_bytes(bytes, ZipRules{}, backup_zip_messages());
    // Read before the bytes are changed below, so the result does not depend on whether the opened
    // archive keeps a copy of them.
    EXPECT_EQ(zip.read(zip.entries().at(0)), std::string(3000, 'z'));
    // One flipped byte of the deflated data fails the check.
    bytes[bytes.find("config/conf.cfg") + 20] ^= 0x01;
    // The first match of the name is in the member's local header. The name is 15 bytes long, so
    // an offset of 20 lands five bytes past its end. A different member name needs a different
    // offset.
    try {
        CheckedZip::open_bytes(bytes, ZipRules{}, backup_zip_messages());
        ADD_FAILURE();
    } catch (const StorageError& e) {
        EXPECT_STREQ(e.what(), "ZIPの検証に失敗しました。");
    }
}
