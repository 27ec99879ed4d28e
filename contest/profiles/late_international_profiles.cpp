/*
 * Turns raw log rows into points, multiplier areas and exclusions for several contest profiles,
 * then checks the finished log and derives what a submission declares. Each row enters through
 * prepare_row, which fetches values cached on the category for the whole run and passes the row to
 * the grid, regional or entity branch according to the profile key. Once rows have scores, finish
 * looks at the log as a whole and collects problems as text, so one finding does not hide the
 * next. The Cabrillo headers and submission details are worked out from the rule, category and
 * context alone, without the rows. Rules of other modules give an empty key, on which the row and
 * finish hooks do nothing.
 */
#include "contest/profiles/late_international_profiles.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "contest/profiles/profile_checks.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/tagged_region.h"
#include "store/kit/text.h"

namespace kavlo::contest::late_international_profiles {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;
using detail::trimmed_upper;
using store::kit::Decimal;

// Gives an empty key for a null rule, for a rule without a profile and for a profile of another
// module, so callers need only one test to know that the rule is not handled here.
std::string late_key(const Document* rule) {
    if (rule == nullptr) return {};
    const profiles::Profile* p = profiles::of_rule(*rule);
    return p != nullptr && p->module == profiles::Module::late_international ? std::string(p->key)
                                                                             : std::string();
}

std::string late_declaration(const Document& context, std::string_view id) {
    return text_of(member(member(&context, "declarations"), id));
}

// A text read from the entrant's declarations once per run, or the failure reading it raised (raised
// again on every row that needs it, as reading it there would).
struct LateDeclared {
    std::string value;
    std::optional<std::string> failure;
    // Raises a stored failure only when the value is asked for. A run can therefore hold a failed
    // read of, say, the own continent without harm as long as its branch never calls this.
    const std::string& get() const {
        if (failure) fail(*failure);
        return value;
    }
};

// Only std::invalid_argument is kept for later; any other exception leaves at once, and the run is
// then not stored.
template <class Read>
LateDeclared late_declared(Read&& read) {
    LateDeclared d;
    try {
        d.value = read();
    } catch (const std::invalid_argument& e) {
        d.failure = e.what();
    }
    return d;
}

// What every row of a run shares, read once on its first row and only read by the rows after it.
struct LateRun {
    std::string key;  // empty: the module does not act
    std::string category_id;
    LateDeclared own_entity, own_continent, exchange_age;
    // Stays empty when the context has no integer age; entity_row then refuses every sent age
    // other than 01 in these two categories.
    std::optional<Decimal> declared_age;         // SOJR/SOSV: the context's `age`
    // Also empty when the declared blocks never add up to 24 hours, in which case entity_row
    // excludes nothing by time.
    std::optional<std::int64_t> first24_cutoff;  // a category id ending in "24"
    // "miyazaki": the entrant's own region and whether it fits the category.
    std::string own_region;
    // Kept as a flag instead of raised while the run is built, so that miyazaki_row reports the
    // mismatch on each row it handles.
    bool own_region_fits = false;
};

// Normalises and cross-checks the grids first and scores only afterwards, so a row whose numbers
// contradict its grids fails before it gets an area or points.
void grid_row(const std::string& key, EventCategory& category, WorkingRow& row) {
    const Entries& entries = profiles::entries_of(category);
    // Both grids as 4- or 6-character locators (ww_digi takes ZZ00 for an uncopied one).
    const std::string own_grid = profile_checks::grid(profiles::row_text_or_empty(entries, row, "my_grid"));
    const std::string his = profiles::row_text_or_empty(entries, row, "his_grid");
    // Decided before the worked grid is parsed, so ZZ00 never goes through the locator check. For
    // okayama_ft it does go through it, like any other text.
    const bool unknown = key == "ww_digi" && trimmed_upper(his) == "ZZ00";
    const std::string other_grid = unknown ? std::string("ZZ00") : profile_checks::grid(his);
    // The sent and received numbers, when given, are the grids.
    const std::string sent = std::string(text::trim(profiles::row_text_or_empty(entries, row, "sent")));
    // Both sides are compared in the form the grid check returns, not as typed. A blank sent
    // number is accepted.
    if (!sent.empty() && profile_checks::grid(sent) != own_grid) fail("送信番号と自局GLが一致しません。");
    const std::string received = std::string(text::trim(row.exchange.value_or("")));
    if (!received.empty() &&
        (unknown ? trimmed_upper(received) != other_grid : profile_checks::grid(received) != other_grid))
        fail("受信番号と相手GLが一致しません。");
    // The normalised grids stay on the row, where finish reads the own one back through row_grid
    // to compare it across the log.
    profiles::set_row_text(row, "_my_grid", own_grid);
    profiles::set_row_text(row, "_his_grid", other_grid);
    // okayama_ft: 1 point a contact, the grid its multiplier; ww_digi: 1 point and one more per 3000 km,
    // the grid field its multiplier, nothing for ZZ00.
    if (key == "okayama_ft") {
        row.area = other_grid;
        row.computed_points = Decimal(1);
    } else if (unknown) {
        // The zero is provisional: the annotation set here lets finish find the row and replace
        // its points with an unknown value.
        row.computed_points = Decimal(0);
        row.regional_multi = false;
        row.annotations.insert_or_assign("_unknown_grid", Value(true));
    } else {
        // The first two characters are the grid field, so PM95 and PM74 both count as the one
        // multiplier PM.
        row.area = other_grid.substr(0, 2);
        // The cast drops the fraction, so only full steps of 3000 km add a point: 2999 km gives 1,
        // 3000 km gives 2 and 9500 km gives 1 + 3 = 4.
        row.computed_points =
            Decimal(1 + static_cast<std::int64_t>(grid_distance(own_grid, other_grid) / 3000.0));
    }
}

// The match is exact, so callers upper-case the value first. A missing list, or one that is no
// array, contains nothing.
bool late_listed(const Document* list, std::string_view value) {
    if (list == nullptr || !list->is_array()) return false;
    return std::any_of(list->begin(), list->end(), [&](const Document& v) { return text_of(&v) == value; });
}

// Builds the shared values on the first call and returns the stored ones afterwards, so the
// context of later calls is not looked at. The reference stays valid while the category keeps its
// slot. The slot is untyped, and the cast at the end relies on this function being the one that
// fills this module's entry.
const LateRun& late_run(EventCategory& category, const Document& context) {
    std::shared_ptr<void>& slot =
        category.module_state[static_cast<std::size_t>(profiles::Module::late_international)];
    if (!slot) {
        auto run = std::make_shared<LateRun>();
        run->key = late_key(category.rule);
        run->category_id = text_of(member(&category.category, "id"));
        const bool zero = run->key == "jarl_rtty";
        run->own_entity = late_declared([&] { return code(late_declaration(context, "own_entity")); });
        run->own_continent =
            late_declared([&] { return continent(late_declaration(context, "own_continent")); });
        run->exchange_age =
            late_declared([&] { return age_number(late_declaration(context, "exchange_age"), zero); });
        if (const Document* age = member(&context, "age"); age != nullptr && age->is_number_integer())
            run->declared_age = Decimal(age->get<std::int64_t>());
        // The cutoff is worked out once here because first24 parses and sorts all blocks, which
        // need not be repeated for each row.
        if (run->category_id.ends_with("24")) run->first24_cutoff = first24(context);
        if (run->key == "miyazaki") {
            const Document* regional = member(category.event, "regional");
            const Document* inside = member(regional, "local_a");
            const Document* outside = member(regional, "local_b");
            const std::string& id = run->category_id;
            const std::string own = trimmed_upper(late_declaration(context, "sent_region"));
            // Three kinds of entrant follow from the id: MKJ must declare a local_a region
            // followed by KJ, another id starting with M a plain local_a region, and the rest a
            // local_b region. With X in local_a, XKJ fits MKJ and X fits the other M ids. The KJ
            // test runs before the suffix is cut, which keeps the length from going below zero.
            const bool native = id == "MKJ";
            const bool inside_entrant = !native && id.starts_with("M");
            run->own_region_fits =
                native           ? own.ends_with("KJ") && late_listed(inside, own.substr(0, own.size() - 2))
                : inside_entrant ? late_listed(inside, own)
                                 : late_listed(outside, own);
            run->own_region = own;
        }
        // Stored only when complete: if a read above raises, the slot stays empty and the next row
        // builds the run again.
        slot = std::move(run);
    }
    return *static_cast<const LateRun*>(slot.get());
}

// Scores a row by the sent and received regions. Exclusions return before any points are set,
// while contradictory input is raised as an error; a contact that counts is worth 1 point.
void miyazaki_row(const LateRun& run, EventCategory& category, WorkingRow& row) {
    const Entries& entries = profiles::entries_of(category);
    const Document* regional = member(category.event, "regional");
    const Document* inside = member(regional, "local_a");
    const Document* outside = member(regional, "local_b");
    const std::string& id = run.category_id;
    const std::string& own = run.own_region;
    const bool native = id == "MKJ";
    const bool inside_entrant = !native && id.starts_with("M");
    if (!run.own_region_fits) fail("自局の送信地域申告と県内・県外・県人区分が一致しません。");
    // The sent region is the own one (an inside entrant may leave both blank).
    const std::string sent = trimmed_upper(profiles::row_text_or_empty(entries, row, "sent"));
    const std::string received = trimmed_upper(row.exchange.value_or(""));
    // The blank exception needs both numbers to be empty. An inside entrant who logged a received
    // region must also have logged the sent one, and MKJ must always have it.
    if (sent != own && !(inside_entrant && sent.empty() && received.empty()))
        fail("実送信番号と自局地域が一致しません。");
    // Without a received region: only an inside or native-son entrant scores it.
    if (received.empty()) {
        if (!inside_entrant && !native) {
            row.excluded_reason = "県外から一般国外局は対象外";
            return;
        }
        const std::string c = trimmed_upper(row.continent.value_or(""));
        std::string country;
        // An unreadable country is left empty on purpose, so that it ends in the refusal below,
        // which names what to check, instead of the general identifier message.
        try {
            country = code(row.country.value_or(""));
        } catch (const std::invalid_argument&) {
        }
        if (!international_profiles::is_continent(c) || country.empty() || country == "JA" ||
            country == "JD1")
            fail("追加番号なしの国外局は実運用の国・地域を確認してください。");
        row.computed_points = Decimal(1);
        // The contact keeps its point but adds no multiplier, either because the entrant is MKJ or
        // because the station is in Antarctica.
        if (native || c == "AN") {
            row.regional_multi = false;
        } else {
            // Contacts abroad count by continent: every European country shares DX_EU. The prefix
            // sets these apart from the bare region codes used further down.
            row.area = "DX_" + c;
        }
        return;
    }
    // The received region inside or outside the prefecture (KJ for a native son).
    const bool kj = received.ends_with("KJ");
    // The suffix is removed before the lookup and the base becomes the area, so X and XKJ count as
    // the same multiplier.
    const std::string base = kj ? received.substr(0, received.size() - 2) : received;
    const bool base_inside = late_listed(inside, base), base_outside = late_listed(outside, base);
    // KJ is valid only after a local_a region; a local_b region with KJ is refused even though its
    // base is known.
    if ((!base_inside && !base_outside) || (kj && !base_inside))
        fail("宮崎の市郡・県地域・KJ実交換番号を確認してください。");
    // An outside entrant scores local_a regions and KJ stations. The KJ test matters for a base
    // found in both lists, which still counts when sent with the suffix.
    if (!inside_entrant && !native && base_outside && !kj) {
        row.excluded_reason = "県外同士は対象外";
        return;
    }
    row.area = base;
    row.computed_points = Decimal(1);
}

// Checks the exchange first, then splits: jarl_rtty scores and returns early, and the category,
// time, band and Asia rules below apply to the remaining profile. The order matters, since a row
// dropped by the 24-hour limit must still have passed the age checks.
void entity_row(const LateRun& run, EventCategory& category, WorkingRow& row) {
    const std::string& key = run.key;
    const Entries& entries = profiles::entries_of(category);
    const std::string& id = run.category_id;
    const std::string& own_entity = run.own_entity.get();
    const std::string& own_continent = run.own_continent.get();
    // Maritime mobile on either side; else the worked station's DXCC identifier.
    const bool other_mm = trimmed_upper(row.call.value_or("")).ends_with("/MM");
    const bool own_mm = trimmed_upper(profiles::row_text_or_empty(entries, row, "own")).ends_with("/MM");
    // For a /MM station the country column is not read at all, so it may be blank or hold
    // anything.
    const std::string other_entity = other_mm ? std::string("MM") : code(row.country.value_or(""));
    std::string other_continent;
    if (other_mm) {
        // Borrowing the own continent gives the station a usable value for the comparisons below,
        // while the row's own continent is cleared because a station at sea has none.
        other_continent = own_continent;
        row.continent.reset();
    } else {
        other_continent = continent(row.continent.value_or(""));
    }
    // Ages as exchanged (jarl_rtty allows 0), the sent one as declared. jarl_rtty: 2 points within a
    // continent and with /MM, else 3; call areas of JA, K, VE and VK its multipliers, else the country.
    const bool zero = key == "jarl_rtty";
    // Called only for its check; the received age itself has no effect on the score.
    age_number(row.exchange.value_or(""), zero);
    const std::string sent_age = age_number(profiles::row_text_or_empty(entries, row, "sent"), zero);
    // Compared as text, not as a number: a declared 30 and a sent 30.0 do not match.
    if (sent_age != run.exchange_age.get()) fail("実送信年齢と参加条件の申告が一致しません。");
    if (key == "jarl_rtty") {
        // Only the worked station's /MM forces 2 points here. An entrant at sea is scored by the
        // declared continent.
        row.computed_points = Decimal(other_mm || own_continent == other_continent ? 2 : 3);
        if (other_mm) {
            row.regional_multi = false;
        } else if (other_entity == "JA" || other_entity == "K" || other_entity == "W" ||
                   other_entity == "VE" || other_entity == "VK") {
            // W is folded into K so that both spellings share one multiplier per area: W6ABC
            // entered under W gives A_K_6.
            row.area = "A_" + (other_entity == "W" ? std::string("K") : other_entity) + "_" +
                       call_area(row.call.value_or(""));
        } else {
            row.area = "E_" + other_entity;
        }
        return;
    }
    // aadx SOJR and SOSV: a Japanese station; a sent age other than 01 is the declared age.
    if (id == "SOJR" || id == "SOSV") {
        if ((own_entity != "JA" && own_entity != "JD1-OGASAWARA" && own_entity != "JD1-MINAMITORISHIMA") ||
            own_mm)
            fail("SOJR/SOSVはJA又は所在地確認済みの日本島嶼DXCC識別子が必要です。");
        if (sent_age != "01") {
            // The optional is tested first, so a missing age in the context is refused instead of
            // passing unnoticed.
            const std::optional<Decimal>& declared = run.declared_age;
            if (!declared || Decimal::parse(sent_age) != declared)
                fail("SOJR/SOSVの実送信年齢と参加年齢が一致しません。");
        }
    }
    // A 24-hour category counts the first 24 operating hours.
    if (id.ends_with("24")) {
        const std::optional<std::int64_t>& cutoff = run.first24_cutoff;
        // The cutoff is exclusive, so a contact in that very minute is already outside. A row
        // without a contest time is not excluded.
        if (cutoff && row.contest_time && *row.contest_time >= *cutoff) {
            row.excluded_reason = "最初24運用時間以後（提出には保持）";
            return;
        }
    }
    // Band base points: 3 on 1.9 MHz, 2 on 3.5 and 28 MHz, else 1.
    const std::string band = row.band.value_or("");
    const int base = band == "1.9" ? 3 : band == "3.5" || band == "28" ? 2 : 1;
    // Maritime mobile: valid only with Asia.
    if (other_mm || own_mm) {
        // The side on land or with a known continent decides: a worked /MM counts for an entrant
        // in Asia, and an entrant at sea counts only contacts with Asia.
        const bool valid = (other_mm && own_continent == "AS") || (own_mm && other_continent == "AS");
        row.computed_points = Decimal(valid ? base : 0);
        if (!valid) row.excluded_reason = "公海MMはアジアとの交信のみ有効";
        // A worked /MM never gives a multiplier. A valid contact made from sea goes on to the
        // multiplier choice at the end, like a contact from land.
        if (other_mm || !valid) {
            row.regional_multi = false;
            return;
        }
    } else if (own_entity == other_entity || (own_continent != "AS" && other_continent != "AS")) {
        // Same country, or neither station in Asia: no points.
        row.computed_points = Decimal(0);
        row.regional_multi = false;
        row.excluded_reason = "同一entity又は非アジア間";
        return;
    } else {
        // Asia with another continent 3 times the base, else the base.
        row.computed_points = Decimal(base * (own_continent == "AS" && other_continent != "AS" ? 3 : 1));
    }
    // Entrants in Asia collect countries, the others collect callsign prefixes. The E_ and P_
    // marks keep the two kinds of token apart. On 1.9 MHz, Asia to Europe has earned 3 * 3 = 9
    // points by now and Europe to Asia 3.
    if (own_continent == "AS") {
        row.area = "E_" + other_entity;
    } else {
        row.area = "P_" + wpx_prefix(row.call.value_or(""));
    }
}

// The day the YOUTH age is taken on: the contest's start in the rule's year (the year table).
std::string youth_reference(const Document& rule, std::vector<std::string>& notices) {
    return profile_checks::year_value("jarl_rtty.youth_date", profile_checks::rule_year(rule), &notices);
}

// Returns row indexes, not rows, so finish can use them for both the rows and their scores. Equal
// times fall back to log position, and a row without a time counts as 0 and so sorts before later
// ones.
std::vector<std::size_t> late_timed(const WorkingRows& rows) {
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

}  // namespace

// Starting as if just after a separator refuses a leading one, and the same flag still set at the
// end refuses a trailing one. JD1-OGASAWARA passes; -JA, JA/ and A--B do not. Empty text fails
// too.
std::string code(std::string_view value) {
    const std::string c = trimmed_upper(value);
    bool ok = !c.empty();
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
    if (!international_profiles::is_continent(c)) fail("実運用大陸を確認してください。");
    return c;
}

// Checks the shape before the value: 27.5 passes, while .5 and 30. fail for lack of digits on one
// side, and 150.5 fails the limit. With zero allowed, 0 and 0.5 pass as well. The text comes back
// trimmed but otherwise unchanged, which is why entity_row's comparison sees differences in
// spelling.
std::string age_number(std::string_view value, bool zero) {
    const std::string t = std::string(text::trim(value));
    const std::size_t point = t.find('.');
    const std::string whole = t.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : t.substr(point + 1);
    bool ok = detail::digits_only(whole, 1, 3) &&
              (point == std::string::npos || detail::digits_only(fraction, 1, 18));
    if (ok) {
        const std::optional<Decimal> n = Decimal::parse(t);
        ok = n && *n <= Decimal(150) && (zero ? n->sign() >= 0 : *n >= Decimal(1));
    }
    if (!ok) fail("実交換の年齢・平均年齢を確認してください。代替番号は大会の規定に従います。");
    return t;
}

// Spends a budget of 1440 minutes over the blocks in time order. With blocks of 600 and 1000
// minutes and a 30-minute break between them, 1440 - 600 - 30 leaves 810, so the end falls 810
// minutes into the second block. A break of 60 minutes or more costs nothing.
std::optional<std::int64_t> first24(const Document& context) {
    const Document* declared = member(&context, "operating_blocks");
    if (declared == nullptr || !declared->is_array()) return std::nullopt;
    std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
    for (const Document& b : *declared) {
        const std::optional<std::int64_t> s = stamp(text_of(member(&b, "start")));
        const std::optional<std::int64_t> e = stamp(text_of(member(&b, "end")));
        // A block with an unreadable start or end is left out, so it uses up none of the budget.
        if (s && e) blocks.emplace_back(*s, *e);
    }
    std::sort(blocks.begin(), blocks.end());
    std::int64_t budget = 1440;
    std::optional<std::int64_t> previous_end;
    for (const auto& [start, end] : blocks) {
        if (previous_end) {
            const std::int64_t gap = start - *previous_end;
            if (gap >= 0 && gap < 60) {
                // The limit can be reached during a short break: with 20 minutes left and a
                // 45-minute break, the end is 20 minutes after the previous block.
                if (gap >= budget) return *previous_end + budget;
                budget -= gap;
            }
        }
        const std::int64_t duration = end - start;
        // Reaching the budget exactly also ends the period, so blocks of exactly 24 hours give the
        // end of the last one instead of nullopt.
        if (duration >= budget) return start + budget;
        budget -= duration;
        previous_end = end;
    }
    return std::nullopt;
}

// Drops the P, M and QRP suffixes, then reads the digit from what is left. One part gives its last
// digit, two parts are weighed against each other, and more than two are refused as ambiguous.
std::string call_area(std::string_view callsign) {
    const std::string call = trimmed_upper(callsign);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = call.find('/', start);
        std::string part = call.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part != "P" && part != "M" && part != "QRP") parts.push_back(std::move(part));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (parts.size() > 2)
        fail("複合移動コールのエリアを一意に判定できません。実コール表記を確認してください。");
    if (parts.size() == 2) {
        for (const std::string& p : parts) {
            // A single digit after or before the slash overrides the call's own area: JA1ABC/3
            // gives 3.
            if (p.size() == 1 && digit(p[0])) return p;
        }
        if (parts[0].size() == parts[1].size()) fail("同長複合コールはエリア要確認です。");
        // The shorter part is taken as the place of operation: W6/JA1ABC gives 6, and K/JA1ABC
        // gives 0 because K has no digit. Parts of equal length offer no such choice and were
        // refused just above.
        const std::string& shorter = parts[0].size() < parts[1].size() ? parts[0] : parts[1];
        const std::size_t last = shorter.find_last_of("0123456789");
        return last == std::string::npos ? std::string("0") : std::string(1, shorter[last]);
    }
    const std::size_t last = parts.empty() ? std::string::npos : parts[0].find_last_of("0123456789");
    if (last == std::string::npos) fail("本土局コールエリアが判定できません。");
    // The last digit is used because a prefix may itself begin with one: 8J1ABC gives 1, not 8.
    return std::string(1, parts[0][last]);
}

