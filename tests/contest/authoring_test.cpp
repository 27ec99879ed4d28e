// The editors' unsaved-change check compares JSON values, not texts; a copy's identifier is cut to 70
// characters before "-copy".

#include "contest/rules/authoring.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "store/kit/json_text.h"

namespace {

using kavlo::contest::Document;
namespace authoring = kavlo::contest::authoring;
namespace json_text = kavlo::store::kit::json_text;

// Number form is ignored only where the values agree: 1 equals 1.0, but not true or "1". Array
// order counts, and a null member differs from an absent one. 18446744073709551615 is 2^64 - 1,
// which a cast to signed 64 bits would turn into -1.
TEST(AuthoringTest, SameValueIgnoresKeyOrderAndNumberForm) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {R"({"a": 1, "b": [1, 2]})", R"({"b": [1, 2], "a": 1.0})", true},
        {R"({"a": -3})", R"({"a": -3.0})", true},
        {R"({"a": 0.1})", R"({"a": 0.1})", true},
        {R"([1, 2])", R"([2, 1])", false},
        {R"({"a": 1})", R"({"a": 1, "b": null})", false},
        {R"({"a": 1})", R"({"a": true})", false},
        {R"({"a": "1"})", R"({"a": 1})", false},
        {R"({"a": 18446744073709551615})", R"({"a": -1})", false},
        {R"({"all": []})", R"({"any": []})", false},
    };
    for (const auto& c : cases) {
        const Document a = json_text::parse(c.a);
        const Document b = json_text::parse(c.b);
        EXPECT_EQ(authoring::same_value(a, b), c.same) << c.a << " vs " << c.b;
        // Run both ways round, since a check that walks only the first object's keys would miss
        // the extra "b": null in one direction.
        EXPECT_EQ(authoring::same_value(b, a), c.same) << c.b << " vs " << c.a;
    }
}

TEST(AuthoringTest, CopyIdentifierCutsToSeventyCharacters) {
    EXPECT_EQ(authoring::copy_identifier("ja-test"), "ja-test-copy");
    // Of the 80 characters 70 stay, and the five of "-copy" make 75.
    const std::string copied = authoring::copy_identifier(std::string(80, 'x'));
    EXPECT_EQ(copied.size(), 75u);
    EXPECT_EQ(copied, std::string(70, 'x') + "-copy");
    // Exactly 70 characters is the longest identifier kept whole.
    EXPECT_EQ(authoring::copy_identifier(std::string(70, 'y')), std::string(70, 'y') + "-copy");
}

}  // namespace
