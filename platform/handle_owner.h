#pragma once
// The move of a system handle (a descriptor, a Windows HANDLE or a socket, kept as an integer) from one
// owning object to another, written once for every owner in this layer. `Owner` derives from
// HandleOwner<Owner>, befriends it and gives `close_handle()`, which releases what `handle_` holds
// (nothing when it is INVALID); a move hands the handle over and leaves INVALID behind, and a move
// assignment first lets the receiving owner release its own.

#include <cstdint>
#include <utility>

namespace kavlo::platform {

template <typename Owner>
class HandleOwner {
  protected:
    static constexpr std::intptr_t INVALID = -1;

    HandleOwner() = default;
    explicit HandleOwner(std::intptr_t handle) noexcept : handle_(handle) {}
    HandleOwner(HandleOwner&& other) noexcept : handle_(std::exchange(other.handle_, INVALID)) {}
    HandleOwner& operator=(HandleOwner&& other) noexcept {
        if (this != &other) {
            static_cast<Owner*>(this)->close_handle();
            handle_ = std::exchange(other.handle_, INVALID);
        }
        return *this;
    }
    HandleOwner(const HandleOwner&) = delete;
    HandleOwner& operator=(const HandleOwner&) = delete;
    ~HandleOwner() = default;

    std::intptr_t handle_ = INVALID;
};

}  // namespace kavlo::platform
