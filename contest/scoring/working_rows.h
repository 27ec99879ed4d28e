#pragma once
// The working rows' container, declared for headers that pass the rows without reading them
// (contest/working_row.h defines the row and the allocator).

#include <vector>

namespace kavlo::contest {

struct WorkingRow;
template <class T>
class RowAllocator;
// The rows of a run in entry order: a std::vector whose rows a run makes in parts side by side
// (see `fresh_rows`).
using WorkingRows = std::vector<WorkingRow, RowAllocator<WorkingRow>>;

}  // namespace kavlo::contest
