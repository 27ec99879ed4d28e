#include "contest/profiles/international/cq_ww_wpx.h"

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <tuple>

#include "contest/profiles/international_profiles.h"
#include "contest/profiles/profile_checks.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/tagged_region.h"
#include "contest/scoring/timing.h"
#include "store/kit/text.h"
#include "store/logfile/kv_format.h"
#include "store/search/search.h"

namespace kavlo::contest::cq_ww_wpx {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;
using detail::trimmed_upper;
using store::kit::Decimal;

std::string cq_key(const EventCategory& category) {
    if (category.rule == nullptr) return {};
    const profiles::Profile* p = profiles::of_rule(*category.rule);
    return p != nullptr && p->hooks == &profiles::hooks::cq_ww_wpx ? std::string(p->key) : std::string();
}

// The declared overlay, trimmed and upper-cased: "NONE" when the rule declares no such field.
std::string declared_overlay(const Document& rule, const Document& context) {
    const Document* declared =
        member(member(member(member(&rule, "event"), "regional"), "declarations"), "overlay");
    if (declared == nullptr) return "NONE";
    return trimmed_upper(profiles::declared_text(context, "overlay"));
}

bool cq_report(std::string_view r, bool two) {
    if (r.size() != (two ? 2u : 3u)) return false;
    if (r[0] < '1' || r[0] > '5' || r[1] < '1' || r[1] > '9') return false;
    return two || (r[2] >= '1' && r[2] <= '9');
}

bool wpx_serial(std::string_view s) {
    const std::string_view t = text::trim(s);
    return detail::digits_only(t, 1, 6) && t.find_first_not_of('0') != std::string_view::npos;
}

enum class CqKind : std::uint8_t { none, ww, ww_rtty, wpx, wpx_rtty };

CqKind cq_kind(std::string_view key) {
    return key == "cq_ww"         ? CqKind::ww
           : key == "cq_ww_rtty"  ? CqKind::ww_rtty
           : key == "cq_wpx"      ? CqKind::wpx
           : key == "cq_wpx_rtty" ? CqKind::wpx_rtty
                                  : CqKind::none;
}

// The continent codes in a fixed order; a code's index stands for it on the rows.
constexpr std::array<std::string_view, 7> CQ_CONTINENTS = {"AF", "AN", "AS", "EU", "NA", "OC", "SA"};
constexpr int CQ_NO_CONTINENT = -1;

// The index of a continent as compared (trimmed, upper-cased); CQ_NO_CONTINENT for any other text.
int cq_continent(std::string_view value) {
    if (value.size() == 2 && value[0] >= 'A' && value[0] <= 'Z' && value[1] >= 'A' && value[1] <= 'Z') {
        const auto found = std::find(CQ_CONTINENTS.begin(), CQ_CONTINENTS.end(), value);
        return found == CQ_CONTINENTS.end() ? CQ_NO_CONTINENT
                                            : static_cast<int>(found - CQ_CONTINENTS.begin());
    }
    std::string changed;
    const std::string_view code = detail::trimmed_upper_view(changed, value);
    const auto found = std::find(CQ_CONTINENTS.begin(), CQ_CONTINENTS.end(), code);
    return found == CQ_CONTINENTS.end() ? CQ_NO_CONTINENT : static_cast<int>(found - CQ_CONTINENTS.begin());
}

// Whether a call, trimmed and upper-cased, ends in "/MM" (only its last three characters are read: no
// other character upper-cases to one of them).
bool cq_maritime(std::string_view call) {
    const std::string_view t = text::trim_right(call);
    if (t.size() < 3) return false;
    const auto m = [](char c) { return c == 'M' || c == 'm'; };
    return t[t.size() - 3] == '/' && m(t[t.size() - 2]) && m(t[t.size() - 1]);
}

// A CQ zone as `zone` reads it, as its number; 0 when it is no zone.
int cq_zone_number(std::string_view value) {
    if (!detail::digits_only(value, 1, 2)) return 0;
    const int n = value.size() == 1 ? value[0] - '0' : (value[0] - '0') * 10 + (value[1] - '0');
    return n >= 1 && n <= 40 ? n : 0;
}

// The zone texts "1" to "40" for the rows, made once for the program (a copy counts nothing).
const std::string& cq_zone_text(int zone_number) {
    static const std::array<std::string, 41> texts = [] {
        std::array<std::string, 41> made;
        for (int n = 1; n <= 40; ++n) made[static_cast<std::size_t>(n)] = std::string(std::to_string(n));
        return made;
    }();
    return texts[static_cast<std::size_t>(zone_number)];
}

// What every row of a run shares, read once when the run starts and only read by the rows: the
// profile, the entrant's own declarations (a failure of one is kept and raised on every row, as
// reading it there would) and the points.
struct CqRun {
    CqKind kind = CqKind::none;
    std::optional<std::string> entity_failure;
    std::string own_entity;
    int own_continent = CQ_NO_CONTINENT;
    int own_zone = 0;               // 0: the declared zone is no zone
    std::array<Decimal, 7> points;  // 0 to 6
};

const CqRun& cq_run(EventCategory& category, const Document& context) {
    std::shared_ptr<void>& slot = category.module_state[profiles::PROFILE_STATE];
    if (!slot) {
        auto run = std::make_shared<CqRun>();
        run->kind = cq_kind(cq_key(category));
        if (run->kind != CqKind::none) {
            try {
                run->own_entity =
                    international_profiles::own_entity(profiles::declared_text(context, "own_cq_entity"));
            } catch (const std::invalid_argument& e) {
                run->entity_failure = e.what();
            }
            run->own_continent = cq_continent(profiles::declared_text(context, "own_continent"));
            run->own_zone = cq_zone_number(profiles::declared_text(context, "own_cq_zone"));
            for (int n = 0; n < 7; ++n) run->points[static_cast<std::size_t>(n)] = Decimal(n);
        }
        slot = std::move(run);
    }
    return *static_cast<const CqRun*>(slot.get());
}

// A row text as a view (empty when absent).
std::string_view cq_view(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view();
}

void cq_row(const CqRun& run, EventCategory& category, WorkingRow& row) {
    const Entries& entries = profiles::entries_of(category);
    // CLASSIC re-scoring: only the first 24 operating hours count.
    if (category.rescoring && category.rescoring->cq_overlay_cutoff && row.contest_time &&
        *row.contest_time >= *category.rescoring->cq_overlay_cutoff) {
        row.excluded_reason = "CLASSICの最初24時間以降";
        return;
    }
    // Both stations' CQ country and continent; a maritime mobile station counts as country MM.
    if (run.entity_failure) fail(*run.entity_failure);
    const int other_continent = cq_continent(cq_view(row.continent));
    if (run.own_continent == CQ_NO_CONTINENT || other_continent == CQ_NO_CONTINENT)
        fail("自他局の実運用地の大陸を確認してください。");
    const bool maritime = cq_maritime(cq_view(row.call));
    static const std::string MARITIME = std::string("MM");
    std::optional<std::string> other_entity;
    if (maritime)
        other_entity = MARITIME;
    else
        other_entity =
            international_profiles::entity(profiles::entry_view(entries, row, Key::cq_entity, "cq_entity"));
    // Reports as exchanged: RS on phone, RST otherwise.
    const bool phone = row.mode == "SSB";
    if (!cq_report(profiles::entry_view(entries, row, Key::rst_sent, "rst_sent"), phone) ||
        !cq_report(profiles::entry_view(entries, row, Key::rst_received, "rst_received"), phone))
        fail("実際に交換したRS(T)を確認してください。");
    const bool same_entity = run.own_entity == *other_entity;
    const bool same_continent = run.own_continent == other_continent;
    const bool north_america = CQ_CONTINENTS[static_cast<std::size_t>(run.own_continent)] == "NA";
    // WPX: positive serials both ways, the WPX prefix; same country 1, other continent 3, same continent 1
    // (2 in North America and on RTTY); 1.9, 3.5 and 7 MHz double all but a same-country CW or SSB contact.
    if (run.kind == CqKind::wpx || run.kind == CqKind::wpx_rtty) {
        if (!wpx_serial(profiles::entry_view(entries, row, Key::sent, "sent")) ||
            !wpx_serial(cq_view(row.exchange)))
            fail("WPXは実際の正の連番です。再採番はしません。");
        row.prefix = wpx_prefix(row.call.value_or(""));
        const std::string_view band = cq_view(row.band);
        const int factor = band == "1.9" || band == "3.5" || band == "7" ? 2 : 1;
        const bool rtty = run.kind == CqKind::wpx_rtty;
        int points = 0;
        if (same_entity) {
            points = rtty ? factor : 1;
        } else if (!same_continent) {
            points = 3 * factor;
        } else {
            points = (rtty || north_america ? 2 : 1) * factor;
        }
        row.computed_points = run.points[static_cast<std::size_t>(points)];
        return;
    }
    // WW: the zones as exchanged (RTTY with the state or province of K and VE), the sent zone the own
    // one; same country 0 points (RTTY 1), other continent 3, same continent 1 (2 in North America and RTTY).
    int sent_zone = 0, received_zone = 0;
    const bool rtty = run.kind == CqKind::ww_rtty;
    if (rtty) {
        sent_zone = cq_zone_number(international_profiles::rtty_number(
                                       profiles::entry_view(entries, row, Key::sent, "sent"), run.own_entity)
                                       .first);
        auto [zone_value, state] = international_profiles::rtty_number(cq_view(row.exchange), *other_entity);
        received_zone = cq_zone_number(zone_value);
        row.prefix = state.value_or("DX");
        if (!state) row.skip_multis.emplace_back("wve");
    } else {
        const std::string_view sent = profiles::entry_view(entries, row, Key::sent, "sent");
        if ((sent_zone = cq_zone_number(sent)) == 0) international_profiles::zone(sent);
        const std::string_view received = cq_view(row.exchange);
        if ((received_zone = cq_zone_number(received)) == 0) international_profiles::zone(received);
    }
    if (run.own_zone == 0) fail("実交換CQゾーン1～40を確認してください。");
    if (sent_zone != run.own_zone) fail("実送信ゾーンと自局の運用ゾーンが一致しません。");
    row.area = cq_zone_text(received_zone);
    row.country = std::move(other_entity);
    if (maritime) {
        row.skip_multis.emplace_back("country");
        if (std::find(row.skip_multis.begin(), row.skip_multis.end(), "wve") == row.skip_multis.end())
            row.skip_multis.emplace_back("wve");
    }
    const int points = same_entity ? (rtty ? 1 : 0) : !same_continent ? 3 : (rtty || north_america ? 2 : 1);
    row.computed_points = run.points[static_cast<std::size_t>(points)];
}

// The first three problems joined by "; " (a claim refused over a whole log must not quote every row);
// with `counted`, the number of the others follows.
std::string cq_joined(const std::vector<std::string>& found, bool counted = true) {
    std::string joined;
    for (std::size_t i = 0; i < found.size() && i < 3; ++i) joined += (i == 0 ? "" : "; ") + found[i];
    if (counted && found.size() > 3) joined += "; ほか" + std::to_string(found.size() - 3) + "件";
    return joined;
}

// The evidence text of the soapbox line.
std::string evidence_line(const std::string& overlay_name, const Document& context) {
    const std::string label = overlay_name == "ROOKIE"     ? "First licensed"
                              : overlay_name == "YOUTH"    ? "Birth date"
                              : overlay_name == "TB-WIRES" ? "Antenna configuration"
                              : overlay_name == "CLASSIC"  ? "Operating periods UTC"
                                                           : "Overlay";
    return overlay_name + " " + label + ": " +
           std::string(text::trim(profiles::declared_text(context, "overlay_evidence")));
}

// The overlay claim's refusal (without the "Overlay: " prefix), or nothing; sets the CLASSIC cutoff.
std::optional<std::string> overlay_claim(const std::string& key, const std::string& name,
                                         EventCategory& category, const WorkingRows& rows,
                                         std::optional<std::int64_t>& cutoff) {
    const Document& event = *category.event;
    const std::string evidence =
        std::string(text::trim(profiles::declared_text(category.context, "overlay_evidence")));
    const std::vector<EventWindow> windows = event_windows(event);
    const std::int64_t start = windows.empty() ? 0 : windows.front().start;
    const std::string start_date = stamp_text(start).substr(0, 10);
    // ROOKIE and YOUTH: a real date not after the start; ROOKIE licensed under three years (WW) or at
    // most three years (WPX) before it; YOUTH 25 or younger at it.
    if (name == "ROOKIE" || name == "YOUTH") {
        try {
            tagged_region::date(evidence);
        } catch (const std::invalid_argument&) {
            return std::string(name == "ROOKIE" ? "ROOKIEの初回免許日" : "YOUTHの生年月日") +
                   "はYYYY-MM-DDの日付で記入してください。";
        }
        if (evidence > start_date) return std::string("資格の日付が大会開始より後です。");
        if (name == "ROOKIE") {
            std::string boundary =
                std::to_string(std::stoi(start_date.substr(0, 4)) - 3) + start_date.substr(4);
            if (boundary.ends_with("-02-29")) boundary.replace(boundary.size() - 2, 2, "28");
            const bool ww = key.starts_with("cq_ww");
            if (evidence < boundary || (ww && evidence == boundary))
                return std::string("ROOKIEはWWで3年未満、WPXで3年以下です。");
        } else if (tagged_region::age_at(evidence, start_date) > 25) {
            return std::string("YOUTHは開始時25歳以下です。");
        }
    }
    // CLASSIC: no assisted category; the declared operating periods pass the operating-time check.
    if (name == "CLASSIC") {
        if (text_of(member(&category.category, "id")).starts_with("SA_"))
            return std::string("Assisted部門はCLASSICへ申告できません。");
        std::string lines = evidence;
        std::replace(lines.begin(), lines.end(), ';', '\n');
        Document blocks;
        try {
            blocks = parse_blocks(lines);
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        Document context = category.context;
        context["operating_blocks"] = blocks;
        const Document operating = {{"max_minutes", 100000}, {"min_off_minutes", 60}};
        std::vector<std::size_t> timed;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].timing_scope) timed.push_back(i);
        }
        auto [found, line] = check_operating(operating, windows, rows, timed, context);
        if (!found.empty()) return cq_joined(found);
        cutoff = international_profiles::first24(context);
    }
    // TB-WIRES: its antenna configuration given.
    if (name == "TB-WIRES" && evidence.empty())
        return std::string("TB-WIRESのアンテナ構成を記入してください。");
    return std::nullopt;
}

}  // namespace

