// A mutation loop over the import fixtures: every reader meets thousands of damaged files and must
// refuse or convert each without a crash, a hang or a sanitizer report. Bounded and seeded, so it is
// the same short run every time; KAVLO_FUZZ_ROUNDS asks for a longer one.

#include "tests/interchange/import_fuzz.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/interchange/interchange_test_util.h"

namespace {

using kavlo::test::Reader;

// Pieces that matter to the grammars: tags, lengths, markup, quotes, separators, line ends and bytes
// that are not text.
const std::vector<std::string> TOKENS = {"<",
                                         ">",
                                         ":",
                                         "<EOR>",
                                         "<EOH>",
                                         "<eor:1>",
                                         ":99999999999999999999999>",
                                         ":4294967297>",
                                         "<CALL:1>",
                                         "</",
                                         "<!DOCTYPE x>",
                                         "<!ENTITY",
                                         "&amp;",
                                         "&#0;",
                                         "<![CDATA[",
                                         "\"",
                                         "\"\"",
                                         ",",
                                         "\r\n",
                                         "\r",
                                         "\n",
                                         "\xE2\x80\xA8",
                                         "\xC2\x85",
                                         "\x81",
                                         "\xFF",
                                         "\xEF\xBB\xBF",
                                         "|",
                                         "\t",
                                         "1e999999999",
                                         "nan",
                                         "23:59:59U",
                                         "99/99/99",
                                         "<RECORD>",
                                         "</RECORD>",
                                         "<APP PROGRAMID='x' FIELDNAME='y'>",
                                         std::string(1, '\0')};

// Works on its own copy of the text, while the generator is shared by reference: each call moves
// it on, so the next call makes a different file.
std::string mutate(std::string s, std::mt19937& rng) {
    // A uniform index from 0 to n - 1. With n = 0 the bound n - 1 would wrap to the largest
    // size_t, so that case returns 0.
    const auto pick = [&](std::size_t n) {
        return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    const int steps = 1 + static_cast<int>(pick(4));
    for (int step = 0; step < steps; ++step) {
        // Drawn anew in each step, because the step before may have changed the length. It can
        // equal s.size(), which makes the end a valid place to insert.
        const std::size_t at = pick(s.size() + 1);
        switch (pick(6)) {
            case 0:  // one byte changed
                if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
                break;
            case 1:  // one byte inserted
                s.insert(at, 1, static_cast<char>(pick(256)));
                break;
            case 2:  // a range removed
                // The length is 1 to 32 but not past the end: with 100 bytes and at = 90, between
                // 1 and 10 bytes go. At the very end there is nothing to remove.
                if (at < s.size()) s.erase(at, 1 + pick(std::min<std::size_t>(32, s.size() - at)));
                break;
            case 3: {  // a range repeated
                if (at < s.size()) {
                    // substr() shortens a length that runs past the end, so no bound is needed
                    // here. The piece is a copy, as inserting into s would move the bytes it came
                    // from.
                    const std::string piece = s.substr(at, 1 + pick(64));
                    s.insert(pick(s.size() + 1), piece);
                }
                break;
            }
            case 4:  // a token inserted
                s.insert(at, TOKENS[pick(TOKENS.size())]);
                break;
            default:  // the text cut short
                // `at` is at most the current size, so this only shortens: 0 leaves an empty file
                // and s.size() changes nothing.
                s.resize(at);
        }
    }
    return s;
}

TEST(ImportFuzz, EveryReaderRefusesOrConvertsDamagedFiles) {
    const auto data = kavlo::test::INTERCHANGE_DATA;
    const struct {
        std::filesystem::path file;
        // hamlog.csv goes to both CSV readers, so the UTF-8 one also meets CP932 bytes. The file
        // with a byte-order mark is read with CP932 chosen, which the mark overrides.
        std::vector<Reader> readers;
    } seeds[] = {
        {data / "import" / "records.adi", {Reader::adi}},
        {data / "expected" / "ascii.adi", {Reader::adi}},
        {data / "import" / "records.adx", {Reader::adx}},
        {data / "expected" / "japanese.adx", {Reader::adx}},
        {data / "import" / "hamlog.csv", {Reader::csv_cp932, Reader::csv_utf8}},
        {data / "import" / "hamlog_bom.csv", {Reader::csv_cp932}},
    };
    int rounds = 3000;
    // atoi() gives 0 for text that isn't a number, and the lower bound of 1 then still runs one
    // round.
    if (const char* env = std::getenv("KAVLO_FUZZ_ROUNDS")) rounds = std::max(1, std::atoi(env));
    // One generator serves all seeds in turn, so the inputs of a later file depend on the rounds
    // already run. Another round count or seed order changes them, and a reported round number can
    // be repeated only with the same settings.
    std::mt19937 rng(20261214);
    for (const auto& seed : seeds) {
        const std::string original = *kavlo::test::slurp(seed.file);
        // The undamaged file comes first: a fault here points to the fixture or the reader and not
        // to a mutation.
        for (Reader reader : seed.readers)
            EXPECT_EQ(kavlo::test::exercise(original, reader), "") << seed.file;
        for (int round = 0; round < rounds; ++round) {
            // Each round starts again from the original, so damage doesn't pile up: an input is
            // one to four steps away from a real file.
            const std::string input = mutate(original, rng);
            for (Reader reader : seed.readers) {
                const std::string fault = kavlo::test::exercise(input, reader);
                // Stops the test at the first fault. PrintToString() escapes bytes that can't be
                // shown, so the failing input can be copied from the message.
                ASSERT_EQ(fault, "") << seed.file << " round " << round << "\n"
                                     << testing::PrintToString(input);
            }
        }
    }
}

}  // namespace