// The grid contests return before the signal report check, which therefore applies only to the
// regional and entity branches. Those run after it, so a bad report stops the row before it is
// scored.
void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document& context) {
    const LateRun& run = late_run(category, context);
    const std::string& key = run.key;
    if (key.empty()) return;
    if (key == "ww_digi" || key == "okayama_ft") {
        grid_row(key, category, row);
        return;
    }
    profile_checks::rst(profiles::entries_of(category), row);
    if (key == "miyazaki") {
        miyazaki_row(run, category, row);
    } else {
        entity_row(run, category, row);
    }
}

// Runs after scoring and relies on rows and score.rows having the same order, since both are read
// with one index. It can still alter the score: rows with an unknown grid lose their points and
// the total.
void finish(const Document&, EventCategory& category, const WorkingRows& rows, Score& score, const Document&,
            std::vector<std::string>& problems) {
    const std::string key = late_key(category.rule);
    if (key.empty()) return;
    const std::string id = text_of(member(&category.category, "id"));
    // ww_digi and okayama_ft: one own grid in the whole log; ZZ00 contacts leave the total open.
    if (key == "ww_digi" || key == "okayama_ft") {
        std::set<std::string> own_grids;
        for (const WorkingRow& row : rows) {
            // Rows out of scope or already in error are skipped, so a grid on a rejected row does
            // not count as a change of location.
            if (!row.timing_scope || row.event_error) continue;
            own_grids.insert(international_profiles::row_grid(category, row, true));
        }
        if (own_grids.size() > 1)
            problems.emplace_back("この大会は単一運用地です。自局GLの変更を確認してください。");
        static const SharedText UNKNOWN_GRID = SharedText::lasting("GL未受信ZZ00：距離未確定");
        std::int64_t unknown = 0;
        for (std::size_t i = 0; i < rows.size() && i < score.rows.size(); ++i) {
            if (!score.rows[i].eligible.value_or(false) || !rows[i].annotations.contains("_unknown_grid"))
                continue;
            ++unknown;
            // Points are cleared instead of left at 0, which separates an unknown distance from a
            // contact worth nothing.
            score.rows[i].points.reset();
            score.rows[i].reason = UNKNOWN_GRID;
        }
        if (unknown > 0) {
            // A single eligible contact without a grid is enough to withhold the total; the count
            // is passed on with the score.
            score.total.reset();
            score.unscored_submission = true;
            score.unknown_grid_count = unknown;
            category.timing_summary.emplace_back(
                "受信GL不明のため総得点未確定。既知交信だけの小計を表示し、CLAIMED-SCOREは省略します。");
        }
    }
    // aadx multi-single: the MULT series on another band than the RUN series, with new multipliers only.
    if (key == "aadx" && id.starts_with("MS")) {
        std::set<MultiplierToken> seen;
        // Unset until the first contact with transmitter 0, so a transmitter 1 contact before that
        // is judged on its multipliers alone.
        std::optional<std::string> run_band;
        for (std::size_t i : late_timed(rows)) {
            const std::string tx =
                category.entries != nullptr
                    ? std::string(text::trim(profiles::entry_text(*category.entries, rows[i].entry, Key::tx)))
                    : std::string();
            const std::string band = rows[i].band.value_or("");
            std::vector<MultiplierToken> tokens;
            if (i < score.rows.size())
                tokens.assign(score.rows[i].multiplier_tokens.begin(), score.rows[i].multiplier_tokens.end());
            if (tx == "0") run_band = band;
            // For a row without multiplier tokens the all_of test is true, so a transmitter 1
            // contact that brings no multiplier is reported as well.
            if (tx == "1" && ((run_band && *run_band == band) ||
                              std::all_of(tokens.begin(), tokens.end(),
                                          [&](const MultiplierToken& t) { return seen.count(t) > 0; })))
                problems.push_back(std::to_string(i + 1) +
                                   "行目: MSのMULT系列はRUNと異なる帯域の新マルチだけです。");
            // Added only after the check; otherwise each contact would find its own tokens already
            // seen. Tokens of both series go into the same set.
            seen.insert(tokens.begin(), tokens.end());
        }
    }
    // A 24-hour entry needs its operating blocks: without them nothing ends the first 24 hours.
    if (key == "aadx" && id.ends_with("24") &&
        member(member(&category.category, "timing"), "operating") == nullptr) {
        // This runs only when the category's timing has no operating entry of its own. A missing
        // value, a non-array and an empty array are all reported.
        const Document* blocks = member(&category.context, "operating_blocks");
        if (blocks == nullptr || !blocks->is_array() || blocks->empty())
            problems.emplace_back("実際の運用区間を入力してください。交信間隔だけでは休止と判定しません。");
    }
    // jarl_rtty: the YOUTH overlay declared NONE or YOUTH, with a birth date that qualifies.
    if (key == "jarl_rtty") {
        const std::string youth = trimmed_upper(late_declaration(category.context, "youth"));
        if (youth != "NONE" && youth != "YOUTH") {
            problems.emplace_back("YOUTH又はNONEを指定してください。");
        } else if (youth == "YOUTH") {
            // A birth date that cannot be read becomes a listed problem here, so it does not break
            // off the check. The rule can be dereferenced because a non-empty key implies that
            // there is one.
            try {
                const std::string reference = youth_reference(*category.rule, category.timing_summary);
                const int age = tagged_region::age_at(
                    std::string(text::trim(late_declaration(category.context, "youth_birth"))), reference);
                // Age 25 on the reference day qualifies and 26 does not. A negative age, from a
                // birth date after that day, is refused too.
                if (text_of(member(&category.category, "operator")) != "SO" || age < 0 || age > 25)
                    problems.emplace_back("YOUTHは開始時25歳以下のSOです。");
            } catch (const std::invalid_argument& e) {
                problems.emplace_back(e.what());
            }
        }
    }
}