void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document& context) {
    const CqRun& run = cq_run(category, context);
    if (run.kind != CqKind::none) cq_row(run, category, row);
}

void finish(const Document&, EventCategory& category, const WorkingRows& rows, Score& score, const Document&,
            std::vector<std::string>& problems) {
    const std::string key = cq_key(category);
    if (key.empty()) return;
    const std::string id = text_of(member(&category.category, "id"));
    const bool multi_single = key.starts_with("cq_ww") && id.starts_with("MS");
    const bool wpx = key.starts_with("cq_wpx");
    if (!multi_single && !wpx) return;
    const std::vector<std::size_t> order = international_profiles::timed_rows(rows);
    const auto entry = [&](std::size_t i, Key k) {
        return category.entries != nullptr ? entry_as_text(*category.entries, rows[i].entry, k)
                                           : std::string();
    };
    // Multi-single: the MULT series on another band than the RUN series, with new multipliers only.
    if (multi_single) {
        std::set<MultiplierToken> seen;
        std::optional<std::string> run_band;
        for (std::size_t i : order) {
            const std::string tx = std::string(text::trim(entry(i, Key::tx)));
            const std::string band = rows[i].band.value_or("");
            std::vector<MultiplierToken> tokens;
            if (i < score.rows.size())
                tokens.assign(score.rows[i].multiplier_tokens.begin(), score.rows[i].multiplier_tokens.end());
            if (tx == "0") run_band = band;
            if (tx == "1") {
                const std::string n = std::to_string(i + 1);
                if (run_band && *run_band == band)
                    problems.push_back(n + "行目: MULT系列はRUNと異なるバンドが必要です。");
                if (std::all_of(tokens.begin(), tokens.end(),
                                [&](const MultiplierToken& t) { return seen.count(t) > 0; }))
                    problems.push_back(n + "行目: MULT系列は新しいマルチの交信だけです。");
            }
            seen.insert(tokens.begin(), tokens.end());
        }
    }
    // WPX: sent serials never reused nor going back in time, per band for multi-two and multi-multi.
    if (wpx) {
        const bool per_band = id.starts_with("M2") || id.starts_with("MM") || id.starts_with("MD");
        std::map<std::string, std::pair<std::set<long>, std::optional<long>>> series;
        for (std::size_t i : order) {
            const std::string sent = std::string(text::trim(entry(i, Key::sent)));
            if (!detail::digits_only(sent, 1, 18)) continue;
            const long number = std::stol(sent);
            auto& [used, previous] = series[per_band ? rows[i].band.value_or("") : std::string()];
            const std::string n = std::to_string(i + 1);
            if (used.count(number))
                problems.push_back(
                    n + "行目: 送信連番が同じ系列内で再使用されています。実交換記録を確認してください。");
            if (previous && number < *previous)
                problems.push_back(
                    n + "行目: 時系列に対して送信連番が逆行しています。元番号を再採番せず確認してください。");
            used.insert(number);
            previous = number;
        }
    }
}

