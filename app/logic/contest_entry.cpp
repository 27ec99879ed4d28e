/*
 * Turns the contest page's fields into a validated contact, and history rows into a line of band
 * badges. A blank date or time has to be filled in before build_contest_contact, which only trims
 * what it is given. contest_band_counts collects the numbers that contest_band_counts_html draws;
 * both trim the current band the same way, so a band entered there at 0 still gets its badge.
 * Nothing is kept between calls.
 */
#include "app/logic/contest_entry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/logic/history_rows.h"
#include "store/kit/errors.h"
#include "store/kit/text.h"
#include "store/logfile/band_stats.h"
#include "store/logfile/input_normalization.h"
#include "store/logfile/remarks_sections.h"

namespace kavlo::app::logic {

namespace {

namespace sections = store::logfile::remarks_sections;
using store::kit::text::trim;

// The index in this list is the sort value key_of uses, so moving an entry moves its badge.
constexpr std::array<std::string_view, 22> BAND_ORDER = {
    "0.135", "0.475", "1.8", "1.9", "3.5",  "7",    "10",   "14",    "18",    "21",    "24",
    "28",    "50",    "144", "430", "1200", "2400", "5600", "10000", "24000", "47000", "77000"};

// Two non-breaking spaces between badges.
constexpr std::string_view GAP = "\u00A0\u00A0";

// Rethrows a rejected component as an InputError carrying the field key, which user_failure passes
// on beside the message.
std::string checked_component(std::string_view value, std::string_view label, const char* field) {
    try {
        return sections::validate_component(value, label);
    } catch (const std::invalid_argument& error) {
        throw store::kit::InputError(field, error.what());
    }
}

// The whole text has to be a number: "7.0" gives 7, while "7MHz" and an empty text give nothing.
std::optional<double> number_of(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The place of a band in the badge line: fixed list, then numbers by value, then text.
struct BandKey {
    int group;
    double value;
    // A view into the text given to key_of, which therefore has to outlive the key.
    std::string_view text;
    bool operator<(const BandKey& other) const {
        if (group != other.group) return group < other.group;
        if (value != other.value) return value < other.value;
        return text < other.text;
    }
};

// "7" is found at index 5 and becomes {0, 5}; "7.0" is not in the list as text and becomes {1, 7},
// behind every listed band; "SAT" becomes {2, 0} and sorts by its text.
BandKey key_of(std::string_view band) {
    const auto fixed = std::find(BAND_ORDER.begin(), BAND_ORDER.end(), band);
    if (fixed != BAND_ORDER.end()) return {0, static_cast<double>(fixed - BAND_ORDER.begin()), band};
    if (const auto number = number_of(band)) return {1, *number, band};
    return {2, 0, band};
}

}  // namespace

std::string exchange_text(std::string_view text) { return store::logfile::machine_text(text, true); }

store::logfile::QSO build_contest_contact(const ContestFields& fields) {
    // trim yields a view into the temporary string, so the copy has to be made within this same
    // expression.
    const std::string received_exchange = std::string(
        trim(checked_component(fields.received_exchange, "相手のコンテストナンバー", "received_exchange")));
    const std::string own_exchange =
        std::string(trim(checked_component(fields.own_exchange, "自分のコンテストナンバー", "own_exchange")));
    // The space is added only when both parts exist: "25" and "7010" give "25 7010", and either
    // one alone stays as it is.
    std::string rmks2 = own_exchange;
    if (!rmks2.empty() && !fields.radio_rmks2.empty()) rmks2 += ' ';
    rmks2 += fields.radio_rmks2;
    store::logfile::QSO contact{std::string(trim(fields.date)),
                                std::string(trim(fields.time)),
                                fields.band,
                                fields.mode,
                                store::logfile::callsign(fields.call),
                                std::string(trim(fields.sent)),
                                std::string(trim(fields.received)),
                                fields.country,
                                fields.my_qth,
                                sections::compose(received_exchange, rmks2),
                                std::string()};
    // Runs last so that it judges the normalised call and the composed remarks; if it throws, no
    // contact is returned.
    contact.validate(true);
    return contact;
}

void fill_blank_date_time(std::string& date, std::string& time,
                          const std::pair<std::string, std::string>& now) {
    // Each value is judged on its own, and trim serves only the test: a typed value keeps its
    // surrounding blanks.
    if (trim(date).empty()) date = now.first;
    if (trim(time).empty()) time = now.second;
}

bool contest_log_started(const std::filesystem::path& log) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(log, error);
    // The error has to be tested as well, because a failed file_size returns the largest
    // uintmax_t, which would pass as a size above 0.
    return !error && size > 0;
}

std::string contest_started_status(std::string_view call, std::string_view note) {
    return std::string(call) + " をセットしました。コンテストナンバーを入力してRETURN。" + std::string(note);
}

std::map<std::string, long long> contest_band_counts(const HistoryRows& rows, std::string_view suffix,
                                                     std::string_view current_band) {
    std::map<std::string, long long> counts;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows.suffix(i) != suffix) continue;
        // Trimming lets "7" and " 7 " share one count.
        const std::string_view band = trim(rows.band(i));
        if (!band.empty()) ++counts[std::string(band)];
    }
    const std::string_view current = trim(current_band);
    // try_emplace leaves an existing count alone: with three contacts on "7", the current band "7"
    // stays at 3, while "14" is added at 0.
    if (!current.empty()) counts.try_emplace(std::string(current), 0);
    return counts;
}

std::string contest_band_counts_html(const std::map<std::string, long long>& counts,
                                     std::string_view current_band) {
    const std::string_view current = trim(current_band);
    std::vector<std::pair<BandKey, long long>> shown;
    long long total = 0;
    for (const auto& [band, count] : counts) {
        total += count;
        // The key keeps a view of the map's own text, which stays valid because counts is not
        // changed here. With "7" at 3, "14" at 0 and "14" current, both get a badge and the total
        // is 3.
        if (count > 0 || band == current) shown.emplace_back(key_of(band), count);
    }
    // The map runs in text order, with "14" ahead of "7"; the keys put "7" (index 5) before "14"
    // (index 7).
    std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string html;
    for (const auto& [key, count] : shown) {
        if (!html.empty()) html += GAP;
        html += store::logfile::band_stats::band_badge(key.text, count);
    }
    if (html.empty()) html = NO_CONTACTS;
    html += GAP;
    html += "｜";
    html += GAP;
    html += store::logfile::band_stats::total_badge(total);
    return html;
}

}  // namespace kavlo::app::logic
