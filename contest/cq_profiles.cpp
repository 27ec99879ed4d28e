/*
 * Scores and checks logs for the contest profiles this module lists, through the functions
 * gathered in MODULE. prepare_row validates one contact and sets its points and multiplier fields,
 * using declarations cached in the category's module_state. finish looks at the whole log in time
 * order and needs the scored rows for their multiplier tokens. overlay re-scores a widened copy of
 * the rule and stores the result beside the main score. submission_info and headers turn the same
 * declarations into Cabrillo text.
 */
#include "contest/cq_profiles.h"

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <tuple>
#include <unordered_map>

#include "contest/document_access.h"
#include "contest/event_pipeline.h"
#include "contest/event_section.h"
#include "contest/late_international_profiles.h"
#include "contest/profile_checks.h"
#include "contest/profiles.h"
#include "contest/tagged_region.h"
#include "contest/timing.h"
#include "store/kit/text.h"

namespace kavlo::contest::cq_profiles {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;
using detail::trimmed_upper;
using store::kit::Decimal;

// An empty key means that the rule belongs to another module. prepare_row, finish and overlay test
// for it and then leave the category alone.
std::string cq_key(const EventCategory& category) {
    if (category.rule == nullptr) return {};
    const std::string key = international_profiles::profile_key(*category.rule);
    return std::find(PROFILES.begin(), PROFILES.end(), key) != PROFILES.end() ? key : std::string();
}

std::string cq_declaration(const Document& context, std::string_view id) {
    return text_of(member(member(&context, "declarations"), id));
}

// The declared overlay, trimmed and upper-cased: "NONE" when the rule declares no such field.
std::string declared_overlay(const Document& rule, const Document& context) {
    const Document* declared =
        member(member(member(member(&rule, "event"), "regional"), "declarations"), "overlay");
    // Without the field in the rule the context is not consulted, so a value left over there has
    // no effect.
    if (declared == nullptr) return "NONE";
    // A field that the rule has but the entrant left blank does not become "NONE"; it goes on to
    // the checks in overlay.
    return trimmed_upper(cq_declaration(context, "overlay"));
}

bool cq_report(std::string_view r, bool two) {
    // The exact length is tested first, so the positions read below exist. Phone takes two digits,
    // other modes three: "59" or "599". "60" fails on its first digit and "590" on its last.
    if (r.size() != (two ? 2u : 3u)) return false;
    if (r[0] < '1' || r[0] > '5' || r[1] < '1' || r[1] > '9') return false;
    return two || (r[2] >= '1' && r[2] <= '9');
}

bool wpx_serial(std::string_view s) {
    const std::string_view t = text::trim(s);
    // Leading zeros are fine as long as some digit is not zero: "001" passes, "000" does not.
    return detail::digits_only(t, 1, 6) && t.find_first_not_of('0') != std::string_view::npos;
}

// Rows in timing scope in order of contest time and position.
std::vector<std::size_t> cq_timed(const std::vector<WorkingRow>& rows) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].timing_scope) order.push_back(i);
    }
    // A row without a time sorts as time 0, ahead of the others. The row position inside the key
    // settles equal times in log order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::make_tuple(rows[a].contest_time.value_or(0), a) <
               std::make_tuple(rows[b].contest_time.value_or(0), b);
    });
    return order;
}

// What every row of a run shares, read once: the profile key and the entrant's own declarations (a
// failure of one is kept and raised on every row, as reading it there would).
struct CqRun {
    // Set once by cq_run and then read for each row. An empty key marks a run that this module
    // does not score.
    std::string key;
    std::optional<std::string> entity_failure;
    std::string own_entity, own_continent;
    std::optional<std::string> own_zone;  // nullopt: the declared zone is no zone
    // The zones and entities the rows take, each one text for the run (a bounded number kept).
    mutable std::unordered_map<std::string, OptionalText> row_texts;

    // The cache is mutable so that it can grow through the const reference that cq_run hands out.
    OptionalText row_text(const std::string& value) const {
        static constexpr std::size_t CQ_ROW_TEXT_BOUND = 4096;
        if (const auto found = row_texts.find(value); found != row_texts.end()) return found->second;
        OptionalText made;
        made = value;
        // Beyond the bound a new value is still returned but no longer kept, so a log full of odd
        // values cannot make the table grow without end.
        if (row_texts.size() < CQ_ROW_TEXT_BOUND) row_texts.emplace(value, made);
        return made;
    }
};

