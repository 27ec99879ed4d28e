/*
 * Checks a regular expression wrapper over UTF-8 text: compiling, full matching, searching from an
 * offset, capture groups, finding all matches and replacing by template or function. Patterns are
 * compiled on construction, and each match found carries its groups and byte offsets. Much of the
 * weight lies on the edges: empty matches, unset groups, multi-byte characters and subjects that
 * are not valid UTF-8.
 */
#include "store/kit/regex.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using kavlo::store::kit::Regex;
using kavlo::store::kit::RegexMatch;

namespace {

std::vector<std::string> whole_matches(const Regex& re, std::string_view subject) {
    std::vector<std::string> out;
    for (const RegexMatch& m : re.find_all(subject)) out.emplace_back(m[0]);
    return out;
}

}  // namespace

TEST(Regex, BadPatternIsAnInvalidArgumentNamingThePattern) {
    try {
        Regex bad("(abc");
        FAIL() << "compiled";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("(abc"), std::string::npos) << e.what();
    }
}

TEST(Regex, UnicodePropertiesAndCaselessMatchingFollowUnicode) {
    // \w and \d see letters and digits of every script, not only ASCII.
    EXPECT_TRUE(Regex(R"(\w+)").matches("東京都ａｂｃ"));
    EXPECT_TRUE(Regex(R"(\d)").matches("٣"));
    EXPECT_FALSE(Regex(R"(\w)").matches("。"));
    EXPECT_TRUE(Regex("ärger", Regex::CASELESS).matches("ÄRGER"));
    EXPECT_FALSE(Regex("ärger").matches("ÄRGER"));
    EXPECT_TRUE(Regex("ａｂｃ", Regex::CASELESS).matches("ＡＢＣ"));
    // . is one character, not one byte.
    EXPECT_TRUE(Regex("^.$").matches("済"));
}

TEST(Regex, FullMatchSearchAndStartOffset) {
    const Regex re("[0-9]+");
    EXPECT_TRUE(re.matches("123"));
    EXPECT_FALSE(re.matches("123a"));
    EXPECT_FALSE(re.matches("a123"));
    const auto m = re.search("ab 12 cd 345", 6);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)[0], "345");
    EXPECT_EQ(m->begin(), 9u);
    EXPECT_EQ(m->end(), 12u);
    EXPECT_FALSE(re.search("ab 12", 5));
    // A start offset past the end of the subject counts as no match, not as an error.
    EXPECT_FALSE(re.search("ab", 99));
    // Look-behind sees the text before the start offset.
    const Regex after_x("(?<=x)[0-9]");
    EXPECT_TRUE(after_x.search("x1", 1));
    EXPECT_FALSE(after_x.search("y1", 1));
}

TEST(Regex, CaptureGroupsNumberedNamedAndUnset) {
    const Regex re(R"((?<call>[A-Z0-9]+)(?:/(?<suffix>[A-Z0-9]+))?)");
    EXPECT_EQ(re.group_count(), 2u);
    // Named groups are numbered from the left starting at 1; the (?:...) around the suffix takes
    // no number.
    EXPECT_EQ(re.group_number("suffix"), 2u);
    EXPECT_EQ(re.group_number("nope"), RegexMatch::NPOS);

    auto m = re.full_match("JA1ABC/P");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group("call"), "JA1ABC");
    EXPECT_EQ((*m)[2], "P");

    m = re.full_match("JA1ABC");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->matched(2));
    EXPECT_EQ(m->begin(2), RegexMatch::NPOS);
    EXPECT_EQ((*m)[2], "");
    // Group 7 does not exist, yet it reads as empty text just like the unset group 2, so only
    // matched() or begin() tells unset from empty.
    EXPECT_EQ((*m)[7], "");
}

TEST(Regex, MatchOutlivesTheRegexItCameFrom) {
    std::optional<RegexMatch> m;
    const std::string subject = "key=value";
    {
        Regex re("(?<k>\\w+)=(?<v>\\w+)");
        Regex copy = re;
        Regex moved = std::move(re);
        // The copy must still work after its source was moved from. All three Regex objects end
        // with this block, so the lookup by name below has to work from what the match itself
        // keeps.
        m = copy.search(subject);
    }
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group("v"), "value");
}

TEST(Regex, FindAllHandlesEmptyMatchesAndMultiByteText) {
    // The matches are empty before a, xx, empty before b and empty at the end: after a non-empty
    // match, an empty one may start right where it stopped.
    EXPECT_EQ(whole_matches(Regex("x*"), "axxb"), (std::vector<std::string>{"", "xx", "", ""}));
    // An empty match never splits a multi-byte character.
    EXPECT_EQ(whole_matches(Regex(""), "済み"), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(whole_matches(Regex(R"(\p{Han}+)"), "a東京b大阪"), (std::vector<std::string>{"東京", "大阪"}));
    EXPECT_TRUE(Regex("a").find_all("").empty());
    // A default string_view has a null data pointer, which must behave like the empty text above.
    EXPECT_TRUE(Regex("a").find_all(std::string_view{}).empty());
}

TEST(Regex, InvalidUtf8SubjectsAreMatchedSafely) {
    const std::string subject = "ok \xff\xfe BURO \xc3";
    EXPECT_EQ(whole_matches(Regex(R"(\w+)"), subject), (std::vector<std::string>{"ok", "BURO"}));
    // Bytes that are not valid UTF-8 match nothing here but are copied to the output unchanged.
    EXPECT_EQ(Regex("BURO").replace(subject, "X"), "ok \xff\xfe X \xc3");
    EXPECT_EQ(whole_matches(Regex(""), "\xff"), (std::vector<std::string>{"", ""}));
}

TEST(Regex, ReplaceWithTemplate) {
    const Regex re(R"((?<a>\w+)-(\w+))");
    EXPECT_EQ(re.replace("ab-cd, ef-gh", "$2-${a}"), "cd-ab, gh-ef");
    // $$ stands for one literal dollar sign, so the 1 after it is plain text and not a group
    // number.
    EXPECT_EQ(re.replace("ab-cd", "$$1"), "$1");
    EXPECT_EQ(re.replace("no match here!", "x"), "no match here!");
    // Unset groups give empty text; long outputs grow the buffer.
    EXPECT_EQ(Regex("(a)|(b)").replace("ab", "[$1$2]"), "[a][b]");
    EXPECT_EQ(Regex("a").replace(std::string(1000, 'a'), "bbbb"), std::string(4000, 'b'));
    // x* matches empty at offsets 0, 1 and 2, so a dash goes in at each and the letters between
    // are kept.
    EXPECT_EQ(Regex("x*").replace("ab", "-"), "-a-b-");
    // The pattern has only two groups, and a template naming a ninth is refused rather than filled
    // with empty text.
    EXPECT_THROW(re.replace("ab-cd", "$9"), std::invalid_argument);
}

TEST(Regex, ReplaceWithFunction) {
    const Regex re(R"(\d+)");
    const auto doubled = [](const RegexMatch& m) { return std::to_string(2 * std::stoi(std::string(m[0]))); };
    EXPECT_EQ(re.replace("a1 b22 c", doubled), "a2 b44 c");
    EXPECT_EQ(re.replace("", doubled), "");
    // The function is called for empty matches too, giving the same result as the template form.
    EXPECT_EQ(Regex("x*").replace("ab", [](const RegexMatch&) { return std::string("-"); }), "-a-b-");
}
