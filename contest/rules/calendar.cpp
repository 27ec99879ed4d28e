/*
 * Applies operator-supplied dates, band and mode aliases and a sentence filter to rule documents,
 * leaving the rule passed in unchanged. working_rule turns the context's windows into text, lets
 * parse check and normalise them, then moves the scoring windows along with the event windows in a
 * deep copy. An alias is resolved by a single lookup, which is enough because
 * validate_normalization refuses chains; working_values builds on values to settle ambiguous
 * bands. active_flags gathers sentences and leaves filtering and duplicates to filtered_flags. No
 * state is kept between calls.
 */
#include "contest/rules/calendar.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_set>

#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "contest/rules/mode_family.h"
#include "store/kit/text.h"

namespace kavlo::contest {
namespace {

namespace text = store::kit::text;

using detail::fail;
using detail::joined;
using detail::member;
using detail::trimmed_upper;

// Works on code points, not bytes: the range 0x80 to 0x9F holds control characters, but the same
// byte values occur inside ordinary UTF-8 text. "ア" is E3 82 A2, so a byte test would refuse it
// for its 82.
bool has_space_or_control(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const char32_t cp = text::next_code_point(s, pos);
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || text::is_space(cp)) return true;
    }
    return false;
}

// Matched anywhere in a sentence, so one short entry hides every sentence that contains it. Check
// a new phrase against the sentences that must stay visible.
constexpr std::string_view HIDDEN_PHRASES[] = {"インターネット",
                                               "ネット等",
                                               "ネット中継",
                                               "インターネット経由",
                                               "クラスタ",
                                               "セルフスポット",
                                               "スポット作業",
                                               "スポットと依頼",
                                               "スポット等",
                                               "QSO発見援助",
                                               "外部手段による交信確認",
                                               "事後DB",
                                               "DBで補",
                                               "データベース",
                                               "リバースエンジニアリング",
                                               "ソフトウェア",
                                               "ログソフト",
                                               "ソフトの確認欄"};
// Matched only at the start of the trimmed sentence; the same words further in do not hide it.
constexpr std::string_view OBVIOUS_PREFIXES[] = {"国内の規約対象局として、",
                                                 "大会原典の運用制限と提出数を確認し、"};

// Keys must already be in the form that lookups use, trimmed and upper-cased, because a key in any
// other form would never be found. With `families` set the targets are lower-case family names, so
// the upper-case and chain checks do not apply to them.
void alias_map(const Document& map, bool families) {
    if (!map.is_object() || map.size() > 1000) fail("大会別表記は対応表で指定してください。");
    for (auto it = map.begin(); it != map.end(); ++it) {
        const std::string& source = it.key();
        if (source.empty() || source != trimmed_upper(source) || has_space_or_control(source))
            fail("別名は空白なしの大文字で指定してください。");
        const Document& target = it.value();
        if (!target.is_string() || target.get_ref<const std::string&>().empty() ||
            has_space_or_control(target.get_ref<const std::string&>()))
            fail("変換先表記が不正です。");
        const std::string& t = target.get_ref<const std::string&>();
        if (families) {
            if (t != "phone" && t != "cw" && t != "digital") fail("モード分類が不正です。");
            continue;
        }
        if (t != text::to_upper(t)) fail("変換先は大文字で指定してください。");
        // A target may itself be a key only if it maps to itself. {"A":"B","B":"B"} passes, while
        // {"A":"B","B":"C"} fails, since a single lookup would turn A into B and stop there.
        if (const Document* chained = member(&map, t); chained != nullptr && !(*chained == t))
            fail("別名の連鎖・循環は指定できません。");
    }
}

// A missing event, section or entry, or a target that is not text, gives the value back unchanged,
// because member passes a null pointer through the whole chain.
std::string replaced(const Document* event, std::string_view section, std::string value) {
    const Document* target = member(member(member(event, "normalization"), section), value);
    return target != nullptr && target->is_string() ? target->get<std::string>() : value;
}

}  // namespace

