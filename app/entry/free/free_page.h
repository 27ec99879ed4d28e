#pragma once
// The free-radio entry page: the own free-radio station (callsign in hiragana and letters, radio kind,
// optional model) with its log in logbook_flr, the contact form started with RETURN and recorded into
// the year's log with the kind's band and mode, and the history of the other station across every kind
// and model of the own callsign. Writes go through the entry context's one save policy.
//
// Fields carry their keys as object names ("own", "type", "model", "call", "date", "time", "band",
// "mode", "sent", "received", "his_qth", "code", "my_qth", "remarks"); the other widgets "path",
// "entryGroup", "summary", "history", "overflow", "status", and "primary" for SET, RETURN and record.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/entry/entry_page.h"
#include "store/search/search.h"
#include "store/settings/session_state.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kavlo::app::kit {
class PathLabel;
}

namespace kavlo::app::entry {

class EntryContext;

// The free-radio station of a SET.
struct FreeStation {
    std::string call;
    std::string kind;
    std::string model;
    bool operator==(const FreeStation&) const = default;
};

class FreePage : public EntryPage {
    Q_OBJECT
  public:
    explicit FreePage(EntryContext& context, QWidget* parent = nullptr);

    store::settings::TabKind kind() const override { return store::settings::TabKind::free; }
    QLabel* status_label() const override { return status; }
    const std::optional<FreeStation>& station() const { return station_; }
    // The own callsign field as typed.
    QString own_text() const override;
    void take_station(const std::string& call) override;

    // ---- operations -------------------------------------------------------------------------------
    void set_station();
    void start_qso();
    void record();
    void search_history();
    // Reads the station's logs afresh as the writers and shows the history.
    void reload_logs() override;
    // Opens the edit of one history row (default: the current row) through the context's free-radio
    // editor; nothing without one.
    void show_free_history_detail(int row = -1);

    // ---- the tab ----------------------------------------------------------------------------------
    void load_workspace(const store::settings::Workspace& tab, bool initial) override;
    void store_workspace(store::settings::Workspace& tab) const override;

  private:
    void build();
    bool activate_station(bool save_now);
    // The station is no longer what the fields show: entry off until the next SET.
    void unset_station();
    void type_changed();
    void model_changed();
    void refresh_model_suggestions(const QString& keep = {});
    void normalize_editor(QLineEdit* editor, std::string_view title);
    void update_path();
    void clear_history(std::string_view summary_text);

    EntryContext& context_;
    bool loading_ = false;
    std::optional<FreeStation> station_;
    std::vector<store::search::Hit> visible_hits_;

    QLineEdit* own = nullptr;
    QComboBox* type = nullptr;
    QComboBox* model = nullptr;
    QPushButton* set_button = nullptr;
    kit::PathLabel* path = nullptr;
    QGroupBox* entry_group = nullptr;
    QLineEdit* call = nullptr;
    QPushButton* return_button = nullptr;
    QLineEdit* date = nullptr;
    QLineEdit* time = nullptr;
    QLineEdit* band = nullptr;
    QLineEdit* mode = nullptr;
    QLineEdit* sent = nullptr;
    QLineEdit* received = nullptr;
    QLineEdit* his_qth = nullptr;
    QLineEdit* code = nullptr;
    QLineEdit* my_qth = nullptr;
    QLineEdit* remarks = nullptr;
    QPushButton* record_button = nullptr;
    QLabel* summary = nullptr;
    QTableWidget* history = nullptr;
    QLabel* overflow = nullptr;
    QLabel* status = nullptr;
};

}  // namespace kavlo::app::entry