// Adds declared facts to a copy of the entrant's details and returns the details unchanged where
// nothing applies. Text already entered is kept and comes before the added line.
Document submission_info(const Document& rule, const Document& context, const Document& info,
                         const Entries&) {
    const std::string key = late_key(&rule);
    const std::string id = text_of(member(&context, "category"));
    if (key == "jarl_rtty" && trimmed_upper(late_declaration(context, "youth")) == "YOUTH") {
        Document out = info;
        out["age"] = "YOUTH";
        std::string comments = std::string(text::trim(text_of(member(&info, "comments"))));
        const std::string line =
            "YOUTH 生年月日 " + std::string(text::trim(late_declaration(context, "youth_birth")));
        out["comments"] = comments.empty() ? line : comments + " / " + line;
        return out;
    }
    if (key == "aadx" && (id == "SOJR" || id == "SOSV")) {
        Document out = info;
        const Document* age = member(&context, "age");
        const std::string line =
            "Age at start: " + (age != nullptr && age->is_number() ? age->dump() : std::string());
        const std::string soapbox = std::string(text::trim(text_of(member(&info, "SOAPBOX"))));
        out["SOAPBOX"] = soapbox.empty() ? line : soapbox + "\n" + line;
        return out;
    }
    if (key == "miyazaki" && id == "MKJ") {
        const std::string kind = trimmed_upper(late_declaration(context, "operator_kind"));
        const bool multi = detail::flag_true(member(&info, "multiop"));
        const bool listed = !text::trim(text_of(member(&info, "multioplist"))).empty();
        // The declared kind and the multi-operator flag must agree in both directions, so SO with
        // the flag set is refused just like MO without it. MO also needs a list that is not blank.
        if ((kind != "SO" && kind != "MO") || (kind == "MO") != multi || (kind == "MO" && !listed))
            fail("県人部門のSO/MO・運用者一覧を確認してください。");
    }
    return info;
}

