#pragma once
// The SOTA dialog in two steps: load the contacts (one own callsign's logs, a period to the minute, an
// optional remarks text), then choose the kind, the own summit, the other stations' summits and a
// comment and write the CSV files. The other summits are entered in SummitDialog, a paged table of the
// loaded contacts; they are never written into the log. From the search window the ticked contacts are
// loaded at once.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/kit/window_geometry.h"
#include "interchange/sota_export.h"
#include "store/search/search.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QWidget;

namespace kavlo::interchange {

class StationLogs;

class SotaDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    // `own`: the station offered first. With `hits` exactly those contacts are used and the source
    // half is hidden.
    SotaDialog(store::storage::Repository& repo, const std::string& own = {}, QWidget* parent = nullptr,
               std::vector<store::search::Hit> hits = {});
    ~SotaDialog() override;

    // The button actions, also for tests.
    void load();
    void write();
    // Opens SummitDialog; its accepted map replaces the current one.
    void edit_summits();

    const std::optional<sota_export::Selection>& selection() const { return selection_; }
    const sota_export::SummitMap& summits() const { return summits_; }

  private:
    QWidget* build_source_panel(const std::string& own);
    QWidget* build_output_panel();
    void take_hits();
    void invalidate();
    void refresh();

    store::storage::Repository& repo_;
    std::vector<store::search::Hit> hits_;
    std::optional<sota_export::Selection> selection_;
    sota_export::SummitMap summits_;

    QLabel* source_note_ = nullptr;
    QWidget* source_ = nullptr;
    StationLogs* station_ = nullptr;
    QLineEdit* start_ = nullptr;
    QLineEdit* end_ = nullptr;
    QLineEdit* remarks_ = nullptr;
    QPushButton* load_ = nullptr;
    QComboBox* kind_ = nullptr;
    QLineEdit* own_summit_ = nullptr;
    QPushButton* summits_button_ = nullptr;
    QLabel* count_ = nullptr;
    QLineEdit* comment_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* write_ = nullptr;
};

// The other stations' summits, 100 contacts a page; ticks and entries survive page changes.
class SummitDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    static constexpr int PAGE = 100;

    SummitDialog(const sota_export::Selection& selection, const sota_export::SummitMap& summits,
                 QWidget* parent = nullptr);
    ~SummitDialog() override;

    // After acceptance: every row's normalised summit or empty text.
    const sota_export::SummitMap& result() const { return result_; }

    // The button actions, also for tests.
    void fill_ticked();
    void apply();
    void show_page(int page);
    int page() const { return page_; }

  private:
    void draw();
    void cell_changed(QTableWidgetItem* item);
    int pages() const;

    std::vector<exporting::LogRow> rows_;
    sota_export::SummitMap working_;
    std::set<sota_export::Key> ticked_;
    sota_export::SummitMap result_;
    int page_ = 0;
    bool drawing_ = false;

    QLineEdit* bulk_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QLabel* page_label_ = nullptr;
    QLabel* status_ = nullptr;
};

// Runs the dialog modally over `parent`: from the menu without hits, from the search window with the
// ticked hits.
void run_sota_dialog(store::storage::Repository& repo, const std::string& own, QWidget* parent,
                     std::vector<store::search::Hit> hits = {});

}  // namespace kavlo::interchange
