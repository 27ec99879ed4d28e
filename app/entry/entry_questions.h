#pragma once
// The questions the entry pages ask through their prompter: the save policy's question after an
// external change, and the record-time question with its three answers.

#include <string_view>

namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::app::entry {

// The save policy's question after the log changed outside the program (default Yes).
bool ask_external_change_reload(kit::Prompter& prompter);

enum class RecordTimeAnswer { no, now, yes };

// "いいえ", "現時刻で記録", "はい" from left to right, "いいえ" the default; closing the box is "いいえ".
RecordTimeAnswer ask_record_time(kit::Prompter& prompter);

}  // namespace kavlo::app::entry
