#include "contest/scoring/timing.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "contest/rules/document_access.h"
#include "contest/scoring/text_hash.h"
#include "store/kit/text.h"

namespace kavlo::contest {
namespace {

namespace text = store::kit::text;

using detail::fail;

using detail::member;

std::int64_t whole(const Document& v) {
    return v.is_number_unsigned() ? static_cast<std::int64_t>(v.get<std::uint64_t>()) : v.get<std::int64_t>();
}

struct Block {
    std::int64_t start = 0, end = 0;
};

std::string row_text(const Entries& entries, std::size_t i, Key key) {
    return std::string(text::trim(entry_text_value(entries, i, key)));
}

const std::string TIMING_NO_BAND;

// A timed row as both checks read it, gathered from the rows in one pass: the checks then walk a
// small dense list instead of the rows themselves.
struct TimedRow {
    std::int64_t time = 0;
    std::size_t position = 0;
    const std::string* band = &TIMING_NO_BAND;  // the row's own text (rows of one band mostly share it)
};

TimedRow timed_row(const WorkingRows& rows, std::size_t position, std::int64_t time) {
    const WorkingRow& row = rows[position];
    return TimedRow{time, position, row.band ? &*row.band : &TIMING_NO_BAND};
}

// Every row in timing scope with a contest time, in row order.
std::vector<TimedRow> gather_timed(const WorkingRows& rows) {
    std::vector<TimedRow> out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const WorkingRow& row = rows[i];
        if (row.timing_scope && row.contest_time) out.push_back(timed_row(rows, i, *row.contest_time));
    }
    return out;
}

std::vector<TimedRow> listed_timed(const WorkingRows& rows, const std::vector<std::size_t>& timed,
                                   bool times_present) {
    std::vector<TimedRow> out;
    out.reserve(timed.size());
    for (std::size_t position : timed)
        out.push_back(timed_row(
            rows, position,
            times_present ? *rows[position].contest_time : rows[position].contest_time.value_or(0)));
    return out;
}

std::pair<std::vector<std::string>, std::optional<std::string>> operating_over(
    const Document& operating, const std::vector<EventWindow>& windows, const std::vector<TimedRow>& timed,
    const Document& context);

std::pair<std::vector<std::string>, std::string> band_changes_over(const Document& limit, WorkingRows& rows,
                                                                   const std::vector<TimedRow>& timed,
                                                                   const Entries& entries);

}  // namespace

Document parse_blocks(std::string_view text_value) {
    Document out = Document::array();
    std::size_t n = 0;
    std::size_t pos = 0;
    while (pos <= text_value.size()) {
        const std::size_t end = std::min(text_value.find('\n', pos), text_value.size());
        const std::string_view line = text_value.substr(pos, end - pos);
        pos = end + 1;
        ++n;
        if (text::trim(line).empty()) {
            if (end == text_value.size()) break;
            continue;
        }
        const std::string number = std::to_string(n);
        const std::size_t sep = line.find(" / ");
        if (sep == std::string_view::npos || line.find(" / ", sep + 1) != std::string_view::npos)
            fail("運用区間 " + number + "行目: 開始 / 終了 の形式で入力してください。");
        const std::string start(text::trim(line.substr(0, sep)));
        const std::string finish(text::trim(line.substr(sep + 3)));
        const auto s = stamp(start);
        const auto e = stamp(finish);
        if (!s || !e) fail(std::string(STAMP_MESSAGE));
        if (*s >= *e) fail("運用区間 " + number + "行目: 終了は開始より後です。");
        out.push_back({{"start", start}, {"end", finish}});
        if (end == text_value.size()) break;
    }
    return out;
}

std::pair<std::vector<std::string>, std::optional<std::string>> check_operating(
    const Document& operating, const std::vector<EventWindow>& windows, const WorkingRows& rows,
    const std::vector<std::size_t>& timed, const Document& context) {
    return operating_over(operating, windows, listed_timed(rows, timed, false), context);
}

