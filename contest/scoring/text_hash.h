#pragma once
// The hashes of the contest's flat tables (the working entries' texts, scoring's ids and key sets):
// a multiply per eight bytes of text and a final mix. Not for anything stored or compared across runs.
// Also the flat set of texts the schema-2 steps and the event finishing count with.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A set of texts in one flat table over one block of their bytes: no node or string per text, so that
// 300,000 keys cost two allocations to hold and none to free one by one. Each text is numbered in the
// order it came (0, 1, ...), for a caller that keeps something per text beside the set.
class TextSet {
  public:
    // Whether the text was new.
    bool insert(std::string_view key) { return numbered(key).second; }
    // The text's number, and whether it was new (it then has the next number).
    std::pair<std::size_t, bool> numbered(std::string_view key) { return numbered(key, text_hash(key)); }
    // The same with the text's hash, text_hash(key), worked out before (on another thread, say).
    std::pair<std::size_t, bool> numbered(std::string_view key, std::uint64_t hash) {
        if (count_ + 1 > slots_.size() / 4 * 3) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.size == EMPTY) {
                slot = {hash, bytes_.size(), static_cast<std::uint32_t>(key.size()),
                        static_cast<std::uint32_t>(count_)};
                bytes_.append(key);
                return {count_++, true};
            }
            if (slot.hash == hash && std::string_view(bytes_).substr(slot.offset, slot.size) == key)
                return {slot.number, false};
        }
    }
    bool contains(std::string_view key) const { return contains(key, text_hash(key)); }
    bool contains(std::string_view key, std::uint64_t hash) const {
        if (slots_.empty()) return false;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.size == EMPTY) return false;
            if (slot.hash == hash && std::string_view(bytes_).substr(slot.offset, slot.size) == key)
                return true;
        }
    }
    std::size_t size() const { return count_; }
    void reserve(std::size_t n) {
        if (hash_table_size(n) > slots_.size()) rehash(hash_table_size(n));
    }

  private:
    // Texts and counts stay below 4 GiB (a table over a whole station's contacts).
    static constexpr std::uint32_t EMPTY = ~std::uint32_t{0};
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t offset = 0;
        std::uint32_t size = EMPTY;
        std::uint32_t number = 0;
    };
    std::vector<Slot> slots_;
    std::string bytes_;
    std::size_t count_ = 0;

    void grow() { rehash(hash_table_size(count_ * 2 + 1)); }
    void rehash(std::size_t size) {
        std::vector<Slot> old(size);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.size == EMPTY) continue;
            std::size_t at = slot.hash & mask;
            while (slots_[at].size != EMPTY) at = (at + 1) & mask;
            slots_[at] = slot;
        }
    }
};

}  // namespace kavlo::contest