void overlay(const Document&, EventCategory& category, const WorkingRows& rows, Score& score, const Document&,
             std::vector<std::string>& problems) {
    const std::string key = cq_key(category);
    if (key.empty() || category.rescoring || category.rule == nullptr || category.event == nullptr ||
        category.entries == nullptr)
        return;
    const std::string name = declared_overlay(*category.rule, category.context);
    if (name == "NONE") return;
    // An overlay is for single operators only.
    if (text_of(member(&category.category, "operator")) != "SO") {
        problems.emplace_back("OverlayはSOだけです。");
        return;
    }
    // The overlays of the contest: CLASSIC, ROOKIE, YOUTH, and TB-WIRES for WPX.
    const bool wpx = key.starts_with("cq_wpx");
    if (name != "CLASSIC" && name != "ROOKIE" && name != "YOUTH" && !(wpx && name == "TB-WIRES")) {
        problems.emplace_back("この大会のOverlay区分が不正です。");
        return;
    }
    std::optional<std::int64_t> cutoff;
    if (std::optional<std::string> refused = overlay_claim(key, name, category, rows, cutoff)) {
        problems.push_back("Overlay: " + *refused);
        return;
    }
    // The re-scoring: the category on every band of the windows, without band and call limits.
    Document rule = *category.rule;
    const std::string id = text_of(member(&category.category, "id"));
    std::vector<std::string> bands;
    if (const Document* windows = member(&rule["event"], "windows");
        windows != nullptr && windows->is_array()) {
        for (const Document& w : *windows) {
            if (const Document* listed = member(&w, "bands"); listed != nullptr && listed->is_array()) {
                for (const Document& b : *listed) {
                    const std::string band = text_of(&b);
                    if (std::find(bands.begin(), bands.end(), band) == bands.end()) bands.push_back(band);
                }
            }
        }
    }
    for (Document& c : rule["event"]["categories"]) {
        if (text_of(member(&c, "id")) != id) continue;
        if (bands.empty()) {
            for (const Document& b : c["bands"]) bands.push_back(text_of(&b));
        }
        c["bands"] = bands;
        c["min_bands"] = 0;
        c["max_bands"] = static_cast<std::int64_t>(bands.size());
        c["min_calls"] = 0;
    }
    Rescoring marks;
    marks.cq_overlay_cutoff = cutoff;
    // A widened rule the run cannot use refuses the claim like any other finding of the re-scoring.
    Score again;
    try {
        again = score_rescored(rule, *category.entries, category.context, marks);
    } catch (const std::invalid_argument& e) {
        problems.push_back(std::string("Overlay: ") + e.what());
        return;
    }
    if (!again.problems.empty()) {
        problems.push_back("Overlay: " + cq_joined(again.problems, false));
        return;
    }
    const std::string total = again.total ? again.total->to_string() : std::string("0");
    score.overlay_score = again.total;
    score.overlay_category = name;
    category.timing_summary.push_back(name + " 全帯域別集計（本体得点と別）: " + total);
}

