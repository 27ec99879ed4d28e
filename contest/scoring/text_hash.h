#pragma once
// The hashes of the contest's flat tables (the working entries' texts, scoring's ids and key sets):
// a multiply per eight bytes of text and a final mix. Not for anything stored or compared across runs.
// Also the set and map of texts, looked up by view, that the schema-2 steps, the event finishing and the
// event dictionaries count with.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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

// text_hash of `first`, then `between`, then `second`, as one text, read byte by byte where the parts
// are: a text just written in pieces is not read back as words (which waits for the pieces to land).
inline std::uint64_t joined_text_hash(std::string_view first, char between, std::string_view second) {
    constexpr std::uint64_t K = 0x9E3779B97F4A7C15ULL;
    std::uint64_t h = (first.size() + second.size() + 2) * K;
    std::uint64_t word = 0;
    unsigned filled = 0;
    const auto put = [&](unsigned char byte) {
        word |= std::uint64_t{byte} << (8 * filled);
        if (++filled < 8) return;
        h = (h ^ word) * K;
        h ^= h >> 29;
        word = 0;
        filled = 0;
    };
    for (const char c : first) put(static_cast<unsigned char>(c));
    put(static_cast<unsigned char>(between));
    for (const char c : second) put(static_cast<unsigned char>(c));
    if (filled > 0) h = (h ^ word) * K;
    return hash_mix(h);
}

// A power-of-two table size that holds `n` keys at most three quarters full.
inline std::size_t hash_table_size(std::size_t n) {
    std::size_t size = 16;
    while (size / 4 * 3 < n) size *= 2;
    return size;
}

// A hash of texts for the standard unordered containers, so that they look a text up by its view
// (`find`, `contains`, `count` without making a string).
struct TextViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// A map from texts, looked up by view.
template <class T>
using TextMap = std::unordered_map<std::string, T, TextViewHash, std::equal_to<>>;

// A set of texts, looked up by view; `insert` answers whether the text was new.
class TextSet {
  public:
    bool insert(std::string_view text) {
        if (contains(text)) return false;
        texts_.emplace(text);
        return true;
    }
    bool contains(std::string_view text) const { return texts_.find(text) != texts_.end(); }
    std::size_t size() const { return texts_.size(); }
    bool empty() const { return texts_.empty(); }
    void reserve(std::size_t n) { texts_.reserve(n); }

  private:
    std::unordered_set<std::string, TextViewHash, std::equal_to<>> texts_;
};

}  // namespace kavlo::contest
