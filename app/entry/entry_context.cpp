/*
 * Holds what belongs to the active tab's station, its open writers and its history rows, and runs
 * the shared steps of saving and searching on them. A SET or reload opens the logs of the
 * station's callsign as writers, a save appends through the writer of its path, and a refresh or
 * rebuild renews the rows. Storage failures take one of two ways: some methods let them pass to
 * the caller, others turn them into a status, a dialog or an empty result. Until a station is set,
 * reloading, path finding and the history refresh do nothing.
 */
#include "app/entry/entry_context.h"

#include <QtWidgets/QLineEdit>
#include <nlohmann/json.hpp>

#include "app/entry/entry_questions.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/logic/entry_logic.h"
#include "app/logic/failures.h"
#include "store/logfile/input_normalization.h"
#include "store/logfile/record_time.h"
#include "store/refdata/blacklist.h"
#include "store/refdata/countries.h"
#include "store/storage/repository.h"

namespace kavlo::app::entry {

namespace fs = std::filesystem;

// An empty clock falls back to the computer's, so now() can call clock_ without a check. The
// repository, settings and prompter are kept as references and must outlive the context.
EntryContext::EntryContext(store::storage::Repository& repo, const store::storage::Settings& settings,
                           logic::Clock clock, kit::Prompter& prompter, ShellLinks links,
                           EntryServices services)
    : repo_(repo),
      settings_(settings),
      clock_(clock ? std::move(clock) : logic::computer_clock()),
      prompter_(prompter),
      links_(std::move(links)),
      services_(std::move(services)) {
    // A reader given by the owner is kept; only an empty slot gets the default below.
    if (services_.blacklist_reader) return;
    // Holds its own copy of the root path and builds a new Blacklist at each call, so no list is
    // kept here between two checks.
    services_.blacklist_reader = [root = repo.root](const std::string& call) {
        std::vector<logic::BlacklistMatch> matches;
        for (const store::refdata::blacklist::Entry& entry :
             store::refdata::blacklist::Blacklist(root).matching(call)) {
            matches.push_back({entry.call, entry.memo});
        }
        return matches;
    };
}

// Defined here because the header only declares Countries, and deleting it through the unique_ptr
// needs the complete type.
EntryContext::~EntryContext() = default;

std::string EntryContext::today_jst() const { return logic::jst_date(now()); }

store::settings::Workspace* EntryContext::active_tab() const {
    return links_.active_tab ? links_.active_tab() : nullptr;
}

store::settings::TabKind EntryContext::active_kind() const {
    const store::settings::Workspace* tab = active_tab();
    return tab == nullptr ? store::settings::TabKind::standard : tab->kind;
}

void EntryContext::retitle_active_tab() const {
    if (links_.retitle_active_tab) links_.retitle_active_tab();
}

void EntryContext::save_settings() const {
    if (links_.save_settings) links_.save_settings();
}

void EntryContext::current_log_changed() const {
    if (links_.current_log_changed) links_.current_log_changed();
}

void EntryContext::radio_autoset(store::settings::TabKind kind, std::string& band, std::string& rmks1,
                                 std::string& rmks2) const {
    if (links_.radio_autoset) links_.radio_autoset(kind, band, rmks1, rmks2);
}

// Works on the writers in memory; without a station the rows stay as they are.
void EntryContext::rebuild_rows() {
    if (station_) rows_ = logic::HistoryRows(sessions_, station_->first);
}

// Writers and rows mean nothing without their station, so they go together. The blacklist
// acknowledgement goes too, so the next tab warns again for the same callsign; the country table
// does not depend on a tab and stays.
void EntryContext::clear_tab_state() {
    station_.reset();
    sessions_.clear();
    rows_.clear();
    blacklist_ack.reset();
}

std::size_t EntryContext::reload_writers(const std::optional<fs::path>& current) {
    if (!station_) return 0;
    // Runs before the logs are listed and opened, so that they are read with interrupted changes
    // already finished.
    repo_.recover();
    std::size_t issues = 0;
    // Collected aside: an exception from any open below leaves sessions_ and rows_ untouched.
    store::search::SessionMap writers;
    const auto open = [&](const fs::path& log) {
        // Through the cache of parsed logs, so that the history search that follows parses nothing again.
        auto session = std::make_shared<store::storage::Session>(store::search::cached_open(repo_, log));
        issues += session->log.issues().size();
        // The key is the path the session reports, not the one asked for.
        writers.emplace_back(session->path, std::move(session));
    };
    for (const fs::path& log : repo_.files(station_->first)) open(log);
    // Looked up first, so that a log already opened by the loop does not get a second writer.
    if (current && !logic::find_writer(writers, *current)) open(*current);
    sessions_ = std::move(writers);
    rows_ = logic::HistoryRows(sessions_, station_->first);
    return issues;
}

std::size_t EntryContext::reopen_station_logs() { return reload_writers(); }

// Adds to the writers instead of replacing them: a date whose log was not opened at SET gets its
// session here, and the others stay.
std::optional<fs::path> EntryContext::station_log(std::string_view date_text) {
    if (!station_) return std::nullopt;
    std::optional<fs::path> target = logic::entry_log_path(repo_, *station_, date_text, today_jst());
    if (target && !ensure_writer(*target)) target.reset();
    return target;
}

bool EntryContext::ensure_writer(const fs::path& path) {
    // A log that cannot be opened shows as no path; the record then says why.
    return !logic::failure_of([&] {
        // Leaving the lambda here counts as success: failure_of has nothing to report, so the
        // method returns true.
        if (logic::find_writer(sessions_, path)) return;
        auto writer = std::make_shared<store::storage::Session>(store::search::cached_open(repo_, path));
        sessions_.emplace_back(writer->path, std::move(writer));
    });
}

RecordSave EntryContext::append_record_safely(const fs::path& path, store::logfile::QSO& contact,
                                              const std::function<void()>& reload) {
    // The lambda is the question the policy puts to the operator; its answer decides between the
    // reloaded and declined outcomes.
    switch (logic::append_record_safely(repo_, sessions_, path, contact,
                                        [this] { return ask_external_change_reload(prompter_); })) {
        case logic::AppendOutcome::written:
            return {true, {}};
        // The contact has not been written in this case. The reload runs before the status is
        // returned, so a caller that shows the status afterwards replaces what the reload put
        // there.
        case logic::AppendOutcome::reloaded:
            if (reload) reload();
            return {false, std::string(logic::RELOADED_STATUS)};
        case logic::AppendOutcome::declined:
            break;
    }
    return {false, std::string(logic::DECLINED_STATUS)};
}

// Both sources are emptied as they are read, which is why the note appears once. A path without a
// writer still yields the repository's part.
std::string EntryContext::take_displaced_note(const fs::path& path) {
    std::vector<fs::path> kept;
    if (const std::shared_ptr<store::storage::Session> writer = logic::find_writer(sessions_, path))
        kept = std::exchange(writer->displaced, {});
    // The save's own lock entry may have finished an interrupted change first.
    for (fs::path& backup : repo_.take_recovery_displaced()) kept.push_back(std::move(backup));
    return logic::displaced_note(kept);
}

std::string EntryContext::take_recovery_note() {
    return logic::displaced_note(repo_.take_recovery_displaced());
}

HistoryRefreshed EntryContext::refresh_amateur_history() {
    // No station is not a failure to show: ok is false, but the status is empty.
    if (!station_) return {};
    HistoryRefreshed result;
    const auto failure = logic::failure_of([&] {
        logic::HistoryRefresh fresh = logic::refresh_history(repo_, station_->first, rows_);
        rows_ = std::move(fresh.rows);
        // Lines that cannot be interpreted do not fail the refresh: the rows are taken, ok becomes
        // true and the status gives their count.
        if (fresh.issues != 0) result.status = logic::history_issues_status(fresh.issues);
    });
    if (!failure) {
        result.ok = true;
        return result;
    }
    // Rows from before the failure would pass for the present history, so they are dropped.
    rows_.clear();
    return {false, std::string(logic::HISTORY_FAILED_PREFIX) + failure->message};
}

void EntryContext::show_embedded_history_detail(int row,
                                                const std::vector<store::search::HistoryRow>& visible,
                                                const std::function<void()>& reload) {
    // The sign is tested before the cast, since a negative row would turn into a huge index. The
    // row counts within `visible`, so the caller must pass the list its table shows now.
    if (row < 0 || static_cast<std::size_t>(row) >= visible.size() || !services_.history_detail) return;
    // The contact is looked up again in the writers, and a row they no longer hold ends in the
    // warning.
    const std::optional<store::search::Hit> hit =
        store::search::embedded_history_hit(sessions_, visible[static_cast<std::size_t>(row)]);
    if (!hit) {
        prompter_.tell(kit::Tone::warning, logic::DETAIL_TITLE, logic::DETAIL_NOT_FOUND);
        return;
    }
    if (services_.history_detail(*hit) && reload) reload();
}

logic::RecordTimeResult EntryContext::confirm_record_time(store::logfile::QSO& contact) {
    if (!store::logfile::needs_confirmation(contact.date, contact.time, store::logfile::to_jst(now()))) {
        return logic::RecordTimeResult::normal;
    }
    switch (ask_record_time(prompter_)) {
        case RecordTimeAnswer::now: {
            // The moment the question closed is the moment the operator chose.
            auto [date, time] = logic::jst_date_time(now());
            // Date and time change together: a question opened at 23:59 and answered at 00:01 must
            // move the contact to the next day as well.
            contact.date = std::move(date);
            contact.time = std::move(time);
            return logic::RecordTimeResult::current;
        }
        case RecordTimeAnswer::yes:
            return logic::RecordTimeResult::keep;
        // Closing the box arrives here too, as ask_record_time maps it to "no"; the caller gets
        // cancel and the contact is unchanged.
        case RecordTimeAnswer::no:
            break;
    }
    return logic::RecordTimeResult::cancel;
}

void EntryContext::warn_blacklist(const std::string& call) {
    if (!services_.blacklist_reader) return;
    std::vector<logic::BlacklistMatch> entries;
    if (const auto failure = logic::failure_of([&] { entries = services_.blacklist_reader(call); })) {
        prompter_.tell(kit::Tone::warning, logic::BLACKLIST_READ_FAILED_TITLE,
                       logic::blacklist_read_failure_text(failure->message));
        return;
    }
    // The signature joins the callsign with its matches, so a different match for the same
    // callsign counts as new.
    logic::BlacklistAck signature{call, std::move(entries)};
    // An empty blacklist_ack differs from any signature, so the first match after a reset warns.
    if (!signature.entries.empty() && signature != blacklist_ack) {
        prompter_.tell(kit::Tone::warning, logic::BLACKLIST_WARNING_TITLE,
                       logic::blacklist_warning_text(call, signature.entries));
    }
    // Stored even without a match. Checking a listed A, an unlisted B and then A again therefore
    // warns twice for A, while A twice in a row warns once.
    blacklist_ack = std::move(signature);
}

std::optional<store::refdata::countries::CountryRow> EntryContext::country_hint(const std::string& call) {
    // Loaded at the first request and then kept for the life of the context. A load that throws
    // leaves the pointer null, so the next call tries again.
    if (!country_table_) {
        country_table_ = std::make_unique<store::refdata::countries::Countries>(
            store::refdata::countries::load(repo_.root));
    }
    return country_table_->lookup(call, today_jst());
}

void filter_amateur_callsign_editor(QLineEdit* editor, const QString& text) {
    const QString filtered =
        QString::fromStdString(store::logfile::amateur_callsign_entry(text.toStdString()));
    // Text that is already clean is left alone, which keeps the cursor and the undo history of the
    // editor.
    if (filtered == text) return;
    // The cursor's new place is the filtered length of what stood before it. If '#' is dropped,
    // "a#b" with the cursor at 2 becomes "AB" with the cursor at 1.
    const QString before = text.left(editor->cursorPosition());
    const auto cursor =
        QString::fromStdString(store::logfile::amateur_callsign_entry(before.toStdString())).size();
    editor->setText(filtered);
    // setText puts the cursor at the end, so it has to be set back after it.
    editor->setCursorPosition(static_cast<int>(cursor));
}

}  // namespace kavlo::app::entry
