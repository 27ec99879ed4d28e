#pragma once
// Interim form helpers of the template editor until the rule editor's shared ones land.

#include <string>
#include <string_view>
#include <vector>

#include "contest/rule_document.h"

class QAbstractSpinBox;
class QComboBox;

namespace kavlo::contest {

QComboBox* combo(const std::vector<std::string>& labels);
QAbstractSpinBox* spin(double value = 0, bool decimal = false);
bool same_json_value(const Document& a, const Document& b);
std::string copy_identifier(std::string_view id);

}  // namespace kavlo::contest
