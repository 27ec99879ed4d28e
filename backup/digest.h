#pragma once
// SHA-256 over pieces, written as 64 lower-case hexadecimal digits: the digests of the full backup's
// manifest, of its members as they are streamed, and of the restore journal.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kavlo::backup {

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(std::string_view piece);
    // The digest of everything added; the object is spent afterwards.
    std::string hex();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace kavlo::backup
