#include "awards/award_tally.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_set>

#include "awards/aja.h"
#include "awards/award_record.h"
#include "awards/award_registry.h"
#include "awards/special_awards.h"
#include "store/kit/paths.h"

namespace kavlo::awards::tally {

using nlohmann::ordered_json;

bool needs_countries(std::string_view award) {
    const registry::Award* a = registry::find(award);
    return a && (a->type == "asia" || special::is_ten_thousand(award));
}

std::vector<ordered_json> records(std::string_view award, const std::vector<store::search::LogRow>& rows,
                                  const store::refdata::countries::Countries* countries, bool qsl_only) {
    if (!registry::find(award)) throw std::invalid_argument(std::string(registry::UNKNOWN_AWARD));
    std::vector<ordered_json> out;
    out.reserve(rows.size());
    for (const store::search::LogRow& row : rows) {
        if (qsl_only && !row.qso.confirmed()) continue;
        try {
            out.push_back(registry::candidate(award, row, countries));
        } catch (const std::invalid_argument& e) {
            ordered_json problem = ordered_json::object();
            const auto& q = row.qso;
            problem["unit"] = "";
            problem["own"] = row.own;
            problem["call"] = q.call;
            problem["date"] = q.date;
            problem["time"] = q.time;
            problem["band"] = q.band;
            problem["mode"] = q.mode;
            problem["remarks"] = q.remarks;
            problem["qth"] = q.his_qth;
            problem["code"] = q.code;
            problem["confirmed"] = q.confirmed();
            problem["notes"] = std::string(PROBLEM_PREFIX) + e.what();
            problem["path"] = store::kit::path_utf8(row.path);
            problem["line"] = row.line;
            problem[PROBLEM_MARK] = true;
            out.push_back(std::move(problem));
        }
    }
    return out;
}

ordered_json summary(std::string_view award, const std::vector<ordered_json>& records) {
    std::unordered_set<std::string> units;
    std::size_t problems = 0;
    for (const ordered_json& r : records) {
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