namespace {

std::pair<std::vector<std::string>, std::optional<std::string>> operating_over(
    const Document& operating, const std::vector<EventWindow>& windows, const std::vector<TimedRow>& timed,
    const Document& context) {
    const auto only = [](std::string message) {
        return std::pair<std::vector<std::string>, std::optional<std::string>>{{std::move(message)},
                                                                               std::nullopt};
    };
    // The entrant declares 1 to 1000 operating blocks: the gaps between contacts prove no pause.
    const Document* declared = member(&context, "operating_blocks");
    if (declared == nullptr || !declared->is_array() || declared->empty() || declared->size() > 1000)
        return only("実際の運用区間を入力してください。交信間隔だけでは休止と判定しません。");
    // Each block a start before its end; sorted by start, then end.
    std::vector<Block> blocks;
    blocks.reserve(declared->size());
    for (const Document& b : *declared) {
        if (!b.is_object() || b.size() != 2 || !b.contains("start") || !b.contains("end"))
            return only("運用区間が不正です。");
        Block read;
        bool stamped = false;
        if (b["start"].is_string() && b["end"].is_string()) {
            const std::optional<std::int64_t> s = stamp(b["start"].get_ref<const std::string&>());
            const std::optional<std::int64_t> e = stamp(b["end"].get_ref<const std::string&>());
            if (s && e) {
                read = {*s, *e};
                stamped = true;
            }
        }
        if (!stamped) return only(std::string(STAMP_MESSAGE));
        if (read.start >= read.end) return only("運用区間の終了は開始より後です。");
        blocks.push_back(read);
    }
    const auto by_time = [](const Block& a, const Block& b) {
        return std::tie(a.start, a.end) < std::tie(b.start, b.end);
    };
    std::sort(blocks.begin(), blocks.end(), by_time);
    // The event's windows merged where they touch or overlap.
    std::vector<Block> periods;
    for (const EventWindow& w : windows) periods.push_back({w.start, w.end});
    std::sort(periods.begin(), periods.end(), by_time);
    std::vector<Block> merged;
    for (const Block& p : periods) {
        if (!merged.empty() && p.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, p.end);
        else
            merged.push_back(p);
    }
    // Unless the calendar is advisory, every block lies within one merged period.
    const Document* advisory = member(&context, "calendar_advisory");
    if (!(advisory != nullptr && advisory->is_boolean() && advisory->get<bool>())) {
        for (const Block& b : blocks) {
            const bool within = std::any_of(merged.begin(), merged.end(), [&](const Block& p) {
                return p.start <= b.start && b.end <= p.end;
            });
            if (!within) return only("運用区間が開催時間外または大会の休憩時間にかかっています。");
        }
    }
    // The total: the blocks (which may not overlap) and every pause shorter than the least off time.
    const std::int64_t min_off = whole(operating["min_off_minutes"]);
    const std::int64_t max_minutes = whole(operating["max_minutes"]);
    std::int64_t total = 0;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        if (k > 0) {
            if (blocks[k].start < blocks[k - 1].end) return only("運用区間が重複しています。");
            const std::int64_t pause = blocks[k].start - blocks[k - 1].end;
            if (pause < min_off) total += pause;
        }
        total += blocks[k].end - blocks[k].start;
    }
    // A timed contact outside every block is a problem, and so is a total over the budget. The blocks
    // no longer overlap, so the last block starting at or before a time is the only
    // candidate that can hold it.
    std::vector<std::string> problems;
    for (const TimedRow& row : timed) {
        const std::int64_t time = row.time;
        const std::size_t position = row.position;
        auto it = std::upper_bound(blocks.begin(), blocks.end(), time,
                                   [](std::int64_t t, const Block& b) { return t < b.start; });
        const bool held = it != blocks.begin() && time < std::prev(it)->end;
        if (!held)
            problems.push_back(std::to_string(position + 1) +
                               "行目: 申告した運用区間に交信が含まれていません。");
    }
    if (total > max_minutes)
        problems.push_back("運用時間 " + std::to_string(total) + "分は上限 " + std::to_string(max_minutes) +
                           "分を超えています。");
    return {std::move(problems), "運用時間 " + std::to_string(total) + "分 / 上限 " +
                                     std::to_string(max_minutes) + "分（" + std::to_string(min_off) +
                                     "分未満の空白は運用時間に算入）"};
}