const CqRun& cq_run(EventCategory& category, const Document& context) {
    std::shared_ptr<void>& slot = category.module_state[static_cast<std::size_t>(profiles::Module::cq)];
    // Built on the first row only. Later calls reuse it without looking at the context again, so
    // the declarations must not change while the rows of one category are prepared.
    if (!slot) {
        // The slot is a shared_ptr to void, but one made from a CqRun pointer remembers how to
        // destroy that type.
        auto run = std::make_shared<CqRun>();
        run->key = cq_key(category);
        try {
            run->own_entity = international_profiles::entity(cq_declaration(context, "own_cq_entity"));
        } catch (const std::invalid_argument& e) {
            run->entity_failure = e.what();
        }
        run->own_continent = trimmed_upper(cq_declaration(context, "own_continent"));
        // A bad zone is left as nullopt instead of being raised here. cq_row raises it only for
        // the zone contests; WPX rows return before they look at it, so a WPX entrant needs no
        // zone.
        try {
            run->own_zone = zone(cq_declaration(context, "own_cq_zone"));
        } catch (const std::invalid_argument&) {
        }
        slot = std::move(run);
    }
    // The cast rests on the rule that only this function fills the slot of Module::cq.
    return *static_cast<const CqRun*>(slot.get());
}

// The geography of a row with the run's own declarations (as `geography` reads them).
Geography run_geography(const CqRun& run, std::string_view call, std::string_view cq_entity,
                        std::string_view continent) {
    // The order of failures follows geography: own entity, then the two continents, then the other
    // entity. A row with several faults therefore shows the same message either way.
    if (run.entity_failure) fail(*run.entity_failure);
    Geography g;
    g.own_entity = run.own_entity;
    g.own_continent = run.own_continent;
    g.other_continent = trimmed_upper(continent);
    if (!international_profiles::is_continent(g.own_continent) ||
        !international_profiles::is_continent(g.other_continent))
        fail("自他局の実運用地の大陸を確認してください。");
    g.maritime = trimmed_upper(call).ends_with("/MM");
    // A maritime mobile station gets the fixed entity "MM", and its entity field is not read, so a
    // blank one does no harm. Its continent is still required.
    g.other_entity = g.maritime ? std::string("MM") : international_profiles::entity(cq_entity);
    return g;
}

// A row text as a view (empty when absent).
std::string_view cq_view(const OptionalText& text) {
    return text ? std::string_view(*text) : std::string_view();
}

