#pragma once
// Logs of licence-free personal radio ("フリラ"): the rules of free-form callsigns (hiragana and
// A-Z/0-9, such as "さいたまXX000") and of model names, the seven radio kinds with their default band
// and mode, the names of the log files in logbook_flr ("{YYYY}_{call}_{KIND}[_{model}].txt"), their
// discovery, the creation of an empty log, and FreeQSO, the free-radio form of the contact record.
// The files are ordinary KV logs, read, written, backed up and moved between years by the repository
// like amateur logs; a Session in logbook_flr validates every record it writes with the free-radio
// rules, whatever record it is given.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/logfile/free_record.h"

namespace kavlo::store::storage {
class Repository;
}  // namespace kavlo::store::storage

namespace kavlo::store::freeradio {

// ---- file names and discovery -------------------------------------------------------------------

// The log of that station in the repository's free_book for the year of `date` ("YYYY-MM-DD").
std::filesystem::path free_path(const storage::Repository& repo, std::string_view call, std::string_view kind,
                                std::string_view model, std::string_view date);
// The free-radio logs of free_book (regular files with an identity), sorted by case-folded name. A
// given call (normalised first) and kind must equal the file's; a given model must equal it exactly
// (empty: the files without a model); an absent one selects all.
std::vector<std::filesystem::path> free_files(const storage::Repository& repo,
                                              const std::optional<std::string>& call = std::nullopt,
                                              const std::optional<std::string>& kind = std::nullopt,
                                              const std::optional<std::string>& model = std::nullopt);
// The distinct calls of all free-radio logs, sorted case-folded.
std::vector<std::string> free_station_calls(const storage::Repository& repo);
// The distinct non-empty models of one kind's logs, sorted case-folded.
std::vector<std::string> free_models(const storage::Repository& repo, std::string_view kind);
// Each kind that has models -> its models as above.
std::map<std::string, std::vector<std::string>> free_models(const storage::Repository& repo);

// One free-radio station as the main window offers it for reopening.
struct FreeProfile {
    std::string call;
    std::string kind;
    std::string model;
    std::vector<std::string> years;  // newest first
    bool operator==(const FreeProfile&) const = default;
};
// One entry per distinct (call, kind, model), sorted by case-folded call, kind, case-folded model.
std::vector<FreeProfile> free_profiles(const storage::Repository& repo);

// Makes sure the log of that year exists and returns its path. A missing file is created, under the
// lock of free_book, holding only the UTF-8 byte-order mark; an existing name is never touched. The
// lock's StorageError and the ExternalChange of a file created meanwhile by another process pass.
std::filesystem::path ensure_free_logbook(storage::Repository& repo, std::string_view call,
                                          std::string_view kind, std::string_view model,
                                          std::string_view date);

}  // namespace kavlo::store::freeradio
