/*
 * Reads and checks the exchange values shared by the international contest profiles and turns a
 * selection of contacts into what the Cabrillo writer needs. The small readers return a normalised
 * text or stop through fail, so callers never receive a half-valid value. export_values is the
 * main path: it compares template, fields and columns with the scored rule first, then lets the
 * profile's hooks adjust a copy of the draft, and finally rebuilds the log sources with the
 * working band and mode. Contacts and draft values stay matched by log path and line number
 * throughout, so neither may change on the way.
 */
#include "contest/profiles/international_profiles.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "contest/profiles/profile_checks.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/calendar.h"
#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "contest/scoring/event_pipeline.h"
#include "store/kit/text.h"
#include "store/logfile/kv_format.h"

namespace kavlo::contest::international_profiles {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;
using detail::trimmed_upper;
using store::kit::Decimal;

bool intl_listed(std::string_view value, const auto& list) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool intl_zone(std::string_view s) {
    // The length and digit check comes first, so stoi can neither throw nor overflow. "00" passes
    // it but becomes 0 and is refused by the range.
    if (!detail::digits_only(s, 1, 2)) return false;
    const int n = std::stoi(std::string(s));
    return n >= 1 && n <= 40;
}

// A field's text, else the template header's default; nullopt when neither holds the tag.
std::optional<std::string> header_value(const Document& fields, const Document& templ, std::string_view tag) {
    // A null field counts as not given and falls through to the template default. An empty string
    // counts as given and hides the default.
    if (const Document* v = member(&fields, tag); v != nullptr && !v->is_null()) {
        if (!v->is_string()) return std::nullopt;
        return v->get<std::string>();
    }
    if (const Document* headers = member(&templ, "headers"); headers != nullptr && headers->is_array()) {
        for (const Document& h : *headers) {
            // The first header with this tag decides; when its default is missing or not a string,
            // later ones are not tried.
            if (text_of(member(&h, "tag")) == tag) {
                const Document* d = member(&h, "default");
                return d != nullptr && d->is_string() ? std::optional<std::string>(d->get<std::string>())
                                                      : std::nullopt;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Splits at every underscore and keeps empty parts, so "SO__LOW" gives "SO", "", "LOW" and an
// empty id gives one empty part. Callers can therefore detect a malformed id by looking for empty
// parts.
std::vector<std::string> category_id_parts(std::string_view id) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = id.find('_', start);
        parts.emplace_back(id.substr(start, end == std::string_view::npos ? id.npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

std::string header_refusal(std::string_view category_id) {
    return "部門「" + std::string(category_id) +
           "」のIDからCabrilloヘッダーを決められません。部門IDの区分を確認してください。";
}

// Prefers the checked locator that row preparation stored as an annotation. Without one it falls
// back to the raw entry, only trimmed and upper-cased, so that result may not be a valid locator.
std::string row_grid(const EventCategory& category, const WorkingRow& row, bool own) {
    const auto it = row.annotations.find(own ? "_my_grid" : "_his_grid");
    if (it != row.annotations.end() && std::holds_alternative<std::string>(it->second))
        return std::get<std::string>(it->second);
    return category.entries != nullptr ? trimmed_upper(entry_as_text(*category.entries, row.entry,
                                                                     own ? Key::my_grid : Key::his_grid))
                                       : std::string();
}

std::string profile_key(const Document& rule) {
    return text_of(member(member(member(&rule, "event"), "regional"), "profile"));
}

bool profile(const Document& rule) {
    const profiles::Profile* p = profiles::of_rule(rule);
    return p != nullptr && p->international;
}

std::string entity(std::string_view value) {
    const std::string e = trimmed_upper(value);
    // The empty test must stay first, because front and back need at least one character. Slashes
    // are allowed only singly between other characters: "/K", "K/" and "A//B" are refused.
    bool ok = !e.empty() && e.front() != '/' && e.back() != '/' && e.find("//") == std::string::npos;
    for (char c : e) ok = ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/');
    if (!ok) fail("CQ用カントリー識別子を別欄で確認してください（JA、DL、本土米K、カナダVEなど）。");
    return e;
}

// Same check as entity, but the refusal is replaced by the message about the operator's own
// entity. This depends on fail throwing std::invalid_argument or a type derived from it; another
// type would pass through with the general message.
std::string own_entity(std::string_view declared) {
    try {
        return entity(declared);
    } catch (const std::invalid_argument&) {
        fail(std::string(OWN_ENTITY_MESSAGE));
    }
}

// Compares exactly, so the caller has to trim and upper-case first, as continent does.
bool is_continent(std::string_view code) {
    static constexpr std::array<std::string_view, 7> CONTINENTS = {"AF", "AN", "AS", "EU", "NA", "OC", "SA"};
    return intl_listed(code, CONTINENTS);
}

// Returns the multiplier key, not the exchange. "ca" with entity "K" gives "K_CA", while "25" with
// entity "JA" gives just "JA", because there the zone is only checked. The prefix keeps state and
// province keys apart from plain entity codes.
std::string exchange_160(std::string_view raw, std::string_view entity_code) {
    std::string exchange = trimmed_upper(raw);
    if (entity_code == "K") {
        if (!intl_listed(exchange, US_STATES))
            fail("米国本土は48州又はDCの実交換番号が必要です。AK/HIは別カントリーです。");
        return "K_" + exchange;
    }
    if (entity_code == "VE") {
        // Aliases are mapped to the province code before the list check, so the different
        // spellings of one province give a single key.
        for (const auto& [alias, province] : VE_ALIAS) {
            if (alias == exchange) exchange = std::string(province);
        }
        if (!intl_listed(exchange, VE_PROVINCES)) fail("カナダの実交換番号を14地域へ対応させてください。");
        return "VE_" + exchange;
    }
    if (!intl_zone(exchange)) fail("米加本土以外は実交換CQゾーン1～40です。ゾーンはマルチにはしません。");
    return std::string(entity_code);
}

// Takes the text without trimming, so surrounding spaces are refused. The number is written back
// without leading zeros: "05" and "5" both return "5" and count as the same zone.
std::string zone(std::string_view value) {
    const std::string_view t = value;
    if (!detail::digits_only(t, 1, 2)) fail("実交換CQゾーン1～40を確認してください。");
    const int n = std::stoi(std::string(t));
    if (n < 1 || n > 40) fail("実交換CQゾーン1～40を確認してください。");
    return std::to_string(n);
}

// Splits the exchange at spaces and tabs into a zone and an optional region. "05 ca" with "K"
// gives "5" and "K_CA"; "25 DX" or plain "25" with "JA" gives "25" and no region.
std::pair<std::string, std::optional<std::string>> rtty_number(std::string_view exchanged,
                                                               std::string_view entity_code) {
    const std::string t = trimmed_upper(exchanged);
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < t.size() && t[i] != ' ' && t[i] != '\t') ++i;
        if (i > start) parts.push_back(t.substr(start, i - start));
    }
    if (parts.empty()) fail("RTTYの実交換ゾーンが空欄です。");
    std::string z = zone(parts[0]);
    if (parts.size() > 2) fail("RTTY交換はゾーンと必要な州・地域です。");
    // These two entities need a real region, so a missing one or DX stops here. exchange_160 then
    // checks it against the list belonging to the entity.
    if (entity_code == "K" || entity_code == "VE") {
        if (parts.size() < 2 || parts[1] == "DX")
            fail("米加本土の州・地域番号を確認してください。DXで埋めることはできません。");
        return {std::move(z), international_profiles::exchange_160(parts[1], entity_code)};
    }
    if (parts.size() == 2 && parts[1] != "DX") fail("米加本土以外のRTTY地域欄はDXです。");
    return {std::move(z), std::nullopt};
}

Headers expected_headers(const Document& rule, const Document* category, const Document& context) {
    return profiles::headers(rule, category, context);
}

// Ids without their own case are only upper-cased, underscores included. The result has to equal
// the template's contest text in export_values, so a new rule may need a case here.
std::string contest_identifier(std::string_view rule_id) {
    if (rule_id == "all_asian_dx_cw") return "AADX-CW";
    if (rule_id == "all_asian_dx_phone") return "AADX-SSB";
    if (rule_id == "all_okayama_ft") return "WW-DIGI";
    return text::ascii_upper(rule_id);
}

// The inputs stay unchanged: the caller gets a new selection and an adjusted copy of the draft.
// The template, header and column checks run before a contact is touched, and a failed check
// leaves no partial result.
std::pair<Selection, Draft> export_values(const Selection& selection, const Document& rule,
                                          const Draft& draft, const Document& fields, const Document* templ,
                                          const Document& context) {
    const std::string rule_id = text_of(member(&rule, "id"));
    const std::string key = profile_key(rule);
    const bool rtty_world = rule_id == "jarl_world_wide_rtty";
    const std::string contest = contest_identifier(rule_id);
    // A template made for this rule and contest.
    if (templ == nullptr || text_of(member(templ, "rule_id")) != rule_id ||
        (!rtty_world && text_of(member(templ, "contest")) != contest))
        fail("この大会に対応したCabrilloテンプレートを選択してください。");
    // The CONTEST header is the template's.
    if (!rtty_world) {
        // A missing or null CONTEST field takes the template's own value and so agrees with it;
        // only a differing value that was really given is refused.
        const Document* given = member(&fields, "CONTEST");
        const std::string value =
            given != nullptr && !given->is_null() ? text_of(given) : text_of(member(templ, "contest"));
        if (value != text_of(member(templ, "contest"))) fail("Cabrillo大会名が採点対象と一致しません。");
    }
    const Document* event = member(&rule, "event");
    const bool whole_checklog = text_of(member(&context, "submission_mode")) == "checklog";
    // Points into the rule document, so the rule must outlive its use. It stays null when the
    // context names no known category, and the header comparison is then skipped unless the whole
    // log is a checklog.
    const Document* category = nullptr;
    if (const Document* chosen = member(&context, "category"); chosen != nullptr) {
        if (const Document* categories = member(event, "categories"); categories && categories->is_array()) {
            for (const Document& c : *categories) {
                if (member(&c, "id") != nullptr && c["id"] == *chosen) category = &c;
            }
        }
    }
    // The headers agree with the scored category.
    if (whole_checklog || category != nullptr) {
        for (const auto& [tag, expected] :
             expected_headers(rule, whole_checklog ? nullptr : category, context)) {
            // header_value returns nullopt for a tag found nowhere, which never equals a text, so
            // a missing header is refused just like a wrong one.
            if (header_value(fields, *templ, tag) != expected)
                fail("採点部門とCabrilloヘッダーが異なります: " + tag + " = " + expected);
        }
    }
    // The Cabrillo columns the profile's record lists, in order.
    const profiles::Profile* record = profiles::find(key);
    {
        // Profiles outside the international set, and rules without a known profile, are held to
        // the general report columns instead.
        const std::span<const std::string_view> wanted = record != nullptr && record->international
                                                             ? record->cabrillo_columns
                                                             : profiles::records::REPORT_COLUMNS;
        std::vector<std::string> present;
        if (const Document* columns = member(templ, "columns"); columns != nullptr && columns->is_array()) {
            for (const Document& c : *columns) present.push_back(text_of(member(&c, "source")));
        }
        // Both ends are passed, so a missing or surplus column fails as well as a changed order.
        if (!std::equal(present.begin(), present.end(), wanted.begin(), wanted.end()))
            fail("大会指定のCabrillo交換列順と異なります。");
    }
    if (text::trim(header_value(fields, *templ, "EMAIL").value_or("")).empty())
        fail("EMAILを入力してください。");
    // Static, so the reference below stays valid, and a profile without hooks runs the same path
    // with null function pointers.
    static const profiles::ProfileHooks NO_HOOKS{};
    const profiles::ProfileHooks& hooks =
        record != nullptr && record->hooks != nullptr ? *record->hooks : NO_HOOKS;
    const profiles::CabrilloExport submission{
        .rule = rule,
        .category = category,
        .context = context,
        .fields = fields,
        .templ = *templ,
        .header_mode = header_value(fields, *templ, "CATEGORY-MODE").value_or(""),
        .tx_series = [&] {
            // True as soon as one transmitter id of the category is non-empty.
            // export_transmitter_zero reads this to decide whether it may fill in a 0.
            const Document* ids = member(member(member(category, "timing"), "band_change"), "tx_ids");
            if (ids == nullptr || !ids->is_array()) return false;
            return std::any_of(ids->begin(), ids->end(),
                               [](const Document& id) { return !text_of(&id).empty(); });
        }()};
    if (hooks.export_check != nullptr) hooks.export_check(submission);
    // Each contact's draft adjusted for the Cabrillo writer, and its working band and mode; the
    // contacts are copied with them file by file below.
    Draft adjusted = draft;
    const Document* modes = member(templ, "modes");
    std::vector<std::pair<std::string, std::string>> working(selection.rows.size());
    const Document empty_event = Document::object();
    for (std::size_t i = 0; i < selection.rows.size(); ++i) {
        const store::search::LogRow& row = selection.rows[i];
        // Indexing the copy also creates an entry for a contact that had no draft, so the hooks
        // always have values to write into.
        DraftValues& values = adjusted[DraftKey(row.path_text(), row.line())];
        auto [band, mode] =
            working_values(event != nullptr ? *event : empty_event, row.field(store::logfile::QsoField::band),
                           row.field(store::logfile::QsoField::mode), values.text("contest_band"));
        // The profile may rename the mode before it is looked up in the template, and export_row
        // then receives the final name. Swapping these steps would refuse modes that only the hook
        // makes valid.
        if (hooks.export_mode != nullptr) mode = hooks.export_mode(submission, std::move(mode));
        if (member(modes, mode) == nullptr) fail("この大会のCabrilloに対応しないモードです: " + mode);
        if (hooks.export_row != nullptr) hooks.export_row(submission, row, values, mode);
        working[i] = {std::move(band), std::move(mode)};
    }
    // One new source per log file, holding the contacts with their working band and mode on their
    // own lines (one contact copied at a time).
    Selection out;
    out.sessions = selection.sessions;
    out.rows.resize(selection.rows.size());
    // Keyed by address, so the order of the files is arbitrary. That does no harm, since results
    // are written to out.rows by their original index.
    std::map<const store::search::RowSource*, std::vector<std::size_t>> by_source;
    for (std::size_t i = 0; i < selection.rows.size(); ++i)
        by_source[&selection.rows[i].source()].push_back(i);
    store::logfile::QSO qso;
    for (const auto& [source, list] : by_source) {
        std::size_t lines = 0;
        for (std::size_t i : list) lines = std::max<std::size_t>(lines, selection.rows[i].line());
        std::vector<std::size_t> at(lines, selection.rows.size());
        for (std::size_t i : list) at[static_cast<std::size_t>(selection.rows[i].line()) - 1] = i;
        store::logfile::Log::Builder builder(false, "\r\n");
        builder.reserve(lines, 0);
        for (std::size_t i : at) {
            if (i == selection.rows.size()) {
                // Blank lines hold the place of lines without a selected contact. Dropping them
                // would shift the following line numbers, and the contacts would no longer match
                // their draft keys.
                builder.add({}, nullptr);
                continue;
            }
            selection.rows[i].qso_into(qso);
            qso[static_cast<std::size_t>(store::logfile::QsoField::band)] = working[i].first;
            qso[static_cast<std::size_t>(store::logfile::QsoField::mode)] = working[i].second;
            builder.add({}, &qso);
        }
        auto copy = store::search::row_source(source->own, source->path, builder.finish({}, {}));
        for (std::size_t i : list)
            out.rows[i] = store::search::LogRow(copy, static_cast<std::size_t>(selection.rows[i].line()) - 1);
    }
    // Reordering has to come last, because working and by_source refer to contacts by their
    // position in the selection. The draft is keyed by path and line, so it survives the new
    // order.
    if (hooks.export_order != nullptr) hooks.export_order(out.rows);
    return {std::move(out), std::move(adjusted)};
}

// Values not present in the draft stay absent rather than being added. With keep_zz00 false, ZZ00
// gets no exception and goes through the ordinary grid check.
void export_grids(DraftValues& values, bool keep_zz00) {
    if (values.contains("my_grid")) values["my_grid"] = profile_checks::grid(values.text("my_grid"));
    if (values.contains("his_grid")) {
        const std::string his = values.text("his_grid");
        values["his_grid"] =
            keep_zz00 && trimmed_upper(his) == "ZZ00" ? std::string("ZZ00") : profile_checks::grid(his);
    }
}

// Fills only a blank transmitter; a recorded one is kept, and with a transmitter series a blank is
// left visible instead of being hidden by a 0.
void export_transmitter_zero(const profiles::CabrilloExport& submission, DraftValues& values) {
    if (!submission.tx_series && values.blank("tx")) values["tx"] = std::string("0");
}

std::string code(std::string_view value) {
    const std::string c = trimmed_upper(value);
    bool ok = !c.empty();
    // Starts true so that a leading separator is refused. It also catches doubled separators in
    // the loop and a trailing one in the final test.
    bool after_separator = true;
    for (char ch : c) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
            after_separator = false;
        } else if ((ch == '-' || ch == '/') && !after_separator) {
            after_separator = true;
        } else {
            ok = false;
        }
    }
    if (!ok || after_separator) fail("DXCC識別子を確認してください。本土JA/K/VE/VKと島嶼を区別します。");
    return c;
}

std::string continent(std::string_view value) {
    const std::string c = trimmed_upper(value);
    if (!is_continent(c)) fail("実運用大陸を確認してください。");
    return c;
}

// Returns the trimmed text as exchanged, not a normalised number, so "07" stays "07". The range is
// 1 to 150, or from 0 when `zero` is set: "23.5" passes, "150.5" does not, and "0.5" needs `zero`.
std::string age_number(std::string_view value, bool zero) {
    const std::string t = std::string(text::trim(value));
    const std::size_t point = t.find('.');
    const std::string whole = t.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : t.substr(point + 1);
    // Checking the digits first rules out signs, exponents and a bare ".5" or "23." before the
    // decimal is parsed.
    bool ok = detail::digits_only(whole, 1, 3) &&
              (point == std::string::npos || detail::digits_only(fraction, 1, 18));
    if (ok) {
        const std::optional<Decimal> n = Decimal::parse(t);
        ok = n && *n <= Decimal(150) && (zero ? n->sign() >= 0 : *n >= Decimal(1));
    }
    if (!ok) fail("実交換の年齢・平均年齢を確認してください。代替番号は大会の規定に従います。");
    return t;
}

// Finds the moment at which 1440 units of operating time are used up, or nullopt if the blocks
// never reach that. For blocks 0–600 and 630–1500, the first leaves 840, the gap of 30 leaves 810,
// and the second block of 870 reaches the limit at 630 + 810 = 1440.
std::optional<std::int64_t> first24(const Document& context) {
    const Document* declared = member(&context, "operating_blocks");
    if (declared == nullptr || !declared->is_array()) return std::nullopt;
    std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
    for (const Document& b : *declared) {
        const std::optional<std::int64_t> s = stamp(text_of(member(&b, "start")));
        const std::optional<std::int64_t> e = stamp(text_of(member(&b, "end")));
        // A block with an unreadable start or end is left out instead of failing.
        if (s && e) blocks.emplace_back(*s, *e);
    }
    // Gaps are measured against the previous block, so the blocks must be in order of time,
    // however they were declared.
    std::sort(blocks.begin(), blocks.end());
    std::int64_t budget = 1440;
    std::optional<std::int64_t> previous_end;
    for (const auto& [start, end] : blocks) {
        if (previous_end) {
            const std::int64_t gap = start - *previous_end;
            // A break under 60 counts as operating time; one of 60 or more costs nothing. If the
            // second block began at 690 and ended at 1600, the gap of 90 would be free and the
            // limit would fall at 690 + 840 = 1530.
            if (gap >= 0 && gap < 60) {
                // The limit can fall inside a short break: with 20 left and a gap of 30, the
                // result is 20 after the previous end.
                if (gap >= budget) return *previous_end + budget;
                budget -= gap;
            }
        }
        const std::int64_t duration = end - start;
        if (duration >= budget) return start + budget;
        budget -= duration;
        previous_end = end;
    }
    return std::nullopt;
}

// Returns indexes into rows, not copies, so they are valid only while rows keeps its order. Rows
// with equal times keep their log order, and a row without a time sorts as 0.
std::vector<std::size_t> timed_rows(const WorkingRows& rows) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].timing_scope) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::make_tuple(rows[a].contest_time.value_or(0), a) <
               std::make_tuple(rows[b].contest_time.value_or(0), b);
    });
    return order;
}

