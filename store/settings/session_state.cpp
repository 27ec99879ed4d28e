/*
 * Turns saved JSON tabs into typed Workspace values and back, and builds new tabs of each kind.
 * read_workspace puts a saved value into its typed member or, when it does not fit, into `other`
 * as JSON text, and records the key order; saved_form writes the tab again from these. restore
 * reads saved items this way, then rebuilds the open tabs through the normalise functions, while
 * recent entries mostly keep what they held. It tracks the ids and slots it has handed out, so
 * open tabs of one kind do not share a slot and later duplicates get a new id.
 */
#include "store/settings/session_state.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <tuple>

#include "store/kit/dates.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"
#include "store/logfile/input_normalization.h"

namespace kavlo::store::settings {
using namespace kit;
using namespace logfile;
namespace {

using nlohmann::ordered_json;

using json_text::member;

// The text form of a value read from a saved dictionary: text as it is, a number as written in
// JSON, anything else (absent, null, true/false, lists, objects) as empty text.
std::string text_of(const ordered_json* v) {
    if (v == nullptr) return {};
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number() || json_text::is_big_integer(*v)) return json_text::dump(*v, json_text::COMPACT);
    return {};
}

std::string text_of(const ordered_json& object, std::string_view key) { return text_of(member(object, key)); }

// A text value of the dictionary, or nullopt when absent or not text.
std::optional<std::string> text_member(const ordered_json& object, std::string_view key) {
    const ordered_json* v = member(object, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// A value taken as true/false: empty, zero, null and absent are false.
bool truthy(const ordered_json* v) {
    if (v == nullptr || v->is_null()) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_float()) return v->get<double>() != 0.0;
    // An unsigned value above the signed range wraps in this conversion, but a nonzero value
    // cannot wrap to zero, so the answer holds.
    if (v->is_number()) return v->get<std::int64_t>() != 0;
    // Only emptiness counts, not the wording: the text "false" is true, while "" and [] are false.
    if (v->is_string() || v->is_array() || v->is_object()) return !v->empty();
    return true;  // a kept big integer is never zero
}

bool truthy_or(const ordered_json& object, std::string_view key, bool fallback) {
    const ordered_json* v = member(object, key);
    // The fallback is for an absent key only. A key present with null goes through truthy and
    // gives false.
    return v == nullptr ? fallback : truthy(v);
}

// A saved slot as a whole number: integers, floats (cut toward zero), true/false, and text of an
// optionally signed decimal number with blanks around it. nullopt when it does not convert.
std::optional<long long> to_slot(const ordered_json* v) {
    constexpr long long FAR = std::numeric_limits<int>::max();  // outside every range, no overflow
    if (v == nullptr) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_unsigned()) return std::min<std::uint64_t>(v->get<std::uint64_t>(), FAR);
    if (v->is_number_integer()) return std::clamp<std::int64_t>(v->get<std::int64_t>(), -FAR, FAR);
    if (v->is_number_float()) {
        const double d = std::trunc(v->get<double>());
        // The clamp has to come before the cast, because converting a double outside the target's
        // range is undefined. 2.9 gives 2 and -0.5 gives 0.
        return static_cast<long long>(std::clamp(d, double(-FAR), double(FAR)));
    }
    // Has to precede the text test, which would turn a big integer away as unconvertible. The sign
    // is not kept, since restore finds the value outside the slot range either way.
    if (json_text::is_big_integer(*v)) return FAR;
    if (!v->is_string()) return std::nullopt;
    std::string_view s = text::trim(v->get_ref<const std::string&>());
    bool negative = false;
    // Exactly one sign is taken off, so " -3 " gives -3, while "+-3" and "- 3" leave a character
    // that is no digit and do not convert.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (!dates::is_digits(s)) return std::nullopt;
    const long long n = dates::capped_number(s, FAR);
    return negative ? -n : n;
}

// The type text of a saved tab, when it is text.
std::optional<TabKind> kind_of(const ordered_json& item) {
    const ordered_json* v = member(item, "type");
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return tab_kind(v->get_ref<const std::string&>());
}

// The typed string members of a tab, by saved key.
std::optional<std::string> Workspace::*string_member(std::string_view key) {
    // This table serves reading and writing alike. Without a row here, a new text member would be
    // kept in `other` when read and never written from its typed value. normalise_amateur
    // dereferences the result untested, so the keys it uses must stay listed.
    static constexpr std::pair<std::string_view, std::optional<std::string> Workspace::*> MEMBERS[] = {
        {"id", &Workspace::id},
        {"call", &Workspace::call},
        {"suffix", &Workspace::suffix},
        {"band", &Workspace::band},
        {"mode", &Workspace::mode},
        {"my_qth", &Workspace::my_qth},
        {"contest_name", &Workspace::contest_name},
        {"event_ym", &Workspace::event_ym},
        {"free_type", &Workspace::free_type},
        {"model", &Workspace::model},
        {"own_exchange", &Workspace::own_exchange},
    };
    for (const auto& [name, field] : MEMBERS) {
        if (name == key) return field;
    }
    return nullptr;
}

std::optional<bool> Workspace::*flag_member(std::string_view key) {
    if (key == "limited") return &Workspace::limited;
    if (key == "rmks2_visible") return &Workspace::rmks2_visible;
    return nullptr;
}

// Takes one saved value into its typed member; false when the key is unknown or the value is not of
// the member's type.
bool read_member(Workspace& ws, std::string_view key, const ordered_json& value) {
    if (const auto field = string_member(key)) {
        // Returning false does not lose the value: read_workspace then keeps it in `other`. A
        // saved "call" of 5 thus leaves the typed call absent and is written back as 5.
        if (!value.is_string()) return false;
        ws.*field = value.get<std::string>();
        return true;
    }
    if (const auto field = flag_member(key)) {
        if (!value.is_boolean()) return false;
        ws.*field = value.get<bool>();
        return true;
    }
    if (key == "slot") {
        // Stricter than to_slot: 2.0 or the text "2" stays unread here, and restore later converts
        // it from the saved item.
        if (!value.is_number_integer()) return false;
        const auto n = value.get<std::int64_t>();
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return false;
        ws.slot = static_cast<int>(n);
        return true;
    }
    return false;
}

// Writes one typed member when present; false when the tab has no such value.
bool write_member(const Workspace& ws, const std::string& key, ordered_json& out) {
    if (key == "type") {
        out[key] = std::string(type_text(ws.kind));
        return true;
    }
    if (const auto field = string_member(key)) {
        // An absent member makes saved_form look in `other`, where a saved value of the wrong type
        // may be waiting under this key.
        if (!(ws.*field)) return false;
        out[key] = *(ws.*field);
        return true;
    }
    if (const auto field = flag_member(key)) {
        if (!(ws.*field)) return false;
        out[key] = *(ws.*field);
        return true;
    }
    if (key == "slot" && ws.slot) {
        out[key] = *ws.slot;
        return true;
    }
    return false;
}

// What a saved item kept unread, except the keys the normalised tab holds typed. The normalised tab
// writes its own keys in the program's order and the kept ones after them, as it wrote them.
void keep_unread(Workspace& ws, const Workspace& read) {
    for (const auto& [key, value] : read.other) {
        // A value left unread for its type, such as a "call" of 5, is dropped here, because the
        // normalise functions have already settled what the tab holds under the saved keys.
        if (std::find(SAVED_KEYS.begin(), SAVED_KEYS.end(), key) == SAVED_KEYS.end()) {
            ws.other.emplace_back(key, value);
        }
    }
}

int count_kind(const Workspaces& sessions, TabKind kind) {
    return static_cast<int>(
        std::count_if(sessions.begin(), sessions.end(), [&](const Workspace& s) { return s.kind == kind; }));
}

Workspace new_amateur_session(TabKind kind, int slot, const ordered_json& settings) {
    const bool standard = kind == TabKind::standard;
    std::string band = machine_text(text_of(settings, "band"));
    std::string mode = machine_text(text_of(settings, "mode"), true);
    Workspace ws;
    ws.kind = kind;
    ws.id = new_workspace_id();
    ws.slot = slot;
    ws.call = machine_text(text_of(settings, "own"), true);
    // An EASY tab holds an empty suffix, not an absent one. normalise_amateur relies on the
    // members set here being present, as it dereferences call, limited and rmks2_visible without a
    // test.
    ws.suffix = standard ? text_of(settings, "suffix") : std::string();
    ws.band = band.empty() ? std::string(kind_row(kind).band) : band;
    // Band and mode fall back on the kind's own row when the settings give nothing after cleaning.
    // The call and QTH have no such fallback and may stay empty.
    ws.mode = mode.empty() ? std::string(kind_row(kind).mode) : mode;
    ws.my_qth = text_of(settings, "my_qth");
    ws.limited = truthy(member(settings, "standard_limited"));
    ws.rmks2_visible = standard && truthy(member(settings, "rmks2_visible"));
    return ws;
}

void take_saved_id(Workspace& ws, const ordered_json& item) {
    if (auto id = text_member(item, "id"); id && !id->empty()) ws.id = *id;
}

// A saved standard or EASY tab in the given slot, completed from the settings.
Workspace normalise_amateur(const ordered_json& item, TabKind kind, int slot, const ordered_json& settings) {
    const bool standard = kind == TabKind::standard;
    Workspace ws = new_amateur_session(kind, slot, settings);
    take_saved_id(ws, item);
    for (const char* key : {"call", "suffix", "band", "mode", "my_qth"}) {
        if (!standard && std::string_view(key) == "suffix") continue;
        // An empty saved text counts as present and replaces the value from the settings. Only an
        // absent or non-text value leaves the one new_amateur_session chose.
        if (auto value = text_member(item, key)) ws.*string_member(key) = *value;
    }
    ws.call = text::to_upper(text::trim(*ws.call));
    ws.limited = truthy_or(item, "limited", *ws.limited);
    if (standard) ws.rmks2_visible = truthy_or(item, "rmks2_visible", *ws.rmks2_visible);
    return ws;
}

Workspace normalise_free(const ordered_json& item, int slot) {
    // text_of also accepts numbers, so a model saved as 5 becomes "5". The settings are not
    // consulted for a free tab, and an empty type becomes DEFAULT_FREE_TYPE.
    Workspace ws = free_session(slot, text_of(item, "call"), text_of(item, "free_type"),
                                text_of(item, "model"), text_of(item, "my_qth"));
    take_saved_id(ws, item);
    return ws;
}

// nullopt when the contest name does not clean (the tab is dropped).
std::optional<Workspace> normalise_contest(const ordered_json& item, const ordered_json& settings,
                                           const std::string& fallback_ym) {
    std::string name;
    try {
        name = clean_contest_name(text_of(item, "contest_name"));
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    // A bad month, unlike a bad name, does not cost the tab: the fallback month stays when
    // clean_event_ym throws, since the assignment then never happens.
    std::string event_ym = fallback_ym;
    try {
        event_ym = clean_event_ym(text_of(item, "event_ym"));
    } catch (const std::invalid_argument&) {
    }
    const auto pick = [&](const char* key, const char* settings_key) {
        // Saved text wins even when empty. For band and mode, contest_session then puts the kind's
        // default in place of the empty text, so the settings are used only when the item holds no
        // text.
        if (auto value = text_member(item, key)) return *value;
        return text_of(settings, settings_key);
    };
    Workspace ws = contest_session(name, event_ym, pick("call", "own"), pick("band", "band"),
                                   pick("mode", "mode"), pick("my_qth", "my_qth"));
    take_saved_id(ws, item);
    ws.limited = truthy_or(item, "limited", true);
    const auto exchange = text_member(item, "own_exchange");
    ws.own_exchange = exchange ? machine_text(*exchange, true) : std::string();
    return ws;
}

std::string year_month(const std::optional<DateTime>& now) {
    int year = 0;
    unsigned month = 0;
    if (now) {
        // The given time's own wall-clock date is used without any zone conversion. floor cuts to
        // the day, also for times before 1970, where plain truncation would land a day late.
        const std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(now->local));
        year = static_cast<int>(ymd.year());
        month = static_cast<unsigned>(ymd.month());
    } else {
        const std::time_t t = std::time(nullptr);
        const std::tm* local = std::localtime(&t);  // GUI thread only, like every caller here
        year = local->tm_year + 1900;
        month = static_cast<unsigned>(local->tm_mon + 1);
    }
    char buf[16];
    // Zero padding gives the six digits that clean_event_ym requires: year 2024 and month 3 make
    // "202403".
    std::snprintf(buf, sizeof buf, "%04d%02u", year, month);
    return buf;
}

void apply_call_rule(Workspace& target, const Workspace& session, std::string_view fallback_call) {
    std::string call = machine_text(text_or(session.call), true);
    if (call.empty()) call = machine_text(fallback_call, true);
    // When both the session's call and the fallback clean to nothing, the target keeps the call it
    // came with.
    if (!call.empty()) target.call = call;
}

}  // namespace