Document submission_info(const Document& rule, const Document& context, const Document& info,
                         const Entries&) {
    if (const profiles::Profile* p = profiles::of_rule(rule);
        p == nullptr || p->hooks != &profiles::hooks::cq_ww_wpx)
        return info;
    const std::string name = declared_overlay(rule, context);
    if (name == "NONE") return info;
    const std::string line = evidence_line(name, context);
    if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) > 126; }))
        fail("CabrilloのOverlay根拠は半角英数で記入してください。");
    std::string soapbox = std::string(text::trim(text_of(member(&info, "SOAPBOX"))));
    for (const std::string& part : wrap(line)) soapbox += (soapbox.empty() ? "" : "\n") + part;
    Document out = info;
    out["SOAPBOX"] = soapbox;
    return out;
}

profiles::Headers headers(const Document& rule, const Document* category, const Document& context) {
    if (category == nullptr) return {{"CATEGORY-OPERATOR", "CHECKLOG"}};
    const profiles::Profile* p = profiles::of_rule(rule);
    if (p == nullptr || p->hooks != &profiles::hooks::cq_ww_wpx) return {};
    const std::string key(p->key);
    const std::string id = text_of(member(category, "id"));
    const std::string mode = key.ends_with("rtty")                          ? "RTTY"
                             : text_of(member(&rule, "id")).ends_with("cw") ? "CW"
                                                                            : "SSB";
    const std::string name = declared_overlay(rule, context);
    // The Explorer category is one class for single and multi operators at any power up to the
    // contest's limit: only its station class and the whole band set follow from it.
    if (id == "EXPLORER")
        return {{"CATEGORY-BAND", "ALL"},
                {"CATEGORY-MODE", mode},
                {"CATEGORY-STATION", "EXPLORER"},
                {"CATEGORY-OVERLAY", name == "NONE" ? std::string() : name}};
    const std::vector<std::string> parts = international_profiles::category_id_parts(id);
    const std::string& kind = parts[0];
    const bool single = kind == "SO" || kind == "SA";
    if ((single && (parts.size() < 3 || parts[1].empty() || parts[2].empty())) ||
        (!single && parts.size() < 2) || parts.back().empty())
        fail(international_profiles::header_refusal(id));
    const bool wpx = key.starts_with("cq_wpx");
    std::string assisted = wpx || kind != "SO" ? "ASSISTED" : "NON-ASSISTED";
    if (name == "CLASSIC") assisted = "NON-ASSISTED";
    return {
        {"CATEGORY-OPERATOR", single ? "SINGLE-OP" : "MULTI-OP"},
        {"CATEGORY-BAND", single ? parts[2] : std::string("ALL")},
        {"CATEGORY-POWER", single ? parts[1] : parts.back()},
        {"CATEGORY-MODE", mode},
        {"CATEGORY-TRANSMITTER", single || kind == "MS" ? "ONE"
                                 : kind == "M2"         ? "TWO"
                                                        : "UNLIMITED"},
        {"CATEGORY-ASSISTED", assisted},
        {"CATEGORY-STATION", kind == "MD" ? "DISTRIBUTED" : "FIXED"},
        {"CATEGORY-OVERLAY", name == "NONE" ? std::string() : name},
    };
}

