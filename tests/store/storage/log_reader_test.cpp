// The reader of many logs in a row: its buffer and parse are reused, so what each read gives must be
// exactly what a fresh parse gives, whether the next file is smaller or larger, and a Log kept by the
// caller must never change under it.

#include "store/storage/log_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/kit/errors.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::store::storage {
namespace {

namespace fs = std::filesystem;
using kavlo::test::spit;
using kavlo::test::TempDir;
using logfile::Log;

std::string lines(int n, const char* call) {
    std::string out = "\xEF\xBB\xBF";
    for (int i = 0; i < n; ++i) {
        out += "2026-01-0" + std::to_string(1 + i % 9) + " | 12:" + std::to_string(10 + i % 50) +
               " JST | 7 | CW | " + call + " | 599 | 599 | 仙台市 |  | BURO.R | 100101 \\\\\r\n";
    }
    return out;
}

void expect_same(const Log& got, const Log& want) {
    ASSERT_EQ(got.line_count(), want.line_count());
    for (std::size_t i = 0; i < want.line_count(); ++i) {
        ASSERT_EQ(got.raw(i), want.raw(i));
        ASSERT_EQ(got.has_qso(i), want.has_qso(i));
    }
    EXPECT_EQ(got.records(), want.records());
    EXPECT_EQ(got.issues(), want.issues());
    EXPECT_EQ(got.notices(), want.notices());
    EXPECT_EQ(got.bom(), want.bom());
    EXPECT_EQ(got.newline(), want.newline());
}

TEST(LogReader, EachReadIsAFreshParseWhateverCameBefore) {
    TempDir dir;
    // Larger, smaller (with an issue, a header and LF endings), then larger again.
    const std::vector<std::string> files = {
        lines(500, "JA1AAA"),
        "DATE | TIME | BAND\nbroken line\n2026-02-01 | 09:00 JST | 7 | CW | JA2BBB | 599 | 599 |  |  |  |  "
        "\\\\\n",
        lines(2000, "JA3CCC"),
        "",
    };
    LogReader reader;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path p = dir / ("log" + std::to_string(i) + ".txt");
        spit(p, files[i]);
        const std::optional<Log> log = reader.read(p);
        ASSERT_TRUE(log);
        expect_same(*log, logfile::parse(files[i]));
    }
    EXPECT_FALSE(reader.read(dir / "missing.txt"));
}

TEST(LogReader, AKeptLogOutlivesLaterReads) {
    TempDir dir;
    spit(dir / "a.txt", lines(300, "JA1AAA"));
    spit(dir / "b.txt", lines(100, "JA4DDD"));
    spit(dir / "bad.txt", std::string("\xFF\xFE", 2));
    LogReader reader;
    const Log kept = *reader.read(dir / "a.txt");
    expect_same(*reader.read(dir / "b.txt"), logfile::parse(lines(100, "JA4DDD")));
    EXPECT_THROW(reader.read(dir / "bad.txt"), kit::InvalidLog);
    expect_same(*reader.read(dir / "b.txt"), logfile::parse(lines(100, "JA4DDD")));
    expect_same(kept, logfile::parse(lines(300, "JA1AAA")));
}

}  // namespace
}  // namespace kavlo::store::storage