// ---- contest naming ----------------------------------------------------------------------------

std::string clean_contest_name(std::string_view value) {
    std::string name = machine_text(value, true);
    // The emptiness test is needed because all_of is true for an empty range. The test runs byte
    // by byte on the cleaned text, so the bytes of a non-ASCII character fail it.
    const bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (!ok) throw std::invalid_argument("コンテスト英名は英数字だけで入力してください。");
    return name;
}

std::string clean_event_ym(std::string_view value) {
    std::string ym = machine_text(value);
    // Size and digits are tested first, so the month can be read at a fixed place. The year is not
    // limited: "202613" is refused for its month, "000001" passes.
    if (ym.size() != 6 || !dates::is_digits(ym)) {
        throw std::invalid_argument("対象年月はYYYYMM（例: 202609）で入力してください。");
    }
    const int month = dates::number(ym, 4, 2);
    if (month < 1 || month > 12) throw std::invalid_argument("対象年月の月は01～12で入力してください。");
    return ym;
}

std::string contest_suffix(std::string_view name, std::string_view event_ym) {
    return clean_contest_name(name) + clean_event_ym(event_ym);
}

// ---- new tabs ----------------------------------------------------------------------------------

std::string new_workspace_id() {
    std::array<unsigned char, 16> b{};
    // OpenSSL reports success with 1 only. Going on after a failure could hand out the same id
    // repeatedly, as the buffer starts as zeros.
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        throw std::runtime_error("no random bytes for a workspace id");
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char HEX[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char c : b) {
        // The high half of each byte goes first, giving 32 lower-case digits without hyphens.
        id += HEX[c >> 4];
        id += HEX[c & 0xF];
    }
    return id;
}

