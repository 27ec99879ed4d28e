#pragma once
// The one SHA-256 and Base64 of the store: digests of file bytes (shipped-data state, batch and pack
// journals, rule packs) and the standard Base64 of the journals' byte images. Nobody writes a second.

#include <string>
#include <string_view>

namespace kavlo::store::storage::digest {

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits; std::system_error when the library fails.
std::string sha256_hex(std::string_view bytes);

// Standard Base64 with "=" fill.
std::string base64(std::string_view bytes);
// Strict standard Base64: characters outside the alphabet (line breaks and blanks included), missing or
// misplaced fill and non-zero spare bits fail with std::invalid_argument, so every byte string has one
// text.
std::string from_base64(std::string_view text);

}  // namespace kavlo::store::storage::digest