// Returns the area digit as text: "JA1ABC" gives "1", "JA1ABC/3" gives "3" and "KH6/JA1ABC" gives
// "6".
std::string call_area(std::string_view callsign) {
    const std::string call = trimmed_upper(callsign);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = call.find('/', start);
        std::string part = call.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // These suffixes say nothing about the area and are dropped before the parts are counted,
        // so "JA1ABC/3/P" is still a two-part call.
        if (part != "P" && part != "M" && part != "QRP") parts.push_back(std::move(part));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (parts.size() > 2)
        fail("複合移動コールのエリアを一意に判定できません。実コール表記を確認してください。");
    if (parts.size() == 2) {
        for (const std::string& p : parts) {
            // A lone digit names the area on either side of the slash, so it is tried before the
            // lengths are compared.
            if (p.size() == 1 && digit(p[0])) return p;
        }
        if (parts[0].size() == parts[1].size()) fail("同長複合コールはエリア要確認です。");
        // The shorter part is taken as the one that states the location, which is why equal
        // lengths were refused above. Without a digit in it the area is "0", as for "JA1ABC/MM".
        const std::string& shorter = parts[0].size() < parts[1].size() ? parts[0] : parts[1];
        const std::size_t last = shorter.find_last_of("0123456789");
        return last == std::string::npos ? std::string("0") : std::string(1, shorter[last]);
    }
    // The last digit counts, so "8J1ABC" gives "1" and not "8". An empty call, or one made up only
    // of dropped suffixes, ends in the refusal below.
    const std::size_t last = parts.empty() ? std::string::npos : parts[0].find_last_of("0123456789");
    if (last == std::string::npos) fail("本土局コールエリアが判定できません。");
    return std::string(1, parts[0][last]);
}

}  // namespace kavlo::contest::international_profiles