// Fills the row's points and multiplier fields, or throws with the message for that row. The steps
// run from general to contest-specific, and WPX leaves early because it uses no zones.
void cq_row(const CqRun& run, EventCategory& category, WorkingRow& row) {
    const std::string& key = run.key;
    const Entries& entries = profiles::entries_of(category);
    // 1
    if (category.rescoring && category.rescoring->cq_overlay_cutoff && row.contest_time &&
        *row.contest_time >= *category.rescoring->cq_overlay_cutoff) {
        // Only the re-scoring of a CLASSIC claim sets the cutoff. A contact exactly at the cutoff
        // is already outside, and it returns before its exchange is checked.
        row.excluded_reason = "CLASSICの最初24時間以降";
        return;
    }
    // 2
    const Geography g =
        run_geography(run, cq_view(row.call), profiles::entry_view(entries, row, Key::cq_entity, "cq_entity"),
                      cq_view(row.continent));
    // 3
    const bool phone = row.mode == "SSB";
    // Both directions are checked. Any mode other than SSB is held to the three-digit report.
    if (!cq_report(profiles::entry_view(entries, row, Key::rst_sent, "rst_sent"), phone) ||
        !cq_report(profiles::entry_view(entries, row, Key::rst_received, "rst_received"), phone))
        fail("実際に交換したRS(T)を確認してください。");
    const bool same_entity = g.own_entity == g.other_entity;
    const bool same_continent = g.own_continent == g.other_continent;
    // 4
    if (key == "cq_wpx" || key == "cq_wpx_rtty") {
        // The serial sent and the one received must both be positive numbers; finish looks at
        // their order later.
        if (!wpx_serial(profiles::entry_view(entries, row, Key::sent, "sent")) ||
            !wpx_serial(cq_view(row.exchange)))
            fail("WPXは実際の正の連番です。再採番はしません。");
        row.prefix = wpx_prefix(row.call.value_or(""));
        const std::string band = row.band.value_or("");
        // The three low bands count double. A row without a band gets the factor 1.
        const int factor = band == "1.9" || band == "3.5" || band == "7" ? 2 : 1;
        const bool rtty = key == "cq_wpx_rtty";
        int points = 0;
        if (same_entity) {
            // Within one entity the band factor applies to RTTY only: on 7 MHz that is 2 points
            // for RTTY and 1 for the other WPX contests.
            points = rtty ? factor : 1;
        } else if (!same_continent) {
            points = 3 * factor;
        } else {
            // Different entities on one continent. On 7 MHz two North American stations get 2 * 2
            // = 4 points, two Asian ones outside RTTY 1 * 2 = 2; across continents it would be 3 *
            // 2 = 6.
            points = (rtty || g.own_continent == "NA" ? 2 : 1) * factor;
        }
        row.computed_points = Decimal(points);
        return;
    }
    // 5
    std::string sent_zone, received_zone;
    if (key == "cq_ww_rtty") {
        // Only the zone is used further, but the call also checks that the area sent fits the
        // entrant's own entity.
        sent_zone = rtty_number(profiles::entry_view(entries, row, Key::sent, "sent"), g.own_entity).first;
        auto [zone_value, state] = rtty_number(cq_view(row.exchange), g.other_entity);
        received_zone = zone_value;
        row.prefix = state.value_or("DX");
        // Without a state or area there is no such multiplier to count, so the row is taken out of
        // the "wve" set while its zone and country can still count.
        if (!state) row.skip_multis.emplace_back("wve");
    } else {
        sent_zone = zone(profiles::entry_view(entries, row, Key::sent, "sent"));
        received_zone = zone(cq_view(row.exchange));
    }
    if (!run.own_zone) fail("実交換CQゾーン1～40を確認してください。");
    // Both sides come from zone(), which drops a leading zero, so a sent "05" agrees with a
    // declared "5".
    if (sent_zone != *run.own_zone) fail("実送信ゾーンと自局の運用ゾーンが一致しません。");
    row.area = run.row_text(received_zone);
    row.country = run.row_text(g.other_entity);
    // A maritime mobile contact still gives a zone, but no country and no area.
    if (g.maritime) {
        row.skip_multis.emplace_back("country");
        // On RTTY the step above has already added "wve" for such a station, hence the test
        // against adding it twice.
        if (std::find(row.skip_multis.begin(), row.skip_multis.end(), "wve") == row.skip_multis.end())
            row.skip_multis.emplace_back("wve");
    }
    const bool rtty = key == "cq_ww_rtty";
    // The same entity is tested first because it also means the same continent. It gives 0 points,
    // or 1 on RTTY; another continent gives 3; a neighbour on the same continent gives 2 in North
    // America or on RTTY, otherwise 1.
    const int points = same_entity       ? (rtty ? 1 : 0)
                       : !same_continent ? 3
                                         : (rtty || g.own_continent == "NA" ? 2 : 1);
    row.computed_points = Decimal(points);
}

// The first three problems joined by "; " (a claim refused over a whole log must not quote every row);
// with `counted`, the number of the others follows.
std::string cq_joined(const std::vector<std::string>& found, bool counted = true) {
    std::string joined;
    // Five problems with counted set give the first three and then "; ほか2件".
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
    // The evidence is written as declared, only trimmed; submission_info checks its characters
    // afterwards.
    return overlay_name + " " + label + ": " +
           std::string(text::trim(cq_declaration(context, "overlay_evidence")));
}

