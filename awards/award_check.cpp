#include "awards/award_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "awards/aja.h"
#include "store/kit/text.h"
#include "store/logfile/activity_values.h"
#include "store/logfile/model.h"
#include "store/logfile/qsl_marks.h"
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
    std::size_t at = s.find(what);
    if (at == std::string::npos) return;
    std::string out;
    out.reserve(s.size());
    std::size_t from = 0;
    for (; at != std::string::npos; at = s.find(what, from)) {
        out.append(s, from, at - from);
        out += with;
        from = at + what.size();
    }
    out.append(s, from);
    s = std::move(out);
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

namespace {

// False when the text is ASCII and holds none of SAT, FO and JAS in any case: no satellite word can
// stand in it. Text beyond ASCII may become one only through NFKC, which the full test applies.
bool may_name_satellite(std::string_view s) {
    auto upper = [&](std::size_t i) { return i < s.size() ? static_cast<char>(s[i] & ~0x20) : '\0'; };
    // Eight bytes at a time past those that can begin no word (every word begins with S, F or J in
    // either case; clearing bit 5 makes exactly those bytes S, F or J) and are ASCII.
    constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t x) { return ((x - ONES) & ~x & HIGHS) != 0; };
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, s.data() + i, 8);
        const std::uint64_t u = x & ~(ONES * 0x20);
        if ((x & HIGHS) != 0 || has_zero(u ^ (ONES * 'S')) || has_zero(u ^ (ONES * 'F')) ||
            has_zero(u ^ (ONES * 'J')))
            break;
    }
    for (; i < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) >= 0x80) return true;
        switch (upper(i)) {
            case 'S':
                if (upper(i + 1) == 'A' && upper(i + 2) == 'T') return true;
                break;
            case 'F':
                if (upper(i + 1) == 'O') return true;
                break;
            case 'J':
                if (upper(i + 1) == 'A' && upper(i + 2) == 'S') return true;
                break;
            default:
                break;
        }
    }
    return false;
}

// True when RMKS1 and the mode name a satellite. The words match only where their upper-cased NFKC
// form holds SAT, FO or JAS; text without any of them (nearly every contact) is settled without
// normalising it.
bool satellite_contact(std::string_view remarks, std::string_view mode) {
    const std::string_view rmks1 = store::logfile::remarks_sections::primary_view(remarks);
    if (!may_name_satellite(rmks1) && !may_name_satellite(mode)) return false;
    std::string words(rmks1);
    words += ' ';
    words += mode;
    words = upper_normal(words);
    const bool maybe = words.find("SAT") != std::string::npos || words.find("FO") != std::string::npos ||
                       words.find("JAS") != std::string::npos;
    return maybe && aja::satellite(words);
}

// The band field's key: NFKC, trimmed, upper-cased, "MHZ" removed, "GHZ" read as "G", aliases mapped.
std::string band_field_key(std::string_view band) {
    std::string key = upper_normal(band);
    erase_all(key, "MHZ", "");
    erase_all(key, "GHZ", "G");
    for (const auto& [alias, target] : BAND_ALIASES) {
        if (key == alias) return std::string(target);
    }
    return key;
}

}  // namespace

std::string award_band(std::string_view band, std::string_view remarks, std::string_view mode) {
    // The same words as the AJA band key reads: RMKS1 and the mode.
    if (satellite_contact(remarks, mode)) return "SAT";
    return band_field_key(band);
}

bool ReceivedMarks::confirmed(std::string_view remarks) {
    if (!store::logfile::qsl_marks::may_hold_received(remarks)) return false;
    if (const auto it = known_.find(remarks); it != known_.end()) return it->second;
    const bool received = store::logfile::qsl_marks::has_received(remarks);
    if (known_.size() < MAX_TEXTS) known_.emplace(remarks, received);
    return received;
}

BandKeys::BandKeys(std::vector<std::string> first) {
    for (std::string& key : first) of_key(std::move(key));
}

std::uint16_t BandKeys::of_key(std::string key) {
    const auto [at, added] = by_key_.try_emplace(std::move(key), static_cast<std::uint16_t>(keys_.size()));
    if (added) keys_.push_back(at->first);
    return at->second;
}

bool BandKeys::satellite(std::string_view remarks, std::string_view mode) {
    // The whole remarks hold their first section: when they can name no satellite, neither can the
    // section, and no satellite word reaches across the blank that joins it to the mode: the mode alone
    // decides (the test most contacts end at, without finding the section).
    if (!may_name_satellite(remarks)) {
        RecentMode& recent = recent_modes_[TextHash{}(mode) % recent_modes_.size()];
        if (recent.set && recent.text == mode) return recent.satellite;
        recent.text.assign(mode);
        recent.satellite = may_name_satellite(mode) && satellite_contact({}, mode);
        recent.set = true;
        return recent.satellite;
    }
    // The mode's length first, so that no two pairs of texts join to the same key.
    const auto mode_size = static_cast<std::uint32_t>(mode.size());
    satellite_key_.assign(reinterpret_cast<const char*>(&mode_size), sizeof mode_size);
    satellite_key_ += mode;
    satellite_key_ += remarks;
    if (const auto it = satellite_texts_.find(satellite_key_); it != satellite_texts_.end())
        return it->second;
    const bool found = satellite_contact(remarks, mode);
    if (satellite_texts_.size() < MAX_SATELLITE_TEXTS) satellite_texts_.emplace(satellite_key_, found);
    return found;
}

std::uint16_t BandKeys::id(std::string_view band, std::string_view remarks, std::string_view mode) {
    if (satellite(remarks, mode)) return of_key("SAT");
    RecentBand& recent = recent_[TextHash{}(band) % recent_.size()];
    if (recent.set && recent.text == band) return recent.id;
    std::uint16_t id = 0;
    if (const auto it = by_band_.find(band); it != by_band_.end()) {
        id = it->second;
    } else {
        id = of_key(band_field_key(band));
        by_band_.emplace(std::string(band), id);
    }
    recent.text.assign(band);
    recent.id = id;
    recent.set = true;
    return id;
}

std::string award_band(const store::logfile::QSO& qso) { return award_band(qso.band, qso.remarks, qso.mode); }

}  // namespace kavlo::awards::check
