#pragma once
// The advisory blacklist check of the entry pages: what is compared and what is said. The warning
// never blocks a contact; a second check with the same callsign and the same matching entries (the
// acknowledgement) stays silent.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::app::logic {

inline constexpr std::string_view BLACKLIST_WARNING_TITLE = "ブラックリストの警告";
inline constexpr std::string_view BLACKLIST_READ_FAILED_TITLE = "ブラックリスト確認";

struct BlacklistMatch {
    std::string call;
    std::string memo;
    bool operator==(const BlacklistMatch&) const = default;
};

// The signature of one check: the callsign and the matching entries in order.
struct BlacklistAck {
    std::string call;
    std::vector<BlacklistMatch> entries;
    bool operator==(const BlacklistAck&) const = default;
};

// Reads the blacklist afresh and returns the entries matching a callsign; throws the store's failures.
using BlacklistReader = std::function<std::vector<BlacklistMatch>(const std::string& call)>;

std::string blacklist_warning_text(std::string_view call, const std::vector<BlacklistMatch>& entries);
std::string blacklist_read_failure_text(std::string_view error);

}  // namespace kavlo::app::logic
