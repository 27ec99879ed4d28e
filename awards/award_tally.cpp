/*
 * Runs an award's unit rule over a selection of log rows and reduces the outcome to counts.
 * each_record() is the streaming core: it hands on one record per accepted row, and records()
 * collects them into a vector that summary() can count. tally() goes from rows to figures in a
 * single pass, holding only the set of units, the AJA counter and slim records for the special
 * awards. A row whose rule throws std::invalid_argument still counts as a row on both ways, but it
 * adds to the problems instead of the units.
 */
#include "awards/award_tally.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_set>

#include "awards/aja.h"
#include "awards/award_record.h"
#include "awards/award_registry.h"
#include "awards/commemorative.h"
#include "store/logfile/model.h"

namespace kavlo::awards::tally {

using nlohmann::ordered_json;

// A name that is not in the table gives false here rather than an exception, because the null
// pointer from find() ends the test first.
bool needs_countries(std::string_view award) {
    const registry::Award* a = registry::find(award);
    return a && (a->type == "asia" || a->type == "area" || special::is_ten_thousand(award));
}

void each_record(std::string_view award, const std::vector<store::search::LogRow>& rows,
                 const store::refdata::countries::Countries* countries, bool qsl_only,
                 const std::function<void(ordered_json&&)>& visit) {
    // An unknown name must fail before the loop: candidate() reports it with the same exception
    // type as a bad row, so the catch below would turn it into one problem record per row.
    if (!registry::find(award)) throw std::invalid_argument(std::string(registry::UNKNOWN_AWARD));
    for (const store::search::LogRow& row : rows) {
        if (qsl_only && !row.qso().confirmed()) continue;
        ordered_json record;
        try {
            record = registry::candidate(award, row, countries);
        } catch (const std::invalid_argument& e) {
            // The last argument reserves room for the one key added next, the problem mark.
            record = registry::contact_record(row, "", std::string(PROBLEM_PREFIX) + e.what(), 1);
            put(record, PROBLEM_MARK, true);
        }
        visit(std::move(record));
    }
}

std::vector<ordered_json> records(std::string_view award, const std::vector<store::search::LogRow>& rows,
                                  const store::refdata::countries::Countries* countries, bool qsl_only) {
    std::vector<ordered_json> out;
    out.reserve(rows.size());
    each_record(award, rows, countries, qsl_only, [&](ordered_json&& r) { out.push_back(std::move(r)); });
    return out;
}

ordered_json tally(std::string_view award, const std::vector<store::search::LogRow>& rows,
                   const store::refdata::countries::Countries* countries, bool qsl_only) {
    if (!registry::find(award)) throw std::invalid_argument(std::string(registry::UNKNOWN_AWARD));
    // Each contact goes through the family's part of the unit rule (the same rule, so the same units
    // and failures); of its record only what the figures read is kept: AJA counts as it goes, the
    // special awards keep the keys their selection and measures read.
    const bool aja = award == "AJA";
    const bool special = special::is_anniversary(award) || special::is_ten_thousand(award);
    // These lists must cover every key that special::metrics() reads. A key left out is simply
    // absent from the slim record, and `licensee`, for instance, is part of the station identity.
    std::vector<std::string_view> keys = {"unit"};
    if (special::is_japan(award)) keys = {"unit", "call", "licensee", "pref", "band", "area"};
    if (special::is_world(award))
        keys = {"unit", "call", "licensee", "japan_group", "entity", "itu", "continent"};
    if (special::is_anniversary(award)) keys = {"unit", "area", "pref"};
    std::size_t count = 0, problems = 0;
    std::unordered_set<std::string> units;
    aja::Counter counter;
    std::vector<ordered_json> kept;
    store::logfile::QSO q;
    for (const store::search::LogRow& row : rows) {
        row.qso_into(q);
        if (qsl_only && !q.confirmed()) continue;
        // Counted before the rule runs, so failing rows are included: ten contacts with two
        // failures give rows 10 and problems 2, with units drawn from the other eight.
        ++count;
        ordered_json record;
        try {
            if (aja) {
                record = aja::candidate(q);
                put(record, "call", q.call);
                put(record, "date", q.date);
                put(record, "band", q.band);
                counter.add(record);
            } else if (special) {
                record = special::special_candidate(award, q, countries);
                put(record, "call", q.call);
                put(record, "band", q.band);
            } else {
                record = registry::candidate(award, row, countries);
            }
        } catch (const std::invalid_argument&) {
            ++problems;
            continue;
        }
        // The unit has to be read before the loop below, which moves values out of `record`.
        if (std::string unit = text(record, "unit"); !unit.empty()) units.insert(std::move(unit));
        if (special) {
            ordered_json slim = object(keys.size());
            for (std::string_view key : keys) {
                const auto it = record.find(key);
                if (it != record.end()) put(slim, key, std::move(*it));
            }
            kept.push_back(std::move(slim));
        }
    }
    ordered_json out = object(5);
    put(out, "rows", count);
    put(out, "problems", problems);
    put(out, "units", units.size());
    if (aja) put(out, "stats", aja::to_json(counter.result()));
    if (special) put(out, "metrics", special::metrics(award, kept));
    return out;
}

ordered_json summary(std::string_view award, const std::vector<ordered_json>& records) {
    std::unordered_set<std::string> units;
    std::size_t problems = 0;
    for (const ordered_json& r : records) {
        // The mark's presence decides, not its value, and the `continue` keeps a problem row out
        // of the units.
        if (r.contains(PROBLEM_MARK)) {
            ++problems;
            continue;
        }
        if (const std::string unit = text(r, "unit"); !unit.empty()) units.insert(unit);
    }
    ordered_json out = ordered_json::object();
    out["rows"] = records.size();
    out["problems"] = problems;
    out["units"] = units.size();
    if (award == "AJA") {
        out["stats"] = aja::to_json(aja::stats(records));
    } else if (special::is_anniversary(award) || special::is_ten_thousand(award)) {
        // Problem rows have no unit: they are never selected.
        out["metrics"] = special::metrics(award, records);
    }
    return out;
}

}  // namespace kavlo::awards::tally
