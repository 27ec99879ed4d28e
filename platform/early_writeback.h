#pragma once
// Starting the write of a file's cached bytes to disk before it is forced: a long file written piece by
// piece hands each stretch to the disk while the next ones are made, so that the force at the end
// (File::sync) finds little left to wait for. Linux only; elsewhere, and whenever the system refuses,
// it does nothing, and the force alone writes everything as before.

#include <cstdint>
#include <filesystem>

namespace kavlo::platform {

class EarlyWriteback {
  public:
    // Opens a handle of its own, for reading, on the file being written at `path`.
    explicit EarlyWriteback(const std::filesystem::path& path) noexcept;
    ~EarlyWriteback();
    EarlyWriteback(const EarlyWriteback&) = delete;
    EarlyWriteback& operator=(const EarlyWriteback&) = delete;

    // Asks for the bytes [offset, offset + length) already written to go to disk now, without waiting
    // for them.
    void start(std::uint64_t offset, std::uint64_t length) noexcept;

  private:
    int handle_ = -1;
};

}  // namespace kavlo::platform
