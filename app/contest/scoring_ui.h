#pragma once
// The list editors of a rule's multiplier definitions, opened by the rule editor. Both work on a copy
// and write no file: the rule editor takes the result into its working document.
// - ScoringDialog ("拡張採点 — マルチ集合と最終加算"): the `scoring` section of a schema-2 rule (the
//   eligibility condition, the multiplier sets, the final bonus), validated at "反映".
// - ExtractionDialog ("第一マルチの抽出ルール"): the ordered extraction rules of a schema-1 rule's
//   registered first multiplier (`multi1` `rules`), validated with the whole rule later.

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/kit/window_geometry.h"
#include "contest/rules/rule_document.h"

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QWidget;

namespace kavlo::contest {

class ScoringDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    // The labels of the source and method drop-downs, parallel to SOURCES of the multiplier sets and
    // to the three methods.
    static constexpr std::array<std::string_view, 5> SOURCE_LABELS = {"受信ナンバー", "地域",
                                                                      "プリフィックス", "国・地域", "大陸"};
    static constexpr std::array<std::string_view, 3> KINDS = {"whole", "digits", "slice"};
    static constexpr std::array<std::string_view, 3> KIND_LABELS = {"全体", "単一数字群", "位置と文字数"};

    ScoringDialog(const Document& scoring, QWidget* parent = nullptr);

    // A copy of the section handed in; after acceptance the validated new section. The eligibility
    // condition is put in as soon as its condition dialog is accepted.
    Document value;

    void add_row(const Document& set);
    void add();
    void remove();
    void edit_condition(QPushButton* button);
    void edit_eligible();
    // Builds the section from the screen and validates it; accepts on success, else shows the text.
    void apply();

    QTableWidget* table() const { return table_; }
    QDoubleSpinBox* bonus() const { return bonus_; }
    QString status_text() const;

  private:
    QTableWidget* table_;
    QDoubleSpinBox* bonus_;
    QLabel* status_;
    // Each row's condition, kept by its condition button.
    std::map<const QPushButton*, Document> conditions_;
};

class ExtractionDialog : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    static constexpr std::array<std::string_view, 5> SOURCES = {"exchange", "area", "prefix", "country",
                                                                "continent"};
    static constexpr std::array<std::string_view, 3> KINDS = {"whole", "digits", "slice"};
    static constexpr std::array<std::string_view, 5> SOURCE_LABELS = {
        "受信ナンバー", "国内地域（作業値）", "大会プリフィックス（作業値）", "国・地域名", "大陸"};
    static constexpr std::array<std::string_view, 3> KIND_LABELS = {"全体", "単一の数字群", "位置と文字数"};

    ExtractionDialog(const Document& rules, QWidget* parent = nullptr);

    // A copy of the list handed in; after acceptance the edited list.
    Document rules;

    void sync();
    void draw();
    void add();
    void edit();
    void remove();
    void move(int step);
    // Copies the rows back into `rules` and accepts; the rule editor validates the list later.
    void apply();

    QTableWidget* table() const { return table_; }

  private:
    QTableWidget* table_;
};

}  // namespace kavlo::contest
