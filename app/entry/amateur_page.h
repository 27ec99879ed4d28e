#pragma once
// What the amateur entry pages (standard, EASY, contest) have in common: the station box's log path
// with "全件表示", the call field with its live filter, the LogSearch box with the history rows it
// shows, and the steps of SET, reload, the record's save and an unset station that read alike on every
// page. Each page builds its own form around these and keeps its own rules.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/entry/entry_page.h"
#include "store/search/search.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace kavlo::app::kit {
class PathLabel;
}

namespace kavlo::app::logic {
struct HistoryFilter;
enum class RecordTimeResult;
}  // namespace kavlo::app::logic

namespace kavlo::store::logfile {
struct QSO;
}

namespace kavlo::app::entry {

class EntryContext;

class AmateurPage : public EntryPage {
    Q_OBJECT
  public:
    QLabel* status_label() const override { return status; }
    // "全件表示": the window enables it while the current log exists and opens the search on it.
    QPushButton* show_all_button() const override { return show_all; }
    QString own_text() const override;
    // The SET station's callsign, else the own callsign field.
    std::string search_own() const override;
    void take_station(const std::string& call) override;
    // A new tab starts in the own callsign, its text selected.
    void focus_first() override;

    // Validates and takes the station of the station box, saving the settings.
    virtual void set_station() = 0;
    // Shows the history of the call field's station.
    virtual void search() = 0;
    // Opens the detail of one shown history row (default: the current row); a saved change reloads.
    void show_history_detail(int row = -1);

  protected:
    // The page's object name is `name`; the derived page builds its widgets.
    AmateurPage(EntryContext& context, const char* name, QWidget* parent);

    // Shows the log the next contact goes into (or why there is none).
    virtual void update_path() = 0;

    // ---- building ---------------------------------------------------------------------------------
    // The station box `title`: the page's own callsign field with `second` (under `second_label`)
    // beside it when given, the page's SET button, and the log path under "現在のログファイル" with
    // "全件表示". The path starts with `prompt`; "全件表示" carries `tooltip` and stays off until the
    // window finds the log.
    QGroupBox* build_station_box(const QString& title, QLineEdit* second, const QString& second_label,
                                 std::string_view prompt, const QString& tooltip);
    // The bold "相手コールサイン" label, and the call field (bold too) with RETURN beside it, which
    // runs `start`.
    void add_call_row(QVBoxLayout& entry, std::function<void()> start);
    // The call field's live filter; a changed call may be warned of again; Return runs `on_return`.
    void wire_call(std::function<void()> on_return);
    // The scope switch ("limited", checked when `scope_on`) and the LogSearch box below it; a
    // double-click on a row opens its detail.
    QGroupBox* build_history(const QStringList& headers, std::string_view prompt,
                             std::string_view overflow_text, std::string_view status_text,
                             bool scope_on = false);

    // ---- the station ------------------------------------------------------------------------------
    // The end of a SET that took the station: saves the settings when asked (a failure is said, the
    // station stays), reloads the logs and hands the call field the keys. Returns true.
    bool finish_set(bool save);
    // Reopens the station's logs and says how many contacts were read and how many lines need a look;
    // `log_check_message` when there are such lines. A failure is said and the page stays as it was.
    void reload_station_logs(std::string_view log_check_message);
    // A tab without a station: the entry off, the path showing `prompt`, no history, the own callsign
    // field taking the keys.
    void show_unset_station(std::string_view prompt);

    // The radio's part in a contact being started on the page: it may set `band` and append its
    // frequency to RMKS1 (the field, when the page gives one) and to `rmks2`.
    void radio_autoset(QComboBox* band, QLineEdit* rmks1, std::string& rmks2);

    // ---- the history ------------------------------------------------------------------------------
    void clear_history();
    // An empty call: no rows, the prompt and the overflow line's own text.
    void show_no_history(std::string_view prompt, std::string_view all_shown);
    // Rebuilds the history rows from disk; on a failure (said in the status line) the table is emptied
    // and false returned.
    bool refresh_history();
    // Shows the rows of `base` that pass `filter` with the page's cells, summary and overflow texts.
    void show_history(const std::string& base, const logic::HistoryFilter& filter,
                      std::vector<std::string> (*cells)(const store::logfile::QSO&), std::string_view prompt,
                      std::string_view all_shown);

    // ---- a record ---------------------------------------------------------------------------------
    // The record-time check with the date and time fields: a cancel is said and hands the time field
    // back; "now" shows the new date and time and the log path they make.
    logic::RecordTimeResult check_record_time(store::logfile::QSO& contact, QLineEdit* date, QLineEdit* time);
    // Writes the contact into the station's log of its date (with `suffix` in place of the station's
    // when given) through the one save policy. Returns the log when the contact was written; a failure
    // is said, and a save the operator must act on first returns nothing.
    std::optional<std::filesystem::path> save_contact(store::logfile::QSO& contact,
                                                      std::optional<std::string_view> suffix = std::nullopt);
    // After a written contact: saves the settings (a failure joins the status after `note_prefix`), says
    // where the contact went and shows the history again.
    void show_recorded(const std::string& call_text, const std::filesystem::path& log,
                       std::string_view note_prefix);

    EntryContext& context_;
    bool loading_ = false;
    // The history rows shown, in table order, for the detail of a row.
    std::vector<store::search::HistoryRow> visible_rows_;

    QLineEdit* own = nullptr;
    QPushButton* set_button = nullptr;
    kit::PathLabel* path = nullptr;
    QPushButton* show_all = nullptr;
    QGroupBox* entry_group = nullptr;
    QLineEdit* call = nullptr;
    QPushButton* return_button = nullptr;
    QCheckBox* limited = nullptr;
    QLabel* summary = nullptr;
    QTableWidget* history = nullptr;
    QLabel* overflow = nullptr;
    QLabel* status = nullptr;
};

}  // namespace kavlo::app::entry
