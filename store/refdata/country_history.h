#pragma once
// The reviewed country history: dated entity names and the validity windows of entities, read from
// config/db/country_history.json (the data root's copy first, else the program's own). Looked-up
// countries are renamed to the name valid on the contact's day; nothing here rewrites a log.

#include <chrono>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kavlo::store::logfile {
struct QSO;
}  // namespace kavlo::store::logfile

namespace kavlo::store::refdata {}

namespace kavlo::store::refdata::country_history {

inline constexpr std::string_view FORMAT_MESSAGE = "国名履歴DBの形式が違います。";

// The history object of `root` (the program's folder when absent), else of the program's resource
// copy. FORMAT_MESSAGE as std::invalid_argument when it is not an object with `schema` 1, and
// "country_history.json をJSONとして読めません。" when it is not JSON; read errors pass through
// (std::filesystem / std::system_error).
nlohmann::ordered_json load_history(const std::optional<std::filesystem::path>& root = std::nullopt);

// Comparison key of a name: case-folded, "ü" read as "u" and the dotless "ı" as "i", then everything
// but a-z and 0-9 dropped ("Türkiye" and "TURKIYE" share a key). std::invalid_argument for text
// that is not UTF-8.
std::string key(std::string_view text);

// The name to show for `name` on the day that `when` begins with ("YYYY-MM-DD..."; today in JST when
// absent): the period name of the first `names` row whose canonical name or an alias has the name's
// key and exactly one of whose periods covers the day; else `name` unchanged.
std::string historic_name(std::string_view name, std::optional<std::string_view> when,
                          const nlohmann::ordered_json& history);

// The period name that a `names` row gives for `day`, when exactly one of its periods covers it.
std::optional<std::string> period_name(const nlohmann::ordered_json& names_row, std::string_view day);

// The contact's JST date and time as a UTC moment; std::invalid_argument when they are no valid
// "YYYY-MM-DD" and "HH:MM".
std::chrono::sys_seconds utc_stamp(const logfile::QSO& qso);

// False when the contact's UTC day is before `from_date` or after `through_date`, or its UTC moment is
// before `from_utc` or at or after `until_utc` (each bound only when present); else true.
// std::invalid_argument (FORMAT_MESSAGE) for a bound that is no date or time.
bool valid_entity(const nlohmann::ordered_json& row, const logfile::QSO& qso);

// Today's date in JST as "YYYY-MM-DD".
std::string today_jst();

}  // namespace kavlo::store::refdata::country_history
