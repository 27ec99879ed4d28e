#include "awards/award_check.h"

#include <algorithm>
#include <utility>

#include "awards/aja.h"
#include "store/kit/text.h"
#include "store/logfile/activity_values.h"
#include "store/logfile/model.h"
#include "store/logfile/remarks_sections.h"

namespace kavlo::awards::check {
namespace {

namespace text = store::kit::text;

// NFKC, trimmed, upper-cased; ASCII text (nearly every band and mode) skips the Unicode tables.
std::string upper_normal(std::string_view s) {
    if (text::is_ascii(s)) return text::ascii_upper(text::trim(s));
    return store::logfile::activity_values::norm(s);
}

void erase_all(std::string& s, std::string_view what, std::string_view with) {
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

constexpr std::pair<std::string_view, std::string_view> BAND_ALIASES[] = {
    {"3.8", "3.5"},   {"29", "28"},       {"433", "430"},     {"5.6G", "5600"},   {"5.7G", "5600"},
    {"10G", "10000"}, {"10.1G", "10000"}, {"10.4G", "10000"}, {"10100", "10000"}, {"10400", "10000"},
    {"24G", "24000"}, {"47G", "47000"},   {"77G", "77000"},   {"135G", "135000"}, {"248G", "248000"},
};

constexpr std::pair<std::string_view, std::string_view> LABELS[] = {
    {"0.135", "135k"}, {"0.475", "475k"}, {"5600", "5.6G"},   {"10000", "10G"},   {"24000", "24G"},
    {"47000", "47G"},  {"77000", "77G"},  {"135000", "135G"}, {"248000", "248G"},
};

}  // namespace

std::string_view band_label(std::string_view key) {
    for (const auto& [k, label] : LABELS) {
        if (k == key) return label;
    }
    return key;
}

std::size_t band_position(std::string_view key) {
    return static_cast<std::size_t>(std::find(BAND_ORDER.begin(), BAND_ORDER.end(), key) -
                                    BAND_ORDER.begin());
}

std::string award_band(std::string_view band, std::string_view remarks, std::string_view mode) {
    // The same words as the AJA band key reads: RMKS1 and the mode.
    std::string words = store::logfile::remarks_sections::primary(remarks);
    words += ' ';
    words += mode;
    words = upper_normal(words);
    const bool maybe = words.find("SAT") != std::string::npos || words.find("FO") != std::string::npos ||
                       words.find("JAS") != std::string::npos;
    if (maybe && aja::satellite(words)) return "SAT";
    std::string key = upper_normal(band);
    erase_all(key, "MHZ", "");
    erase_all(key, "GHZ", "G");
    for (const auto& [alias, target] : BAND_ALIASES) {
        if (key == alias) return std::string(target);
    }
    return key;
}

std::string award_band(const store::logfile::QSO& qso) { return award_band(qso.band, qso.remarks, qso.mode); }

}  // namespace kavlo::awards::check
