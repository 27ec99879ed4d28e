/*
 * Classifies spots from their text fields; mode and callsign are upper-cased first, so the tests
 * compare capitals. ft_groups() builds on the others: it takes the mode from ft_mode() and the
 * bucket from ft_frequency_key(), and a spot for which either gives nothing lands on no card.
 * station_region() splits a callsign at its slashes and judges either the single call left or its
 * one short prefix, and in_region() turns that answer into a filter. Nothing is kept between
 * calls.
 */
#include "radio/spot_display.h"

#include <algorithm>
#include <map>

#include "radio/band_site.h"
#include "store/kit/dates.h"
#include "store/kit/decimal.h"
#include "store/kit/text.h"

namespace kavlo::radio {

namespace text = store::kit::text;
namespace dates = store::kit::dates;
using store::kit::Decimal;

namespace {

bool is_word_char(char32_t cp) { return cp == U'_' || text::is_alnum(cp); }

// Text that is not valid UTF-8 falls back to ASCII upper-casing, so a damaged field is still
// compared rather than refused.
std::string upper_text(std::string_view s) {
    const bool ascii =
        std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii && text::valid_utf8(s)) return text::to_upper(s);
    return text::ascii_upper(s);
}

// The neighbours are read as whole code points, so a non-ASCII letter beside the word also makes
// it part of a longer one. An underscore joins too: "FT8_X" holds no whole "FT8", "FT8/X" does.
bool whole_word_at(std::string_view s, std::size_t at, std::size_t size) {
    std::size_t before = at;
    if (before > 0 && is_word_char(text::prev_code_point(s, before))) return false;
    std::size_t after = at + size;
    return after >= s.size() || !is_word_char(text::next_code_point(s, after));
}

bool upper_letter(char c, char from, char to) { return c >= from && c <= to; }

// "J" with A-S, or "7"/"8" with J-N.
bool japanese_lead(std::string_view s) {
    return s.size() >= 2 && ((s[0] == 'J' && upper_letter(s[1], 'A', 'S')) ||
                             ((s[0] == '7' || s[0] == '8') && upper_letter(s[1], 'J', 'N')));
}

bool japanese_call(std::string_view s) {
    if (!japanese_lead(s) || s.size() < 4 || !dates::is_digit(s[2])) return false;
    return std::all_of(s.begin() + 3, s.end(),
                       [](char c) { return dates::is_digit(c) || upper_letter(c, 'A', 'Z'); });
}

// A "J" pair may stand alone or with a digit ("JA", "JD1"); a lead of "7" or "8" needs the digit
// ("7K1", not "7K").
bool japanese_prefix(std::string_view s) {
    if (!japanese_lead(s)) return false;
    if (s[0] == 'J') return s.size() == 2 || (s.size() == 3 && dates::is_digit(s[2]));
    return s.size() == 3 && dates::is_digit(s[2]);
}

}  // namespace

std::optional<std::string_view> ft_mode(std::string_view mode) {
    const std::string upper = upper_text(mode);
    std::optional<std::string_view> found;
    std::size_t first = std::string::npos;
    for (std::string_view word : {std::string_view("FT8"), std::string_view("FT4")}) {
        // The second word wins only by standing further left: in "FT4/FT8", FT8 is found at 4 and
        // then FT4 at 0 replaces it.
        for (std::size_t at = upper.find(word); at != std::string::npos && at < first;
             at = upper.find(word, at + 1)) {
            if (whole_word_at(upper, at, word.size())) {
                first = at;
                // A view of the literal, not of the local upper, so it stays valid after the
                // return.
                found = word;
                break;
            }
        }
    }
    return found;
}

