/*
 * Turns rule document values into form widgets and Japanese text, and widget choices back into
 * document values. Labels and drop-down entries are matched to values by position in parallel
 * lists, so reordering one list without the other silently changes meanings. Nothing is kept
 * between calls, and the widgets are created without a parent, so the caller must place or delete
 * them.
 */
#include "app/contest/rule_form.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QSpinBox>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/kit/plain_text.h"

namespace kavlo::contest {

namespace {

// The result is a view into the labels or, for an unknown value, into the caller's own text, which
// must outlive it.
template <std::size_t N>
std::string_view rule_form_label(const std::array<std::string_view, N>& values,
                                 const std::array<std::string_view, N>& labels, std::string_view value) {
    const auto it = std::find(values.begin(), values.end(), value);
    return it == values.end() ? value : labels[static_cast<std::size_t>(it - values.begin())];
}

std::string rule_form_text(const Document& value) {
    return value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', false);
}

}  // namespace

std::string_view field_label(std::string_view field) { return rule_form_label(FIELDS, FIELD_LABELS, field); }

std::string_view op_label(std::string_view op) { return rule_form_label(OPS, OP_LABELS, op); }

std::string describe(const Document& condition) {
    if (!condition.is_object()) return rule_form_text(condition);
    // Only an object whose sole key is "all" or "any" reads as a group; with further keys it falls
    // through to the leaf form.
    for (const std::string_view kind : {"all", "any"}) {
        const auto group = condition.find(kind);
        if (group == condition.end() || condition.size() != 1) continue;
        if (!group->is_array()) return rule_form_text(condition);
        const bool all = kind == "all";
        if (group->empty()) return all ? "全件" : "該当なし";
        std::string text;
        for (const Document& member : *group) {
            if (!text.empty()) text += all ? " かつ " : " または ";
            // Brackets keep nested groups unambiguous: two members A and B under "any" give "（A）
            // または （B）".
            text += "（" + describe(member) + "）";
        }
        return text;
    }
    const auto part = [&](std::string_view key) -> std::string {
        const auto it = condition.find(key);
        return it == condition.end() ? std::string() : rule_form_text(*it);
    };
    // Named strings, because the labels below may be views into them.
    const std::string field = part("field");
    const std::string op = part("op");
    return std::string(field_label(field)) + " " + std::string(op_label(op)) + " " + part("value");
}

QComboBox* combo(std::span<const std::string_view> labels) {
    auto* box = new QComboBox;
    for (const std::string_view label : labels) box->addItem(app::kit::qt_text(label));
    return box;
}

QComboBox* combo(std::initializer_list<std::string_view> labels) {
    return combo(std::span<const std::string_view>(labels.begin(), labels.size()));
}

void select_value(QComboBox* box, std::span<const std::string_view> values, std::string_view value) {
    const auto it = std::find(values.begin(), values.end(), value);
    box->setCurrentIndex(it == values.end() ? -1 : static_cast<int>(it - values.begin()));
}

std::string selected_value(const QComboBox* box, std::span<const std::string_view> values) {
    const int index = box->currentIndex();
    // Covers both no selection (-1) and a box with more entries than values.
    if (index < 0 || static_cast<std::size_t>(index) >= values.size()) return {};
    return std::string(values[static_cast<std::size_t>(index)]);
}

QSpinBox* spin(std::int64_t value) {
    auto* box = new QSpinBox;
    box->setRange(0, SPIN_MAXIMUM);
    // Clamping precedes the narrowing to int, so 5,000,000,000 becomes 100,000,000 instead of
    // wrapping.
    box->setValue(static_cast<int>(std::clamp<std::int64_t>(value, 0, SPIN_MAXIMUM)));
    return box;
}

QDoubleSpinBox* spin(double value, DecimalSpin) {
    auto* box = new QDoubleSpinBox;
    // Decimals and range come before the value, since Qt rounds and clamps on setting: under its
    // defaults 150.125 would end as 99.99.
    box->setDecimals(6);
    box->setRange(0, SPIN_MAXIMUM);
    box->setValue(value);
    return box;
}

double spin_number(const Document* value) {
    if (value == nullptr || !value->is_number()) return 0;
    return value->get<double>();
}

}  // namespace kavlo::contest
