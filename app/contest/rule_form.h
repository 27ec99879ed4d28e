#pragma once
// The small form pieces every rule-authoring dialog shares: the labels of a condition's fields and
// operators (parallel to FIELDS and OPS of the rule document), the one-line text of a condition tree,
// and the drop-down and spin boxes the forms are built from. Drop-downs stand for document values by
// position: callers translate the current index through a value list parallel to the labels.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "contest/rules/rule_document.h"

class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

namespace kavlo::contest {

// The label of each condition field, in the order of FIELDS.
inline constexpr std::array<std::string_view, FIELDS.size()> FIELD_LABELS = {"モード",
                                                                             "バンド",
                                                                             "相手コール",
                                                                             "受信ナンバー",
                                                                             "プリフィックス（別途指定）",
                                                                             "ナンバー文字数",
                                                                             "数字群の桁数",
                                                                             "地域（別途指定）",
                                                                             "国・地域名（確認済み作業値）",
                                                                             "大陸（AF/AN/AS/EU/NA/OC/SA）"};

// The label of each condition operator, in the order of OPS.
inline constexpr std::array<std::string_view, OPS.size()> OP_LABELS = {
    "等しい", "等しくない", "先頭一致", "候補のいずれか（カンマ区切り）", "以上", "以下"};

// The label of a field or an operator; the value itself when it has none.
std::string_view field_label(std::string_view field);
std::string_view op_label(std::string_view op);

// The one-line text of a condition tree: an empty `all` group reads "全件", an empty `any` group
// "該当なし"; a group with members reads each member's text in "（" "）", joined by " かつ " (all) or
// " または " (any); a leaf reads "{field label} {operator label} {value}". Never fails: parts that are
// not what a valid tree holds are shown as their JSON text.
std::string describe(const Document& condition);

// A drop-down holding the labels in the given order.
QComboBox* combo(std::span<const std::string_view> labels);
QComboBox* combo(std::initializer_list<std::string_view> labels);

// Makes the entry at the position of `value` in `values` current (none when it is not among them).
void select_value(QComboBox* box, std::span<const std::string_view> values, std::string_view value);
// The value at the current position, empty when no entry is current.
std::string selected_value(const QComboBox* box, std::span<const std::string_view> values);

// spin(value): an integer spin box; spin(value, DECIMAL): a decimal one showing 6 decimals, whose
// value the document keeps as a real (1 is written 1.0). Both range from 0 to 100,000,000; callers
// narrow it where they need to, the document's validators enforce the real limits.
struct DecimalSpin {};
inline constexpr DecimalSpin DECIMAL{};
inline constexpr int SPIN_MAXIMUM = 100'000'000;
QSpinBox* spin(std::int64_t value = 0);
QDoubleSpinBox* spin(double value, DecimalSpin);

// The number of a document value for a spin: an integer or real as it is, anything else 0.
double spin_number(const Document* value);

}  // namespace kavlo::contest
