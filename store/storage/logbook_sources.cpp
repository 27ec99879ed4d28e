/*
 * Finds amateur logs and their stations from file names alone, without opening a log.
 * file_identity is the gate that the other lookups pass through: it splits a name into year,
 * station and suffix or refuses it. amateur_log_files keeps the regular files that pass, and
 * amateur_station_calls reduces their stations to distinct base calls. ensure_logbook_directories
 * stands apart and creates the two log folders.
 */
#include "store/storage/logbook_sources.h"

#include <algorithm>
#include <set>

#include "store/kit/dates.h"
#include "store/kit/text.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"

namespace kavlo::store::storage {
using namespace kit;
using namespace logfile;
namespace fs = std::filesystem;

namespace {

using dates::is_digit;
bool ascii_upper_or_digit(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z'); }
bool station_char(char c) { return ascii_upper_or_digit(c) || (c >= 'a' && c <= 'z') || c == '-'; }

}  // namespace

std::pair<fs::path, fs::path> ensure_logbook_directories(const fs::path& root) {
    // weakly_canonical accepts a root that does not exist yet, so the paths are settled before
    // anything is created.
    const fs::path base = fs::weakly_canonical(fs::absolute(root));
    const fs::path amateur = base / AMATEUR_DIRNAME;
    const fs::path free_radio = base / FREE_RADIO_DIRNAME;
    fs::create_directories(amateur);
    fs::create_directories(free_radio);
    return {amateur, free_radio};
}

std::optional<LogFileIdentity> file_identity(const fs::path& path) {
    const std::string name = path_utf8(path.filename());
    constexpr std::string_view EXTENSION = ".txt";
    // The shortest accepted name has eleven characters, as "2024_A_.txt" with an empty suffix.
    // This also keeps the fixed positions below inside the name.
    if (name.size() < 4 + 1 + 1 + 1 + EXTENSION.size() || !name.ends_with(EXTENSION)) return std::nullopt;
    if (!dates::is_digits(name, 0, 4) || name[4] != '_') return std::nullopt;
    const std::size_t stem_end = name.size() - EXTENSION.size();
    // The second underscore ends the station, and later ones belong to the suffix:
    // "2024_je7qwx-p_A_B.txt" gives station JE7QWX/P and suffix A_B.
    const std::size_t second = name.find('_', 5);
    if (second == std::string::npos || second == 5 || second > stem_end) return std::nullopt;
    if (!std::all_of(name.begin() + 5, name.begin() + static_cast<std::ptrdiff_t>(second), station_char)) {
        return std::nullopt;
    }
    std::string station = name.substr(5, second - 5);
    for (char& c : station) {
        if (c == '-') c = '/';
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return LogFileIdentity{name.substr(0, 4), std::move(station),
                           name.substr(second + 1, stem_end - second - 1)};
}

bool is_contest_log_file(const fs::path& path) {
    const std::optional<LogFileIdentity> identity = file_identity(path);
    if (!identity) return false;
    const std::string& suffix = identity->suffix;
    // The length test comes first because end() - 6 needs at least six characters. TEST202406
    // passes, 202406 alone does not.
    return suffix.size() >= 7 && std::all_of(suffix.begin(), suffix.end(), ascii_upper_or_digit) &&
           std::all_of(suffix.end() - 6, suffix.end(), is_digit);
}

std::string base_station_call(std::string_view value) {
    std::string upper = text::to_upper(text::trim(value));
    const std::size_t slash = upper.find('/');
    if (slash != std::string::npos) upper.resize(slash);
    return upper;
}

std::vector<fs::path> amateur_log_files(const Repository& repo) {
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code error;
    if (!fs::is_directory(repo.book, error)) return {};
    for (const fs::directory_entry& entry : fs::directory_iterator(repo.book)) {
        // An entry whose type cannot be read counts as no regular file and is skipped.
        if (!file_identity(entry.path()) || !entry.is_regular_file(error)) continue;
        // The folded name is the sort key; the path itself settles the order of names that differ
        // only in case.
        found.emplace_back(text::casefold(path_utf8(entry.path().filename())), entry.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    out.reserve(found.size());
    for (auto& [key, path] : found) out.push_back(std::move(path));
    return out;
}

std::vector<std::string> amateur_station_calls(const Repository& repo, std::string_view preferred) {
    std::set<std::string> calls;
    for (const fs::path& path : amateur_log_files(repo)) {
        // Each listed path has already passed file_identity, so the result is used without a test.
        // JE7QWX and JE7QWX/P fall together here.
        std::string base = base_station_call(file_identity(path)->station);
        if (!base.empty()) calls.insert(std::move(base));
    }
    std::vector<std::string> out(calls.begin(), calls.end());
    const std::string first = base_station_call(preferred);
    if (!first.empty()) {
        // Removed before it is inserted, so the preferred call appears once, also when it has no
        // log at all.
        out.erase(std::remove(out.begin(), out.end(), first), out.end());
        out.insert(out.begin(), first);
    }
    return out;
}

}  // namespace kavlo::store::storage
