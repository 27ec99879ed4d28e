/*
 * Reads the frequency and stamp texts of spots and keeps the spots in a bounded, time-limited
 * store from which a band panel takes its lines. add() parses each spot once and stores the
 * results beside it, then trims and expires. A list holds the entries in insertion order, a map
 * finds them by key, and a view sorted by stamp is rebuilt when for_band() needs it. These and the
 * FT count must agree, so removals go through erase(). Reading expires nothing: old spots leave
 * only in add() or expire().
 */
#include "radio/band_site.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "radio/spot_display.h"
#include "store/kit/dates.h"
#include "store/kit/text.h"
#include "store/logfile/model.h"

namespace kavlo::radio {

namespace text = store::kit::text;
namespace dates = store::kit::dates;
using namespace std::chrono;

namespace {

// Reads `count` digits at `at`; advances `at`.
std::optional<int> digits(std::string_view s, std::size_t& at, std::size_t count) {
    const std::optional<int> value = dates::checked_number(s, at, count);
    if (value) at += count;
    return value;
}

// ISO 8601 as the stamps are written: "YYYY-MM-DD[(T| )HH:MM[:SS[.f...]]][Z|+HH:MM|+HHMM]".
std::optional<SpotTime> parse_iso(std::string_view s) {
    std::size_t at = 0;
    const auto y = digits(s, at, 4);
    // In each of these tests the bounds check comes before s[at++], so a text that ends early
    // gives none instead of a read past the end.
    if (!y || at >= s.size() || s[at++] != '-') return std::nullopt;
    const auto mo = digits(s, at, 2);
    if (!mo || at >= s.size() || s[at++] != '-') return std::nullopt;
    const auto d = digits(s, at, 2);
    if (!d) return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // ok() refuses dates such as 30 February, and year 0 is refused separately because the
    // calendar type accepts it.
    if (!date.ok() || *y < 1) return std::nullopt;
    microseconds time_of_day{0};
    if (at < s.size()) {
        if (s[at] != 'T' && s[at] != ' ') return std::nullopt;
        ++at;
        const auto h = digits(s, at, 2);
        if (!h || at >= s.size() || s[at++] != ':') return std::nullopt;
        const auto mi = digits(s, at, 2);
        if (!mi) return std::nullopt;
        int sec = 0;
        long long micro = 0;
        if (at < s.size() && s[at] == ':') {
            ++at;
            const auto se = digits(s, at, 2);
            if (!se) return std::nullopt;
            sec = *se;
            if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
                ++at;
                std::size_t n = 0;
                for (; at < s.size() && dates::is_digit(s[at]); ++at, ++n) {
                    // Digits after the sixth are dropped, not rounded: ".1234567" gives 123456
                    // microseconds.
                    if (n < 6) micro = micro * 10 + (s[at] - '0');
                }
                if (n == 0) return std::nullopt;
                // Scales a short fraction up to microseconds: ".5" is read as 5 and becomes
                // 500000.
                for (; n < 6; ++n) micro *= 10;
            }
        }
        if (*h > 23 || *mi > 59 || sec > 59) return std::nullopt;
        time_of_day = hours(*h) + minutes(*mi) + seconds(sec) + microseconds(micro);
    }
    minutes offset{0};
    if (at < s.size()) {
        // Z counts only as the last character. With anything after it, `at` stays on the Z and the
        // check for leftover text below refuses the stamp.
        if (s[at] == 'Z' && at + 1 == s.size()) {
            ++at;
        } else if (s[at] == '+' || s[at] == '-') {
            const int sign = s[at++] == '-' ? -1 : 1;
            const auto oh = digits(s, at, 2);
            if (!oh) return std::nullopt;
            if (at < s.size() && s[at] == ':') ++at;
            const auto om = digits(s, at, 2);
            if (!om || *oh > 23 || *om > 59) return std::nullopt;
            offset = sign * (hours(*oh) + minutes(*om));
        }
        if (at != s.size()) return std::nullopt;
    }
    // The offset is what local time is ahead of UTC, hence the subtraction: 12:00+09:00 is 03:00
    // UTC.
    return SpotTime(sys_days(date)) + time_of_day - offset;
}

std::string fixed(double value, int places) {
    char buf[64];
    // to_chars ignores the locale, so the decimal separator is a point, which abbreviation()
    // searches for. A value too long for the buffer gives an empty string.
    const auto [end, error] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, places);
    if (error != std::errc()) return {};
    return std::string(buf, end);
}

}  // namespace

