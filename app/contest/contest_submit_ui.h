#pragma once
// "提出用の交信情報を補完": the per-contact values a submission needs and the log line does not hold
// (reports, actual frequency, transmitter, grids, the check-log mark, the real band of an ambiguous
// band and the values some contest profiles ask for), edited over pages of 100 contacts in a copy of
// the wizard's draft. The scoring page hands the copy to the wizard only when "反映" accepted it; the
// logs are never changed.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/window_geometry.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/working_entries.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace kavlo::contest {

class DetailsDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    static constexpr int PAGE_SIZE = 100;
    // The working values of the fixed text columns 3 to 8, in column order.
    static constexpr std::array<std::string_view, 6> FIELDS = {"rst_sent", "rst_received", "frequency",
                                                               "tx",       "my_grid",      "his_grid"};

    // The selection must outlive the dialog; the draft is copied; `event` is the rule's event section
    // (null or empty when the rule has none).
    DetailsDialog(const Selection& selection, const Draft& draft, QWidget* parent = nullptr,
                  const Document* event = nullptr);

    // The copy every edit goes into; the caller takes it after acceptance.
    Draft draft;

    void move_page(int step);

    // What tests drive and read.
    QTableWidget* table() const { return table_; }
    QLabel* page_label() const { return page_label_; }
    QLabel* note() const { return note_; }
    QPushButton* previous_button() const { return previous_; }
    QPushButton* next_button() const { return next_; }
    QPushButton* apply_button() const { return apply_; }
    int page() const { return page_; }
    // The column of a draft key, or -1 when the dialog does not show it.
    int column_of(std::string_view key) const;

    // One column after the nine fixed ones.
    struct Column {
        std::string header;
        std::string key;
        enum class Kind { band, text, upper, tick } kind = Kind::text;
        int width = 250;
    };

  private:
    void draw();
    void edited(QTableWidgetItem* item);
    DraftValues& values_of(std::size_t index);
    int page_count() const;

    const Selection& selection_;
    Document event_;
    std::vector<Column> extra_;
    int page_ = 0;
    bool loading_ = false;
    QLabel* note_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* page_label_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* apply_ = nullptr;
};

}  // namespace kavlo::contest
