// The guarded commit of the field batches: the reviewed changes of several annual logs written as one
// journalled change that either completes or is rolled forward.

#include <map>
#include <set>
#include <stdexcept>
#include <system_error>

#include "batches/jccjcg_batch.h"
#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/storage/batch_recovery.h"
#include "store/storage/log_fields.h"
#include "store/storage/repository.h"

namespace kavlo::batches {

namespace {

namespace fs = std::filesystem;
using store::kit::ExternalChange;
using store::kit::StorageError;
using store::logfile::QSO;
using store::storage::Repository;
using store::storage::Session;

// One log to rewrite: the session of its first candidate, the changes and the candidates they came
// from, and the new bytes.
struct Target {
    std::shared_ptr<Session> session;
    std::map<int, QSO> changes;
    std::vector<const FieldCandidate*> candidates;
    std::string data;
};
// By path text, the order the logs are checked and written in.
using Plan = std::map<std::string, Target>;

// Steps before the lock: de-duplication, proposals and the grouping by file. Returns the count.
std::size_t planned(const std::vector<Selection>& selections, Plan& plan) {
    std::set<std::pair<std::string, int>> seen;
    for (const Selection& selection : selections) {
        const FieldCandidate& c = *selection.candidate;
        auto key = c.key();
        if (!seen.insert(key).second) continue;
        const std::optional<QSO> proposal = c.proposal(selection.choice);
        if (!proposal) throw StorageError(std::string(NO_PROPOSAL_MESSAGE));
        if (*proposal == c.qso) continue;
        Target& target = plan[key.first];
        if (!target.session) {
            target.session = c.session;
        } else if (!(*c.snapshot == target.session->snapshot)) {
            throw ExternalChange(std::string(SESSIONS_DIFFER_MESSAGE));
        }
        target.changes.insert_or_assign(c.line, *proposal);
        target.candidates.push_back(&c);
    }
    return seen.size();
}

// Every file against the disk and every target line against its session; builds the new bytes.
void checked(Plan& plan) {
    for (auto& [key, target] : plan) {
        const Session& session = *target.session;
        session.snapshot.check(session.path);
        if (!session.log.issues().empty())
            throw StorageError(store::kit::path_utf8(session.path.filename()) +
                               std::string(LOG_ISSUES_MESSAGE));
        for (const FieldCandidate* c : target.candidates) {
            if (!(*c->snapshot == session.snapshot) || c->line < 1 ||
                static_cast<std::size_t>(c->line) > session.log.line_count() ||
                session.log.raw(static_cast<std::size_t>(c->line - 1)) != c->raw) {
                throw ExternalChange(std::string(TARGET_LINE_MESSAGE));
            }
        }
        target.data = _edited_bytes(session, target.changes);
    }
}

// A failed replace is finished at once from the journal, which alone says what to write.
void roll_forward(const Repository& repo) {
    try {
        store::storage::batch_recovery::recover_locked(repo.book);
    } catch (const StorageError& e) {
        throw StorageError(std::string(UNFINISHED_MESSAGE) + "\n" + e.what());
    } catch (const std::system_error& e) {
        throw StorageError(std::string(UNFINISHED_MESSAGE) + "\n" + e.what());
    }
}

// Under the logbook lock.
void written(Repository& repo, const Plan& plan, const ReplacedHook& hook) {
    // Nothing, not even a backup, is written for a plan whose files moved before the lock.
    for (const auto& [key, target] : plan) target.session->snapshot.check(target.session->path);
    std::vector<store::storage::batch_recovery::Target> targets;
    for (const auto& [key, target] : plan) {
        repo.backup(target.session->path, target.session->snapshot.data);
        targets.push_back({target.session->path, target.session->snapshot, target.data});
    }
    store::storage::batch_recovery::Intent intent =
        store::storage::batch_recovery::create(repo, "jccjcg", targets);
    if (hook) hook(0);
    try {
        std::size_t replaced = 0;
        for (const auto& [key, target] : plan) {
            const auto result =
                store::storage::replace_bytes(target.session->path, target.data, target.session->snapshot);
            repo.record_write(target.session->path);
            if (auto kept = store::storage::keep_displaced(repo, target.session->path, result))
                target.session->displaced.push_back(*kept);
            if (hook) hook(++replaced);
        }
        intent.finish();
    } catch (const StorageError&) {
        roll_forward(repo);
    } catch (const std::system_error&) {
        roll_forward(repo);
    }
    for (const auto& [key, target] : plan) {
        repo.record_write(target.session->path);
        // Pruning keeps the user's backup_keep; a failure there costs nothing that was written.
        try {
            repo.prune(target.session->path);
        } catch (const std::system_error&) {
        }
    }
}

}  // namespace

std::string _edited_bytes(const Session& session, const std::map<int, QSO>& changes) {
    store::storage::LinePatches patches;
    for (const auto& [line, proposal] : changes) {
        if (line < 1 || static_cast<std::size_t>(line) > session.log.line_count() ||
            !session.log.has_qso(static_cast<std::size_t>(line - 1))) {
            throw ExternalChange(std::string(TARGET_LINE_MESSAGE));
        }
        const QSO read = session.log.qso(static_cast<std::size_t>(line - 1));
        store::storage::FieldPatch patch;
        if (proposal.his_qth != read.his_qth) patch.emplace_back("his_qth", proposal.his_qth);
        if (proposal.code != read.code) patch.emplace_back("code", proposal.code);
        if (!patch.empty()) patches.emplace(line, std::move(patch));
    }
    return store::storage::patched_bytes(session, patches);
}

Committed commit(Repository& repo, const std::vector<Selection>& selections, const ReplacedHook& hook) {
    if (selections.empty()) throw StorageError(std::string(NOTHING_SELECTED_MESSAGE));
    Plan plan;
    const std::size_t count = planned(selections, plan);
    if (plan.empty()) throw StorageError(std::string(NOTHING_CHANGES_MESSAGE));
    checked(plan);
    store::storage::operation_lock(repo.book, [&] { written(repo, plan, hook); });
    return {count, plan.size()};
}

}  // namespace kavlo::batches
