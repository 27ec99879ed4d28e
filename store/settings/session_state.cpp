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

#include "store/kit/dates.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"
#include "store/logfile/input_normalization.h"

namespace kavlo::store::settings {
using namespace kit;
using namespace logfile;
namespace {

using nlohmann::ordered_json;

constexpr std::string_view STANDARD = "standard";
constexpr std::string_view EASY = "easy";
constexpr std::string_view FREE = "free";
constexpr std::string_view CONTEST = "contest";

const ordered_json* member(const ordered_json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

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
    if (v->is_number()) return v->get<std::int64_t>() != 0;
    if (v->is_string() || v->is_array() || v->is_object()) return !v->empty();
    return true;  // a kept big integer is never zero
}

bool truthy_or(const ordered_json& object, std::string_view key, bool fallback) {
    const ordered_json* v = member(object, key);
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
        return static_cast<long long>(std::clamp(d, double(-FAR), double(FAR)));
    }
    if (json_text::is_big_integer(*v)) return FAR;
    if (!v->is_string()) return std::nullopt;
    std::string_view s = text::trim(v->get_ref<const std::string&>());
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (!dates::is_digits(s)) return std::nullopt;
    const long long n = dates::capped_number(s, FAR);
    return negative ? -n : n;
}

// The slot a tab uses, counted only when its text form is all digits.
std::optional<long long> used_slot(const ordered_json& session) {
    const ordered_json* v = member(session, "slot");
    if (v == nullptr || v->is_boolean() || v->is_number_float()) return std::nullopt;
    const std::string t = text_of(v);
    if (!dates::is_digits(t)) return std::nullopt;
    return to_slot(v);
}

bool is_type(const ordered_json& session, std::string_view type) {
    const ordered_json* v = member(session, "type");
    return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == type;
}

int count_type(const Workspaces& sessions, std::string_view type) {
    return static_cast<int>(std::count_if(sessions.begin(), sessions.end(),
                                          [&](const Workspace& s) { return is_type(s, type); }));
}

std::optional<int> next_slot(const Workspaces& sessions, std::string_view type, int limit) {
    std::set<long long> used;
    for (const Workspace& s : sessions) {
        if (!is_type(s, type)) continue;
        if (const auto slot = used_slot(s)) used.insert(*slot);
    }
    for (int slot = 1; slot <= limit; ++slot) {
        if (!used.count(slot)) return slot;
    }
    return std::nullopt;
}

Workspace new_amateur_session(std::string_view type, int slot, const ordered_json& settings) {
    const bool standard = type == STANDARD;
    std::string band = machine_text(text_of(settings, "band"));
    std::string mode = machine_text(text_of(settings, "mode"), true);
    Workspace ws = ordered_json::object();
    ws["id"] = new_workspace_id();
    ws["type"] = std::string(type);
    ws["slot"] = slot;
    ws["call"] = machine_text(text_of(settings, "own"), true);
    ws["suffix"] = standard ? text_of(settings, "suffix") : std::string();
    ws["band"] = band.empty() ? std::string("430") : band;
    ws["mode"] = mode.empty() ? std::string("FM") : mode;
    ws["my_qth"] = text_of(settings, "my_qth");
    ws["limited"] = truthy(member(settings, "standard_limited"));
    ws["rmks2_visible"] = standard && truthy(member(settings, "rmks2_visible"));
    return ws;
}

void take_saved_id(Workspace& ws, const ordered_json& item) {
    if (auto id = text_member(item, "id"); id && !id->empty()) ws["id"] = *id;
}

// A saved standard or EASY tab in the given slot, completed from the settings.
Workspace normalise_amateur(const ordered_json& item, std::string_view type, int slot,
                            const ordered_json& settings) {
    const bool standard = type == STANDARD;
    Workspace ws = new_amateur_session(type, slot, settings);
    take_saved_id(ws, item);
    for (const char* key : {"call", "suffix", "band", "mode", "my_qth"}) {
        if (!standard && std::string_view(key) == "suffix") continue;
        if (auto value = text_member(item, key)) ws[key] = *value;
    }
    ws["call"] = text::to_upper(text::trim(ws["call"].get_ref<const std::string&>()));
    ws["limited"] = truthy_or(item, "limited", ws["limited"].get<bool>());
    if (standard) ws["rmks2_visible"] = truthy_or(item, "rmks2_visible", ws["rmks2_visible"].get<bool>());
    return ws;
}

Workspace normalise_free(const ordered_json& item, int slot) {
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
    std::string event_ym = fallback_ym;
    try {
        event_ym = clean_event_ym(text_of(item, "event_ym"));
    } catch (const std::invalid_argument&) {
    }
    const auto pick = [&](const char* key, const char* settings_key) {
        if (auto value = text_member(item, key)) return *value;
        return text_of(settings, settings_key);
    };
    Workspace ws = contest_session(name, event_ym, pick("call", "own"), pick("band", "band"),
                                   pick("mode", "mode"), pick("my_qth", "my_qth"));
    take_saved_id(ws, item);
    ws["limited"] = truthy_or(item, "limited", true);
    const auto exchange = text_member(item, "own_exchange");
    ws["own_exchange"] = exchange ? machine_text(*exchange, true) : std::string();
    return ws;
}

std::string year_month(const std::optional<DateTime>& now) {
    int year = 0;
    unsigned month = 0;
    if (now) {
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
    std::snprintf(buf, sizeof buf, "%04d%02u", year, month);
    return buf;
}

void apply_call_rule(Workspace& target, const Workspace& session, std::string_view fallback_call) {
    std::string call = machine_text(text_of(session, "call"), true);
    if (call.empty()) call = machine_text(fallback_call, true);
    if (!call.empty()) target["call"] = call;
}

struct Kind {
    std::string_view type;
    int limit;
};
constexpr std::array<Kind, 3> SLOTTED = {{{STANDARD, MAX_STANDARD}, {EASY, MAX_EASY}, {FREE, MAX_FREE}}};

const Kind* slotted_kind(const ordered_json& item) {
    for (const Kind& k : SLOTTED) {
        if (is_type(item, k.type)) return &k;
    }
    return nullptr;
}

}  // namespace

// ---- contest naming ----------------------------------------------------------------------------

std::string clean_contest_name(std::string_view value) {
    std::string name = machine_text(value, true);
    const bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (!ok) throw std::invalid_argument("コンテスト英名は英数字だけで入力してください。");
    return name;
}

std::string clean_event_ym(std::string_view value) {
    std::string ym = machine_text(value);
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
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        throw std::runtime_error("no random bytes for a workspace id");
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char HEX[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char c : b) {
        id += HEX[c >> 4];
        id += HEX[c & 0xF];
    }
    return id;
}

Workspace standard_session(int slot, const ordered_json& settings) {
    return new_amateur_session(STANDARD, slot, settings);
}
Workspace standard_session(int slot) { return standard_session(slot, ordered_json::object()); }

Workspace easy_session(int slot, const ordered_json& settings) {
    return new_amateur_session(EASY, slot, settings);
}
Workspace easy_session(int slot) { return easy_session(slot, ordered_json::object()); }

Workspace free_session(int slot, std::string_view call, std::string_view free_type, std::string_view model,
                       std::string_view my_qth) {
    Workspace ws = ordered_json::object();
    ws["id"] = new_workspace_id();
    ws["type"] = std::string(FREE);
    ws["slot"] = slot;
    ws["call"] = std::string(call);
    ws["my_qth"] = std::string(my_qth);
    ws["free_type"] = free_type.empty() ? std::string("DCR") : std::string(free_type);
    ws["model"] = std::string(model);
    return ws;
}

Workspace contest_session(std::string_view name, std::string_view event_ym, std::string_view call,
                          std::string_view band, std::string_view mode, std::string_view my_qth) {
    std::string contest_name = clean_contest_name(name);
    std::string ym = clean_event_ym(event_ym);
    std::string clean_band = machine_text(band);
    std::string clean_mode = machine_text(mode, true);
    Workspace ws = ordered_json::object();
    ws["id"] = new_workspace_id();
    ws["type"] = std::string(CONTEST);
    ws["call"] = machine_text(call, true);
    ws["band"] = clean_band.empty() ? std::string("7") : clean_band;
    ws["mode"] = clean_mode.empty() ? std::string("SSB") : clean_mode;
    ws["my_qth"] = std::string(my_qth);
    ws["limited"] = true;
    ws["contest_name"] = contest_name;
    ws["event_ym"] = ym;
    ws["own_exchange"] = "";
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
    const std::string_view c = text::trim(call);
    if (c.empty()) return "フリラタブ";
    return "[F]" + std::string(c) + (kind.empty() ? std::string() : " " + std::string(kind));
}

std::string session_title(const Workspace& session) {
    if (is_type(session, EASY)) return easy_title(text_of(session, "call"), text_of(session, "suffix"));
    if (is_type(session, FREE)) return free_title(text_of(session, "call"), text_of(session, "free_type"));
    if (is_type(session, CONTEST)) {
        const std::string name = text_of(session, "contest_name");
        return name.empty() ? "CONTEST" : name;
    }
    return standard_title(text_of(session, "call"), text_of(session, "suffix"));
}

// ---- counting and slots ------------------------------------------------------------------------

std::pair<int, int> counts(const Workspaces& sessions) {
    return {count_type(sessions, STANDARD), count_type(sessions, CONTEST)};
}
int easy_count(const Workspaces& sessions) { return count_type(sessions, EASY); }
int free_count(const Workspaces& sessions) { return count_type(sessions, FREE); }

std::optional<int> next_standard_slot(const Workspaces& sessions) {
    return next_slot(sessions, STANDARD, MAX_STANDARD);
}
std::optional<int> next_easy_slot(const Workspaces& sessions) { return next_slot(sessions, EASY, MAX_EASY); }
std::optional<int> next_free_slot(const Workspaces& sessions) { return next_slot(sessions, FREE, MAX_FREE); }

// ---- colours -----------------------------------------------------------------------------------

std::map<std::string, TabColor> contest_colors(Workspaces& sessions) {
    const std::string index_key(TAB_COLOR_INDEX_KEY);
    std::array<bool, CONTEST_PALETTE.size()> taken{};
    std::vector<bool> placed(sessions.size(), false);
    std::map<std::string, TabColor> colors;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        if (!is_type(sessions[i], CONTEST)) continue;
        const ordered_json* index = member(sessions[i], index_key);
        if (index == nullptr || !index->is_number_integer()) continue;
        const auto n = index->get<std::int64_t>();
        if (n < 0 || n >= static_cast<std::int64_t>(taken.size()) || taken[n]) continue;
        taken[n] = true;
        placed[i] = true;
        colors[text_of(sessions[i], "id")] = CONTEST_PALETTE[n];
    }
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        if (!is_type(sessions[i], CONTEST) || placed[i]) continue;
        const auto free = std::find(taken.begin(), taken.end(), false);
        if (free == taken.end()) break;
        const auto n = static_cast<std::size_t>(free - taken.begin());
        taken[n] = true;
        sessions[i][index_key] = n;
        colors[text_of(sessions[i], "id")] = CONTEST_PALETTE[n];
    }
    return colors;
}

