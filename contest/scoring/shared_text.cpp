/*
 * Stores many texts in one allocation that is freed as a whole. The maker fills raw slots in
 * order, and each text or copy adds to the pool's count. Whichever holder leaves last, maker or
 * text, frees everything.
 */
#include "contest/scoring/shared_text.h"

#include <memory>
#include <ostream>
#include <stdexcept>

namespace kavlo::contest {

// The blocks' room is taken raw and a block made only when its text is.
struct SharedText::Pool {
    std::atomic<std::uint32_t> refs{1};  // the maker's hold and one per text
    std::size_t used = 0, capacity = 0;
    Block* blocks = nullptr;

    explicit Pool(std::size_t room) : capacity(room), blocks(std::allocator<Block>().allocate(room)) {}
    ~Pool() {
        // Slots from used onward were never constructed, so destroying them would be undefined
        // behaviour.
        std::destroy_n(blocks, used);
        std::allocator<Block>().deallocate(blocks, capacity);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
};

void SharedText::retain_pool(Pool* pool) noexcept { pool->refs.fetch_add(1, std::memory_order_relaxed); }

void SharedText::release_pool(Pool* pool) noexcept {
    // With three texts alive the count is 4; the maker leaving makes it 3, and the release that
    // reads 1 deletes the pool.
    if (pool->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete pool;
}

SharedTextPool::SharedTextPool(std::size_t capacity) : pool_(new SharedText::Pool(capacity)) {}

SharedTextPool::~SharedTextPool() { SharedText::release_pool(pool_); }

bool SharedTextPool::full() const noexcept { return pool_->used == pool_->capacity; }

SharedText SharedTextPool::make(std::string text) {
    if (text.empty()) return SharedText();
    if (full()) throw std::length_error("SharedTextPool: no room left");
    // The block's own count stays 0 because retain and release go to the pool whenever one is set.
    SharedText::Block& block =
        *new (pool_->blocks + pool_->used) SharedText::Block{{0}, false, std::move(text), pool_};
    ++pool_->used;
    SharedText::retain_pool(pool_);
    SharedText made;
    made.block_ = &block;
    return made;
}

const std::string& SharedText::empty_string() noexcept {
    static const std::string none;
    return none;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

// A held empty text prints nothing, an absent one prints nullopt.
std::ostream& operator<<(std::ostream& out, const OptionalText& text) {
    return text ? out << *text : out << "nullopt";
}

}  // namespace kavlo::contest
