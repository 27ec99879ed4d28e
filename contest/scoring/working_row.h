#pragma once
// A working row of schema-2 scoring: one working entry's values as scoring reads them, and the
// annotations that the event preparation and the contest profiles put on it. Typed members for what
// the scoring steps and the pipeline read; a flat side list for what only one profile reads.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "contest/scoring/row_text.h"
#include "contest/scoring/working_entries.h"
#include "contest/scoring/working_rows.h"
#include "store/kit/decimal.h"

namespace kavlo::contest {

// The annotations of one row, by their "_" name: a flat list made on first use (most rows carry none,
// the others a handful), so that an empty row pays one pointer. The list's count, room and items sit
// in one block: a row with annotations makes one allocation, not a list object and its buffer.
class Annotations {
  public:
    using value_type = std::pair<std::string, Value>;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    Annotations() = default;
    Annotations(const Annotations& other) {
        if (other.empty()) return;
        Block* made = Block::make(other.size());
        try {
            for (const value_type& item : other) {
                new (made->items() + made->size) value_type(item);
                ++made->size;
            }
        } catch (...) {
            Block::free(made);
            throw;
        }
        block_ = made;
    }
    Annotations(Annotations&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    Annotations& operator=(const Annotations& other) {
        if (this != &other) *this = Annotations(other);
        return *this;
    }
    Annotations& operator=(Annotations&& other) noexcept {
        if (this != &other) {
            Block::free(block_);
            block_ = std::exchange(other.block_, nullptr);
        }
        return *this;
    }
    ~Annotations() { Block::free(block_); }

    bool empty() const noexcept { return block_ == nullptr || block_->size == 0; }
    std::size_t size() const noexcept { return block_ ? block_->size : 0; }
    iterator begin() noexcept { return block_ ? block_->items() : nullptr; }
    iterator end() noexcept { return block_ ? block_->items() + block_->size : nullptr; }
    const_iterator begin() const noexcept { return block_ ? block_->items() : nullptr; }
    const_iterator end() const noexcept { return block_ ? block_->items() + block_->size : nullptr; }

    iterator find(std::string_view name) noexcept {
        return std::find_if(begin(), end(), [&](const value_type& v) { return v.first == name; });
    }
    const_iterator find(std::string_view name) const noexcept {
        return std::find_if(begin(), end(), [&](const value_type& v) { return v.first == name; });
    }
    bool contains(std::string_view name) const noexcept { return find(name) != end(); }
    Value& operator[](std::string_view name) {
        if (const iterator found = find(name); found != end()) return found->second;
        // A row that has one annotation mostly gets a few: room for them at once.
        if (block_ == nullptr)
            room(4);
        else if (block_->size == block_->capacity)
            room(block_->capacity * 2);
        value_type* added = new (block_->items() + block_->size) value_type(std::string(name), Value{});
        ++block_->size;
        return added->second;
    }
    void insert_or_assign(std::string_view name, Value value) { (*this)[name] = std::move(value); }
    // Room for `more` annotations besides those held, for a caller that knows how many it adds (the
    // list is otherwise made with room for a few).
    void reserve_more(std::size_t more) {
        const std::size_t wanted = size() + more;
        if (block_ == nullptr ? wanted > 0 : wanted > block_->capacity) room(wanted);
    }

  private:
    static_assert(std::is_nothrow_move_constructible_v<value_type>);
    static_assert(alignof(value_type) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    // The count and room, followed by the items.
    struct alignas(value_type) Block {
        std::size_t size = 0, capacity = 0;
        value_type* items() noexcept { return reinterpret_cast<value_type*>(this + 1); }
        static Block* make(std::size_t capacity) {
            void* memory = ::operator new(sizeof(Block) + capacity * sizeof(value_type));
            Block* made = new (memory) Block;
            made->capacity = capacity;
            return made;
        }
        static void free(Block* block) noexcept {
            if (block == nullptr) return;
            std::destroy_n(block->items(), block->size);
            block->~Block();
            ::operator delete(block);
        }
    };
    Block* block_ = nullptr;

    // Moves the items into a block with room for `capacity` (at least the count held).
    void room(std::size_t capacity) {
        Block* made = Block::make(capacity);
        if (block_ != nullptr) {
            std::uninitialized_move_n(block_->items(), block_->size, made->items());
            made->size = block_->size;
            Block::free(block_);
        }
        block_ = made;
    }
};

// A row's texts are OptionalText: read as a std::optional<std::string>, one pointer each, shared with
// every other row that holds the same text (the entries' texts through EntryTexts, the pipeline's
// working band and mode per distinct pair), so that a row is small and made without allocating.
struct WorkingRow {
    std::size_t entry = 0;  // position in the working entries
    // The values scoring and conditions read, as text (a flag as "True" or "False"); nullopt: absent.
    OptionalText call, band, mode, exchange, area, prefix, country, continent;

    // `mode_family`: when set, the family to use instead of the mode's (empty: the row has none).
    OptionalText mode_family;
    OptionalText mode_group;
    OptionalText event_error;                                // `_event_error`: the row cannot be settled
    OptionalText excluded_reason;                            // `_excluded_reason`
    OptionalText sent_region;                                // `_sent_region`: the decoded sent region
    bool whole_checklog = false;                             // `_whole_checklog`
    bool timing_scope = false;                               // `_timing_scope`
    std::optional<bool> regional_multi;                      // `_regional_multi`
    std::optional<store::kit::Decimal> uniform_mode_points;  // `_uniform_mode_points`
    std::optional<store::kit::Decimal> computed_points;      // `_computed_points`
    // `_duplicate_key`: its parts packed, each followed by the unit separator.
    std::optional<std::string> duplicate_key;
    std::vector<std::string> skip_multis;      // `_skip_multis`
    std::optional<std::int64_t> contest_time;  // `_contest_time`: minutes since 1970 in the event's zone

    // Annotations that only a profile or an entry-condition check reads, by their "_" name.
    Annotations annotations;

    // A condition's field of this row.
    std::optional<std::string> field(std::string_view name) const;
};

static_assert(std::is_nothrow_default_constructible_v<WorkingRow>);

// The row of entry i without annotations.
WorkingRow working_row(const Entries& entries, std::size_t i);

// The working entries' texts as row texts, each made on first use and then shared by every row that
// holds it. The entries must outlive it.
class EntryTexts {
  public:
    explicit EntryTexts(const Entries& entries);
    // Entry i's value of `key` (a flag as "True" or "False").
    OptionalText text(std::size_t i, Key key);
    // Writes entry i's row values into a fresh row (without band and mode: a caller that sets them
    // itself).
    void fill(WorkingRow& row, std::size_t i, bool band_and_mode = true);

  private:
    const Entries* entries_;
    std::vector<OptionalText> by_id_;  // by the entries' text id; absent until first used
};

}  // namespace kavlo::contest
