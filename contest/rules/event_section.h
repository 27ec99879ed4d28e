#pragma once
// The `event` section of a schema-2 rule: its validation in a fixed order, the string-list check the
// section validators share, the special scoring modes and the date-time stamps of windows. The
// sub-sections whose rules stand on the floors above are checked through section_checks.h.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "contest/rules/rule_document.h"

namespace kavlo::contest {

inline constexpr std::array<std::string_view, 3> SPECIALS = {"none", "wpx_prefix", "grid_distance"};

// The refusal of a section or key that no validator is registered for.
inline constexpr std::string_view NOT_YET_MESSAGE = "この大会条件の項目はまだ使用できません: ";

// An array of at most `maximum` distinct non-blank texts; else "{label}は重複のない文字列配列です。".
void lists(const Document& values, std::string_view label, std::size_t maximum = 1000);

// The event section; a value error with the first failing check's message.
void validate_event(const Document& event);

// The validator of an entry-condition sub-section (entrant, qualification, participation, ...), given
// the event and the section's owner (for a category's section: the category).
using SectionValidator = std::function<void(const Document& event, const Document& owner)>;

// A window stamp "YYYY-MM-DD hh:mm" (month, day, hour and minute with one or two digits), as minutes
// since 1970; nullopt when it is no real date and time.
std::optional<std::int64_t> window_minutes(std::string_view text);
// The strict stamp: exactly "YYYY-MM-DD hh:mm", a real date and time.
std::optional<std::int64_t> stamp(std::string_view text);
inline constexpr std::string_view STAMP_MESSAGE = "日時は YYYY-MM-DD hh:mm で指定してください。";
// Minutes since 1970 as "YYYY-MM-DD hh:mm".
std::string stamp_text(std::int64_t minutes);

// An event window as the pipeline and the entry checks read it: start <= time < end, on its bands
// (none: every band).
struct EventWindow {
    std::int64_t start = 0, end = 0;
    std::unordered_set<std::string> bands;
    bool holds(std::int64_t time, const std::string& band) const {
        return start <= time && time < end && (bands.empty() || bands.count(band) > 0);
    }
};
// The windows of a valid event.
std::vector<EventWindow> event_windows(const Document& event);

}  // namespace kavlo::contest
