#pragma once
// Rule documents built by hand for the contest tests and benchmarks: the condition that holds for every
// contact, a category, a multiplier set, a window, and the schema-2 base rule with its event that each
// test then narrows to what it checks.

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "contest/rules/rule_document.h"

namespace kavlo::test::contest_rules {

using kavlo::contest::Document;

// The condition that every contact meets.
inline Document everything() { return {{"all", Document::array()}}; }

// A category `id` on the bands and modes given, named "部門<id>" unless `name` is given: no power
// limit, no least or most number of bands, no least number of calls, no required flag.
inline Document category(const std::string& id, Document bands, Document modes,
                         const std::string& name = "") {
    Document c = Document::object();
    c["id"] = id;
    c["name"] = name.empty() ? "部門" + id : name;
    c["bands"] = std::move(bands);
    c["modes"] = std::move(modes);
    c["max_power"] = nullptr;
    c["min_bands"] = 0;
    c["max_bands"] = 100;
    c["min_calls"] = 0;
    c["required_flags"] = Document::array();
    return c;
}

// A multiplier set `id` of the whole of `source`'s value, counted once in the contest (or once per band)
// over every contact.
inline Document multiplier_set(const std::string& id, const std::string& source, bool per_band = false) {
    return {{"id", id},    {"source", source},     {"kind", "whole"},     {"start", 0},
            {"length", 1}, {"per_band", per_band}, {"when", everything()}};
}

// A contest window on every band (or the bands given).
inline Document window(const std::string& start, const std::string& end, Document bands = Document::array()) {
    return {{"start", start}, {"end", end}, {"bands", std::move(bands)}};
}

// The schema-2 default rule without the first multiplier, scoring every contact with the multiplier
// sets given and no bonus.
inline Document base_rule(Document sets) {
    Document r = kavlo::contest::default_rule();
    r["schema"] = 2;
    r["multi1"]["kind"] = "off";
    r["scoring"] = {{"eligible", everything()}, {"multipliers", std::move(sets)}, {"bonus", 0}};
    return r;
}

// An event in `timezone` with the windows and categories given: no required flag, a duplicate is the
// same call on the same band, the first of duplicates counts, no special rule.
inline Document base_event(Document windows, Document categories, const std::string& timezone = "JST") {
    Document e = Document::object();
    e["timezone"] = timezone;
    e["windows"] = std::move(windows);
    e["categories"] = std::move(categories);
    e["required_flags"] = Document::array();
    e["duplicate_fields"] = {"call", "band"};
    e["prefer"] = "first";
    e["special"] = "none";
    return e;
}

}  // namespace kavlo::test::contest_rules
