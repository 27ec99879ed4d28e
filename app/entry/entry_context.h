#pragma once
// What the shell lends the entry pages: the repository with the writers of the active tab, the
// settings, the clock and the prompter, and the few things only the window can do (its active tab and
// the tab's title, saving the settings, the current-log buttons). Pages never see the main window.
// Also the services the amateur pages share: the one save policy, the history refresh and detail, the
// record-time check, the blacklist warning and the country hint.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/logic/blacklist_warning.h"
#include "app/logic/history_rows.h"
#include "app/logic/jst_clock.h"
#include "app/logic/save_policy.h"
#include "store/search/search.h"
#include "store/settings/preferences.h"
#include "store/settings/session_state.h"

class QLineEdit;
class QString;

namespace kavlo::store::refdata::countries {
class Countries;
struct CountryRow;
}  // namespace kavlo::store::refdata::countries

namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::app::entry {

// (own callsign, log suffix) of an amateur tab once SET.
using Station = std::pair<std::string, std::string>;

// The window's side of the context. Each may be empty (nothing to do; no tab).
struct ShellLinks {
    // The active tab for changing; null while there is none.
    std::function<store::settings::Workspace*()> active_tab;
    // The active tab's title follows its station.
    std::function<void()> retitle_active_tab;
    // Saves the settings with the state of the tabs and pages. StorageError, file-system and value errors
    // pass; the settings then stay as they were.
    std::function<void()> save_settings;
    // The station or the date of the active page changed.
    std::function<void()> current_log_changed;
    // The radio auto-set of a contact started on a tab of the kind: may set the band and append the
    // frequency to the RMKS1 and RMKS2 texts.
    std::function<void(store::settings::TabKind kind, std::string& band, std::string& rmks1,
                       std::string& rmks2)>
        radio_autoset;
};

// The services the pages use that live outside the entry layer; the window gives the program's, a test
// its own. Each may be empty: what it serves is then off.
struct EntryServices {
    // Reads the blacklist afresh; the data root's when empty.
    logic::BlacklistReader blacklist_reader;
    // Opens the detail dialog of an amateur history contact and returns true when it saved a change;
    // the history rows' detail action is off without it.
    std::function<bool(const store::search::Hit&)> history_detail;
    // The edit of a free-radio history contact; true when it saved a change.
    std::function<bool(const store::search::Hit&)> free_history_detail;
    // The place name of a JCC/JCG code from the location master of the data root; value, storage and
    // file errors carry the text to show. The EASY page's button is off without it.
    std::function<std::string(const std::filesystem::path& root, const std::string& code)> qth_from_code;
};

// What a record's save came to: written, or the status line that says why not.
struct RecordSave {
    bool written = false;
    std::string status;
};

// What a history refresh came to: false after a failure; `status` is the line to show, empty when the
// status stays as it is.
struct HistoryRefreshed {
    bool ok = false;
    std::string status;
};

class EntryContext {
  public:
    // `settings` is the window's, read afresh at every use (a save replaces it).
    EntryContext(store::storage::Repository& repo, const store::storage::Settings& settings,
                 logic::Clock clock, kit::Prompter& prompter, ShellLinks links, EntryServices services = {});
    ~EntryContext();
    EntryContext(const EntryContext&) = delete;
    EntryContext& operator=(const EntryContext&) = delete;

    store::storage::Repository& repo() const { return repo_; }
    const store::storage::Settings& settings() const { return settings_; }
    std::chrono::system_clock::time_point now() const { return clock_(); }
    // Today's date in JST by the clock.
    std::string today_jst() const;
    kit::Prompter& prompter() const { return prompter_; }
    const EntryServices& services() const { return services_; }

    // ---- the window's side --------------------------------------------------------------------------
    store::settings::Workspace* active_tab() const;
    // The active tab's kind; standard while there is no tab.
    store::settings::TabKind active_kind() const;
    void retitle_active_tab() const;
    void save_settings() const;
    void current_log_changed() const;
    void radio_autoset(store::settings::TabKind kind, std::string& band, std::string& rmks1,
                       std::string& rmks2) const;

    // ---- the entry state of the active tab ----------------------------------------------------------
    // The amateur station once SET.
    const std::optional<Station>& station() const { return station_; }
    void set_station(std::optional<Station> station) { station_ = std::move(station); }
    // The writers: one session per log path, opened at SET or a reload, through which contacts are
    // appended.
    const store::search::SessionMap& sessions() const { return sessions_; }
    void replace_writers(store::search::SessionMap writers) { sessions_ = std::move(writers); }
    // The history rows, rebuilt from disk for every history search.
    const logic::HistoryRows& rows() const { return rows_; }
    // Rebuilds the rows from the writers of the station (after a record).
    void rebuild_rows();
    // Forgets the rows: the next history search reads them from disk.
    void forget_rows() { rows_.clear(); }
    // Forgets the state of the previous tab.
    void clear_tab_state();
    // Finishes pending journals, opens every log of the station's callsign (and `current` when it is
    // not among them) as the writers and rebuilds the history rows from them. Returns the problem
    // lines of those logs. Storage and file errors pass, with the writers as they were.
    std::size_t reload_writers(const std::optional<std::filesystem::path>& current = std::nullopt);
    // Opens the writer of `path` when there is none yet; false when it cannot be opened.
    bool ensure_writer(const std::filesystem::path& path);

    // ---- what the amateur pages share -------------------------------------------------------------
    // Opens every log of the station's callsign afresh as the writers and rebuilds `rows`; returns the
    // count of uninterpretable lines. Storage and file errors pass, the writers and rows then stay.
    std::size_t reopen_station_logs();
    // The station's log for the date text (today when blank), its writer opened when missing; nothing
    // when the date makes no path or the log cannot be opened (the record then says why).
    std::optional<std::filesystem::path> station_log(std::string_view date_text);
    // The one save policy: written, or the status that says what the operator must do first (a reload
    // the operator chose runs `reload` first). Storage and file errors it does not handle pass to the
    // caller.
    RecordSave append_record_safely(const std::filesystem::path& path, store::logfile::QSO& contact,
                                    const std::function<void()>& reload);
    // Rebuilds the rows from disk; the rows are empty after a failure.
    HistoryRefreshed refresh_amateur_history();
    // The note on what the last write to `path` found changed outside and kept as a backup
    // (logic::displaced_note), given once: the writer forgets it. Empty when there was nothing. It
    // names too what take_recovery_note would.
    std::string take_displaced_note(const std::filesystem::path& path);
    // The same note for the backups that a roll-forward of an interrupted change kept of another
    // program's change it displaced: the roll-forward runs on entry into a log folder's lock, at a
    // reload, a save or any tool's write. Given once; empty when there was nothing.
    std::string take_recovery_note();
    // Opens the detail of one visible history row; `reload` runs after a saved change.
    void show_embedded_history_detail(int row, const std::vector<store::search::HistoryRow>& visible,
                                      const std::function<void()>& reload);
    // Asks when the contact's time is 3 minutes or more from now; may set the contact's date and time.
    logic::RecordTimeResult confirm_record_time(store::logfile::QSO& contact);
    // Warns when the callsign matches the blacklist, unless the same match was acknowledged last; a
    // blacklist that cannot be read is said, the acknowledgement then stays.
    void warn_blacklist(const std::string& call);
    // The next check warns again.
    void forget_blacklist_ack() { blacklist_ack.reset(); }
    // The country of a callsign as of today, or nothing; StorageError when the table cannot be read
    // (tried again at the next call).
    std::optional<store::refdata::countries::CountryRow> country_hint(const std::string& call);

  private:
    store::storage::Repository& repo_;
    const store::storage::Settings& settings_;
    logic::Clock clock_;
    kit::Prompter& prompter_;
    ShellLinks links_;
    EntryServices services_;
    std::optional<Station> station_;
    store::search::SessionMap sessions_;
    logic::HistoryRows rows_;
    // The last (callsign, matching entries) that was warned about.
    std::optional<logic::BlacklistAck> blacklist_ack;
    std::unique_ptr<store::refdata::countries::Countries> country_table_;
};

// The live filter of the amateur call fields, for their text-edited signal: what cannot be part of a
// callsign is dropped and letters are upper-cased, with the cursor after what was accepted.
void filter_amateur_callsign_editor(QLineEdit* editor, const QString& text);

}  // namespace kavlo::app::entry
