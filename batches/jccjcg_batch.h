#pragma once
// Read-only look-ups between JCC/JCG codes, HIS QTH texts and rows of the location master. They never
// guess: a code or a QTH resolves only when exactly one row answers it, and a bare five-digit JCG
// resolves only to its county, never to one of its towns or villages.

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::batches {

inline constexpr std::string_view UNUSABLE_CODE = "JCC/JCGコードとして解釈できません。";
inline constexpr std::string_view UNCERTAIN_COUNTY =
    "JCGコードから郡・支庁単位の所在地を安全に確定できません。より詳細なコードを指定してください。";
inline constexpr std::string_view AMBIGUOUS_CODE =
    "JCC/JCGコードだけでは所在地を一意に決められません。より詳細なコードを指定してください。";
inline constexpr std::string_view NO_LOCATION = "JCC/JCGに対応する所在地を確認できません。";

// The code after the log's code normalisation when it is 4 or 6 digits (JCC) or 5 digits with an
// optional capital letter (JCG); empty text otherwise.
std::string _normalized_code(std::string_view value);

// The display QTH of a row (verified, else reference, with the JCG county word joined).
std::string _row_qth(const nlohmann::ordered_json& row);

// Rows whose source code equals the normalised code; when none, those whose counted code does.
std::vector<nlohmann::ordered_json> rows_for_code(const nlohmann::ordered_json& data, std::string_view code);

// The county QTH shared by every JCG row given, read from the reference forms; none when the rows
// name no county or different ones.
std::optional<std::string> _jcg_county_qth(const std::vector<nlohmann::ordered_json>& rows);

// The synthetic county row of a bare five-digit JCG whose county is certain; never stored.
std::optional<nlohmann::ordered_json> _generic_jcg_row(const nlohmann::ordered_json& data,
                                                       std::string_view code);

// The county row first, else the one row of the code with a display QTH; none otherwise.
std::optional<nlohmann::ordered_json> unique_row_for_code(const nlohmann::ordered_json& data,
                                                          std::string_view code);

// The one exact match of the text among rows with a source code; none for zero or several.
std::optional<nlohmann::ordered_json> unique_row_for_qth(const nlohmann::ordered_json& data,
                                                         std::string_view qth);

// The HIS QTH of the code, the master loaded from the data root. std::invalid_argument with
// UNUSABLE_CODE, UNCERTAIN_COUNTY, AMBIGUOUS_CODE or NO_LOCATION; the master's StorageError.
std::string qth_from_code(const std::filesystem::path& root, std::string_view code);

}  // namespace kavlo::batches