Workspace standard_session(int slot, const ordered_json& settings) {
    return new_amateur_session(TabKind::standard, slot, settings);
}
Workspace standard_session(int slot) { return standard_session(slot, ordered_json::object()); }

Workspace easy_session(int slot, const ordered_json& settings) {
    return new_amateur_session(TabKind::easy, slot, settings);
}
Workspace easy_session(int slot) { return easy_session(slot, ordered_json::object()); }

Workspace free_session(int slot, std::string_view call, std::string_view free_type, std::string_view model,
                       std::string_view my_qth) {
    Workspace ws;
    ws.kind = TabKind::free;
    ws.id = new_workspace_id();
    ws.slot = slot;
    ws.call = std::string(call);
    ws.my_qth = std::string(my_qth);
    // Band, mode and the other members not set here stay absent, so write_member skips them when
    // the tab is saved.
    ws.free_type = std::string(free_type.empty() ? DEFAULT_FREE_TYPE : free_type);
    ws.model = std::string(model);
    return ws;
}

Workspace contest_session(std::string_view name, std::string_view event_ym, std::string_view call,
                          std::string_view band, std::string_view mode, std::string_view my_qth) {
    // Both cleaners may throw, so they run before anything is built. The tab gets no slot; restore
    // counts contest tabs instead of giving them slots.
    std::string contest_name = clean_contest_name(name);
    std::string ym = clean_event_ym(event_ym);
    std::string clean_band = machine_text(band);
    std::string clean_mode = machine_text(mode, true);
    const TabKindRow& row = kind_row(TabKind::contest);
    Workspace ws;
    ws.kind = TabKind::contest;
    ws.id = new_workspace_id();
    ws.call = machine_text(call, true);
    ws.band = clean_band.empty() ? std::string(row.band) : clean_band;
    ws.mode = clean_mode.empty() ? std::string(row.mode) : clean_mode;
    ws.my_qth = std::string(my_qth);
    ws.limited = true;
    ws.contest_name = contest_name;
    ws.event_ym = ym;
    ws.own_exchange = "";
    return ws;
}