std::optional<std::int64_t> ft_frequency_key(std::string_view khz) {
    const std::optional<Decimal> value = Decimal::parse(text::trim(khz));
    if (!value) return std::nullopt;
    try {
        // Tens of kHz, rounded half away from zero.
        const Decimal tens = value->scaled(-1);
        // 7075.0 gives tens 707.5, whole 707 and fraction 0.5, so whole becomes 708 and the key
        // 7080. Truncation goes towards zero, so a negative value has a negative fraction and
        // needs its own test.
        Decimal whole = tens.truncated();
        const Decimal fraction = tens - whole;
        const Decimal half = Decimal(5).scaled(-1);
        if (fraction >= half) whole += 1;
        if (fraction <= -half) whole -= 1;
        return (whole * 10).to_int64();
    } catch (const std::overflow_error&) {
        return std::nullopt;
    }
}

std::optional<StationRegion> station_region(std::string_view call) {
    const std::string upper = upper_text(text::trim(call));
    if (!valid_token(upper, TokenKind::call)) return std::nullopt;
    std::vector<std::string_view> parts;
    std::string_view rest = upper;
    for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1))
        parts.push_back(rest.substr(0, slash));
    parts.push_back(rest);
    // Starts at 1 because MM and AM mark a mobile station only after a slash, not as the first
    // part.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "MM" || parts[i] == "AM") return std::nullopt;
    }
    std::vector<std::string_view> meaningful;
    for (std::string_view part : parts) {
        // "JA1ABC/P" and "JA1ABC/3" both come down to "JA1ABC" here.
        if (part != "P" && part != "QRP" && part != "QRO" && !dates::is_digits(part))
            meaningful.push_back(part);
    }
    if (meaningful.empty()) return std::nullopt;
    if (meaningful.size() == 1) return japanese_call(meaningful[0]) ? StationRegion::ja : StationRegion::dx;
    std::vector<std::string_view> prefixes;
    for (std::string_view part : meaningful) {
        // With several parts left, the short one decides: "KH0/JA1ABC" is dx by "KH0" although the
        // call is Japanese. Two short parts, or none, leave the region open.
        if (part.size() <= 4) prefixes.push_back(part);
    }
    if (prefixes.size() != 1) return std::nullopt;
    return japanese_prefix(prefixes[0]) ? StationRegion::ja : StationRegion::dx;
}

bool in_region(std::string_view call, std::string_view selection) {
    if (selection == "all") return true;
    const std::optional<StationRegion> region = station_region(call);
    // A callsign without a clear region passes under "all" alone.
    if (!region) return false;
    return selection == (*region == StationRegion::ja ? "ja" : "dx");
}

std::vector<FtCard> ft_groups(const std::vector<Spot>& spots) {
    struct Row {
        SpotTime time;
        const Spot* spot;
    };
    std::vector<Row> order;
    for (const Spot& spot : spots) order.push_back({spot_time(spot), &spot});
    // Oldest first, so that the assignment per callsign below ends with the newest spot. Being
    // stable, it lets the later one in the input win between equal stamps.
    std::stable_sort(order.begin(), order.end(), [](const Row& a, const Row& b) { return a.time < b.time; });

    std::map<std::pair<std::int64_t, std::string>, std::map<std::string, Row>> cards;
    for (const Row& row : order) {
        const std::optional<std::string_view> mode = ft_mode(row.spot->mode);
        if (!mode || !spot_frequency(*row.spot)) continue;
        const std::optional<std::int64_t> bucket = ft_frequency_key(row.spot->freq);
        if (!bucket) continue;
        cards[{*bucket, std::string(*mode)}][upper_text(row.spot->call)] = row;
    }
    std::vector<FtCard> out;
    for (auto& [key, by_call] : cards) {
        std::vector<std::pair<std::string, Row>> rows(by_call.begin(), by_call.end());
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            if (a.second.time != b.second.time) return a.second.time > b.second.time;
            return a.first < b.first;
        });
        FtCard card{key.first, key.second, {}};
        for (const auto& [call, row] : rows) card.rows.push_back(*row.spot);
        out.push_back(std::move(card));
    }
    return out;
}

}  // namespace kavlo::radio
