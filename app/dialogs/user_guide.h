#pragma once
// The texts of the help topics written by the program itself: the operating guide (shared by the
// in-app help and the user guide distributed with the program), the log format and the command-line
// flags.

#include <string>
#include <string_view>

namespace kavlo::app::dialogs {

// The operating guide: "Kavlo {VERSION} 操作案内", an empty line, then its sections, each opened by a
// heading in 【】.
extern const std::string GUIDE;
inline const std::string& guide_text() { return GUIDE; }

extern const std::string_view FORMAT_TEXT;
extern const std::string_view FLAGS_TEXT;

}  // namespace kavlo::app::dialogs