// The overlay claim's refusal (without the "Overlay: " prefix), or nothing; sets the CLASSIC cutoff.
std::optional<std::string> overlay_claim(const std::string& key, const std::string& name,
                                         EventCategory& category, const std::vector<WorkingRow>& rows,
                                         std::optional<std::int64_t>& cutoff) {
    const Document& event = *category.event;
    const std::string evidence =
        std::string(text::trim(cq_declaration(category.context, "overlay_evidence")));
    const std::vector<EventWindow> windows = event_windows(event);
    // The claim is judged against the start of the first window, reduced below to its date. With
    // no windows the start falls back to 0.
    const std::int64_t start = windows.empty() ? 0 : windows.front().start;
    const std::string start_date = stamp_text(start).substr(0, 10);
    // 5
    if (name == "ROOKIE" || name == "YOUTH") {
        // The format has to be settled first because the comparisons below work on the texts:
        // dates written YYYY-MM-DD sort as text in calendar order.
        try {
            tagged_region::date(evidence);
        } catch (const std::invalid_argument&) {
            return std::string(name == "ROOKIE" ? "ROOKIEの初回免許日" : "YOUTHの生年月日") +
                   "はYYYY-MM-DDの日付で記入してください。";
        }
        if (evidence > start_date) return std::string("資格の日付が大会開始より後です。");
        if (name == "ROOKIE") {
            // The same day three years earlier: a start on 2024-11-23 gives 2021-11-23. A licence
            // of exactly that day is refused for WW and accepted for WPX; an earlier one is
            // refused for both.
            std::string boundary =
                std::to_string(std::stoi(start_date.substr(0, 4)) - 3) + start_date.substr(4);
            // Three years before a leap day there is no 29 February, so 2024-02-29 gives
            // 2021-02-28.
            if (boundary.ends_with("-02-29")) boundary.replace(boundary.size() - 2, 2, "28");
            const bool ww = key.starts_with("cq_ww");
            if (evidence < boundary || (ww && evidence == boundary))
                return std::string("ROOKIEはWWで3年未満、WPXで3年以下です。");
        } else if (tagged_region::age_at(evidence, start_date) > 25) {
            // The age counts on the start date: 25 passes, 26 is refused.
            return std::string("YOUTHは開始時25歳以下です。");
        }
    }
    // 6
    if (name == "CLASSIC") {
        if (text_of(member(&category.category, "id")).starts_with("SA_"))
            return std::string("Assisted部門はCLASSICへ申告できません。");
        std::string lines = evidence;
        // The entrant writes the periods in one line parted by semicolons; parse_blocks receives
        // them as separate lines.
        std::replace(lines.begin(), lines.end(), ';', '\n');
        Document blocks;
        try {
            blocks = parse_blocks(lines);
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        // A copy that hides the outer name, so the blocks from the evidence serve this check and
        // the cutoff but do not enter the category's own context.
        Document context = category.context;
        context["operating_blocks"] = blocks;
        // 100000 minutes is about 69 days, far above a contest weekend, so the condition that
        // matters is the break of at least 60 minutes.
        const Document operating = {{"max_minutes", 100000}, {"min_off_minutes", 60}};
        std::vector<std::size_t> timed;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].timing_scope) timed.push_back(i);
        }
        auto [found, line] = check_operating(operating, windows, rows, timed, context);
        if (!found.empty()) return cq_joined(found);
        // Taken from the declared blocks, so it comes only after they have passed check_operating.
        cutoff = late_international_profiles::first24(context);
    }
    // 7
    if (name == "TB-WIRES" && evidence.empty())
        return std::string("TB-WIRESのアンテナ構成を記入してください。");
    // Accepted. Only CLASSIC has set a cutoff by now; for the other overlays it stays empty and
    // the re-scoring leaves no row out for its time.
    return std::nullopt;
}

}  // namespace

// Returns the zone without a leading zero, so "05" and "5" become one multiplier. "0" and "41" are
// refused. With at most two digits the conversion cannot overflow.
std::string zone(std::string_view value) {
    const std::string_view t = value;
    if (!detail::digits_only(t, 1, 2)) fail("実交換CQゾーン1～40を確認してください。");
    const int n = std::stoi(std::string(t));
    if (n < 1 || n > 40) fail("実交換CQゾーン1～40を確認してください。");
    return std::to_string(n);
}

// Reads the entrant's declarations on each call. run_geography repeats these steps with the cached
// values, so a change to one has to be made in the other.
Geography geography(std::string_view call, std::string_view cq_entity, std::string_view continent,
                    const Document& context) {
    Geography g;
    g.own_entity = international_profiles::entity(cq_declaration(context, "own_cq_entity"));
    g.own_continent = trimmed_upper(cq_declaration(context, "own_continent"));
    g.other_continent = trimmed_upper(continent);
    if (!international_profiles::is_continent(g.own_continent) ||
        !international_profiles::is_continent(g.other_continent))
        fail("自他局の実運用地の大陸を確認してください。");
    g.maritime = trimmed_upper(call).ends_with("/MM");
    g.other_entity = g.maritime ? std::string("MM") : international_profiles::entity(cq_entity);
    return g;
}