// ---- saving and the recent list ----------------------------------------------------------------

Workspace serializable(const Workspace& session) {
    Workspace out = ordered_json::object();
    if (!session.is_object()) return out;
    for (auto it = session.begin(); it != session.end(); ++it) {
        if (std::find(SAVED_KEYS.begin(), SAVED_KEYS.end(), it.key()) != SAVED_KEYS.end()) {
            out[it.key()] = it.value();
        }
    }
    return out;
}

Workspace recent_snapshot(const Workspace& session, std::string_view fallback_call) {
    Workspace out = serializable(session);
    apply_call_rule(out, session, fallback_call);
    return out;
}

Workspace reopen_snapshot(const Workspace& session, std::string_view fallback_call) {
    Workspace out = session.is_object() ? session : ordered_json::object();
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
        std::map<std::string_view, std::set<long long>> used_slots;
        int contests = 0;
        for (const ordered_json& item : *saved) {
            if (static_cast<int>(result.sessions.size()) >= MAX_TOTAL) break;
            if (!item.is_object()) continue;
            std::optional<Workspace> ws;
            if (const Kind* kind = slotted_kind(item)) {
                std::set<long long>& used = used_slots[kind->type];
                if (static_cast<int>(used.size()) >= kind->limit) continue;
                long long slot = to_slot(member(item, "slot")).value_or(0);
                if (slot < 1 || slot > kind->limit || used.count(slot)) {
                    slot = 1;
                    while (used.count(slot)) ++slot;
                }
                used.insert(slot);
                const int s = static_cast<int>(slot);
                ws = kind->type == FREE ? normalise_free(item, s)
                                        : normalise_amateur(item, kind->type, s, settings);
            } else if (is_type(item, CONTEST)) {
                if (contests >= MAX_CONTEST) continue;
                ws = normalise_contest(item, settings, fallback_ym);
                if (!ws) continue;
                ++contests;
            } else {
                continue;
            }
            if (ids.count((*ws)["id"].get<std::string>())) (*ws)["id"] = new_workspace_id();
            ids.insert((*ws)["id"].get<std::string>());
            result.sessions.push_back(std::move(*ws));
        }
    }

    if (result.sessions.empty()) {
        result.sessions.push_back(standard_session(1, settings));
        ids.insert(result.sessions.back()["id"].get<std::string>());
    }

    if (const auto active = text_member(settings, "active_workspace_id")) {
        for (std::size_t i = 0; i < result.sessions.size(); ++i) {
            if (result.sessions[i]["id"] == *active) {
                result.active = i;
                break;
            }
        }
    }

    const ordered_json* recent = member(settings, "recent_workspace_sessions");
    if (recent != nullptr && recent->is_array()) {
        std::vector<ordered_json> seen;  // ids of earlier recent entries, of any JSON type
        const std::size_t n = std::min(recent->size(), RECENT_LIMIT);
        for (std::size_t i = 0; i < n; ++i) {
            const ordered_json& item = (*recent)[i];
            if (!item.is_object()) continue;
            Workspace entry = item;
            if (const Kind* kind = slotted_kind(item)) {
                const long long slot = to_slot(member(item, "slot")).value_or(1);
                entry["slot"] = static_cast<int>(std::clamp<long long>(slot, 1, kind->limit));
            } else if (is_type(item, CONTEST)) {
                try {
                    clean_contest_name(text_of(item, "contest_name"));
                } catch (const std::invalid_argument&) {
                    continue;
                }
            } else {
                continue;
            }
            if (const ordered_json* id = member(item, "id")) {
                if (id->is_string() && ids.count(id->get<std::string>())) continue;
                if (std::find(seen.begin(), seen.end(), *id) != seen.end()) continue;
                seen.push_back(*id);
            }
            result.recent.push_back(std::move(entry));
        }
    }
    return result;
}

}  // namespace kavlo::store::settings
