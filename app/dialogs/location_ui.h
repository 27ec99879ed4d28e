#pragma once
// The location search: the operator picks a place of the location master, chooses or types its
// romanised QTH, and may keep that form as a confirmed override for next time (or drop a kept one).
// It never writes a log.
//
// Object names: "search", "table", "info", "qth", "remember", "forget", "status", "apply", "cancel".

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/kit/window_geometry.h"
#include "store/refdata/location_overrides.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::app::dialogs {

inline constexpr std::string_view LOCATION_DB_TITLE = "所在地DB";
inline constexpr std::string_view LOCATION_STATUS_START =
    "JCGの郡番号だけで町村は確定できません。gunを含む表記を維持します。";
// What the search and the completer cannot do while the master has no rows (the shipped one has none).
inline constexpr std::string_view LOCATION_SEARCH_NEEDS_LIST = "所在地を検索できません";
inline constexpr std::string_view LOCATION_COMPLETER_NEEDS_LIST = "HIS QTHの所在地候補は出ません";
inline constexpr std::string_view LOCATION_FORGOTTEN =
    "保存した表記を解除しました。変更前の設定は履歴に残っています。";

class LocationDialog : public kit::SafeDialog {
    Q_OBJECT
  public:
    // Reads the override file, then the master with the overrides merged, and checks that the override
    // file did not change in between. StorageError, ExternalChange and value errors pass to the caller.
    LocationDialog(const std::filesystem::path& root, kit::Prompter& prompter, const QString& query = {},
                   QWidget* parent = nullptr, bool remember_default = false,
                   store::refdata::location_overrides::Overrides::Clock clock = {});

    void search();
    void selection_changed();
    void apply();
    void forget();

    // (romanised QTH, the row's code) once accepted with a place.
    std::optional<std::pair<std::string, std::string>> result_value;

    const std::vector<nlohmann::ordered_json>& rows() const { return rows_; }

  private:
    std::optional<nlohmann::ordered_json> selected() const;
    void update_choice_state();

    std::filesystem::path root_;
    kit::Prompter& prompter_;
    bool remember_default_;
    std::optional<store::refdata::location_overrides::Overrides> overrides_;
    nlohmann::ordered_json data_;
    std::vector<nlohmann::ordered_json> rows_;

    QLineEdit* search_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* info_ = nullptr;
    QComboBox* qth_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QPushButton* forget_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* apply_ = nullptr;
};

}  // namespace kavlo::app::dialogs
