#include "contest/submission/submission_scope.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "contest/rules/calendar.h"
#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_entries.h"
#include "store/kit/text.h"
#include "store/logfile/kv_format.h"
#include "store/search/search.h"

namespace kavlo::contest::submission_scope {

namespace text = store::kit::text;
using detail::flag_true;
using detail::member;
using detail::text_of;
using store::logfile::QsoField;

namespace {

// The countries the rule "shizuoka" counts as domestic (its file holds domestic contacts only).
constexpr std::array<std::string_view, 7> SHIZUOKA_DOMESTIC = {
    "", "JA", "JAPAN", "339", "JD1", "JD1-OGASAWARA", "JD1-MINAMITORISHIMA"};

struct ScopeWindow {
    std::int64_t start = 0, end = 0;
    std::unordered_set<std::string> bands;  // none: every band
};

// The texts of a list; nullopt when it is not a list of texts.
std::optional<std::unordered_set<std::string>> scope_texts(const Document* list) {
    if (list == nullptr || !list->is_array()) return std::nullopt;
    std::unordered_set<std::string> out;
    for (const Document& v : *list) {
        if (!v.is_string()) return std::nullopt;
        out.insert(v.get<std::string>());
    }
    return out;
}

// Windows {start, end[, bands]}; nullopt when one cannot be read (the rule's validation reports it).
std::optional<std::vector<ScopeWindow>> scope_windows(const Document* list, bool with_bands) {
    if (list == nullptr) return std::vector<ScopeWindow>{};
    if (!list->is_array()) return std::nullopt;
    std::vector<ScopeWindow> out;
    for (const Document& w : *list) {
        const std::optional<std::int64_t> start = window_minutes(text_of(member(&w, "start")));
        const std::optional<std::int64_t> end = window_minutes(text_of(member(&w, "end")));
        if (!start || !end) return std::nullopt;
        ScopeWindow read{*start, *end, {}};
        if (with_bands) {
            const Document* bands = member(&w, "bands");
            auto texts = bands == nullptr ? std::optional<std::unordered_set<std::string>>(std::in_place)
                                          : scope_texts(bands);
            if (!texts) return std::nullopt;
            read.bands = std::move(*texts);
        }
        out.push_back(std::move(read));
    }
    return out;
}

Selection with_rows(const Selection& selection, std::vector<store::search::LogRow> rows) {
    Selection out;
    out.sessions = selection.sessions;
    out.rows = std::move(rows);
    return out;
}

// The kept rows of a category scope; nullopt when the rule's values cannot be read (nothing is left
// out then).
std::optional<Selection> category_scope(const Selection& selection, const Document& rule,
                                        const Document& event, const Document& category, const Draft& draft,
                                        const Document* context) {
    const bool toyama = text_of(member(&rule, "id")) == "toyama_emergency";
    const std::optional<std::vector<ScopeWindow>> windows = scope_windows(member(&event, "windows"), true);
    const std::optional<std::vector<ScopeWindow>> scoring =
        scope_windows(member(&category, "scoring_windows"), false);
    if (!windows || !scoring) return std::nullopt;
    // Every window band and mode of the Toyama event belongs to its file.
    std::optional<std::unordered_set<std::string>> bands, modes;
    bool all_modes = toyama;
    if (toyama) {
        bands.emplace();
        for (const ScopeWindow& w : *windows) bands->insert(w.bands.begin(), w.bands.end());
    } else {
        bands = scope_texts(member(&category, "bands"));
        modes = scope_texts(member(&category, "modes"));
        if (!bands || !modes) return std::nullopt;
        const Document& listed = category["modes"];
        all_modes = listed.size() == 1 && listed[0] == "*";
    }
    const Document* band_modes = member(&event, "band_modes");
    if (band_modes != nullptr && !band_modes->is_object()) return std::nullopt;
    const bool advisory = flag_true(member(context, "calendar_advisory"));
    const bool utc = text_of(member(&event, "timezone")) == "UTC";

    // A contact's band, mode, date and time are its log line's; only its contest band is in the draft.
    DraftIndex drafts(draft);
    std::vector<store::search::LogRow> kept;
    kept.reserve(selection.rows.size());
    for (std::size_t i = 0; i < selection.rows.size(); ++i) {
        const store::search::LogRow& row = selection.rows[i];
        const DraftValues* values = drafts.find(row);
        // The working band and mode after the event's aliases and band choice; the base mode is the
        // mode's first word.
        std::string band, mode;
        try {
            std::tie(band, mode) = working_values(event, row.field(QsoField::band), row.field(QsoField::mode),
                                                  values != nullptr ? values->text("contest_band") : "");
        } catch (const std::invalid_argument&) {
            kept.push_back(selection.rows[i]);  // a band the contact does not decide: kept
            continue;
        }
        const std::string_view trimmed = text::trim(mode);
        const std::string base(trimmed.substr(0, trimmed.find_first_of(" \t")));
        // The contact's time: its JST date and time, 9 hours back for an event counted in UTC.
        const std::string_view date = row.field(QsoField::date);
        const std::string_view time = row.field(QsoField::time);
        const std::optional<std::int64_t> jst = date.size() <= 10 && time.size() <= 5
                                                    ? stamp(std::string(date) + " " + std::string(time))
                                                    : std::nullopt;
        if (!jst || band.empty()) {
            kept.push_back(selection.rows[i]);  // unreadable time or no band: kept
            continue;
        }
        const std::int64_t when = *jst - (utc ? 9 * 60 : 0);
        // Unless the calendar is advisory: inside an event window [start, end) that lists the band
        // or lists none.
        if (!advisory && std::none_of(windows->begin(), windows->end(), [&](const ScopeWindow& w) {
                return w.start <= when && when < w.end && (w.bands.empty() || w.bands.count(band) > 0);
            }))
            continue;
        // A band of the category, and one of its modes unless it takes every mode ("*").
        if (bands->count(band) == 0 || (!all_modes && modes->count(base) == 0)) continue;
        // A mode the event admits on that band; a band it does not list admits none.
        if (band_modes != nullptr) {
            const std::optional<std::unordered_set<std::string>> allowed =
                scope_texts(member(band_modes, band));
            if (!allowed || allowed->count(base) == 0) continue;
        }
        // Unless the calendar is advisory: inside one of the category's scoring windows, if it has any.
        if (!advisory && !scoring->empty() &&
            std::none_of(scoring->begin(), scoring->end(),
                         [&](const auto& w) { return w.start <= when && when < w.end; }))
            continue;
        kept.push_back(selection.rows[i]);
    }
    return with_rows(selection, std::move(kept));
}

}  // namespace

Selection select(const Selection& selection, const Document& rule, const Draft& draft,
                 const Document* context) {
    std::optional<Selection> scoped = narrowed(selection, rule, draft, context);
    return scoped ? std::move(*scoped) : selection;
}

std::optional<Selection> narrowed(const Selection& selection, const Document& rule, const Draft& draft,
                                  const Document* context) {
    const std::string id = text_of(member(&rule, "id"));
    // The rule "shimane" submits the contacts that complete its all-areas award (categories "1D" and
    // "1H") when its scoring settles them; otherwise its category scope below applies.
    if (id == "shimane") {
        const std::string category = text_of(member(context, "category"));
        if (category == "1D" || category == "1H") {
            const Score result = score(rule, entries(selection, draft), context);
            if (result.problems.empty() && result.ajd_indexes && !result.ajd_indexes->empty()) {
                std::vector<store::search::LogRow> kept;
                kept.reserve(result.ajd_indexes->size());
                for (const std::size_t i : *result.ajd_indexes) kept.push_back(selection.rows[i]);
                return with_rows(selection, std::move(kept));
            }
        }
    }
    // Shizuoka submits its domestic contacts only (by the draft's country; none given is domestic).
    if (id == "shizuoka") {
        DraftIndex index(draft);
        std::vector<store::search::LogRow> kept;
        for (const auto& row : selection.rows) {
            std::string country;
            if (const DraftValues* values = index.find(row)) {
                const auto it = values->find("country");
                if (it != values->end() && std::holds_alternative<std::string>(it->second))
                    country = text::to_upper(text::trim(std::get<std::string>(it->second)));
            }
            if (std::find(SHIZUOKA_DOMESTIC.begin(), SHIZUOKA_DOMESTIC.end(), country) !=
                SHIZUOKA_DOMESTIC.end())
                kept.push_back(row);
        }
        return with_rows(selection, std::move(kept));
    }
    // Every row unless the event scopes by category; a whole check log keeps every row.
    const Document* event = member(&rule, "event");
    if (text_of(member(member(event, "submission"), "row_scope")) != "category" ||
        text_of(member(context, "submission_mode")) == "checklog")
        return std::nullopt;
    // The chosen event category; none, every row.
    const Document* chosen = member(context, "category");
    const Document* categories = member(event, "categories");
    if (chosen == nullptr || categories == nullptr || !categories->is_array()) return std::nullopt;
    for (const Document& category : *categories) {
        if (const Document* id_of = member(&category, "id"); id_of != nullptr && *id_of == *chosen) {
            return category_scope(selection, rule, *event, category, draft, context);
        }
    }
    return std::nullopt;
}

std::optional<Selection> contest_rows(const Selection& selection, const Document& rule, const Draft& draft,
                                      const Document* context) {
    const Document* event = member(&rule, "event");
    const Document* categories = member(event, "categories");
    if (categories == nullptr || !categories->is_array() || categories->empty()) return std::nullopt;
    // One category that enters every band and mode of the contest's categories.
    Document whole = Document::object();
    whole["bands"] = Document::array();
    whole["modes"] = Document::array();
    bool all_modes = false;
    for (const Document& category : *categories) {
        const Document* bands = member(&category, "bands");
        const Document* modes = member(&category, "modes");
        if (bands == nullptr || !bands->is_array() || modes == nullptr || !modes->is_array())
            return std::nullopt;
        for (const Document& band : *bands)
            if (std::find(whole["bands"].begin(), whole["bands"].end(), band) == whole["bands"].end())
                whole["bands"].push_back(band);
        for (const Document& mode : *modes) {
            all_modes = all_modes || mode == "*";
            if (std::find(whole["modes"].begin(), whole["modes"].end(), mode) == whole["modes"].end())
                whole["modes"].push_back(mode);
        }
    }
    if (all_modes) whole["modes"] = Document::array({"*"});
    return category_scope(selection, rule, *event, whole, draft, context);
}

}  // namespace kavlo::contest::submission_scope