std::optional<double> spot_frequency(const Spot& spot) {
    std::string s(text::trim(spot.freq));
    std::erase(s, '_');
    std::string_view v = s;
    // from_chars accepts a minus sign but no plus sign, so a leading plus is taken off here.
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), value);
    // The whole text must be consumed, so "14074 kHz" is refused. The finite test is needed
    // because from_chars also reads "inf" and "nan".
    if (error != std::errc() || end != v.data() + v.size() || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

SpotTime spot_time(const Spot& spot) {
    if (const std::optional<SpotTime> t = parse_iso(spot.stamp)) return *t;
    return SpotTime(sys_days(year{1} / 1 / 1));
}

std::string jst_stamp(const Spot& spot, bool with_year) {
    // Seconds are cut off, not rounded. The shift to JST comes before the split into day and time
    // so that the date moves too: 20:15 UTC shows as 05:15 of the next day.
    const auto local = floor<minutes>(spot_time(spot)) + store::logfile::JST_OFFSET;
    const auto day = floor<days>(local);
    const year_month_day date(day);
    const hh_mm_ss<minutes> time(local - day);
    char text[32];
    if (with_year) {
        std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d", static_cast<int>(date.year()),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()));
    } else {
        std::snprintf(text, sizeof text, "%02u/%02u %02d:%02d", static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                      static_cast<int>(time.minutes().count()));
    }
    return text;
}

std::string abbreviation(const Spot& spot, std::string_view band) {
    const std::optional<double> khz = spot_frequency(spot);
    if (!khz) return {};
    const double mhz = *khz / 1000.0;
    double label = 0;
    // Reads the label's number, fraction included, so "1.8" compares as 1 below. A label that is
    // no number leaves 0.
    std::from_chars(band.data(), band.data() + band.size(), label);
    const std::string text = fixed(mhz, 3);
    // For band "14", 14074 kHz is 14.074 MHz and gives ".074"; for band "430", 433000 kHz gives
    // "433.000", because 433 is not 430.
    if (std::trunc(mhz) == std::trunc(label)) return text.substr(text.find('.'));
    return text;
}

// ---- BandSpots -------------------------------------------------------------------------------------

void BandSpots::erase(List::iterator at) {
    // The count and the key are read from the entry, so the entry itself goes last. The iterator
    // is passed by value and therefore outlives the index node it may have been copied from.
    // oldest_ is left alone: it remains a valid lower bound.
    if (at->ft) --ft_count_;
    index_.erase(at->spot.key());
    entries_.erase(at);
    sorted_valid_ = false;
}

void BandSpots::add(const std::vector<Spot>& spots, std::optional<Clock::time_point> now) {
    for (const Spot& spot : spots) {
        const std::optional<double> khz = spot_frequency(spot);
        // Skipped before the key lookup, so an unreadable frequency does not remove a stored spot
        // with the same key.
        if (!khz) continue;
        SpotKey key = spot.key();
        // The earlier entry is removed and the new one appended, which keeps keys unique and moves
        // the spot to the newest end.
        if (const auto found = index_.find(key); found != index_.end()) erase(found->second);

        Entry entry{spot, *khz, spot_time(spot), false, std::nullopt, {}, 0};
        const std::optional<std::string_view> mode = ft_mode(spot.mode);
        entry.ft = mode.has_value();
        // When the region cannot be told, `japanese` stays empty, and for_band() then shows the
        // spot only under "all".
        if (const std::optional<StationRegion> region = station_region(spot.call))
            entry.japanese = *region == StationRegion::ja;
        std::string frequency_key;
        if (mode) {
            const std::optional<std::int64_t> bucket = ft_frequency_key(spot.freq);
            // An FT spot without a bucket falls back to the frequency at 0.1 kHz, as other modes
            // use: 14250.04 and 14250.0 both become "14250.0".
            frequency_key = bucket ? std::to_string(*bucket) : fixed(*khz, 1);
        } else {
            frequency_key = fixed(*khz, 1);
        }
        // The separator character keeps neighbouring fields from running together into the
        // identity of another spot.
        entry.identity = text::ascii_upper(spot.call) + '\x1f' + frequency_key + '\x1f' +
                         (mode ? std::string(*mode) : spot.mode);
        // Kept with the entry so that for_band() can mostly compare numbers instead of strings
        // while sorting.
        entry.identity_hash = std::hash<std::string>{}(entry.identity);
        if (entry.ft) ++ft_count_;
        // An unknown oldest_ is not set here: that would ignore the entries already stored.
        // expire() finds it by a full pass.
        if (oldest_ && entry.time < *oldest_) oldest_ = entry.time;
        entries_.push_back(std::move(entry));
        // List iterators stay valid while other entries come and go, so the index can hold them.
        index_.emplace(std::move(key), std::prev(entries_.end()));
        sorted_valid_ = false;
    }
    // The newest of each kind stay.
    std::size_t other_count = entries_.size() - ft_count_;
    // Walks from the oldest insertion and stops once both kinds fit. With 4003 FT spots, the first
    // three FT entries go and the others between them stay.
    for (auto at = entries_.begin();
         at != entries_.end() && (ft_count_ > MAX_FT_SPOTS || other_count > MAX_OTHER_SPOTS);) {
        // Taken before a possible erase, which invalidates `at`.
        const auto next = std::next(at);
        if (at->ft && ft_count_ > MAX_FT_SPOTS) {
            erase(at);
        } else if (!at->ft && other_count > MAX_OTHER_SPOTS) {
            erase(at);
            // erase() lowers ft_count_ itself, but this local count has to be lowered by hand.
            --other_count;
        }
        at = next;
    }
    expire(now);
}

void BandSpots::expire(std::optional<Clock::time_point> now) {
    const SpotTime threshold = time_point_cast<microseconds>(now.value_or(Clock::now())) - SPOT_LIFETIME;
    // Nothing is older than the oldest stamp seen (a bound that may lag after deletions).
    if (oldest_ && threshold <= *oldest_) return;
    // Rebuilt from the survivors during the pass, so the bound is exact again afterwards, or
    // unknown when nothing is left. A stamp exactly at the threshold survives.
    oldest_.reset();
    for (auto at = entries_.begin(); at != entries_.end();) {
        const auto next = std::next(at);
        if (at->time < threshold) {
            erase(at);
        } else if (!oldest_ || at->time < *oldest_) {
            oldest_ = at->time;
        }
        at = next;
    }
}

const std::vector<BandSpots::Timed>& BandSpots::by_time() const {
    // The cached view points into the list, so it holds only until the store next changes; add()
    // and erase() mark it stale. Filling it inside a const method is why the members are mutable.
    if (!sorted_valid_) {
        sorted_.clear();
        sorted_.reserve(entries_.size());
        for (const Entry& entry : entries_) sorted_.push_back({entry.khz, &entry});
        // Map order is insertion order, so a stable sort keeps it among equal stamps.
        std::stable_sort(sorted_.begin(), sorted_.end(),
                         [](const Timed& a, const Timed& b) { return a.entry->time < b.entry->time; });
        sorted_valid_ = true;
    }
    return sorted_;
}

std::vector<Spot> BandSpots::for_band(std::string_view band, bool local, bool rbn, std::optional<bool> ft,
                                      std::string_view region) const {
    const auto found = std::find_if(DISPLAY_BANDS.begin(), DISPLAY_BANDS.end(),
                                    [&](const DisplayBand& b) { return b.label == band; });
    if (found == DISPLAY_BANDS.end()) return {};
    const auto low = static_cast<double>(found->low_khz);
    const auto high = static_cast<double>(found->high_khz);
    const bool any_region = region == "all";
    const bool want_japanese = region == "ja";
    // An unknown region name gives an empty panel, as an unknown band label does.
    if (!any_region && !want_japanese && region != "dx") return {};

    std::vector<const Entry*> met;  // oldest stamp first
    for (const Timed& timed : by_time()) {
        if (timed.khz < low || timed.khz > high) continue;
        const Entry* entry = timed.entry;
        if (ft && *ft != entry->ft) continue;
        if (!any_region && (!entry->japanese || *entry->japanese != want_japanese)) continue;
        const bool from_rbn = entry->spot.source == SOURCE_RBN;
        // Each spot answers to just one of the two source switches.
        if (from_rbn ? !rbn : !local) continue;
        met.push_back(entry);
    }

    // One per identity: the newest spot, in the place where the identity was first met. Grouped by
    // sorting positions rather than through a hash map, which would allocate per spot.
    std::vector<std::uint32_t> order(met.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Equal identities become neighbours, earliest position first. The text is compared when
    // hashes are equal, so a hash collision does not merge two stations, and the position as last
    // criterion makes the order definite without a stable sort.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (met[a]->identity_hash != met[b]->identity_hash)
            return met[a]->identity_hash < met[b]->identity_hash;
        const int c = met[a]->identity.compare(met[b]->identity);
        return c != 0 ? c < 0 : a < b;
    });
    std::vector<std::pair<std::uint32_t, const Entry*>> chosen;  // (first place, newest spot)
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && met[order[j]]->identity == met[order[i]]->identity) ++j;
        // Positions follow the stamps, so the group's first is the place and its last the newest
        // spot. For A1, B1, A2 the groups are A at 0 and 2 and B at 1, which gives A2, B1.
        chosen.emplace_back(order[i], met[order[j - 1]]);
        i = j;
    }
    // The groups were formed in hash order; this brings back the order of first appearance.
    std::sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Spot> out;
    out.reserve(chosen.size());
    for (const auto& [place, entry] : chosen) out.push_back(entry->spot);
    return out;
}

std::vector<Spot> BandSpots::items() const {
    std::vector<Spot> out;
    out.reserve(entries_.size());
    for (const Entry& entry : entries_) out.push_back(entry.spot);
    return out;
}

}  // namespace kavlo::radio