std::pair<std::vector<std::string>, std::string> band_changes_over(const Document& limit, WorkingRows& rows,
                                                                   const std::vector<TimedRow>& timed,
                                                                   const Entries& entries) {
    const bool stay = limit["kind"] == "stay";
    const bool exclude = limit["on_violation"] == "exclude";
    const std::int64_t bound = whole(stay ? limit["min_minutes"] : limit["max_changes"]);
    std::vector<std::string> ids;
    for (const Document& id : limit["tx_ids"]) ids.push_back(id.get<std::string>());
    std::string joined_ids;
    for (const std::string& id : ids) joined_ids += (joined_ids.empty() ? "" : ", ") + id;
    // A row's transmitter is its tx when ids are named, else the one common transmitter "*".
    // Transmitters as small numbers, so that the per-minute and per-hour tables key on integers.
    // (by position, as the rows are numbered; filled only where transmitters are named)
    std::vector<std::string> names;
    std::unordered_map<std::string, std::uint32_t> number_of;
    std::vector<std::uint32_t> tx(ids.empty() ? 0 : rows.size());
    if (ids.empty() && !timed.empty()) names.emplace_back("*");  // one series: every row's number is 0
    for (const TimedRow& timed_one : ids.empty() ? std::span<const TimedRow>() : std::span(timed)) {
        std::string name = row_text(entries, rows[timed_one.position].entry, Key::tx);
        const auto [it, added] = number_of.try_emplace(name, static_cast<std::uint32_t>(names.size()));
        if (added) names.push_back(std::move(name));
        tx[timed_one.position] = it->second;
    }
    const auto tx_of = [&](std::size_t position) -> std::uint32_t { return ids.empty() ? 0 : tx[position]; };
    const auto key = [](std::uint32_t t, std::int64_t minute) {
        return (static_cast<std::uint64_t>(t) << 40) ^ static_cast<std::uint64_t>(minute);
    };
    // The timed rows in time order (equal minutes in row order), and per row whether another band
    // shares its transmitter's minute. A log is mostly kept in time order already: then the list is
    // walked as it is, without a sorted copy.
    const auto by_time = [](const TimedRow& a, const TimedRow& b) {
        return std::tie(a.time, a.position) < std::tie(b.time, b.position);
    };
    std::vector<TimedRow> sorted;
    if (!std::is_sorted(timed.begin(), timed.end(), by_time)) {
        sorted = timed;
        std::sort(sorted.begin(), sorted.end(), by_time);
    }
    const std::vector<TimedRow>& order = sorted.empty() ? timed : sorted;
    std::vector<char> minute_many(order.size(), 0);
    {
        constexpr std::size_t NO_GROUP = ~std::size_t{0};
        std::vector<std::size_t> group_of(names.size(), NO_GROUP);
        std::vector<const std::string*> first_band(names.size(), nullptr);
        std::vector<char> many(names.size(), 0);
        for (std::size_t g = 0; g < order.size();) {
            std::size_t h = g + 1;
            while (h < order.size() && order[h].time == order[g].time) ++h;
            if (h == g + 1) {  // a minute of one row (most of them): nothing shares it
                g = h;
                continue;
            }
            for (std::size_t k = g; k < h; ++k) {
                const std::string* band = order[k].band;
                const std::uint32_t t = tx_of(order[k].position);
                if (group_of[t] != g) {
                    group_of[t] = g;
                    first_band[t] = band;
                    many[t] = 0;
                } else if (first_band[t] != band && *first_band[t] != *band) {
                    many[t] = 1;
                }
            }
            for (std::size_t k = g; k < h; ++k) minute_many[k] = many[tx_of(order[k].position)];
            g = h;
        }
    }
    // Per transmitter: its band and the time of its first contact after the last change.
    struct State {
        const std::string* band = nullptr;
        std::int64_t since = 0;
    };
    std::vector<State> states(names.size());
    std::unordered_map<std::uint64_t, std::int64_t> hourly;
    std::vector<std::string> problems;
    std::size_t violations = 0;
    // The walk reads only the gathered list: what it decides for a row is kept as a mark, and the marks
    // are written into the rows afterwards (each row is marked once at most), with the problem lines
    // of the marks in mark order, the walk's. The texts many rows share are made once.
    static const std::string SAME_MINUTE =
        std::string("同一分・同一送信系列に異なるバンドがあります。分精度のログでは変更順を確定できません。");
    struct Mark {
        std::size_t position = 0;
        std::size_t text = 0;   // in `texts`
        bool excluded = false;  // `_excluded_reason`, else `_event_error`
        bool reported = false;  // a problem line of its own
    };
    std::vector<Mark> marks;
    std::vector<std::string> texts = {SAME_MINUTE};
    if (!ids.empty()) texts.emplace_back("送信系列を指定してください: " + joined_ids);
    constexpr std::size_t UNNAMED = 1;  // with named transmitters
    std::vector<std::optional<std::size_t>> stay_reason(stay ? names.size() : 0);
    std::size_t reported = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t position = order[k].position;
        const std::uint32_t tx_number = tx_of(position);
        const std::string& t = names[tx_number];
        const std::int64_t time = order[k].time;
        const std::string& band = *order[k].band;
        // A transmitter that is not one of the named ids.
        if (!ids.empty() && std::find(ids.begin(), ids.end(), t) == ids.end()) {
            marks.push_back({position, UNNAMED, false, true});
            ++reported;
            continue;
        }
        // Two bands in one minute on one transmitter: the order of the change is unknown.
        if (minute_many[k]) {
            marks.push_back({position, 0, false, true});
            ++reported;
            continue;
        }
        // The first contact of a transmitter, or the same band: no change.
        State& state = states[tx_number];
        if (state.band == nullptr) {
            state = State{&band, time};
            continue;
        }
        if (state.band == &band || *state.band == band) continue;
        // A change: too soon after the first contact on the band left (stay), or one too many in the
        // clock hour (hourly).
        bool violates = false;
        std::int64_t hour = 0;
        if (stay) {
            violates = time - state.since < bound;
        } else {
            hour = time >= 0 ? time / 60 : -((-time + 59) / 60);
            violates = ++hourly[key(tx_number, hour)] > bound;
        }
        // An excluded contact is no change and leaves the state; a blocked one is reported and counts.
        if (violates) {
            ++violations;
            std::size_t reason = 0;
            if (stay) {
                std::optional<std::size_t>& shared = stay_reason[tx_number];
                if (!shared) {
                    shared = texts.size();
                    texts.emplace_back("送信系列 " + t + ": バンド変更後の最初の交信から" +
                                       std::to_string(bound) + "分未満の再変更");
                }
                reason = *shared;
            } else {
                reason = texts.size();
                texts.emplace_back("送信系列 " + t + ": " + stamp_text(hour * 60).substr(0, 13) +
                                   "時台のバンド変更が" + std::to_string(bound) + "回を超過");
            }
            marks.push_back({position, reason, exclude, !exclude});
            if (exclude) continue;
            ++reported;
        }
        state = State{&band, time};
    }
    problems.reserve(reported);
    for (const Mark& mark : marks) {
        WorkingRow& row = rows[mark.position];
        (mark.excluded ? row.excluded_reason : row.event_error) = texts[mark.text];
        if (!mark.reported) continue;
        const std::string number = std::to_string(mark.position + 1);
        const std::string& message = texts[mark.text];
        std::string& line = problems.emplace_back();
        line.reserve(number.size() + 11 + message.size());
        line.append(number).append("行目: ").append(message);
    }
    return {std::move(problems), "バンド変更制限: " + std::to_string(violations) +
                                     "件の違反候補（規則: " + (stay ? "滞在時間" : "毎時変更数") + "）"};
}

}  // namespace

