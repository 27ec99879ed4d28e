#pragma once
// The helpers of an event's special scoring (`special` "wpx_prefix" or "grid_distance"), which the
// pipeline and the international profiles share: the WPX prefix of a call, the centre of a grid square
// and the distance between two.

#include <string>
#include <string_view>
#include <utility>

namespace kavlo::contest {

// (latitude, longitude) in degrees of a four-character grid square; else a value error.
std::pair<double, double> grid_center(std::string_view grid);
// Kilometres between the centres of two grid squares.
double grid_distance(std::string_view a, std::string_view b);
// The WPX prefix of a callsign; a value error on a call it cannot judge.
std::string wpx_prefix(std::string_view call);

}  // namespace kavlo::contest