// Lines pair with windows by position: line n takes its bands from window n, so reordering the
// lines gives dates to the wrong bands. Blank lines are dropped before the count is compared.
Document parse(std::string_view calendar, const Document& event) {
    std::vector<std::string_view> lines;
    for (std::string_view line : text::split_lines(calendar)) {
        line = text::trim(line);
        if (!line.empty()) lines.push_back(line);
    }
    const Document& windows = event.at("windows");
    if (lines.size() != windows.size())
        fail("開催区間は規約と同じ行数で指定してください。各区間の日時は変更できます。");
    Document out = Document::array();
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        const std::size_t cut = line.find(" / ");
        // The separator needs its spaces and must occur exactly once. A line lacking its start or
        // end loses an outer space to trimming, as in "/ 2024-05-02 21:00", and so fails here.
        if (cut == std::string_view::npos || line.find(" / ", cut + 3) != std::string_view::npos)
            fail("日時は「YYYY-MM-DD HH:MM / YYYY-MM-DD HH:MM」で入力してください。");
        const std::string_view parts[2] = {text::trim(line.substr(0, cut)), text::trim(line.substr(cut + 3))};
        std::int64_t minutes[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const std::optional<std::int64_t> m = window_minutes(parts[k]);
            if (!m)
                fail("日時「" + std::string(parts[k]) +
                     "」を読めません。存在する日付と時刻を入力してください。");
            minutes[k] = *m;
        }
        if (minutes[0] >= minutes[1]) fail("開始日時は終了日時より前にしてください。");
        Document window = Document::object();
        // Writing the stamps anew from minutes gives them one uniform form, which the text
        // comparisons in working_rule depend on.
        window["start"] = stamp_text(minutes[0]);
        window["end"] = stamp_text(minutes[1]);
        window["bands"] =
            windows[n].is_object() && windows[n].contains("bands") ? windows[n]["bands"] : Document::array();
        out.push_back(std::move(window));
    }
    return out;
}

std::optional<Document> working_rule(const Document& rule, const Document* context) {
    const Document* event = member(&rule, "event");
    // The marker stops a second pass from shifting scoring windows that have already moved.
    if (event == nullptr || rule.contains(CALENDAR_MARKER)) return std::nullopt;
    const Document* windows = member(context, "calendar_windows");
    if (windows == nullptr || windows->is_null() || (windows->is_array() && windows->empty()))
        return std::nullopt;
    if (!windows->is_array())
        fail("開催区間は規約と同じ行数で指定してください。各区間の日時は変更できます。");
    // The windows are moved on a valid rule only: a broken one fails with its own message.
    validate_working(rule);
    Document copy = rule;
    // Entries that are missing or not text become empty, which leaves a line that parse refuses.
    // Even an entry lacking both ends gives "/" and not a blank line, so the line count still
    // matches the list.
    std::string calendar;
    for (const Document& w : *windows) {
        const Document* start = member(&w, "start");
        const Document* end = member(&w, "end");
        calendar += (start && start->is_string() ? start->get<std::string>() : std::string()) + " / " +
                    (end && end->is_string() ? end->get<std::string>() : std::string()) + "\n";
    }
    Document moved = parse(calendar, copy["event"]);
    // A reference into the copy, so the old windows must stay in place until the loop below has
    // finished; they are replaced only after it.
    const Document& old = copy["event"]["windows"];
    for (Document& category : copy["event"]["categories"]) {
        if (!category.is_object() || !category.contains("scoring_windows")) continue;
        for (Document& w : category["scoring_windows"]) {
            // Copied out before `w` is rewritten, so the comparisons and the shift work from the
            // old times.
            const std::string ws = w["start"].get<std::string>(), we = w["end"].get<std::string>();
            for (std::size_t n = 0; n < old.size(); ++n) {
                const std::string as = old[n]["start"].get<std::string>(),
                                  ae = old[n]["end"].get<std::string>();
                // Comparing stamps as text gives time order because they are zero-padded, largest
                // unit first. The first event window that encloses the scoring window decides; one
                // enclosed by none keeps its dates.
                if (!(as <= ws && ws < we && we <= ae)) continue;
                // A scoring window equal to the whole event window takes both new ends, so it
                // follows a change of length too.
                if (ws == as && we == ae) {
                    w["start"] = moved[n]["start"];
                    w["end"] = moved[n]["end"];
                } else {
                    // A partial window keeps its length and its distance from the event start. If
                    // the start moves from 21:00 to 18:00 the shift is -180 minutes, and
                    // 22:00-23:00 becomes 19:00-20:00.
                    const std::int64_t shift =
                        *window_minutes(moved[n]["start"].get<std::string>()) - *window_minutes(as);
                    w["start"] = stamp_text(*window_minutes(ws) + shift);
                    w["end"] = stamp_text(*window_minutes(we) + shift);
                }
                break;
            }
        }
    }
    copy["event"]["windows"] = std::move(moved);
    copy[std::string(CALENDAR_MARKER)] = true;
    return copy;
}

void validate_normalization(const Document& normalization) {
    // Must come first: operator[] on a const document requires the key to exist.
    keys(normalization, {"bands", "modes", "mode_families"}, "大会別表記");
    alias_map(normalization["bands"], false);
    alias_map(normalization["modes"], false);
    alias_map(normalization["mode_families"], true);
}

