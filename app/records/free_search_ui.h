#pragma once
// The free-radio logs' own search and edit windows: FreeSearchDialog lists the contacts of one
// free-radio station across all its radio kinds (or one kind), models and years; FreeEditDialog changes
// or deletes one of them, with BAND and MODE always taken from the log's kind. Neither has check boxes,
// QSL markers or hand-offs; writes go through Hit::apply, which re-checks the file under the folder lock
// and moves a contact whose year changed to the same station's, kind's and model's file of that year.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/window_geometry.h"
#include "store/logfile/free_record.h"
#include "store/search/search.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace kavlo::store::storage {
class Repository;
}
namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::interchange {

class ResultModel;

// The first item of the station box: no station chosen.
inline constexpr std::string_view FREE_SELECT = "選択してください";
// The first item of the kind box: every kind.
inline constexpr std::string_view FREE_ALL = "すべて";

class FreeEditDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    FreeEditDialog(const store::search::Hit& hit, app::kit::Prompter& prompter, QWidget* parent = nullptr);

    bool saved = false;
    bool deleted = false;
    // The radio kind and model of the log's file name; empty when the name is not a free-radio one.
    const std::string& kind() const { return kind_; }
    const std::string& model() const { return model_; }

    // The record the form holds, with BAND and MODE of the kind (FREE_KIND_MESSAGE without one).
    store::logfile::FreeQSO _qso() const;
    void save();
    void delete_record();

  private:
    void show_status(const std::string& text);

    store::search::Hit hit_;
    app::kit::Prompter& prompter_;
    std::string kind_;
    std::string model_;
    std::map<std::string, QLineEdit*> inputs_;
    QLabel* status_ = nullptr;
};

// Opens the edit of one contact modally over `parent`; true when it wrote a change.
using FreeEditor = std::function<bool(QWidget* parent, const store::search::Hit& hit)>;

class FreeSearchDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    // `own` is made current when the station box holds it; with `autorun` and an `own` the search runs
    // as soon as the event loop is idle. `editor` opens a FreeEditDialog when empty.
    FreeSearchDialog(store::storage::Repository& repo, app::kit::Prompter& prompter,
                     const std::string& own = {}, QWidget* parent = nullptr, bool autorun = false,
                     FreeEditor editor = {});
    ~FreeSearchDialog() override;

    // The criteria fields by key: call, remarks, his_qth, code, my_qth, start, end.
    QLineEdit* filter(const std::string& key) const;
    QComboBox* station_box() const { return own_; }
    QComboBox* kind_box() const { return kind_; }
    ResultModel* model() const { return model_; }
    const std::vector<store::search::Hit>& hits() const { return hits_; }

    void run_search();
    void edit_selected();
    // The edit button follows whether the table has a current row.
    void _selection();

  private:
    void build();
    void set_status(const std::string& text);

    store::storage::Repository& repo_;
    app::kit::Prompter& prompter_;
    FreeEditor editor_;
    std::vector<store::search::Hit> hits_;
    QComboBox* own_ = nullptr;
    QComboBox* kind_ = nullptr;
    std::map<std::string, QLineEdit*> filters_;
    QLabel* status_ = nullptr;
    ResultModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QPushButton* edit_ = nullptr;
};

}  // namespace kavlo::interchange
