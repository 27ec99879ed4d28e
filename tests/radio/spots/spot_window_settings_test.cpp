/*
 * Checks how a window's settings file below the data root is read and written. A missing or empty
 * file counts as an empty object, while broken JSON or JSON of another kind is refused with an
 * exception. Saving reports failure as returned text instead, and gives way when the file no
 * longer holds what this object last wrote.
 */
#include "radio/spot_window_settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "store/storage/repository.h"
#include "tests/store/support/store_test_util.h"

namespace radio = kavlo::radio;
using Json = nlohmann::ordered_json;
using kavlo::store::storage::Repository;
using kavlo::test::slurp;
using kavlo::test::spit;
using kavlo::test::TempDir;

namespace {

class WindowFile : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return root.path() / "config" / "band_site.json"; }
    // Each call starts from the file as it is now, with nothing remembered from an earlier object.
    radio::WindowSettings open() const {
        return radio::WindowSettings(Repository(root.path()), "band_site.json");
    }
    TempDir root;
};

TEST_F(WindowFile, ReadsAnObjectAndRefusesAnythingElse) {
    constexpr const char* NOT_OBJECT = "設定がオブジェクトではありません";
    struct Case {
        std::optional<std::string> bytes;  // none: no file
        std::optional<Json> document;      // none: refused
        const char* refusal = nullptr;     // the refusal's text, when it is ours
    };
    const Case cases[] = {
        {std::nullopt, Json::object()},
        {"", Json::object()},
        {"{\"bands\": [\"7\"]}", Json{{"bands", {"7"}}}},
        {"[\"7\"]", std::nullopt, NOT_OBJECT},
        {"\"7\"", std::nullopt, NOT_OBJECT},
        {"{\"bands\": ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.value_or("(no file)"));
        // Removing a file that does not exist is no error, so the first case needs no special
        // treatment.
        std::filesystem::remove(file());
        if (c.bytes) spit(file(), *c.bytes);
        const radio::WindowSettings settings = open();
        if (c.document) {
            EXPECT_EQ(settings.document(), *c.document);
            continue;
        }
        try {
            settings.document();
            ADD_FAILURE() << "taken";
        } catch (const std::exception& failure) {
            // For truncated JSON the text is left open; only the refusal itself is required.
            if (c.refusal != nullptr) {
                EXPECT_STREQ(failure.what(), c.refusal);
            }
        }
    }
}

TEST_F(WindowFile, SavesInTurnButNeverOverAnOutsideChange) {
    radio::WindowSettings settings = open();
    EXPECT_EQ(settings.save(Json{{"bands", {"7"}}}), std::nullopt);
    EXPECT_EQ(*slurp(file()), "{\n  \"bands\": [\n    \"7\"\n  ]\n}\n");
    // The snapshot follows each write, so the window's next save goes through.
    EXPECT_EQ(settings.save(Json{{"scope", "ja"}}), std::nullopt);
    EXPECT_EQ(*slurp(file()), "{\n  \"scope\": \"ja\"\n}\n");

    spit(file(), "{\"scope\": \"dx\"}");
    // The object still remembers the "ja" document from its own last write, so the "dx" content
    // shows that someone else wrote in between.
    const std::optional<std::string> failure = settings.save(Json{{"scope", "all"}});
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->empty());
    EXPECT_EQ(*slurp(file()), "{\"scope\": \"dx\"}");
}

}  // namespace
