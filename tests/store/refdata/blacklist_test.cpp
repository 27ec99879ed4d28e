// The callsign blacklist: matching, the byte form of config/blacklist.json (expected bytes written by
// Python's json module), files that are refused and never rewritten, and updates that write nothing
// when they fail.

#include "store/refdata/blacklist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "store/kit/errors.h"
#include "tests/store/support/store_test_util.h"

namespace {

namespace fs = std::filesystem;
namespace bl = kavlo::store::refdata::blacklist;
using kavlo::store::kit::ExternalChange;
using kavlo::store::kit::StorageError;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

// Folder of the expected files; KAVLO_TEST_DATA is supplied by the build.
const fs::path BLACKLIST_DATA = fs::path(KAVLO_TEST_DATA) / "store" / "data" / "refdata";
using kavlo::test::TOOL;

// Gives each test its own data root. The JSON file is not created here, so a test starts with no
// list until it writes one or calls update.
class Blacklist : public ::testing::Test {
  protected:
    fs::path file() const { return root.path() / "config" / "blacklist.json"; }
    TempDir root;
};

using kavlo::test::failure_text;

// Entries are added out of order and come back sorted by call: JE7QWX, JF9XQA, JF9XQB. Lower case,
// full-width letters and outer spaces are normalised before the entry is stored, which is why the
// second addition ends up first as plain JE7QWX.
TEST_F(Blacklist, NoFileThenThreeAdditionsWriteTheSortedFile) {
    bl::Blacklist list(root.path());
    EXPECT_TRUE(list.entries.empty());
    EXPECT_TRUE(list.matching("JE7QWX").empty());
    EXPECT_FALSE(fs::exists(file()));

    list.update(bl::Entry{"jf9xqb"});
    list.update(bl::Entry{" ＪＥ７ＱＷＸ ", "", true});
    list.update(bl::Entry{"JF9XQA", "重複交信に注意 \"QRZ\""});

    EXPECT_EQ(slurp(file()), slurp(BLACKLIST_DATA / "blacklist_three.json"));
    ASSERT_EQ(list.entries.size(), 3u);
    EXPECT_EQ(list.entries[0], (bl::Entry{"JE7QWX", "", true}));
    // After a write the snapshot holds the bytes just written. Later updates compare the file with
    // it, so the store does not take its own write for someone else's.
    EXPECT_EQ(list.snapshot.data, slurp(file()));

    // A fresh store reads the same list, in file order.
    EXPECT_EQ(bl::Blacklist(root.path()).entries, list.entries);
}

// The call being tested is normalised like a stored one. A plain entry then needs equality, while
// a portable one also accepts its call followed by a slash and anything, even nothing, as in
// "JE7QWX/". The slash is required, so JE7QWXA does not match. A call that is not valid UTF-8 is
// simply no match and raises no error.
TEST(BlacklistEntry, Matches) {
    const bl::Entry plain{"JE7QWX"};
    const bl::Entry portable{"JE7QWX", "", true};
    struct Case {
        const char* call;
        bool plain, portable;
    };
    const std::vector<Case> cases = {
        {"JE7QWX", true, true},    {"je7qwx", true, true},    {" ＪＥ７ＱＷＸ ", true, true},
        {"JE7QWX/1", false, true}, {"JE7QWX/P", false, true}, {"je7qwx/p", false, true},
        {"JE7QWXA", false, false}, {"JE7QWX/", false, true},  {"XJE7QWX/1", false, false},
        {"JE7QW", false, false},   {"\xff", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plain.matches(c.call), c.plain) << c.call;
        EXPECT_EQ(portable.matches(c.call), c.portable) << c.call;
    }
}

// Building an Entry checks nothing; normalized() does the checking and throws. The explicit length
// 3 keeps the NUL inside the memo, as a plain literal would end at "a".
TEST(BlacklistEntry, NormalizedRefusals) {
    const std::vector<std::pair<bl::Entry, std::string>> cases = {
        {bl::Entry{"JE7 QWX"}, "自局コールサインを英数字と / で入力してください。"},
        {bl::Entry{""}, "自局コールサインを英数字と / で入力してください。"},
        {bl::Entry{"JE7QWX", std::string("a\0b", 3)}, "メモの形式が不正です。"},
        {bl::Entry{"JE7QWX", "\xff"}, "メモの形式が不正です。"},
    };
    for (const auto& [entry, message] : cases) {
        EXPECT_EQ(failure_text<std::invalid_argument>([&] { (void)entry.normalized(); }), message)
            << entry.call;
    }
    // Width and case are folded in the call, and the memo is left as typed.
    EXPECT_EQ((bl::Entry{"ｊｅ７ｑｗｘ/p", "メモ"}.normalized()), (bl::Entry{"JE7QWX/P", "メモ"}));
}

TEST_F(Blacklist, RefusedFilesAreNeverRewritten) {
    const std::string prefix(bl::READ_FAILURE);
    // Each file breaks one rule. The version must be the number 1, not the text "1", and an
    // unknown key such as "note" refuses the entry. Duplicates are judged after normalising, so
    // je7qwx and JE7QWX clash.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"version": 2, "entries": []})", "未対応の形式です。"},
        {R"({"version": "1", "entries": []})", "未対応の形式です。"},
        {R"({"version": 1, "entries": {}})", "未対応の形式です。"},
        {R"([1])", "未対応の形式です。"},
        {R"({"version": 1, "entries": [{"call": "JE7QWX", "note": "x"}]})", "登録項目が不正です。"},
        {R"({"version": 1, "entries": ["JE7QWX"]})", "登録項目が不正です。"},
        {R"({"version": 1, "entries": [{"call": "je7qwx"}, {"call": "JE7QWX"}]})",
         "コールサインが重複しています。"},
        {R"({"version": 1, "entries": [{"call": "JE7QWX", "memo": 5}]})", "メモの形式が不正です。"},
        {R"({"version": 1, "entries": [{"call": "JE7QWX", "portable": "yes"}]})",
         "移動運用の指定が不正です。"},
        {R"({"version": 1, "entries": [{"call": "JE7 QWX"}]})",
         "自局コールサインを英数字と / で入力してください。"},
        {R"({"version": 1, "entries": [{"memo": ""}]})", "コールサインのない登録があります。"},
        {R"({"version": 1, "entries": [{"call": 7}]})", "コールサインが文字列ではない登録があります。"},
        {R"({"version": 1, "entries": [)", "JSONとして読めません。"},
        {"{\"version\": 1, \"entries\": [{\"call\": \"JE7QWX\", \"memo\": \"\xff\"}]}",
         "UTF-8として読めない文字があります。"},
    };
    // The constructor itself reads the file, so the refusal comes before any object exists. The
    // message is the common prefix followed by the reason for this file.
    for (const auto& [bytes, reason] : cases) {
        spit(file(), bytes);
        EXPECT_EQ(failure_text<StorageError>([&] { bl::Blacklist list(root.path()); }), prefix + reason)
            << bytes;
        EXPECT_EQ(slurp(file()), bytes);
    }