void export_row(const profiles::CabrilloExport& submission, const store::search::LogRow& row,
                DraftValues& values, const std::string&) {
    international_profiles::export_transmitter_zero(submission, values);
    if (international_profiles::profile_key(submission.rule) != "cq_ww_rtty") return;
    // WW RTTY: a sent or received zone alone is written "zone DX", and both exchanges must be valid
    // for the stations' countries.
    for (const char* side : {"sent", "received"}) {
        const std::string zone_alone(text::trim(values.text(side)));
        if (!zone_alone.empty() && zone_alone.find_first_of(" \t") == std::string::npos)
            values[side] = zone_alone + " DX";
    }
    const std::string own = text_of(member(member(&submission.context, "declarations"), "own_cq_entity"));
    rtty_number(values.text("sent"), international_profiles::own_entity(own));
    const std::string worked = trimmed_upper(row.field(store::logfile::QsoField::call));
    rtty_number(values.text("received"), worked.ends_with("/MM")
                                             ? std::string("MM")
                                             : international_profiles::entity(values.text("cq_entity")));
}

std::vector<std::string> wrap(std::string_view whole, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t i = 0;
    while (i < whole.size()) {
        while (i < whole.size() && whole[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < whole.size() && whole[i] != ' ') ++i;
        std::string_view word = whole.substr(start, i - start);
        if (word.empty()) break;
        if (!line.empty() && line.size() + 1 + word.size() <= width) {
            line += ' ';
            line += word;
            continue;
        }
        if (!line.empty()) lines.push_back(std::move(line));
        line.clear();
        while (word.size() > width) {
            lines.emplace_back(word.substr(0, width));
            word.remove_prefix(width);
        }
        line = std::string(word);
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

}  // namespace kavlo::contest::cq_ww_wpx

namespace kavlo::contest::profiles {

const ProfileHooks hooks::cq_ww_wpx = {
    .name = "cq_ww_wpx",
    .prepare_row = cq_ww_wpx::prepare_row,
    .finish = cq_ww_wpx::finish,
    .overlay = cq_ww_wpx::overlay,
    .submission_info = cq_ww_wpx::submission_info,
    .headers = cq_ww_wpx::headers,
    .export_row = cq_ww_wpx::export_row,
};

}  // namespace kavlo::contest::profiles