std::pair<std::vector<std::string>, std::string> check_band_changes(const Document& limit, WorkingRows& rows,
                                                                    const std::vector<std::size_t>& timed,
                                                                    const Entries& entries) {
    return band_changes_over(limit, rows, listed_timed(rows, timed, true), entries);
}

TimingResult check_timing(const Document& category, const std::vector<EventWindow>& windows,
                          WorkingRows& rows, const Entries& entries, const Document& context) {
    TimingResult out;
    const Document* timing = member(&category, "timing");
    if (timing == nullptr || !timing->is_object() || timing->empty()) return out;
    // A timed category needs the whole operating history confirmed.
    const Document* flags = member(&context, "flags");
    const Document* confirmed = member(flags, HISTORY_FLAG);
    if (!(confirmed != nullptr && confirmed->is_boolean() && confirmed->get<bool>()))
        out.problems.push_back("未確認: " + std::string(HISTORY_FLAG));
    const Document* op = member(timing, "operating");
    const Document* bc = member(timing, "band_change");
    const std::vector<TimedRow> timed =
        op != nullptr || bc != nullptr ? gather_timed(rows) : std::vector<TimedRow>();
    // The operating check and the band-change check read the gathered list, which neither changes
    // (the band-change check marks the rows themselves).
    if (op != nullptr) {
        auto [problems, summary] = operating_over(*op, windows, timed, context);
        out.problems.insert(out.problems.end(), std::make_move_iterator(problems.begin()),
                            std::make_move_iterator(problems.end()));
        if (summary) out.summary.push_back(std::move(*summary));
    }
    if (bc != nullptr) {
        auto [problems, summary] = band_changes_over(*bc, rows, timed, entries);
        out.problems.insert(out.problems.end(), std::make_move_iterator(problems.begin()),
                            std::make_move_iterator(problems.end()));
        out.summary.push_back(std::move(summary));
    }
    return out;
}

}  // namespace kavlo::contest
