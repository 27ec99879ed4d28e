#pragma once
// Time in Japan, whatever the computer's own time zone: the main window's clock text and the stamps of
// new contacts. The current instant always comes from a Clock, so that tests fix it.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kavlo::app::logic {

// The source of the current instant.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// The computer's own clock.
Clock computer_clock();

// The widest text the clock shows; its width sizes the clock label.
inline constexpr std::string_view CLOCK_TEMPLATE = "0000-00-00 00:00:00 JST";

// "YYYY-MM-DD HH:MM:SS JST" of the instant in JST, every field zero-padded.
std::string clock_text(std::chrono::system_clock::time_point instant);

// ("YYYY-MM-DD", "HH:MM") of an instant in JST.
std::pair<std::string, std::string> jst_date_time(std::chrono::system_clock::time_point instant);

// "YYYY-MM-DD" of an instant in JST.
std::string jst_date(std::chrono::system_clock::time_point instant);

}  // namespace kavlo::app::logic
