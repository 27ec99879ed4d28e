// The applied flags' file: keys, exact layout, order kept, independent band flags, and a faulty file
// refused and left byte for byte as it was.

#include "awards/applications.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store/kit/errors.h"
#include "tests/store/support/store_test_util.h"

namespace {

using kavlo::awards::Applications;
using nlohmann::ordered_json;

// Follows one Applications object over an empty directory: a missing file reads as no flags, and
// each later set is checked through the lookup or against the whole text of the file.
TEST(Applications, KeysFlagsAndTheExactFile) {
    const kavlo::test::TempDir root;
    Applications apps(root.path());
    EXPECT_FALSE(apps.checked("JE7QWX", "DXCC", "JA", "7"));
    EXPECT_TRUE(apps.entries().empty());

    // Case, surrounding spaces and a suffix such as /1 or /P fold away, so a flag set while
    // portable is found again under the plain call.
    for (const char* own : {"JE7QWX", " je7qwx/1 ", "JE7QWX/P"})
        EXPECT_EQ(Applications::key(own, "DXCC", "JA", "7"), R"(["JE7QWX", "DXCC", "JA", "7"])") << own;
    // Leaving out the band gives "*", the same key as passing "*" itself.
    EXPECT_EQ(Applications::key("JE7QWX", "JCC", "札幌"), R"(["JE7QWX", "JCC", "札幌", "*"])");

    apps.set("JE7QWX/1", "DXCC", "JA", "7", true);
    apps.set("JE7QWX", "DXCC", "JA", "*", true);
    // The key is itself JSON text used as a member name, hence the doubled escaping. Entries stay
    // in the order they were set, with 7 before "*".
    EXPECT_EQ(kavlo::test::slurp(apps.path()).value_or(""),
              "{\n  \"schema\": 1,\n  \"entries\": {\n    \"[\\\"JE7QWX\\\", \\\"DXCC\\\", \\\"JA\\\", "
              "\\\"7\\\"]\": true,\n"
              "    \"[\\\"JE7QWX\\\", \\\"DXCC\\\", \\\"JA\\\", \\\"*\\\"]\": true\n  }\n}\n");
    // This snapshot is taken while both flags are on; the next lookup reads it in place of the
    // file.
    const ordered_json cached = apps.entries();
    EXPECT_TRUE(apps.checked("je7qwx", "DXCC", "JA", "*", &cached));
    apps.set("JE7QWX", "DXCC", "JA", "7", false);
    EXPECT_FALSE(apps.checked("JE7QWX", "DXCC", "JA", "7"));
    EXPECT_TRUE(apps.checked("JE7QWX", "DXCC", "JA"));
    apps.set("JE7QWX", "DXCC", "JA", "*", false);
    apps.set("JE7QWX", "DXCC", "JA", "*", false);  // clearing an absent flag is no error
    // Clearing removes the member instead of storing false, and the file stays with an empty
    // object.
    EXPECT_EQ(kavlo::test::slurp(apps.path()).value_or(""), "{\n  \"schema\": 1,\n  \"entries\": {}\n}\n");

    // None of these leaves a call once trimmed and cut at the suffix, so there is no key to store
    // under.
    for (const char* own : {"", "  ", "/P"}) {
        EXPECT_EQ(
            kavlo::test::failure_text<std::invalid_argument>([&] { apps.set(own, "DXCC", "JA", "*", true); }),
            "自局コールを選択してください")
            << own;
    }
}

TEST(Applications, FaultyFilesAreRefusedAndKept) {
    const kavlo::test::TempDir root;
    Applications apps(root.path());
    // A null second member means that only the fixed start of the message is compared.
    const std::pair<const char*, const char*> cases[] = {
        {"{\"schema\": 2, \"entries\": {}}\n", "unknown format"},
        {"{\"schema\": 1, \"entries\": []}\n", "unknown format"},
        {"[1]\n", "unknown format"},
        {"\xEF\xBB\xBF{\"schema\": 1, \"entries\": {}}\n", nullptr},
        {"{\"schema\": ", nullptr},
    };
    for (const auto& [bytes, why] : cases) {
        kavlo::test::spit(apps.path(), bytes);
        const std::string read =
            kavlo::test::failure_text<kavlo::store::kit::StorageError>([&] { apps.entries(); });
        EXPECT_TRUE(read.starts_with("アワード申請済データを読めません: ")) << read;
        if (why) {
            EXPECT_EQ(read, std::string("アワード申請済データを読めません: ") + why);
        }
        // Writing must fail as well: starting afresh from an unreadable file would lose the flags
        // it holds.
        EXPECT_THROW(apps.set("JE7QWX", "DXCC", "JA", "*", true), kavlo::store::kit::StorageError);
        EXPECT_EQ(kavlo::test::slurp(apps.path()).value_or(""), bytes);
    }
    // Members of other shapes are carried through a rewrite.
    kavlo::test::spit(apps.path(), "{\"schema\": 1, \"entries\": {\"odd\": 5}, \"extra\": 1}\n");
    // The entry that is not a boolean keeps its place before the new one, while the top-level
    // "extra" is absent from the expected text.
    apps.set("JE7QWX", "JCG", "01001", "*", true);
    EXPECT_EQ(kavlo::test::slurp(apps.path()).value_or(""),
              "{\n  \"schema\": 1,\n  \"entries\": {\n    \"odd\": 5,\n    \"[\\\"JE7QWX\\\", \\\"JCG\\\", "
              "\\\"01001\\\", \\\"*\\\"]\": true\n  }\n}\n");
}

}  // namespace
