#pragma once
// The contest entry page: own callsign and contest name SET into the contest's own annual log
// ("{YYYY}_{CALL}_{NAME}{YYYYMM}.txt"), the call started with Return or by leaving the field, the
// received exchange recorded into RMKS with the tab's own exchange in RMKS2, the country as HIS QTH,
// the contacts per band and the history of the other station. The rules live in logic
// (contest_entry, save_policy, history_rows); what the amateur pages share comes with the entry
// context.
//
// The fields carry their keys as object names ("own", "contest_name", "band", "mode", "my_qth",
// "call", "own_exchange", "received_exchange", "date", "time", "sent", "received"); the other widgets
// carry names of their own ("entryGroup", "bandCounts", "limited", "summary", "history", "overflow")
// or their style role ("path", "status", "compactBlue" for "全件表示", "primary" for SET, RETURN and
// record).

#include <optional>
#include <string>
#include <string_view>

#include "app/entry/amateur_page.h"
#include "store/settings/session_state.h"

namespace kavlo::app::entry {

class ContestPage : public AmateurPage {
    Q_OBJECT
  public:
    explicit ContestPage(EntryContext& context, QWidget* parent = nullptr);

    store::settings::TabKind kind() const override { return store::settings::TabKind::contest; }
    // The text of a field by key.
    QString text(std::string_view key) const;
    std::string entry_date() const override { return text("date").toStdString(); }

    // ---- operations -------------------------------------------------------------------------------
    void set_station() override;
    void start_qso();
    void record();
    void search() override;
    // Reads the station's logs afresh as the writers and shows their history and band counts.
    void reload_logs() override;
    void update_band_counts();

    // ---- the tab ----------------------------------------------------------------------------------
    // Puts a contest tab into the page and activates its station (without saving) when it has a
    // callsign and a contest name.
    void load_workspace(const store::settings::Workspace& tab, bool initial) override;
    void store_workspace(store::settings::Workspace& tab) const override;
    // Frames the page's groups in the contest tab's colour, or plainly.
    void set_tab_color(const std::optional<store::settings::TabColor>& color) override;

  private:
    void build();
    bool activate_station(bool save);
    bool on_contest_tab() const;
    void update_path() override;
    void mode_changed();
    void save_own_exchange();
    void scope_changed();
    void show_scope_status();
    void field_finished(QLineEdit* editor, std::string_view key);
    void persist_quietly();

    // The normalised callsign the current contact was started for.
    std::string prepared_call_;
    // The country found for it, recorded as HIS QTH.
    std::string entry_country_;
    // Frequencies the radio appended for it (the RMKS2 part after the own exchange).
    std::string radio_rmks2_;

    QLineEdit* contest_name = nullptr;
    QComboBox* band = nullptr;
    QComboBox* mode = nullptr;
    QLineEdit* my_qth = nullptr;
    QGroupBox* common_group = nullptr;
    QGroupBox* counts_group = nullptr;
    QGroupBox* history_group = nullptr;
    QLineEdit* own_exchange = nullptr;
    QLineEdit* received_exchange = nullptr;
    QLineEdit* date = nullptr;
    QLineEdit* time = nullptr;
    QLineEdit* sent = nullptr;
    QLineEdit* received = nullptr;
    QPushButton* record_button = nullptr;
    QLabel* band_counts = nullptr;
};

}  // namespace kavlo::app::entry
