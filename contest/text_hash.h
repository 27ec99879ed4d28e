#pragma once
// The hashes of the contest's flat tables (the working entries' texts, scoring's ids and key sets):
// a multiply per eight bytes of text and a final mix. Not for anything stored or compared across runs.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kavlo::contest {

// The final mix of a 64-bit value, so that every input bit reaches the low bits a table indexes by.
inline std::uint64_t hash_mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 33);
}

// A 64-bit hash of a text, started from `seed`.
inline std::uint64_t text_hash(std::string_view s, std::uint64_t seed = 0) {
    constexpr std::uint64_t K = 0x9E3779B97F4A7C15ULL;
    std::uint64_t h = seed ^ ((s.size() + 1) * K);
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, s.data() + i, 8);
        h = (h ^ word) * K;
        h ^= h >> 29;
    }
    if (i < s.size()) {
        // Byte by byte: a copy of a length known only now would be a library call.
        std::uint64_t tail = 0;
        for (std::size_t k = s.size(); k > i; --k) tail = (tail << 8) | static_cast<unsigned char>(s[k - 1]);
        h = (h ^ tail) * K;
    }
    return hash_mix(h);
}

// A hint that the memory at `address` is read soon: a table probed for many keys looks up their slots
// a batch ahead, so that their cache misses overlap.
inline void prefetch(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// A power-of-two table size that holds `n` keys at most three quarters full.
inline std::size_t hash_table_size(std::size_t n) {
    std::size_t size = 16;
    while (size / 4 * 3 < n) size *= 2;
    return size;
}

}  // namespace kavlo::contest
