/*
 * Turns callsigns into WPX prefixes and four-character grid squares into centre coordinates and
 * distances. The functions keep no state between calls, and input they cannot judge ends in fail
 * with a message for the operator. The distance goes through the centre calculation for both
 * squares, so a bad square on either side stops it.
 */
#include "contest/scoring/prefix_grid.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "contest/rules/document_access.h"

namespace kavlo::contest {
namespace {

using detail::fail;
using detail::trimmed_upper;

}  // namespace

std::pair<double, double> grid_center(std::string_view grid) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'R') || (c >= 'a' && c <= 'r'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (grid.size() != 4 || !letter(grid[0]) || !letter(grid[1]) || !digit(grid[2]) || !digit(grid[3]))
        fail("距離計算には有効な4桁GLが必要です（ZZ00は距離未確定）。");
    const auto index = [](char c) { return (c >= 'a' ? c - 'a' : c - 'A'); };
    // The added halves move from the square's south-west corner to its centre: PM95 gives -90 +
    // 120 + 5 + 0.5 = 35.5 and -180 + 300 + 18 + 1 = 139.
    const double latitude = -90.0 + 10.0 * index(grid[1]) + (grid[3] - '0') + 0.5;
    const double longitude = -180.0 + 20.0 * index(grid[0]) + 2.0 * (grid[2] - '0') + 1.0;
    return {latitude, longitude};
}

double grid_distance(std::string_view a, std::string_view b) {
    const auto [lat1, lon1] = grid_center(a);
    const auto [lat2, lon2] = grid_center(b);
    const double r = std::numbers::pi / 180.0;
    const double dlat = (lat2 - lat1) * r, dlon = (lon2 - lon1) * r;
    double h = std::pow(std::sin(dlat / 2), 2) +
               std::cos(lat1 * r) * std::cos(lat2 * r) * std::pow(std::sin(dlon / 2), 2);
    // Rounding can push h just past 1 for nearly opposite points, where asin would return NaN.
    h = std::clamp(h, 0.0, 1.0);
    return 12742.0176 * std::asin(std::sqrt(h));
}

std::string wpx_prefix(std::string_view call_text) {
    const std::string call = trimmed_upper(call_text);
    std::vector<std::string> parts;
    {
        bool ok = !call.empty();
        std::string part;
        for (char c : call) {
            if (c == '/') {
                ok = ok && !part.empty();
                parts.push_back(std::move(part));
                part.clear();
            } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
                part += c;
            } else {
                ok = false;
            }
        }
        ok = ok && !part.empty();
        parts.push_back(std::move(part));
        if (!ok) fail("プリフィックス判定用コールが不正です。");
    }
    // Suffixes that don't change the prefix go first, so they never count as a designator; if
    // nothing remains, the size check below fails.
    std::erase_if(parts, [](const std::string& p) {
        return p == "P" || p == "M" || p == "MM" || p == "AM" || p == "A" || p == "E" || p == "J" ||
               p == "QRP";
    });
    const auto prefix = [](const std::string& p) {
        // Keeps everything through the last digit; without a digit, PA becomes PA0.
        const std::size_t last = p.find_last_of("0123456789");
        return last == std::string::npos ? p.substr(0, 2) + "0" : p.substr(0, last + 1);
    };
    if (parts.size() == 1) return prefix(parts[0]);
    if (parts.size() != 2) fail("複数の移動指定は手動確認が必要です。");
    // The longer part is taken as the own call, so equal lengths leave no way to choose.
    if (parts[0].size() == parts[1].size())
        fail("移動プリフィックスを一意に判定できません。手動確認が必要です。");
    const std::string& own = parts[0].size() > parts[1].size() ? parts[0] : parts[1];
    const std::string& designator = parts[0].size() > parts[1].size() ? parts[1] : parts[0];
    if (std::all_of(designator.begin(), designator.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // A bare number replaces the prefix's trailing digits: JA1 with /3 gives JA, then JA3.
        std::string p = prefix(own);
        while (!p.empty() && p.back() >= '0' && p.back() <= '9') p.pop_back();
        return p + designator;
    }
    return prefix(designator);
}

}  // namespace kavlo::contest
