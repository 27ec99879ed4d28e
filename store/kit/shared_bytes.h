#pragma once
// File bytes held once and shared read-only: a file read once may be kept by a snapshot, a parse,
// the search cache and every session taken from it, none of which can change them. Reads like an
// optional string (absent when there was no file); copies share the bytes instead of copying them.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kavlo::store::kit {

class SharedBytes {
  public:
    SharedBytes() = default;
    SharedBytes(std::nullopt_t) {}
    SharedBytes(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
    SharedBytes(const char* bytes) : SharedBytes(std::string(bytes)) {}
    SharedBytes(std::optional<std::string> bytes) {
        if (bytes) bytes_ = std::make_shared<const std::string>(std::move(*bytes));
    }
    // Bytes another owner already shares (absent when null).
    SharedBytes(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}

    bool has_value() const { return bytes_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const std::string& operator*() const { return *bytes_; }
    const std::string* operator->() const { return bytes_.get(); }
    // The owner of the bytes, for readers that keep a view of them alive (null when absent).
    const std::shared_ptr<const std::string>& shared() const { return bytes_; }
    // A view of the bytes, or nullopt: what functions that only look at optional bytes take.
    operator std::optional<std::string_view>() const {
        if (!bytes_) return std::nullopt;
        return std::string_view(*bytes_);
    }
    // A copy for code that keeps optional bytes of its own.
    std::optional<std::string> copy() const {
        if (!bytes_) return std::nullopt;
        return *bytes_;
    }

    friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
        if (a.bytes_ == b.bytes_) return true;
        if (!a.bytes_ || !b.bytes_) return false;
        return *a.bytes_ == *b.bytes_;
    }
    friend bool operator==(const SharedBytes& a, const std::optional<std::string>& b) {
        if (!a.bytes_ || !b) return !a.bytes_ && !b;
        return *a.bytes_ == *b;
    }
    friend bool operator==(const SharedBytes& a, const std::string& b) { return a.bytes_ && *a.bytes_ == b; }
    friend bool operator==(const SharedBytes& a, const char* b) { return a.bytes_ && *a.bytes_ == b; }
    friend bool operator==(const SharedBytes& a, std::optional<std::string_view> b) {
        if (!a.bytes_ || !b) return !a.bytes_ && !b;
        return *a.bytes_ == *b;
    }
    friend bool operator==(const SharedBytes& a, std::string_view b) { return a.bytes_ && *a.bytes_ == b; }
    friend bool operator==(const SharedBytes& a, std::nullopt_t) { return !a.bytes_; }

  private:
    std::shared_ptr<const std::string> bytes_;
};

}  // namespace kavlo::store::kit
