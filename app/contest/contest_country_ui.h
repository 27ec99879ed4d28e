#pragma once
// "国・地域と大陸の参照候補": the exchange review's country hints. Each contact's callsign is looked up
// in the country-prefix table of the data root; the operator ticks the proposals to take, over pages
// of 100 contacts, and `apply_to` fills only empty country and continent values of the contest draft.
// The base also carries the paging, ticking and counting the area hint dialog (contest_area_ui.h)
// shares.

#include <QtCore/QStringList>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/window_geometry.h"
#include "contest/scoring/working_entries.h"
#include "store/refdata/countries.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace kavlo::contest {

class CountryDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    static constexpr int PAGE_SIZE = 100;

    // Reads the country table of `root` at once: its StorageError ("国名参照DBを読み込めません: …")
    // passes on and no dialog is made. The selection's rows are copied. `profile`: the contest profile
    // of the chosen rule; one that reads the worked station's country identifier gets it proposed too
    // (the CQ country beside the country name, or the identifier as the country itself).
    CountryDialog(const std::filesystem::path& root, const Selection& selection, QWidget* parent = nullptr,
                  std::string_view profile = {});

    // The ticked proposals into the draft (after acceptance): only empty values are filled.
    virtual void apply_to(Draft& draft) const;

    // Paging and ticking, as the buttons do them.
    void move_page(int step);
    void select_page();
    void clear_selection();

    // What tests drive and read.
    QTableWidget* table() const { return table_; }
    QLabel* count_label() const { return count_; }
    QPushButton* previous_button() const { return previous_; }
    QPushButton* next_button() const { return next_; }
    QPushButton* apply_button() const { return apply_; }
    const std::set<std::size_t>& selected() const { return selected_; }
    int page() const { return page_; }

  protected:
    // For AreaDialog: the frame is built by `build`, the hints by the subclass.
    explicit CountryDialog(QWidget* parent);
    void build(const QString& title, const QString& note, const QStringList& headers, const int (&widths)[5]);
    // Fills the shown page; the subclass's constructor calls it once its hints are there.
    void draw();

    // Whether row `index` has a hint, and the texts of its columns 3 to 5.
    virtual bool has_hint(std::size_t index) const;
    virtual QStringList cells(std::size_t index) const;
    // Whether the cells carry their own text as tooltip.
    virtual bool cell_tooltips() const { return false; }

    std::vector<store::search::LogRow> rows_;
    std::set<std::size_t> selected_;
    int page_ = 0;
    bool loading_ = false;

  private:
    int page_count() const;
    void ticked(QTableWidgetItem* item);
    void refresh_count();

    // Each row's hint as an index into the distinct hints, -1 for none.
    std::vector<int> hint_of_;
    std::vector<store::refdata::countries::CountryRow> hints_;
    // Where the profile reads the country identifier: "cq_entity", "country" or empty.
    std::string entity_field_;
    QTableWidget* table_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* apply_ = nullptr;
};

}  // namespace kavlo::contest