// ---- titles ------------------------------------------------------------------------------------

std::string standard_title(std::string_view call, std::string_view suffix) {
    const std::string c = machine_text(call, true);
    if (c.empty()) return "[A]標準";
    const std::string_view s = text::trim(suffix);
    return "[A]" + c + (s.empty() ? std::string() : "-" + std::string(s));
}

std::string easy_title(std::string_view call, std::string_view) {
    const std::string c = machine_text(call, true);
    return c.empty() ? "EASYタブ" : "[E]" + c;
}

std::string free_title(std::string_view call, std::string_view kind) {
    // The call is only trimmed here, not passed through machine_text as in the other titles, so it
    // is shown as typed.
    const std::string_view c = text::trim(call);
    if (c.empty()) return "フリラタブ";
    return "[F]" + std::string(c) + (kind.empty() ? std::string() : " " + std::string(kind));
}

std::string session_title(const Workspace& session) {
    switch (session.kind) {
        case TabKind::easy:
            return easy_title(text_or(session.call), text_or(session.suffix));
        case TabKind::free:
            return free_title(text_or(session.call), text_or(session.free_type));
        case TabKind::contest: {
            const std::string name = text_or(session.contest_name);
            return name.empty() ? "CONTEST" : name;
        }
        // The standard kind leaves the switch for the final return, which gives the function a
        // result on every path without a default case.
        case TabKind::standard:
            break;
    }
    return standard_title(text_or(session.call), text_or(session.suffix));
}

