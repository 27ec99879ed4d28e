#include "store/search/batch_delete.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "store/kit/diagnostics.h"
#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/logfile/kv_format.h"
#include "store/storage/batch_recovery.h"
#include "store/storage/repository.h"

namespace kavlo::store::search {
using namespace kit;
using namespace logfile;
using namespace storage;
namespace fs = std::filesystem;

namespace {

// One file of the selection: the session its first hit came from, its hits, and its new bytes.
struct File {
    std::shared_ptr<Session> session;
    std::vector<const Hit*> hits;
    std::set<int> lines;
    std::string data;
};
// By the resolved path text, which is the order the files are written in.
using Plan = std::map<std::string, File>;

// Groups the hits by file (a second hit of the same line counts once). Refuses a hit from a log with
// issues, and hits of one file from searches that saw different bytes.
Plan grouped(const std::vector<Hit>& hits) {
    Plan files;
    std::map<const Session*, std::string> keys;
    for (const Hit& hit : hits) {
        auto key = keys.find(hit.session.get());
        if (key == keys.end()) {
            key = keys.emplace(hit.session.get(), path_utf8(fs::weakly_canonical(fs::absolute(hit.path()))))
                      .first;
        }
        File& file = files[key->second];
        if (file.lines.count(hit.line) != 0) continue;
        if (!hit.editable()) {
            throw StorageError("要確認行を含むログがあります。原本を確認・修正してから再検索してください。");
        }
        if (!file.session) {
            file.session = hit.session;
        } else if (hit.session != file.session && !(hit.session->snapshot == file.session->snapshot)) {
            throw ExternalChange("同じログの検索状態が一致しません。再検索してください。");
        }
        file.lines.insert(hit.line);
        file.hits.push_back(&hit);
    }
    return files;
}

// Checks every file and hit against the disk and builds each file's new bytes; returns the number of
// lines to delete. Writes nothing.
std::size_t planned(Plan& files) {
    std::size_t count = 0;
    for (auto& [key, file] : files) {
        const Session& session = *file.session;
        // The batch runs under the logbook lock and journal; free-radio logs are deleted one by one.
        if (session.rules() != RecordRules::amateur) {
            throw StorageError("フリラのログの交信はここでは削除できません。");
        }
        if (!session.log.issues().empty()) {
            throw StorageError(path_utf8(session.path.filename()) +
                               " に要確認行があります。削除できません。");
        }
        session.snapshot.check(session.path);
        std::map<int, std::optional<std::string>> removed;
        for (const Hit* hit : file.hits) {
            if (!(*hit->snapshot == session.snapshot))
                throw ExternalChange(std::string(SEARCH_STALE_MESSAGE));
            if (hit->line < 1 || static_cast<std::size_t>(hit->line) > session.log.line_count() ||
                session.log.raw(static_cast<std::size_t>(hit->line - 1)) != hit->raw()) {
                throw ExternalChange(std::string(LINE_CHANGED_MESSAGE));
            }
            removed.emplace(hit->line, std::nullopt);
        }
        file.data = rewritten_bytes(session.log, removed);
        count += file.lines.size();
    }
    return count;
}

// A failure part way is finished at once from the journal, which alone says what to write.
void roll_forward(const Repository& repo) {
    try {
        batch_recovery::recover_locked(repo.book);
    } catch (const StorageError& e) {
        throw StorageError(std::string(DELETE_UNFINISHED_MESSAGE) + "\n" + e.what());
    } catch (const std::system_error& e) {
        throw StorageError(std::string(DELETE_UNFINISHED_MESSAGE) + "\n" + e.what());
    }
}

// The batch itself; the caller holds the logbook lock.
void committed(Repository& repo, const Plan& files) {
    // The files may have changed between the plan and the lock: nothing, not even a backup, is
    // written for a selection that no longer holds.
    for (const auto& [key, file] : files) file.session->snapshot.check(file.session->path);
    std::vector<batch_recovery::Target> targets;
    for (const auto& [key, file] : files) {
        repo.backup(file.session->path, file.session->snapshot.data);
        targets.push_back({file.session->path, file.session->snapshot, file.data});
    }
    batch_recovery::Intent intent = batch_recovery::create(repo, "delete", targets);
    try {
        for (const auto& [key, file] : files) {
            const Replaced replaced = replace_bytes(file.session->path, file.data, file.session->snapshot);
            repo.record_write(file.session->path);
            if (auto kept = keep_displaced(repo, file.session->path, replaced))
                file.session->displaced.push_back(*kept);
        }
        intent.finish();
    } catch (const StorageError&) {
        roll_forward(repo);
    } catch (const std::system_error&) {
        roll_forward(repo);
    }
    for (const auto& entry : files) {
        const auto& path = entry.second.session->path;
        repo.record_write(path);
        kit::best_effort(kit::path_utf8(path) + ": 古いバックアップを整理できません",
                         [&] { repo.prune(path); });
    }
}

}  // namespace

std::size_t delete_hits(Repository& repo, const std::vector<Hit>& hits) {
    if (hits.empty()) throw StorageError("削除する交信が選択されていません。");
    Plan files = grouped(hits);
    const std::size_t count = planned(files);
    operation_lock(repo.book, [&] { committed(repo, files); });
    return count;
}

}  // namespace kavlo::store::search
