#pragma once
// The main window's clock text: the current time in Japan, whatever the computer's own time zone.

#include <chrono>
#include <string>
#include <string_view>

namespace kavlo::app {

// The widest text the clock shows; its width sizes the clock label.
inline constexpr std::string_view CLOCK_TEMPLATE = "0000-00-00 00:00:00 JST";

// "YYYY-MM-DD HH:MM:SS JST" of the instant in JST, every field zero-padded.
std::string clock_text(std::chrono::system_clock::time_point instant);

}  // namespace kavlo::app
