#pragma once
// The questions the entry pages ask, as message boxes with plain text: yes/no questions with a chosen
// default, the save policy's question after an external change, and the record-time question with
// its three answers.

#include <string_view>

#include "app/save_policy.h"

class QWidget;

namespace kavlo::app {

// True only for Yes; closing the box counts as No.
bool ask_yes_no(QWidget* parent, std::string_view title, std::string_view text, bool default_yes);

// The save policy's question after the log changed outside the program (default Yes).
bool ask_external_change_reload(QWidget* parent);

enum class RecordTimeAnswer { no, now, yes };

// "いいえ", "現時刻で記録", "はい" from left to right, "いいえ" the default; closing the box is "いいえ".
RecordTimeAnswer ask_record_time(QWidget* parent);

}  // namespace kavlo::app
