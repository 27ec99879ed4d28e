/*
 * Finds the open session for a log path and appends a contact through it, opening a session when
 * none is found. The caller's `writers` list is changed here: a session opened for the append
 * joins it once the contact is written or the reload is declined, while an accepted reload puts a
 * fresh session in the list instead.
 */
#include "app/logic/save_policy.h"

#include <algorithm>
#include <system_error>

#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::app::logic {

namespace fs = std::filesystem;

std::shared_ptr<store::storage::Session> find_writer(const store::search::SessionMap& writers,
                                                     const fs::path& path) {
    // Comparing the path as given first spares the file system look-up when it already has the
    // stored form.
    for (const auto& [key, session] : writers) {
        if (key == path) return session;
    }
    // The pages compute paths under the repository's folder; the sessions keep theirs resolved.
    std::error_code error;
    // weakly_canonical accepts a path whose last parts do not exist, so a log not yet created can
    // still be resolved.
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path), error);
    if (error) return nullptr;
    for (const auto& [key, session] : writers) {
        if (key == resolved) return session;
    }
    return nullptr;
}

AppendOutcome append_record_safely(store::storage::Repository& repo, store::search::SessionMap& writers,
                                   const fs::path& path, store::logfile::QSO& contact,
                                   const std::function<bool()>& ask_reload) {
    std::shared_ptr<store::storage::Session> writer = find_writer(writers, path);
    // A session opened here stays out of `writers` until the outcome is known, so any other
    // failure of the append leaves the list as it was.
    const bool opened_now = writer == nullptr;
    if (opened_now) writer = std::make_shared<store::storage::Session>(repo.open(path));
    try {
        writer->append(contact, store::storage::is_contest_log_file(writer->path));
    } catch (const store::kit::ExternalChange&) {
        // Nothing was written. Only the operator decides whether the file as it is now becomes the
        // writer; the contact is never written on its own afterwards.
        if (!ask_reload()) {
            // Keeps the reading made before the change, so the next record does not silently open
            // the changed file anew.
            if (opened_now) writers.emplace_back(writer->path, writer);
            return AppendOutcome::declined;
        }
        auto fresh = std::make_shared<store::storage::Session>(repo.open(path));
        // Checked before the list is touched, so the throw leaves the old writer in its place.
        if (!fresh->log.issues().empty()) throw store::kit::StorageError(std::string(FRESH_LOG_UNREADABLE));
        // Searched by session, because `path` may be spelled differently from the key. A session
        // opened during this call is not in the list yet, and the fresh one is then added.
        auto it = std::find_if(writers.begin(), writers.end(),
                               [&](const auto& entry) { return entry.second == writer; });
        if (it != writers.end()) {
            it->second = std::move(fresh);
        } else {
            writers.emplace_back(fresh->path, std::move(fresh));
        }
        return AppendOutcome::reloaded;
    }
    if (opened_now) writers.emplace_back(writer->path, writer);
    return AppendOutcome::written;
}

std::string displaced_note(const std::vector<fs::path>& displaced) {
    if (displaced.empty()) return {};
    std::string note(DISPLACED_PREFIX);
    for (std::size_t i = 0; i < displaced.size(); ++i) {
        if (i > 0) note += "、";
        // Only file names are shown: a.txt and b.txt from any folders become "a.txt、b.txt" after
        // the prefix.
        note += store::kit::path_utf8(displaced[i].filename());
    }
    return note;
}

}  // namespace kavlo::app::logic