// Splits the exchange at blanks and tabs into a zone and an optional area, and judges the area by
// the entity: "05 MA" with K gives zone "5" and an area, "25 DX" or "25" with another entity gives
// the zone alone.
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
    // For these two entities the area is compulsory, and "DX" may not stand in for it.
    if (entity_code == "K" || entity_code == "VE") {
        if (parts.size() < 2 || parts[1] == "DX")
            fail("米加本土の州・地域番号を確認してください。DXで埋めることはできません。");
        return {std::move(z), international_profiles::exchange_160(parts[1], entity_code)};
    }
    // Elsewhere the area may be missing, but if it is there it must be "DX".
    if (parts.size() == 2 && parts[1] != "DX") fail("米加本土以外のRTTY地域欄はDXです。");
    return {std::move(z), std::nullopt};
}

void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document& context) {
    // The run is built even for a rule of another module; its empty key then leaves the row
    // untouched.
    const CqRun& run = cq_run(category, context);
    if (!run.key.empty()) cq_row(run, category, row);
}

void finish(const Document&, EventCategory& category, const std::vector<WorkingRow>& rows, Score& score,
            const Document&, std::vector<std::string>& problems) {
    const std::string key = cq_key(category);
    if (key.empty()) return;
    const std::string id = text_of(member(&category.category, "id"));
    // The band-change checks apply only to multi-operator entries whose id begins with MS in the
    // WW contests; the serial checks apply to WPX in any category.
    const bool multi_single = key.starts_with("cq_ww") && id.starts_with("MS");
    const bool wpx = key.starts_with("cq_wpx");
    if (!multi_single && !wpx) return;
    const std::vector<std::size_t> order = cq_timed(rows);
    const auto entry = [&](std::size_t i, Key k) {
        return category.entries != nullptr ? profiles::entry_text(*category.entries, rows[i].entry, k)
                                           : std::string();
    };
    // 1
    if (multi_single) {
        std::set<MultiplierToken> seen;
        // The band of the latest contact on transmitter "0" so far. Until there is one, the band
        // comparison is skipped.
        std::optional<std::string> run_band;
        for (std::size_t i : order) {
            const std::string tx = std::string(text::trim(entry(i, Key::tx)));
            const std::string band = rows[i].band.value_or("");
            std::vector<MultiplierToken> tokens;
            // score.rows runs parallel to rows. A row beyond its end has no tokens.
            if (i < score.rows.size())
                tokens.assign(score.rows[i].multiplier_tokens.begin(), score.rows[i].multiplier_tokens.end());
            if (tx == "0") run_band = band;
            if (tx == "1") {
                const std::string n = std::to_string(i + 1);
                if (run_band && *run_band == band)
                    problems.push_back(n + "行目: MULT系列はRUNと異なるバンドが必要です。");
                // all_of is true for an empty list, so a contact on transmitter "1" that brings no
                // multiplier at all is reported like one that only repeats known ones.
                if (std::all_of(tokens.begin(), tokens.end(),
                                [&](const MultiplierToken& t) { return seen.count(t) > 0; }))
                    problems.push_back(n + "行目: MULT系列は新しいマルチの交信だけです。");
            }
            // Added after the test, otherwise each contact would find its own multipliers already
            // known. Contacts on both transmitters count.
            seen.insert(tokens.begin(), tokens.end());
        }
    }
    // 2
    if (wpx) {
        // These categories number each band separately; the others share one series, kept under an
        // empty band name.
        const bool per_band = id.starts_with("M2") || id.starts_with("MM") || id.starts_with("MD");
        std::map<std::string, std::pair<std::set<long>, std::optional<long>>> series;
        for (std::size_t i : order) {
            const std::string sent = std::string(text::trim(entry(i, Key::sent)));
            // Texts that are no plain number are passed over here, since prepare_row refuses them
            // by its own check.
            if (!detail::digits_only(sent, 1, 18)) continue;
            const long number = std::stol(sent);
            auto& [used, previous] = series[per_band ? rows[i].band.value_or("") : std::string()];
            const std::string n = std::to_string(i + 1);
            if (used.count(number))
                problems.push_back(
                    n + "行目: 送信連番が同じ系列内で再使用されています。実交換記録を確認してください。");
            // previous is the latest number, not the highest: 5, 3, 4 reports only the 3. A number
            // equal to the previous one is caught by the set above instead.
            if (previous && number < *previous)
                problems.push_back(
                    n + "行目: 時系列に対して送信連番が逆行しています。元番号を再採番せず確認してください。");
            used.insert(number);
            previous = number;
        }
    }
}

