#include "store/kit/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace csv = kavlo::store::kit::csv;

namespace {

std::vector<std::vector<std::string>> cells(const std::vector<csv::Row>& rows) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : rows) out.push_back(r.cells);
    return out;
}

}  // namespace

TEST(Csv, ReadsQuotingSpacesAndLineBreaksWithPhysicalLines) {
    const std::string text =
        "a, b,\"c,d\"\r\n"            // line 1: a space after a separator is skipped
        " x,\"say \"\"hi\"\"\",\r\n"  // line 2: a leading space stays; doubled quotes; an empty last cell
        "\"two\r\nlines\",\"\"\n"     // lines 3-4: a break inside a quoted cell
        "\n"                          // line 5: empty
        "q\"r,  \"s\"\r"              // line 6: a quote inside an unquoted cell is text; CR alone ends it
        "last";                       // line 7: no ending
    const auto rows = csv::read(text);
    EXPECT_EQ(
        cells(rows),
        (std::vector<std::vector<std::string>>{
            {"a", "b", "c,d"}, {" x", "say \"hi\"", ""}, {"two\r\nlines", ""}, {}, {"q\"r", "s"}, {"last"}}));
    std::vector<std::size_t> lines;
    for (const auto& r : rows) lines.push_back(r.line_end);
    EXPECT_EQ(lines, (std::vector<std::size_t>{1, 2, 4, 5, 6, 7}));
    EXPECT_TRUE(csv::read("").empty());
    EXPECT_EQ(csv::read("a\r\n").size(), 1u);
}

TEST(Csv, StructuralErrorsNameThePhysicalLine) {
    const struct {
        std::string text;
        std::size_t line;
    } cases[] = {
        {"a,b\r\n\"c\"d,e\r\n", 2},       // text after a closing quote
        {"a\n\"c\" ,d\n", 2},             // even a space
        {"a\n\"open\r\nstill\nopen", 4},  // a quoted cell open at the end
        {"\"", 1},
        {"a\n\"open\r\n\r\n", 3},  // a final line break opens no new line
    };
    for (const auto& c : cases) {
        try {
            csv::read(c.text);
            ADD_FAILURE() << c.text;
        } catch (const csv::Error& e) {
            EXPECT_EQ(e.line, c.line) << c.text;
        }
    }
}

TEST(Csv, QuotedRecordsReadBackCellForCell) {
    const std::vector<std::string> cells = {"", "plain", "say \"hi\"", "\"", "a,b", "two\r\nlines", "東京"};
    std::string out;
    csv::append_quoted(out, cells);
    csv::append_quoted(out, std::vector<std::string>{"x"});
    EXPECT_EQ(out,
              "\"\",\"plain\",\"say \"\"hi\"\"\",\"\"\"\",\"a,b\",\"two\r\nlines\",\"東京\"\r\n"
              "\"x\"\r\n");
    const auto rows = csv::read(out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cells, cells);
    EXPECT_EQ(rows[1].cells, std::vector<std::string>{"x"});
}
