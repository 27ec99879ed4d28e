#pragma once
// The JCC/JCG location master (config/db/locations.json: the data root's copy first, else the
// program's own), always read with the user's confirmed forms merged in, and its look-ups. The master
// is reference data: the system never writes it.

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::store::refdata::locations {

inline constexpr std::string_view LOAD_FAILURE = "所在地DBを読めません: ";
inline constexpr std::string_view UNSUPPORTED = "未対応の所在地DBです。";

// The master object with the overrides merged: every row then carries its required text members.
// StorageError LOAD_FAILURE + the reason for a master that cannot be used; the override file's own
// failures (StorageError, ExternalChange) pass through unchanged.
nlohmann::ordered_json load(const std::filesystem::path& root);

// Applies the override file of the data root to `data`: the master row of each override's place gets
// the confirmed form; an override whose place is not in the master adds a notice to
// `override_notices`. ExternalChange when the override file changed while this ran.
nlohmann::ordered_json& merge(nlohmann::ordered_json& data, const std::filesystem::path& root);

// Whether the master object holds at least one location row (the shipped master holds none).
bool has_rows(const nlohmann::ordered_json& data);

// `verified_qth` when not empty, else `reference_qth`, trimmed; for JCG rows through
// normalize_jcg_gun. Missing members read as empty.
std::string qth_for_row(const nlohmann::ordered_json& row);

// The first word "gun" (any case) that is not the first word is joined to the word before it
// ("Ina  gun" -> "Inagun"); the words are joined with single blanks.
std::string normalize_jcg_gun(std::string_view value);

// Rows, in master order, whose text (name, kind, source code, romanised forms) contains every word of
// the query, case-folded. An empty query gives every row.
std::vector<nlohmann::ordered_json> find(const nlohmann::ordered_json& data, std::string_view query);

struct Candidate {
    std::string form;
    std::string label;
    bool operator==(const Candidate&) const = default;
};

// The romanised QTH choices for a row: the verified form, the reference form, then the forms found in
// operators' logs by count (for a JCG town also those of its county), none repeated.
std::vector<Candidate> candidates(const nlohmann::ordered_json& data, const nlohmann::ordered_json& row);

// The QTH of the one row named exactly `japanese` with a verified form, matching the code's kind and
// number when given (a JCC/JCG text such as "100101" or "JCG 01001"); nullopt when none or several fit.
std::optional<std::string> confirmed(const nlohmann::ordered_json& data, std::string_view japanese,
                                     std::string_view code = {});

// NFKC, case-folded, runs of ",", "，" and "、" as a blank, white space collapsed, ends trimmed.
std::string normalize_lookup(std::string_view value);

// Rows, in master order, whose name or romanised form equals the text after normalize_lookup.
std::vector<nlohmann::ordered_json> exact_matches(const nlohmann::ordered_json& data, std::string_view text);

}  // namespace kavlo::store::refdata::locations
