#include "app/entry/entry_context.h"

#include <QtWidgets/QLabel>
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

namespace {

using kit::qt_text;

}  // namespace

EntryContext::EntryContext(store::storage::Repository& repo, const store::storage::Settings& settings,
                           logic::Clock clock, kit::Prompter& prompter, ShellLinks links)
    : repo_(repo),
      settings_(settings),
      clock_(clock ? std::move(clock) : logic::computer_clock()),
      prompter_(prompter),
      links_(std::move(links)) {
    blacklist_reader = [root = repo.root](const std::string& call) {
        std::vector<logic::BlacklistMatch> matches;
        for (const store::refdata::blacklist::Entry& entry :
             store::refdata::blacklist::Blacklist(root).matching(call)) {
            matches.push_back({entry.call, entry.memo});
        }
        return matches;
    };
}

EntryContext::~EntryContext() = default;

std::string EntryContext::today_jst() const { return logic::jst_date(now()); }

store::settings::Workspace* EntryContext::active_tab() const {
    return links_.active_tab ? links_.active_tab() : nullptr;
}

std::string EntryContext::active_type() const {
    const store::settings::Workspace* tab = active_tab();
    if (tab == nullptr) return "standard";
    const auto it = tab->find("type");
    return it != tab->end() && it->is_string() ? it->get<std::string>() : std::string("standard");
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

void EntryContext::radio_autoset(std::string_view kind, std::string& band, std::string& rmks1,
                                 std::string& rmks2) const {
    if (links_.radio_autoset) links_.radio_autoset(kind, band, rmks1, rmks2);
}

void EntryContext::clear_tab_state() {
    station.reset();
    sessions.clear();
    rows.clear();
    blacklist_ack.reset();
}

std::size_t EntryContext::reload_writers(const std::optional<fs::path>& current) {
    if (!station) return 0;
    repo_.recover();
    std::size_t issues = 0;
    store::search::SessionMap writers;
    const auto open = [&](const fs::path& log) {
        // Through the cache of parsed logs, so that the history search that follows parses nothing again.
        auto session = std::make_shared<store::storage::Session>(store::search::cached_open(repo_, log));
        issues += session->log.issues().size();
        writers.emplace_back(session->path, std::move(session));
    };
    for (const fs::path& log : repo_.files(station->first)) open(log);
    if (current && !logic::find_writer(writers, *current)) open(*current);
    sessions = std::move(writers);
    rows = logic::HistoryRows(sessions, station->first);
    return issues;
}

std::size_t EntryContext::reopen_station_logs() { return reload_writers(); }

std::optional<fs::path> EntryContext::station_log(std::string_view date_text) {
    if (!station) return std::nullopt;
    std::optional<fs::path> target = logic::entry_log_path(repo_, *station, date_text, today_jst());
    if (target && !ensure_writer(*target)) target.reset();
    return target;
}

bool EntryContext::ensure_writer(const fs::path& path) {
    // A log that cannot be opened shows as no path; the record then says why.
    return !logic::failure_of([&] {
        if (logic::find_writer(sessions, path)) return;
        auto writer = std::make_shared<store::storage::Session>(store::search::cached_open(repo_, path));
        sessions.emplace_back(writer->path, std::move(writer));
    });
}

bool EntryContext::append_record_safely(const fs::path& path, store::logfile::QSO& contact, QLabel& status,
                                        const std::function<void()>& reload) {
    switch (logic::append_record_safely(repo_, sessions, path, contact,
                                        [this] { return ask_external_change_reload(prompter_); })) {
        case logic::AppendOutcome::written:
            return true;
        case logic::AppendOutcome::reloaded:
            if (reload) reload();
            status.setText(qt_text(logic::RELOADED_STATUS));
            return false;
        case logic::AppendOutcome::declined:
            break;
    }
    status.setText(qt_text(logic::DECLINED_STATUS));
    return false;
}

std::string EntryContext::take_displaced_note(const fs::path& path) {
    const std::shared_ptr<store::storage::Session> writer = logic::find_writer(sessions, path);
    if (!writer) return {};
    std::string note = logic::displaced_note(writer->displaced);
    writer->displaced.clear();
    return note;
}

bool EntryContext::refresh_amateur_history(QLabel& status) {
    if (!station) return false;
    const auto failure = logic::failure_of([&] {
        logic::HistoryRefresh fresh = logic::refresh_history(repo_, station->first, rows);
        rows = std::move(fresh.rows);
        if (fresh.issues != 0) status.setText(qt_text(logic::history_issues_status(fresh.issues)));
    });
    if (!failure) return true;
    rows.clear();
    status.setText(qt_text(std::string(logic::HISTORY_FAILED_PREFIX) + failure->message));
    return false;
}

void EntryContext::show_embedded_history_detail(int row,
                                                const std::vector<store::search::HistoryRow>& visible,
                                                const std::function<void()>& reload) {
    if (row < 0 || static_cast<std::size_t>(row) >= visible.size() || !history_detail) return;
    const std::optional<store::search::Hit> hit =
        store::search::embedded_history_hit(sessions, visible[static_cast<std::size_t>(row)]);
    if (!hit) {
        prompter_.tell(kit::Tone::warning, logic::DETAIL_TITLE, logic::DETAIL_NOT_FOUND);
        return;
    }
    if (history_detail(*hit) && reload) reload();
}

logic::RecordTimeResult EntryContext::confirm_record_time(store::logfile::QSO& contact) {
    if (!store::logfile::needs_confirmation(contact.date, contact.time, store::logfile::to_jst(now()))) {
        return logic::RecordTimeResult::normal;
    }
    switch (ask_record_time(prompter_)) {
        case RecordTimeAnswer::now: {
            // The moment the question closed is the moment the operator chose.
            auto [date, time] = logic::jst_date_time(now());
            contact.date = std::move(date);
            contact.time = std::move(time);
            return logic::RecordTimeResult::current;
        }
        case RecordTimeAnswer::yes:
            return logic::RecordTimeResult::keep;
        case RecordTimeAnswer::no:
            break;
    }
    return logic::RecordTimeResult::cancel;
}

void EntryContext::warn_blacklist(const std::string& call) {
    if (!blacklist_reader) return;
    std::vector<logic::BlacklistMatch> entries;
    if (const auto failure = logic::failure_of([&] { entries = blacklist_reader(call); })) {
        prompter_.tell(kit::Tone::warning, logic::BLACKLIST_READ_FAILED_TITLE,
                       logic::blacklist_read_failure_text(failure->message));
        return;
    }
    logic::BlacklistAck signature{call, std::move(entries)};
    if (!signature.entries.empty() && signature != blacklist_ack) {
        prompter_.tell(kit::Tone::warning, logic::BLACKLIST_WARNING_TITLE,
                       logic::blacklist_warning_text(call, signature.entries));
    }
    blacklist_ack = std::move(signature);
}

std::optional<store::refdata::countries::CountryRow> EntryContext::country_hint(const std::string& call) {
    if (!country_table_) {
        country_table_ = std::make_unique<store::refdata::countries::Countries>(
            store::refdata::countries::load(repo_.root));
    }
    return country_table_->lookup(call, today_jst());
}

void filter_amateur_callsign_editor(QLineEdit* editor, const QString& text) {
    const QString filtered =
        QString::fromStdString(store::logfile::amateur_callsign_entry(text.toStdString()));
    if (filtered == text) return;
    const QString before = text.left(editor->cursorPosition());
    const auto cursor =
        QString::fromStdString(store::logfile::amateur_callsign_entry(before.toStdString())).size();
    editor->setText(filtered);
    editor->setCursorPosition(static_cast<int>(cursor));
}

}  // namespace kavlo::app::entry