// Derives the headers from the category id and operator, with the context used only where the id
// does not say enough. No category at all means a checklog, and a profile without a branch here,
// such as miyazaki, gets an empty list.
profiles::Headers headers(const Document& rule, const Document* category, const Document& context) {
    if (category == nullptr) return {{"CATEGORY-OPERATOR", "CHECKLOG"}};
    const std::string key = late_key(&rule);
    const std::string id = text_of(member(category, "id"));
    const std::string op = text_of(member(category, "operator"));
    if (key == "aadx") {
        // Remains ALL for several bands, for no band list and for a single band that is not in the
        // table.
        std::string band = "ALL";
        if (const Document* bands = member(category, "bands");
            bands != nullptr && bands->is_array() && bands->size() == 1) {
            static constexpr std::pair<std::string_view, std::string_view> AADX_BANDS[] = {
                {"1.9", "160M"}, {"3.5", "80M"}, {"7", "40M"}, {"14", "20M"}, {"21", "15M"}, {"28", "10M"}};
            for (const auto& [b, name] : AADX_BANDS) {
                if (text_of(&(*bands)[0]) == b) band = name;
            }
        }
        const bool overlay = id == "SOJR" || id == "SOSV";
        std::string power;
        if (overlay) {
            const Document* p = member(&context, "power");
            // The SOJR and SOSV ids carry no power class, so the declared power decides: 100 gives
            // LOW, while anything above, or no number at all, gives HIGH.
            power = p != nullptr && p->is_number() && p->get<double>() <= 100.0 ? "LOW" : "HIGH";
        } else {
            power = id.find("LP") != std::string::npos ? "LOW" : "HIGH";
        }
        // Time and overlay stay in the list with an empty value when they do not apply. Among
        // multi-operator entries only ids starting with MS have one transmitter.
        return {{"CATEGORY-OPERATOR", op == "SO" ? "SINGLE-OP" : "MULTI-OP"},
                {"CATEGORY-BAND", band},
                {"CATEGORY-MODE", text_of(member(&rule, "id")).ends_with("cw") ? "CW" : "SSB"},
                {"CATEGORY-POWER", power},
                {"CATEGORY-TRANSMITTER", op == "SO" || id.starts_with("MS") ? "ONE" : "UNLIMITED"},
                {"CATEGORY-TIME", id.ends_with("24") ? "24-HOURS" : ""},
                {"CATEGORY-OVERLAY", overlay ? id : std::string()}};
    }
    if (key == "jarl_rtty") {
        return {{"CATEGORY-OPERATOR", op == "SO" ? "SINGLE-OP" : "MULTI-OP"},
                {"CATEGORY-BAND", "ALL"},
                {"CATEGORY-MODE", "RTTY"},
                {"CATEGORY-POWER", id == "SOQRP"        ? "QRP"
                                   : id.ends_with("LP") ? "LOW"
                                                        : "HIGH"},
                {"CATEGORY-OVERLAY",
                 trimmed_upper(late_declaration(context, "youth")) == "YOUTH" ? "YOUTH" : ""}};
    }
    if (key == "okayama_ft") {
        international_profiles::Headers out = {{"CATEGORY-OPERATOR", op == "MO" ? "MULTI-OP" : "SINGLE-OP"},
                                               {"CATEGORY-BAND", "ALL"},
                                               {"CATEGORY-MODE", "DIGI"}};
        // Without the final P no power header is added at all, unlike in the other branches that
        // return headers for a category.
        if (id.ends_with("P")) out.emplace_back("CATEGORY-POWER", "QRP");
        return out;
    }
    if (key == "ww_digi") {
        // The id itself supplies the values in the order operator, transmitter, power and optional
        // band: SO_ONE_LOW gives ONE, LOW and band ALL, and a fourth part replaces ALL. Empty
        // parts are refused because they would become empty headers.
        const std::vector<std::string> parts = international_profiles::category_id_parts(id);
        if (parts.size() < 3 || parts.size() > 4 ||
            std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); }))
            fail(international_profiles::header_refusal(id));
        return {{"CATEGORY-OPERATOR", parts[0] == "SO" ? "SINGLE-OP" : "MULTI-OP"},
                {"CATEGORY-BAND", parts.size() == 4 ? parts[3] : std::string("ALL")},
                {"CATEGORY-MODE", "DIGI"},
                {"CATEGORY-POWER", parts[2]},
                {"CATEGORY-TRANSMITTER", parts[1]}};
    }
    return {};
}

// The table through which the registry reaches these functions. Hooks not named here keep their
// defaults, and the initialisers must follow the order of the struct's fields.
const profiles::ProfileModule MODULE = {
    .name = "late_international_profiles",
    .prepare_row = prepare_row,
    .finish = finish,
    .submission_info = submission_info,
    .headers = headers,
};

}  // namespace kavlo::contest::late_international_profiles
