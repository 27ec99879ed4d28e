#pragma once
// The two log folders and the one place where other parts find the amateur log files and the own
// stations that have logs. Free-radio logs never mix into these lists.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavlo::store::storage {

class Repository;

inline constexpr std::string_view AMATEUR_DIRNAME = "logbook";
inline constexpr std::string_view FREE_RADIO_DIRNAME = "logbook_flr";

// What an amateur log file's name tells: year text, own station ("-" read as "/", upper-cased), suffix.
struct LogFileIdentity {
    std::string year;
    std::string station;
    std::string suffix;
    bool operator==(const LogFileIdentity&) const = default;
};

// Creates both log folders (with their parents) under the data root, made absolute with links
// resolved first; returns (amateur folder, free-radio folder).
std::pair<std::filesystem::path, std::filesystem::path> ensure_logbook_directories(
    const std::filesystem::path& root);
// The identity of a name "YYYY_STATION_SUFFIX.txt" (station: ASCII letters, digits, "-"; suffix: any
// text, "_" included); nullopt for any other name. Only the file name counts.
std::optional<LogFileIdentity> file_identity(const std::filesystem::path& path);
// An amateur log whose suffix is upper-case ASCII letters and digits ending in six digits (year and
// month of the event) with at least one character before them.
bool is_contest_log_file(const std::filesystem::path& path);
// Trimmed, upper-cased and cut before the first "/": "je7qwx/p" -> "JE7QWX", "W1/JE7QWX" -> "W1".
std::string base_station_call(std::string_view value);
// The log files directly in the repository's book with ".txt" names that have an identity, sorted by
// their case-folded names.
std::vector<std::filesystem::path> amateur_log_files(const Repository& repo);
// The distinct base stations of those files, sorted; `preferred` (in its base form) added when
// non-empty and moved to the front.
std::vector<std::string> amateur_station_calls(const Repository& repo, std::string_view preferred = {});

}  // namespace kavlo::store::storage