// ---- counting and slots ------------------------------------------------------------------------

int count(const Workspaces& sessions, TabKind kind) { return count_kind(sessions, kind); }

bool below_limit(const Workspaces& sessions, TabKind kind) { return count(sessions, kind) < tab_limit(kind); }

std::optional<int> next_slot(const Workspaces& sessions, TabKind kind) {
    if (!kind_row(kind).slotted) return std::nullopt;
    std::set<int> used;
    for (const Workspace& s : sessions) {
        if (s.kind == kind && s.slot) used.insert(*s.slot);
    }
    // The lowest gap is taken: with 1 and 3 in use the answer is 2. Slots count per kind, so a tab
    // of another kind does not block a number.
    for (int slot = 1; slot <= tab_limit(kind); ++slot) {
        if (!used.count(slot)) return slot;
    }
    return std::nullopt;
}

// ---- colours -----------------------------------------------------------------------------------

std::map<std::string, TabColor> contest_colors(Workspaces& sessions) {
    std::array<bool, CONTEST_PALETTE.size()> taken{};
    std::vector<bool> placed(sessions.size(), false);
    std::map<std::string, TabColor> colors;
    // The first pass lets tabs keep the colours they hold, so that a new tab earlier in the list
    // cannot take one from a later tab. With at least three colours, the indices none, 0, 0 end as
    // 1, 0, 2: of two tabs holding the same index, the first keeps it.
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        if (sessions[i].kind != TabKind::contest || !sessions[i].color_index) continue;
        const std::size_t n = *sessions[i].color_index;
        if (n >= taken.size() || taken[n]) continue;
        taken[n] = true;
        placed[i] = true;
        colors[text_or(sessions[i].id)] = CONTEST_PALETTE[n];
    }
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        if (sessions[i].kind != TabKind::contest || placed[i]) continue;
        const auto free = std::find(taken.begin(), taken.end(), false);
        // With the palette used up, the remaining contest tabs get no entry in the result, so a
        // caller must expect ids that are missing from the map.
        if (free == taken.end()) break;
        const auto n = static_cast<std::size_t>(free - taken.begin());
        taken[n] = true;
        sessions[i].color_index = n;
        colors[text_or(sessions[i].id)] = CONTEST_PALETTE[n];
    }
    return colors;
}