// Works in two stages: the claim must hold by itself, then the log is scored again under a widened
// rule. Each refusal adds a problem and returns before the score is touched.
void overlay(const Document&, EventCategory& category, const std::vector<WorkingRow>& rows, Score& score,
             const Document&, std::vector<std::string>& problems) {
    const std::string key = cq_key(category);
    // The rescoring test ends the recursion: a category that is itself being re-scored must not
    // start another overlay.
    if (key.empty() || category.rescoring || category.rule == nullptr || category.event == nullptr ||
        category.entries == nullptr)
        return;
    // 1
    const std::string name = declared_overlay(*category.rule, category.context);
    if (name == "NONE") return;
    // 2
    if (text_of(member(&category.category, "operator")) != "SO") {
        problems.emplace_back("OverlayはSOだけです。");
        return;
    }
    // 3
    const bool wpx = key.starts_with("cq_wpx");
    // TB-WIRES exists for WPX only. A blank declaration ends here too.
    if (name != "CLASSIC" && name != "ROOKIE" && name != "YOUTH" && !(wpx && name == "TB-WIRES")) {
        problems.emplace_back("この大会のOverlay区分が不正です。");
        return;
    }
    // 4-7
    std::optional<std::int64_t> cutoff;
    if (std::optional<std::string> refused = overlay_claim(key, name, category, rows, cutoff)) {
        problems.push_back("Overlay: " + *refused);
        return;
    }
    // 8
    Document rule = *category.rule;
    const std::string id = text_of(member(&category.category, "id"));
    // The union of the bands in the event's windows, each once and in the order first met.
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
    // Changes the copy of the rule and only the entrant's own category, so the main score is not
    // affected.
    for (Document& c : rule["event"]["categories"]) {
        if (text_of(member(&c, "id")) != id) continue;
        // If the windows name no bands, the category keeps its own.
        if (bands.empty()) {
            for (const Document& b : c["bands"]) bands.push_back(text_of(&b));
        }
        // A single-band entry is thus scored on all bands, and the minimum band and call limits
        // are dropped so that they cannot refuse it.
        c["bands"] = bands;
        c["min_bands"] = 0;
        c["max_bands"] = static_cast<std::int64_t>(bands.size());
        c["min_calls"] = 0;
    }
    Rescoring marks;
    // Empty for overlays other than CLASSIC, which then count the whole log.
    marks.cq_overlay_cutoff = cutoff;
    // A widened rule the run cannot use refuses the claim like any other finding of the re-scoring.
    Score again;
    try {
        again = score_rescored(rule, *category.entries, category.context, marks);
    } catch (const std::invalid_argument& e) {
        problems.push_back(std::string("Overlay: ") + e.what());
        return;
    }
    // A re-scoring with problems yields no overlay score, even if it reached a total.
    if (!again.problems.empty()) {
        problems.push_back("Overlay: " + cq_joined(again.problems, false));
        return;
    }
    // 9
    const std::string total = again.total ? again.total->to_string() : std::string("0");
    // Kept apart from the main total. When the re-scoring has no total, the field stays empty
    // although the summary line shows 0.
    score.overlay_score = again.total;
    score.overlay_category = name;
    category.timing_summary.push_back(name + " 全帯域別集計（本体得点と別）: " + total);
}

Document submission_info(const Document& rule, const Document& context, const Document& info,
                         const Entries&) {
    if (std::find(PROFILES.begin(), PROFILES.end(), international_profiles::profile_key(rule)) ==
        PROFILES.end())
        return info;
    const std::string name = declared_overlay(rule, context);
    if (name == "NONE") return info;
    const std::string line = evidence_line(name, context);
    // The cast makes the bytes of non-ASCII text compare above 126; as signed values they would
    // slip through.
    if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) > 126; }))
        fail("CabrilloのOverlay根拠は半角英数で記入してください。");
    // Text that is already in the soapbox stays in front, and the wrapped evidence follows on
    // lines of its own.
    std::string soapbox = std::string(text::trim(text_of(member(&info, "SOAPBOX"))));
    for (const std::string& part : wrap(line)) soapbox += (soapbox.empty() ? "" : "\n") + part;
    Document out = info;
    out["SOAPBOX"] = soapbox;
    return out;
}

