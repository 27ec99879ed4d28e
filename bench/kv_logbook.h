#pragma once
// The logbook the search and tool benchmarks share: 300,000 contacts of one station in 30 yearly files
// of 10,000 lines (about 31 MB), the same bytes in every run.

#include <cstdio>
#include <iterator>
#include <random>
#include <string>

#include "store/logfile/kv_format.h"

namespace kavlo_bench {

using kavlo::store::logfile::UTF8_BOM;

constexpr int YEARS = 30;
constexpr int PER_FILE = 10'000;

const char* const BANDS[] = {"1.9", "3.5", "7",  "10",  "14",  "18",  "21",
                             "24",  "28",  "50", "144", "430", "1200"};
const char* const MODES[] = {"CW", "SSB", "FM", "FT8", "FT4", "RTTY", "AM"};
const char* const PLACES[] = {"東京都千代田区", "宮城県仙台市", "北海道札幌市", "Chiba", "Osaka", "", "",
                              "新潟県新潟市"};
const char* const REMARKS[] = {"", "", "BURO.R", "QSL via BURO", "1way.R", "ＪＡＲＬ", "eQSL.R LoTW.R"};
// The same places and remarks in ASCII, for the paths that carry nothing else (ADI).
const char* const ASCII_PLACES[] = {"Chiyoda-ku", "Sendai", "Sapporo", "Chiba", "Osaka", "", "", "Niigata"};
const char* const ASCII_REMARKS[] = {"", "", "BURO.R", "QSL via BURO", "1way.R", "JARL", "eQSL.R LoTW.R"};
static_assert(std::size(ASCII_PLACES) == std::size(PLACES) && std::size(ASCII_REMARKS) == std::size(REMARKS));

inline std::string call_of(std::mt19937& rng) {
    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const char* const PREFIXES[] = {"JA", "JE", "JF", "JG", "JH", "JI", "JJ", "JK", "JL",
                                    "JM", "JN", "JO", "JP", "JQ", "JR", "7K", "8J"};
    std::string c = PREFIXES[rng() % std::size(PREFIXES)];
    c += static_cast<char>('0' + rng() % 10);
    for (int i = 0; i < 3; ++i) c += LETTERS[rng() % 26];
    if (rng() % 20 == 0) c += "/1";
    return c;
}

// With `ascii`, every place and remark in ASCII (the file otherwise the same).
inline std::string year_file(int year, std::mt19937& rng, bool ascii = false) {
    const char* const* places = ascii ? ASCII_PLACES : PLACES;
    const char* const* remarks = ascii ? ASCII_REMARKS : REMARKS;
    std::string out(UTF8_BOM);
    char buf[512];
    for (int i = 0; i < PER_FILE; ++i) {
        const int minute_of_year = i * (365 * 24 * 60 / PER_FILE);
        const int day = minute_of_year / (24 * 60), month = day / 31 + 1, dom = day % 28 + 1;
        const int n = std::snprintf(
            buf, sizeof buf,
            "%04d-%02d-%02d | %02d:%02d JST | %s | %s | %s | 599 | 599 | %s | %s | %s | %s \\\\\r\n", year,
            month > 12 ? 12 : month, dom, minute_of_year / 60 % 24, minute_of_year % 60,
            BANDS[rng() % std::size(BANDS)], MODES[rng() % std::size(MODES)], call_of(rng).c_str(),
            places[rng() % std::size(PLACES)], places[rng() % std::size(PLACES)],
            remarks[rng() % std::size(REMARKS)], rng() % 3 ? "100101" : "");
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace kavlo_bench