// ---- the typed tab and its saved form ----------------------------------------------------------

bool Workspace::operator==(const Workspace& that) const {
    const auto values = [](const Workspace& w) {
        // `order` is left out, so tabs that differ only in the order of their saved keys are
        // equal. A new member must be added here to count in comparisons.
        return std::tie(w.kind, w.id, w.slot, w.call, w.suffix, w.band, w.mode, w.my_qth, w.limited,
                        w.rmks2_visible, w.contest_name, w.event_ym, w.free_type, w.model, w.own_exchange,
                        w.color_index, w.other);
    };
    return values(*this) == values(that);
}

std::optional<Workspace> read_workspace(const ordered_json& saved) {
    if (!saved.is_object()) return std::nullopt;
    const std::optional<TabKind> kind = kind_of(saved);
    if (!kind) return std::nullopt;
    Workspace ws;
    ws.kind = *kind;
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        // A key with a leading underscore is runtime state of a tab, never kept.
        if (it.key().starts_with('_')) continue;
        // Recorded before the value is sorted into a typed member or `other`, so that both sorts
        // keep their place when saved_form writes the tab.
        ws.order.push_back(it.key());
        if (it.key() == "type" || read_member(ws, it.key(), it.value())) continue;
        ws.other.emplace_back(it.key(), json_text::dump(it.value(), json_text::COMPACT));
    }
    return ws;
}

ordered_json saved_form(const Workspace& session) {
    ordered_json out = ordered_json::object();
    const auto unread = [&](const std::string& key) {
        // A key already written is left alone. A typed value set after reading therefore wins over
        // the unread one under the same key, and the last loop can go through all of `other`
        // without writing anything twice.
        if (out.contains(key)) return;
        for (const auto& [name, value] : session.other) {
            if (name == key) {
                out[key] = json_text::parse(value);
                return;
            }
        }
    };
    // Saved keys come first in their old order, then typed members the order does not name, then
    // leftovers in `other`. A tab that was built instead of read has an empty order, so its keys
    // follow SAVED_KEYS. A recorded key with no value left in either place is dropped.
    for (const std::string& key : session.order) {
        if (!write_member(session, key, out)) unread(key);
    }
    for (const std::string_view key : SAVED_KEYS) {
        if (!out.contains(key)) write_member(session, std::string(key), out);
    }
    for (const auto& [name, value] : session.other) unread(name);
    return out;
}

// ---- the recent list ---------------------------------------------------------------------------

Workspace recent_snapshot(const Workspace& session, std::string_view fallback_call) {
    Workspace out = session;
    // Without an index the entry counts as new in contest_colors and gets a free colour there.
    // reopen_snapshot keeps the index, so the tab can have its old colour back if no earlier tab
    // holds it.
    out.color_index.reset();
    apply_call_rule(out, session, fallback_call);
    return out;
}

Workspace reopen_snapshot(const Workspace& session, std::string_view fallback_call) {
    Workspace out = session;
    apply_call_rule(out, session, fallback_call);
    return out;
}

// ---- restoring ---------------------------------------------------------------------------------

