#pragma once
// The one SHA-256 and Base64 of the store: digests of file bytes (shipped-data state, batch and pack
// journals, rule packs) and the standard Base64 of the journals' byte images. Nobody writes a second.

#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace kavlo::store::storage::digest {

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits; std::system_error when the library fails.
std::string sha256_hex(std::string_view bytes);

// The same digest of bytes that come in pieces (a file read a stretch at a time).
class Sha256Pieces {
  public:
    Sha256Pieces();
    ~Sha256Pieces();
    Sha256Pieces(const Sha256Pieces&) = delete;
    Sha256Pieces& operator=(const Sha256Pieces&) = delete;
    void add(std::string_view piece);
    // The digest of every piece added, as sha256_hex gives it; ends the digest.
    std::string hex();

  private:
    evp_md_ctx_st* context_;
};

// Standard Base64 with "=" fill.
std::string base64(std::string_view bytes);
// Strict standard Base64: characters outside the alphabet (line breaks and blanks included), missing or
// misplaced fill and non-zero spare bits fail with std::invalid_argument, so every byte string has one
// text.
std::string from_base64(std::string_view text);

}  // namespace kavlo::store::storage::digest