    // A failed reload keeps what the store held.
    spit(file(),
         "\xEF\xBB\xBF"
         R"({"version": 1, "entries": [{"call": "JE7QWX"}]})");  // the BOM is tolerated
    bl::Blacklist list(root.path());
    const auto before = list.snapshot;
    spit(file(), R"({"version": 2})");
    // Entries and snapshot may be replaced only once the new file has been read in full, otherwise
    // a bad file would leave the store half changed.
    EXPECT_THROW(list.reload(), StorageError);
    EXPECT_EQ(list.snapshot, before);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.matching("JE7QWX").size(), 1u);
}

// The two arguments of update select the action: an entry alone adds, an entry with an original
// edits, an original alone deletes, and neither is refused. A failure must leave both the file and
// the list in memory as they were.
TEST_F(Blacklist, FailedUpdatesWriteNothing) {
    bl::Blacklist list(root.path());
    list.update(bl::Entry{"JE7QWX"});
    list.update(bl::Entry{"JF9XQA"});
    const auto bytes = slurp(file());

    // Editing JE7QWX into a call that is already listed.
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { list.update(bl::Entry{"jf9xqa"}, "JE7QWX"); }),
              "同じコールサインは登録済みです。");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { list.update(std::nullopt, std::nullopt); }),
              "登録を選択してください。");
    EXPECT_EQ(failure_text<std::invalid_argument>([&] { list.update(bl::Entry{"JA1/"}); }),
              "自局コールサインを英数字と / で入力してください。");
    // The original is matched exactly as stored.
    EXPECT_EQ(failure_text<StorageError>([&] { list.update(std::nullopt, "je7qwx"); }),
              "登録が見つかりません。一覧を再読み込みしてください。");
    // Checked once after the four refusals above, since a write by any of them would show here.
    EXPECT_EQ(slurp(file()), bytes);
    EXPECT_EQ(list.entries.size(), 2u);

    // Another window deletes JE7QWX: this store still lists it, so its write meets the change...
    bl::Blacklist other(root.path());
    other.update(std::nullopt, "JE7QWX");
    const auto changed = slurp(file());
    // The call is still in this store's own list, so the lookup succeeds and the stale snapshot is
    // what stops the write. After the reload below the same request fails earlier, at the lookup,
    // with a different error.
    EXPECT_THROW(list.update(std::nullopt, "JE7QWX"), ExternalChange);
    EXPECT_EQ(slurp(file()), changed);
    EXPECT_EQ(list.entries.size(), 2u);
    // ...and after a reload the call is no longer there.
    list.reload();
    EXPECT_EQ(failure_text<StorageError>([&] { list.update(std::nullopt, "JE7QWX"); }),
              "登録が見つかりません。一覧を再読み込みしてください。");

    // Editing keeps one entry under the new call; the memo and mark are the new entry's.
    list.update(bl::Entry{"JF9XQA/P", "移動", true}, "JF9XQA");
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0], (bl::Entry{"JF9XQA/P", "移動", true}));
    EXPECT_EQ(bl::Blacklist(root.path()).entries, list.entries);
}

