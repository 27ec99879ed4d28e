/*
 * Lists the free-radio logs of a repository and creates the empty log of a new year. The listing
 * functions all start from identified_files, which scans free_book anew on each call, so nothing
 * is cached and a file added meanwhile shows up in the next call. They then filter, deduplicate or
 * group the identities and sort the result for display. free_path builds the path for a call,
 * kind, model and year, and ensure_free_logbook, the one function here that writes, creates the
 * file at that path.
 */
#include "store/freeradio/free_radio.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "store/kit/dates.h"
#include "store/kit/text.h"
#include "store/logfile/input_normalization.h"
#include "store/logfile/kv_format.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"

namespace kavlo::store::freeradio {
using namespace kit;
using namespace logfile;
using namespace storage;

namespace fs = std::filesystem;

namespace {

// Case-folded first, the text itself breaking ties, so that the order never depends on the folder's.
bool folded_less(const std::string& a, const std::string& b) {
    const std::string fa = text::casefold(a), fb = text::casefold(b);
    return fa != fb ? fa < fb : a < b;
}

void sort_folded(std::vector<std::string>& values) { std::sort(values.begin(), values.end(), folded_less); }

// Every free-radio log of free_book with its identity, sorted by case-folded name.
std::vector<std::pair<fs::path, FreeFileIdentity>> identified_files(const Repository& repo) {
    // The folded name is stored beside the name itself, so it is computed once per file and not
    // again in each comparison of the sort.
    std::vector<std::tuple<std::string, std::string, fs::path, FreeFileIdentity>> found;
    std::error_code error;
    // The error-code overload turns a missing folder into an empty list. The directory_iterator
    // below takes no error code, so a folder that exists but cannot be opened throws.
    if (!fs::is_directory(repo.free_book, error)) return {};
    for (const fs::directory_entry& entry : fs::directory_iterator(repo.free_book)) {
        std::optional<FreeFileIdentity> identity = free_file_identity(entry.path());
        // is_regular_file follows links, so a link to a regular file counts as a log. An entry
        // whose status cannot be read gives false and is skipped.
        if (!identity || !entry.is_regular_file(error)) continue;
        std::string name = path_utf8(entry.path().filename());
        // std::move(name) is only a cast at this point. The string is moved from inside
        // emplace_back, after casefold has read it.
        found.emplace_back(text::casefold(name), std::move(name), entry.path(), std::move(*identity));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    std::vector<std::pair<fs::path, FreeFileIdentity>> out;
    out.reserve(found.size());
    for (auto& f : found) out.emplace_back(std::move(std::get<2>(f)), std::move(std::get<3>(f)));
    return out;
}

}  // namespace

// ---- file names and discovery -------------------------------------------------------------------

fs::path free_path(const Repository& repo, std::string_view call, std::string_view kind,
                   std::string_view model, std::string_view date) {
    // date_text accepts "YYYY-MM-DD" and refuses what names no day, with its own message.
    const std::string day = date_text(date);
    // Only the first four digits of the day reach the name: 2024-05-01 and 2024-12-31 give the
    // same path.
    return repo.free_book / utf8_path(free_filename(dates::number(day, 0, 4), call, kind, model));
}

std::vector<fs::path> free_files(const Repository& repo, const std::optional<std::string>& call,
                                 const std::optional<std::string>& kind,
                                 const std::optional<std::string>& model) {
    // The call is normalised once, before the scan, while kind and model are compared exactly as
    // given.
    const std::optional<std::string> wanted_call =
        call ? std::optional(normalize_free_call(*call)) : std::nullopt;
    std::vector<fs::path> out;
    for (auto& [path, identity] : identified_files(repo)) {
        if (wanted_call && identity.call != *wanted_call) continue;
        if (kind && identity.kind != *kind) continue;
        if (model && identity.model != *model) continue;
        out.push_back(std::move(path));
    }
    return out;
}

std::vector<std::string> free_station_calls(const Repository& repo) {
    std::set<std::string> calls;
    for (const auto& [path, identity] : identified_files(repo)) calls.insert(identity.call);
    std::vector<std::string> out(calls.begin(), calls.end());
    // The set has removed duplicates but holds byte order, hence the second sort. Calls that
    // differ only in case both stay.
    sort_folded(out);
    return out;
}

std::vector<std::string> free_models(const Repository& repo, std::string_view kind) {
    std::set<std::string> models;
    for (const auto& [path, identity] : identified_files(repo)) {
        if (identity.kind == kind && !identity.model.empty()) models.insert(identity.model);
    }
    std::vector<std::string> out(models.begin(), models.end());
    sort_folded(out);
    return out;
}

std::map<std::string, std::vector<std::string>> free_models(const Repository& repo) {
    std::map<std::string, std::set<std::string>> by_kind;
    for (const auto& [path, identity] : identified_files(repo)) {
        // A kind gets its key only when a model is inserted, so a kind whose logs all lack a model
        // is absent from the result.
        if (!identity.model.empty()) by_kind[identity.kind].insert(identity.model);
    }
    std::map<std::string, std::vector<std::string>> out;
    for (auto& [kind, models] : by_kind) {
        std::vector<std::string> list(models.begin(), models.end());
        sort_folded(list);
        out.emplace(kind, std::move(list));
    }
    return out;
}

std::vector<FreeProfile> free_profiles(const Repository& repo) {
    std::map<std::tuple<std::string, std::string, std::string>, std::set<std::string>> years;
    for (const auto& [path, identity] : identified_files(repo)) {
        years[{identity.call, identity.kind, identity.model}].insert(identity.year);
    }
    std::vector<FreeProfile> out;
    out.reserve(years.size());
    for (const auto& [key, set] : years) {
        // The years are four-digit texts in ascending order, so reading the set backwards puts the
        // newest first: {2022, 2024} becomes 2024, 2022.
        out.push_back(FreeProfile{std::get<0>(key), std::get<1>(key), std::get<2>(key),
                                  std::vector<std::string>(set.rbegin(), set.rend())});
    }
    std::sort(out.begin(), out.end(), [](const FreeProfile& a, const FreeProfile& b) {
        const std::string ca = text::casefold(a.call), cb = text::casefold(b.call);
        if (ca != cb) return ca < cb;
        // Two calls that fold alike are separated here, before the kind is compared. Otherwise
        // their kinds would interleave and the profiles of one call would not stay together.
        if (a.call != b.call) return a.call < b.call;
        if (a.kind != b.kind) return a.kind < b.kind;
        return folded_less(a.model, b.model);
    });
    return out;
}

fs::path ensure_free_logbook(Repository& repo, std::string_view call, std::string_view kind,
                             std::string_view model, std::string_view date) {
    const fs::path path = free_path(repo, call, kind, model, date);
    const auto present = [&] {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        // An error other than absence, such as denied access, must not pass for a missing file,
        // because the caller would then go on to create one.
        if (error && error != std::errc::no_such_file_or_directory)
            throw fs::filesystem_error("stat", path, error);
        return status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
    };
    // Any existing name, a link included, is left exactly as it is.
    if (present()) return path;
    operation_lock(repo.free_book, [&] {
        const Snapshot snapshot = Snapshot::read(path);
        // Looks again under the lock, since another process may have created the log after the
        // first check. Taking the snapshot before this check matters: a file that appears between
        // the two is seen here, and a later one is left to replace_bytes, which gets the snapshot
        // to compare with.
        if (snapshot.data || present()) return;
        replace_bytes(path, UTF8_BOM, snapshot);
        // Reached only after the write has succeeded; an exception from replace_bytes leaves
        // nothing recorded.
        repo.record_write(path);
    });
    return path;
}

}  // namespace kavlo::store::freeradio
