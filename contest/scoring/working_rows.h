#pragma once
// The working rows' container, declared for headers that pass the rows without reading them
// (contest/scoring/working_row.h defines the row).

#include <vector>

namespace kavlo::contest {

struct WorkingRow;
// The rows of a run in entry order.
using WorkingRows = std::vector<WorkingRow>;

}  // namespace kavlo::contest
