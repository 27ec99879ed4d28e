#pragma once
// The deletion of a checked selection of searched contacts from several amateur logs as one
// recoverable batch: every hit is checked against its file before anything is written, then, under
// the logbook lock, every file is checked once more, backed up, journalled (kind "delete") and
// replaced; a failure part way is rolled forward from the journal at once.

#include <cstddef>
#include <vector>

#include "store/search/search.h"

namespace kavlo::store::search {

inline constexpr std::string_view DELETE_UNFINISHED_MESSAGE =
    "一括削除を完了できませんでした。回復記録を保全してログを再読み込みしてください。";

// Deletes the hits' lines from their files; returns the number of distinct (file, line) pairs
// deleted. No file is written before every check has passed. The sessions and hits given are stale
// afterwards; callers search again.
std::size_t delete_hits(storage::Repository& repo, const std::vector<Hit>& hits);

}  // namespace kavlo::store::search
