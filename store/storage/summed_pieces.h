#pragma once
// Streamed files whose pieces come with their read-back sums: a producer that makes its pieces on
// helper threads works out each one's sum there, while the bytes are in that thread's cache, so that
// the writing thread only writes them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace kavlo::store::storage {

// The read-back sum of one piece.
std::uint64_t piece_sum(std::string_view piece);

using SummedSink = std::function<void(std::string_view piece, std::uint64_t sum)>;
using SummedSource = std::function<void(const SummedSink& sink)>;

// create_streamed (guarded_file.h) with each piece handed over with its piece_sum: the read-back
// compares each piece of the file read again with the sum handed over.
void create_streamed_summed(const std::filesystem::path& path, const SummedSource& produce);

}  // namespace kavlo::store::storage
