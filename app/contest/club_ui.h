#pragma once
// "登録クラブを検索": the paged club picker the JARL form of the submission page opens over the
// registered-club master. The search runs on every change of the field; the chosen club is read from
// `result_value` after the dialog was accepted.

#include <optional>
#include <string_view>
#include <vector>

#include "app/kit/window_geometry.h"
#include "contest/submission/clubs.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kavlo::contest {

// What the JARL form cannot do without the registered-club master; the numbers and names stay typed.
inline constexpr std::string_view CLUB_SEARCH_NEEDS_LIST =
    "登録クラブを検索できません。番号・名称は手入力できます";

class ClubDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    static constexpr int PAGE_SIZE = 100;

    // The master must outlive the dialog.
    ClubDialog(const clubs::ClubMaster& master, const QString& query = {}, QWidget* parent = nullptr);

    // The chosen club once the dialog was accepted; absent before.
    std::optional<clubs::Club> result_value;

    // What tests drive and read.
    QLineEdit* search_field() const { return search_; }
    QTableWidget* table() const { return table_; }
    QPushButton* previous_button() const { return previous_; }
    QPushButton* next_button() const { return next_; }
    QPushButton* choose_button() const { return choose_; }
    QString count_text() const;
    int page() const { return page_; }
    // Stores the current row's club and accepts; nothing without a current row.
    void choose_current();

  private:
    void run_search();
    void show_page(int page);
    int page_count() const;

    const clubs::ClubMaster& master_;
    std::vector<std::size_t> hits_;
    int page_ = 0;
    QLineEdit* search_;
    QTableWidget* table_;
    QPushButton* previous_;
    QPushButton* next_;
    QLabel* count_;
    QPushButton* choose_;
};

}  // namespace kavlo::contest
