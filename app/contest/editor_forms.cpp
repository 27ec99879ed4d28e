/*
 * Builds small widgets and values for form editing: a filled combo box, a number field in a
 * decimal or whole-number variant, a recursive comparison of JSON values and an identifier for a
 * copy.
 */
#include "app/contest/editor_forms.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QSpinBox>
#include <nlohmann/json.hpp>

#include "app/kit/plain_text.h"

namespace kavlo::contest {

QComboBox* combo(const std::vector<std::string>& labels) {
    auto* box = new QComboBox;
    for (const std::string& label : labels) box->addItem(app::kit::qt_text(label));
    return box;
}

// Both variants hold values to 0 through 100000000; the whole-number one drops the fraction, so
// 2.9 is shown as 2.
QAbstractSpinBox* spin(double value, bool decimal) {
    if (decimal) {
        auto* box = new QDoubleSpinBox;
        box->setDecimals(6);
        box->setRange(0, 100000000);
        box->setValue(value);
        return box;
    }
    auto* box = new QSpinBox;
    box->setRange(0, 100000000);
    box->setValue(static_cast<int>(value));
    return box;
}

bool same_json_value(const Document& a, const Document& b) {
    // Numbers compare by value whatever their stored type, so 5 equals 5.0, also inside objects
    // and arrays.
    if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a.items()) {
            const auto it = b.find(key);
            if (it == b.end() || !same_json_value(value, *it)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_json_value(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

// At most 70 bytes of the id are kept, so the result has at most 75.
std::string copy_identifier(std::string_view id) { return std::string(id.substr(0, 70)) + "-copy"; }

}  // namespace kavlo::contest
