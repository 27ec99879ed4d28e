#pragma once
// Texts that many rows hold: `SharedText`, an immutable text whose copies share one block, and
// `OptionalText`, the same where a row may hold none (read as a std::optional<std::string>).

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kavlo::contest {

// An immutable text the evidence rows share: a copy is one pointer and a reference count, so that the
// rows of 300,000 contacts hold a handful of distinct reasons and judgements instead of a string each.
// It reads as a const std::string; the empty text holds no storage.
class SharedText {
  public:
    SharedText() = default;
    explicit SharedText(std::string text)
        : block_(text.empty() ? nullptr : new Block{{1}, false, std::move(text)}) {}
    explicit SharedText(std::string_view text) : SharedText(std::string(text)) {}
    explicit SharedText(const char* text) : SharedText(std::string(text)) {}
    SharedText(const SharedText& other) noexcept : block_(other.block_) { retain(); }
    SharedText(SharedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    SharedText& operator=(const SharedText& other) noexcept {
        SharedText(other).swap(*this);
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        SharedText(std::move(other)).swap(*this);
        return *this;
    }
    // A text held for the whole program (a fixed reason or judgement): copies of it count nothing.
    static SharedText lasting(std::string_view text) {
        SharedText t;
        t.block_ = new Block{{1}, true, std::string(text)};
        return t;
    }
    SharedText& operator=(std::string text) { return *this = SharedText(std::move(text)); }
    SharedText& operator=(std::string_view text) { return *this = SharedText(text); }
    SharedText& operator=(const char* text) { return *this = SharedText(text); }
    ~SharedText() { release(); }

    const std::string& str() const noexcept { return block_ ? block_->text : empty_string(); }
    operator const std::string&() const noexcept { return str(); }  // NOLINT: reads as the string it holds
    std::string_view view() const noexcept { return str(); }
    bool empty() const noexcept { return block_ == nullptr || block_->text.empty(); }
    void swap(SharedText& other) noexcept { std::swap(block_, other.block_); }

    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.block_ == b.block_ || a.view() == b.view();
    }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

  private:
    friend class OptionalText;
    friend class SharedTextPool;
    struct Pool;
    struct Block {
        std::atomic<std::uint32_t> refs;
        bool lasting;  // held for the whole program: never counted, never freed
        std::string text;
        Pool* pool = nullptr;  // made in a pool: counted and freed with it
    };
    Block* block_ = nullptr;

    static const std::string& empty_string() noexcept;
    // A block even for the empty text (an optional text that holds "").
    static SharedText with_block(std::string text) {
        SharedText t;
        t.block_ = new Block{{1}, false, std::move(text)};
        return t;
    }
    void retain() const noexcept {
        if (block_ == nullptr || block_->lasting) return;
        if (block_->pool != nullptr)
            retain_pool(block_->pool);
        else
            block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (block_ == nullptr || block_->lasting) return;
        if (block_->pool != nullptr)
            release_pool(block_->pool);
        else if (block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete block_;
    }
    static void retain_pool(Pool* pool) noexcept;
    static void release_pool(Pool* pool) noexcept;
};

// Texts made together and freed together (the texts of a few hundred rows): their blocks share one
// allocation, and each text keeps the whole pool alive, so copies outlive the pool's maker safely.
class SharedTextPool {
  public:
    explicit SharedTextPool(std::size_t capacity);
    ~SharedTextPool();
    SharedTextPool(const SharedTextPool&) = delete;
    SharedTextPool& operator=(const SharedTextPool&) = delete;

    bool full() const noexcept;
    // The text as a SharedText kept in the pool (std::length_error when the pool is full).
    SharedText make(std::string text);

  private:
    SharedText::Pool* pool_;
};

// A SharedText that may be absent, read as a std::optional<std::string>.
class OptionalText {
  public:
    OptionalText() = default;
    OptionalText(std::nullopt_t) noexcept {}  // NOLINT: as std::optional
    OptionalText& operator=(std::nullopt_t) noexcept {
        text_ = SharedText();
        return *this;
    }
    OptionalText& operator=(SharedText text) {
        text_ = text.block_ == nullptr ? SharedText::with_block({}) : std::move(text);
        return *this;
    }
    OptionalText& operator=(std::string text) { return *this = SharedText::with_block(std::move(text)); }
    OptionalText& operator=(std::string_view text) { return *this = std::string(text); }
    OptionalText& operator=(const char* text) { return *this = std::string(text); }
    OptionalText& operator=(const std::optional<std::string>& text) {
        return text ? *this = *text : *this = std::nullopt;
    }
    OptionalText& operator=(std::optional<std::string>&& text) {
        return text ? *this = std::move(*text) : *this = std::nullopt;
    }
    template <class... Args>
    const std::string& emplace(Args&&... args) {
        *this = std::string(std::forward<Args>(args)...);
        return **this;
    }

    bool has_value() const noexcept { return text_.block_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    const std::string& operator*() const noexcept { return text_.str(); }
    const std::string* operator->() const noexcept { return &text_.str(); }
    const std::string& value() const {
        if (!has_value()) throw std::bad_optional_access();
        return text_.str();
    }
    std::string value_or(std::string_view fallback) const {
        return has_value() ? text_.str() : std::string(fallback);
    }
    void reset() noexcept { text_ = SharedText(); }
    // The text as the SharedText it shares (empty when absent).
    const SharedText& shared() const noexcept { return text_; }
    // Reads as the std::optional it stands for.
    operator std::optional<std::string>() const {  // NOLINT: as the optional it stands for
        return has_value() ? std::optional<std::string>(text_.str()) : std::nullopt;
    }

    friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const OptionalText& a, std::string_view b) noexcept {
        return a.has_value() && a.text_.view() == b;
    }
    friend bool operator==(const OptionalText& a, const OptionalText& b) noexcept {
        return a.has_value() == b.has_value() && a.text_ == b.text_;
    }
    friend std::ostream& operator<<(std::ostream& out, const OptionalText& text);

  private:
    SharedText text_;
};

}  // namespace kavlo::contest
