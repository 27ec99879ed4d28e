// The area hint of a JCC/JCG text over a small location master: the kind word narrows the rows, a
// number in two prefectures or of another shape gives nothing, names are joined once in master order.

#include "contest/wizard/area_hint.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace area_hint_test {

using kavlo::contest::area_hint;
using kavlo::contest::AreaHint;

const nlohmann::ordered_json& master() {
    static const nlohmann::ordered_json data = nlohmann::ordered_json::parse(R"({"version": 1, "rows": [
        {"kind": "JCC", "code": "1001", "source_code": "1001", "name": "東京都八王子市"},
        {"kind": "JCG", "code": "01001", "source_code": "01001", "name": "北海道石狩郡"},
        {"kind": "JCG", "code": "14001", "source_code": "1001", "name": "神奈川県三浦郡"},
        {"kind": "JCC", "code": "3504", "source_code": "3504", "name": "府中市"},
        {"kind": "JCC", "code": "3510", "source_code": "3504", "name": "府中市"},
        {"kind": "JCG", "code": "09012", "source_code": "09012A", "name": "長野県北安曇郡池田町"},
        {"kind": "JCC", "code": "7", "source_code": "7", "name": "短い番号"}
    ]})");
    return data;
}

TEST(AreaHint, MatchesByKindNumberAndPrefecture) {
    struct Case {
        const char* text;
        std::optional<AreaHint> expected;
    };
    const Case cases[] = {
        // The kind word limits the rows: JCG 01001 never meets the JCC row 1001.
        {"JCG 01001", AreaHint{"01", "JCG 01001", "北海道石狩郡"}},
        {"  jcc   1001 ", AreaHint{"10", "jcc   1001", "東京都八王子市"}},
        // A bare number meets both kinds, code and source code: here two prefectures, so nothing.
        {"1001", std::nullopt},
        {"JCG 1001", AreaHint{"14", "JCG 1001", "神奈川県三浦郡"}},
        // Two rows of one prefecture: one hint, the name once.
        {"3504", AreaHint{"35", "3504", "府中市"}},
        // A source code with its letter.
        {"JCG 09012a", AreaHint{"09", "JCG 09012a", "長野県北安曇郡池田町"}},
        // Shapes that give no hint.
        {"", std::nullopt},
        {"JCC1001", std::nullopt},
        {"1001AB", std::nullopt},
        {"10-01", std::nullopt},
        {"JCC", std::nullopt},
        {"JA1ABC", std::nullopt},
        {"9999", std::nullopt},
        // A code too short to name a prefecture.
        {"7", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(area_hint(master(), c.text), c.expected) << c.text;
}

TEST(AreaHint, JoinsDistinctNamesInMasterOrder) {
    const auto data = nlohmann::ordered_json::parse(R"({"rows": [
        {"kind": "JCC", "code": "2001", "source_code": "2001", "name": "甲"},
        {"kind": "JCG", "code": "20001", "source_code": "2001", "name": "乙"},
        {"kind": "JCG", "code": "20002", "source_code": "2001", "name": "甲"}
    ]})");
    EXPECT_EQ(area_hint(data, "2001"), (AreaHint{"20", "2001", "甲／乙"}));
}

}  // namespace area_hint_test
