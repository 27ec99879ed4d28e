#pragma once
// The set of short texts an event's dictionaries hold (region numbers, contest codes, postal numbers),
// looked up for every contact. A text of up to seven bytes is packed with its length into one word, so
// that the table is a flat run of words (a third of a TextSet's slots for the same texts, and so mostly
// in the cache while the contacts go by) and a look-up mixes one word and compares words. Longer texts
// are kept in a TextSet beside it.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "contest/scoring/text_hash.h"

namespace kavlo::contest {

class CodeSet {
  public:
    // Whether the text was new.
    bool insert(std::string_view text) {
        const std::uint64_t k = key(text);
        if (k == 0) return long_.insert(text);
        if (packed_ + 1 > slots_.size() / 4 * 3) rehash(hash_table_size(packed_ * 2 + 1));
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash_mix(k) & mask;; at = (at + 1) & mask) {
            if (slots_[at] == k) return false;
            if (slots_[at] == 0) {
                slots_[at] = k;
                ++packed_;
                return true;
            }
        }
    }
    bool contains(std::string_view text) const {
        const std::uint64_t k = key(text);
        if (k == 0) return long_.size() > 0 && long_.contains(text);
        if (slots_.empty()) return false;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash_mix(k) & mask;; at = (at + 1) & mask) {
            if (slots_[at] == k) return true;
            if (slots_[at] == 0) return false;
        }
    }
    std::size_t size() const { return packed_ + long_.size(); }
    bool empty() const { return size() == 0; }
    void reserve(std::size_t n) {
        if (hash_table_size(n) > slots_.size()) rehash(hash_table_size(n));
    }

  private:
    std::vector<std::uint64_t> slots_;  // packed texts; 0 is a free slot (a key is never 0)
    std::size_t packed_ = 0;
    TextSet long_;

    // The bytes of a text of at most seven, then its length plus one in the low byte; 0 for a longer
    // text. Equal keys are equal texts, NUL bytes included.
    static std::uint64_t key(std::string_view text) {
        if (text.size() > 7) return 0;
        std::uint64_t k = 0;
        for (const char c : text) k = (k << 8) | static_cast<unsigned char>(c);
        return (k << 8) | (text.size() + 1);
    }
    void rehash(std::size_t size) {
        std::vector<std::uint64_t> old(size, 0);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const std::uint64_t k : old) {
            if (k == 0) continue;
            std::size_t at = hash_mix(k) & mask;
            while (slots_[at] != 0) at = (at + 1) & mask;
            slots_[at] = k;
        }
    }
};

}  // namespace kavlo::contest