// kavlo-tool blacklist: lists, changes and matches through the store; every refusal of the store is
// its text on stderr and exit 1, and leaves the file as it was.
TEST_F(Blacklist, ToolListsChangesAndMatches) {
    // The tool runs as a separate process, so each call loads the list afresh from disk and state
    // passes between calls only through the file.
    const std::string dir = root.path().string();
    // Takes its arguments by value because it puts the program, subcommand and data root in front
    // of them.
    auto tool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {TOOL, "blacklist", dir});
        return kavlo::platform::run_process(args);
    };
    // Needs at least one argument, as args[0] labels the failures.
    auto expect_refused = [&](const std::vector<std::string>& args, const std::string& message) {
        const auto before = slurp(file());
        const auto r = tool(args);
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_EQ(r.err, message + "\n") << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(slurp(file()), before);
    };

    // With no further arguments the tool lists the entries. A missing file is an empty list, not
    // an error, and listing does not create it.
    auto r = tool({});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(file()));

    for (const auto& [call, memo] : std::vector<std::pair<std::string, std::string>>{
             {"jf9xqb", ""}, {" ＪＦ９ＸＱＡ ", "重複交信に注意 \"QRZ\""}, {"JE7QWX", "QSL不要"}}) {
        r = tool({"add", call, memo});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // One JSON object per line, sorted by call although JF9XQB was added first.
    r = tool({});
    EXPECT_EQ(r.out, R"({"call": "JE7QWX", "memo": "QSL不要", "portable": false})"
                     "\n"
                     R"({"call": "JF9XQA", "memo": "重複交信に注意 \"QRZ\"", "portable": false})"
                     "\n"
                     R"({"call": "JF9XQB", "memo": "", "portable": false})"
                     "\n");
    EXPECT_EQ(bl::Blacklist(root.path()).entries.size(), 3u);

    r = tool({"match", "je7qwx"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, R"({"call": "JE7QWX", "memo": "QSL不要", "portable": false})"
                     "\n");
    // Entries added through the tool are not portable, so the suffix /1 prevents a match. Finding
    // nothing is still success, with exit 0 and empty output.
    r = tool({"match", "JE7QWX/1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");

    expect_refused({"add", "je7qwx", "again"}, "同じコールサインは登録済みです。");
    expect_refused({"add", "JA1/", ""}, "自局コールサインを英数字と / で入力してください。");
    // Removal compares the call exactly as stored, whereas add normalises it first: "je7qwx" is a
    // duplicate above but unknown here.
    expect_refused({"remove", "je7qwx"}, "登録が見つかりません。一覧を再読み込みしてください。");

    r = tool({"remove", "JE7QWX"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(tool({"match", "JE7QWX"}).out, "");
    EXPECT_EQ(bl::Blacklist(root.path()).entries.size(), 2u);

    // Portable entries of a file written elsewhere match the call with any suffix.
    spit(file(), *slurp(BLACKLIST_DATA / "blacklist_three.json"));
    EXPECT_EQ(tool({"match", "JE7QWX/P"}).out, R"({"call": "JE7QWX", "memo": "", "portable": true})"
                                               "\n");

    // A damaged file is refused by every form and never rewritten.
    spit(file(), "{");
    // Only the common start of the message is compared, as the reason for this damage follows it.
    const std::string unreadable = std::string(bl::READ_FAILURE);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"match", "JE7QWX"}, {"add", "JA1ABC", ""}, {"remove", "JF9XQA"}}) {
        r = tool(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.err.starts_with(unreadable)) << r.err;
        EXPECT_EQ(slurp(file()), "{");
    }

    // Exit 64 is the conventional usage error. The damaged file is still in place and would give
    // exit 1, so the command line must be checked before the store is opened. add needs its memo
    // even when it is empty.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"add", "JA1ABC"},
                                               {"remove"},
                                               {"match"},
                                               {"frob", "JA1ABC"},
                                               {"add", "JA1ABC", "memo", "more"}}) {
        EXPECT_EQ(tool(args).exit_code, 64);
    }
}

}  // namespace