RestoredWorkspaces restore(const ordered_json& settings, const std::optional<DateTime>& now) {
    RestoredWorkspaces result;
    const std::string fallback_ym = year_month(now);
    std::set<std::string> ids;

    const ordered_json* saved = member(settings, "workspace_sessions");
    if (saved != nullptr && saved->is_array()) {
        std::map<TabKind, std::set<long long>> used_slots;
        int contests = 0;
        for (const ordered_json& item : *saved) {
            // The limit counts accepted tabs, so items that were skipped do not use up room.
            if (static_cast<int>(result.sessions.size()) >= MAX_TOTAL) break;
            const std::optional<Workspace> read = read_workspace(item);
            if (!read) continue;
            const TabKindRow& row = kind_row(read->kind);
            std::optional<Workspace> ws;
            if (row.slotted) {
                std::set<long long>& used = used_slots[row.kind];
                // Keeps the search for a free slot below within the limit: the used slots all lie
                // in 1 to the limit and are fewer than it, so a gap exists.
                if (static_cast<int>(used.size()) >= row.limit) continue;
                long long slot = to_slot(member(item, "slot")).value_or(0);
                // An unreadable slot arrives as 0 and is treated like one out of range or taken:
                // it gets the lowest free number. With a limit of 3, saved slots 2, 2, 9 become 2,
                // 1, 3.
                if (slot < 1 || slot > row.limit || used.count(slot)) {
                    slot = 1;
                    while (used.count(slot)) ++slot;
                }
                used.insert(slot);
                const int s = static_cast<int>(slot);
                ws = row.kind == TabKind::free ? normalise_free(item, s)
                                               : normalise_amateur(item, row.kind, s, settings);
            } else {
                if (contests >= row.limit) continue;
                ws = normalise_contest(item, settings, fallback_ym);
                // The count goes up only after this, so a contest with an unusable name does not
                // use up the limit.
                if (!ws) continue;
                ++contests;
            }
            keep_unread(*ws, *read);
            // The first tab with an id keeps it and a later one gets a new id. The id can be
            // dereferenced untested because every builder sets one.
            if (ids.count(*ws->id)) ws->id = new_workspace_id();
            ids.insert(*ws->id);
            result.sessions.push_back(std::move(*ws));
        }
    }

    // The result holds at least one tab, even when nothing usable was saved.
    if (result.sessions.empty()) {
        result.sessions.push_back(standard_session(1, settings));
        ids.insert(*result.sessions.back().id);
    }

    if (const auto active = text_member(settings, "active_workspace_id")) {
        for (std::size_t i = 0; i < result.sessions.size(); ++i) {
            // Compared after duplicates have received new ids, so at most one tab matches. Without
            // a match, `active` keeps its initial value.
            if (result.sessions[i].id == *active) {
                result.active = i;
                break;
            }
        }
    }

    const ordered_json* recent = member(settings, "recent_workspace_sessions");
    if (recent != nullptr && recent->is_array()) {
        std::vector<ordered_json> seen;  // ids of earlier recent entries, of any JSON type
        // Unlike the limit on open tabs, this one counts saved items: a skipped entry is not made
        // up for by one further down the list.
        const std::size_t n = std::min(recent->size(), RECENT_LIMIT);
        for (std::size_t i = 0; i < n; ++i) {
            const ordered_json& item = (*recent)[i];
            std::optional<Workspace> entry = read_workspace(item);
            if (!entry) continue;
            const TabKindRow& row = kind_row(entry->kind);
            if (row.slotted) {
                const long long slot = to_slot(member(item, "slot")).value_or(1);
                // Recent entries are only brought into range and may share a slot with each other
                // or with an open tab.
                entry->slot = static_cast<int>(std::clamp<long long>(slot, 1, row.limit));
                // The slot now has its typed value, so an unread original such as the text "2"
                // must go, or the entry would hold two slots and compare unequal to the same tab
                // without it.
                std::erase_if(entry->other, [](const auto& kept) { return kept.first == "slot"; });
            } else {
                try {
                    // Called only to see whether it throws. The entry keeps the name as it was
                    // saved, and its month is not tested here.
                    clean_contest_name(text_of(item, "contest_name"));
                } catch (const std::invalid_argument&) {
                    continue;
                }
            }
            if (const ordered_json* id = member(item, "id")) {
                // An entry whose id belongs to an open tab is left out, which is why the open tabs
                // have to be restored first. Entries without an id skip both duplicate tests and
                // are kept.
                if (id->is_string() && ids.count(id->get<std::string>())) continue;
                if (std::find(seen.begin(), seen.end(), *id) != seen.end()) continue;
                seen.push_back(*id);
            }
            result.recent.push_back(std::move(*entry));
        }
    }
    return result;
}

}  // namespace kavlo::store::settings
