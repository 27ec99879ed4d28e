#pragma once
// Read-only look-ups between JCC/JCG codes, HIS QTH texts and rows of the location master. They never
// guess: a code or a QTH resolves only when exactly one row answers it, and a bare five-digit JCG
// resolves only to its county, never to one of its towns or villages.

#include <array>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/logfile/model.h"

namespace kavlo::store::refdata::countries {
class Countries;
}

namespace kavlo::batches {

inline constexpr std::string_view UNUSABLE_CODE = "JCC/JCGコードとして解釈できません。";
inline constexpr std::string_view UNCERTAIN_COUNTY =
    "JCGコードから郡・支庁単位の所在地を安全に確定できません。より詳細なコードを指定してください。";
inline constexpr std::string_view AMBIGUOUS_CODE =
    "JCC/JCGコードだけでは所在地を一意に決められません。より詳細なコードを指定してください。";
inline constexpr std::string_view NO_LOCATION = "JCC/JCGに対応する所在地を確認できません。";

// Hokkaido's area numbers: a remark of one of them places the contact in Hokkaido.
inline constexpr std::array<std::string_view, 14> HOKKAIDO_REGION_CODES = {
    "101", "102", "103", "104", "105", "106", "107", "108", "109", "110", "111", "112", "113", "114"};
// A decimal number standing alone (a frequency memo such as 7.041), never part of a longer token.
inline constexpr std::string_view DECIMAL_MEMO = R"((?<![\w.])\d+\.\d+(?![\w.]))";
// A run of the brackets and punctuation that surround a code in remarks.
inline constexpr std::string_view RMKS_SEPARATORS = R"([(),;\[\]{}]+)";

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

// RMKS1 of the remarks, NFKC, with QSL markers, frequency memos and separators blanked and white space
// collapsed: what is left when the remark is only a code.
std::string _rmks_location_text(std::string_view remarks);

// The code that the cleaned RMKS1 is in full (a number inside other words is never taken), or empty.
std::string code_from_rmks(std::string_view remarks);

// Two-digit code prefix -> prefecture word, read from the master's display QTHs ("... Tokyo Japan");
// a prefix whose rows name more than one word is left out.
std::map<std::string, std::string> _prefecture_map(const nlohmann::ordered_json& data);

// "Hokkaido Japan" for a Hokkaido area number, else the prefecture QTH ("Tokyo Japan") of the code
// the cleaned RMKS1 is; empty text when neither is certain.
std::string prefecture_qth_from_rmks(const nlohmann::ordered_json& data, std::string_view remarks);

// True when the contact counts as one with a station in Japan: the callsign's country hint must not
// name another country, and HIS QTH says Japan, names a unique master place, or is empty with a
// Japanese hint.
bool _domestic_qso(const store::refdata::countries::Countries& table, const nlohmann::ordered_json& data,
                   const store::logfile::QSO& qso);

// The text, trimmed and case-folded, is empty or "japan".
bool _japan_or_blank(std::string_view text);

// The contact's date and time as a JST moment to the minute. std::invalid_argument for a date or
// time that is not one.
store::logfile::DateTime _stamp(const store::logfile::QSO& qso);

}  // namespace kavlo::batches
