#pragma once
// The alert sounds as files: the identifiers the settings choose from, the file of each, and the
// playing time of a PCM WAV clip (the player's watchdog waits that long plus a margin).

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace kavlo::radio {

// The sound identifiers and their labels, in the order of the settings dialog's choice.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> SOUNDS = {{
    {"standard", "標準"},
    {"terere", "テレレレッテレー"},
}};

// The file of an identifier: "terere.wav" for "terere", "standard.wav" for any other.
std::string_view sound_file(std::string_view identifier);
// The playing time of a PCM WAV file; none when the file cannot be read as one.
std::optional<std::chrono::milliseconds> wav_duration(const std::filesystem::path& file);

}  // namespace kavlo::radio
