#pragma once
// Texts that many rows hold: `SharedText`, an immutable text whose copies share one string, and
// `OptionalText`, the same where a row may hold none (read as a std::optional<std::string>). The
// working rows and the score rows hold their texts so: a text the preparation or the steps make once
// (a band, a reason, a judgement) is copied into every row that carries it as one shared pointer.

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kavlo::contest {

// An immutable text whose copies share one string. It reads as a const std::string; the empty text
// holds no storage.
class SharedText {
  public:
    SharedText() = default;
    explicit SharedText(std::string text)
        : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
    explicit SharedText(std::string_view text) : SharedText(std::string(text)) {}
    explicit SharedText(const char* text) : SharedText(std::string(text)) {}
    // A text held for the whole program (a fixed reason or judgement, kept in a static).
    static SharedText lasting(std::string_view text) { return SharedText(text); }
    SharedText& operator=(std::string text) { return *this = SharedText(std::move(text)); }
    SharedText& operator=(std::string_view text) { return *this = SharedText(text); }
    SharedText& operator=(const char* text) { return *this = SharedText(text); }

    const std::string& str() const noexcept { return text_ ? *text_ : empty_string(); }
    operator const std::string&() const noexcept { return str(); }  // NOLINT: reads as the string it holds
    std::string_view view() const noexcept { return str(); }
    bool empty() const noexcept { return text_ == nullptr || text_->empty(); }
    void swap(SharedText& other) noexcept { text_.swap(other.text_); }

    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.text_ == b.text_ || a.view() == b.view();
    }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

  private:
    friend class OptionalText;
    std::shared_ptr<const std::string> text_;

    static const std::string& empty_string() noexcept {
        static const std::string none;
        return none;
    }
    // A string even for the empty text (an optional text that holds "").
    static SharedText with_string(std::string text) {
        SharedText t;
        t.text_ = std::make_shared<const std::string>(std::move(text));
        return t;
    }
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
        text_ = text.text_ == nullptr ? SharedText::with_string({}) : std::move(text);
        return *this;
    }
    OptionalText& operator=(std::string text) { return *this = SharedText::with_string(std::move(text)); }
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

    bool has_value() const noexcept { return text_.text_ != nullptr; }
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