// Expects the event's windows to be checked already, since their bands are read as text without a
// test.
void validate_choices(const Document& event) {
    const Document& choices = event["band_choices"];
    if (!choices.is_object() || choices.empty() || choices.size() > 50)
        fail("曖昧なバンドの選択肢は対応表で指定してください。");
    std::unordered_set<std::string> window_bands;
    for (const Document& w : event["windows"]) {
        for (const Document& b : w["bands"]) window_bands.insert(b.get<std::string>());
    }
    for (auto it = choices.begin(); it != choices.end(); ++it) {
        const std::string& source = it.key();
        if (source.empty() || source != trimmed_upper(source) || has_space_or_control(source))
            fail("曖昧なバンドの表記が不正です。");
        lists(it.value(), "実バンド選択肢");
        // With windows on 144 and 430, a source "V/U" may list both. It may not list just one, a
        // band outside the windows, or itself.
        bool ok = it.value().size() >= 2;
        for (const Document& target : it.value()) {
            ok = ok && window_bands.count(target.get<std::string>()) > 0 &&
                 target.get<std::string>() != source;
        }
        if (!ok) fail("実バンド選択肢は大会対象の異なる2バンド以上で指定してください。");
    }
}

std::pair<std::string, std::string> values(const Document& event, std::string_view band,
                                           std::string_view mode) {
    return {replaced(&event, "bands", trimmed_upper(band)), replaced(&event, "modes", trimmed_upper(mode))};
}

// The mode is looked up as given, without trimming or upper-casing, so pass one that values has
// already normalised.
std::optional<std::string> mode_family(const Document& event, std::string_view mode) {
    const Document* entry = member(member(member(&event, "normalization"), "mode_families"), mode);
    if (entry != nullptr && entry->is_string()) return entry->get<std::string>();
    if (const auto f = family(mode)) return std::string(*f);
    return std::nullopt;
}

// The alias is applied first, so band_choices is searched with the resulting band. The chosen band
// is only trimmed and upper-cased, never aliased, and is ignored when the event has no choices.
std::pair<std::string, std::string> working_values(const Document& event, std::string_view band,
                                                   std::string_view mode, std::string_view chosen_text) {
    auto result = values(event, band, mode);
    const Document* choices = member(&event, "band_choices");
    if (choices == nullptr || !choices->is_object() || choices->empty()) return result;
    const std::string chosen = trimmed_upper(chosen_text);
    // An ambiguous band needs an explicit choice from its list; an empty one matches no real band
    // and ends in the message.
    if (const Document* targets = member(choices, result.first)) {
        for (const Document& t : *targets) {
            if (t.is_string() && t.get<std::string>() == chosen) return {chosen, result.second};
        }
        fail(result.first + "は実バンドを区別できません。交信情報補完で " + joined(*targets, " / ") +
             " MHzから指定してください。");
    }
    // For an unambiguous band a choice may only repeat it: "144" chosen for a contact on "430" is
    // refused.
    if (!chosen.empty() && chosen != result.first) fail("元の確定バンドと提出用バンドの指定が一致しません。");
    return result;
}

bool show_confirmation(std::string_view given) {
    const std::string_view t = text::trim(given);
    if (t.empty()) return false;
    for (std::string_view prefix : OBVIOUS_PREFIXES) {
        if (t.starts_with(prefix)) return false;
    }
    for (std::string_view phrase : HIDDEN_PHRASES) {
        if (t.find(phrase) != std::string_view::npos) return false;
    }
    return true;
}

std::vector<std::string> filtered_flags(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& t : texts) {
        // Duplicates are found by exact text, so sentences differing only in outer spaces both
        // stay. The first occurrence fixes the position.
        if (!seen.insert(t).second) continue;
        if (show_confirmation(t)) out.push_back(t);
    }
    return out;
}

// A null category is allowed and adds nothing. Entries that are not text are skipped without an
// error.
std::vector<std::string> active_flags(const Document& event, const Document* category,
                                      const std::vector<std::string>& extra) {
    std::vector<std::string> all;
    const auto add = [&all](const Document* list) {
        if (list == nullptr || !list->is_array()) return;
        for (const Document& t : *list) {
            if (t.is_string()) all.push_back(t.get<std::string>());
        }
    };
    add(member(&event, "required_flags"));
    add(member(category, "required_flags"));
    all.insert(all.end(), extra.begin(), extra.end());
    return filtered_flags(all);
}

}  // namespace kavlo::contest