international_profiles::Headers headers(const Document& rule, const Document* category,
                                        const Document& context) {
    // Tested before the profile, so an entry without a category is marked as a check log under any
    // rule.
    if (category == nullptr) return {{"CATEGORY-OPERATOR", "CHECKLOG"}};
    const std::string key = international_profiles::profile_key(rule);
    if (std::find(PROFILES.begin(), PROFILES.end(), key) == PROFILES.end()) return {};
    const std::string id = text_of(member(category, "id"));
    const std::vector<std::string> parts = international_profiles::category_id_parts(id);
    const std::string& kind = parts[0];
    const bool single = kind == "SO" || kind == "SA";
    // A single-operator id needs kind, power and band, for example the parts SO, HIGH and 20M.
    // Other ids need at least a kind and a power as the last part. An empty part would leave a
    // header blank, so it is refused.
    if ((single && (parts.size() < 3 || parts[1].empty() || parts[2].empty())) ||
        (!single && parts.size() < 2) || parts.back().empty())
        fail(international_profiles::header_refusal(id));
    const bool wpx = key.starts_with("cq_wpx");
    const std::string name = declared_overlay(rule, context);
    // Only kind SO outside WPX counts as unassisted from the start. CLASSIC then overrides this,
    // also for WPX.
    std::string assisted = wpx || kind != "SO" ? "ASSISTED" : "NON-ASSISTED";
    if (name == "CLASSIC") assisted = "NON-ASSISTED";
    return {
        {"CATEGORY-OPERATOR", single ? "SINGLE-OP" : "MULTI-OP"},
        {"CATEGORY-BAND", single ? parts[2] : std::string("ALL")},
        {"CATEGORY-POWER", single ? parts[1] : parts.back()},
        {"CATEGORY-MODE", key.ends_with("rtty")                          ? "RTTY"
                          : text_of(member(&rule, "id")).ends_with("cw") ? "CW"
                                                                         : "SSB"},
        {"CATEGORY-TRANSMITTER", single || kind == "MS" ? "ONE"
                                 : kind == "M2"         ? "TWO"
                                                        : "UNLIMITED"},
        {"CATEGORY-ASSISTED", assisted},
        {"CATEGORY-STATION", kind == "MD" ? "DISTRIBUTED" : "FIXED"},
        {"CATEGORY-OVERLAY", name == "NONE" ? std::string() : name},
    };
}

// Fills lines word by word and collapses runs of blanks. width must be at least 1, since the
// cutting loop shortens a long word by width on each turn.
std::vector<std::string> wrap(std::string_view whole, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t i = 0;
    while (i < whole.size()) {
        while (i < whole.size() && whole[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < whole.size() && whole[i] != ' ') ++i;
        std::string_view word = whole.substr(start, i - start);
        // Only trailing blanks were left, so there is no further word.
        if (word.empty()) break;
        // The extra 1 is the blank between the words, so a line may reach width exactly.
        if (!line.empty() && line.size() + 1 + word.size() <= width) {
            line += ' ';
            line += word;
            continue;
        }
        if (!line.empty()) lines.push_back(std::move(line));
        line.clear();
        // Cuts a word longer than a whole line: with a width of 10, one of 25 characters gives two
        // full lines and leaves 5 characters to begin the next.
        while (word.size() > width) {
            lines.emplace_back(word.substr(0, width));
            word.remove_prefix(width);
        }
        line = std::string(word);
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

namespace {
std::map<std::string, std::string> cq_header_slot(const Document& rule, const Document* category,
                                                  const Document& context) {
    // Copies the headers into the map type the module slot takes, which orders them by name.
    const international_profiles::Headers h = headers(rule, category, context);
    return {h.begin(), h.end()};
}
}  // namespace

// Designated initialisers must follow the order in which ProfileModule declares its members, so a
// new entry cannot be put just anywhere.
const profiles::ProfileModule MODULE = {
    .name = "cq_profiles",
    .prepare_row = prepare_row,
    .finish = finish,
    .overlay = overlay,
    .submission_info = submission_info,
    .headers = cq_header_slot,
};

}  // namespace kavlo::contest::cq_profiles
