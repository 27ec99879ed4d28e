/*
 * Turns bytes into the text forms the journals store: SHA-256 in hex through OpenSSL's EVP calls,
 * and Base64 worked out here in both directions. The one-shot digest and the piecewise one share
 * the same hex writer and failure, so equal bytes give equal text either way. A piecewise digest
 * holds one context from construction to destruction and takes its pieces in order before the
 * single call that ends it.
 */
#include "store/storage/digest.h"

#include <openssl/evp.h>

#include <cstdint>
#include <stdexcept>
#include <system_error>

namespace kavlo::store::storage::digest {
namespace {

// A digit's position is its six-bit value: the encoder indexes this table and the decoder searches
// it, so the order must not change.
constexpr std::string_view BASE64_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

[[noreturn]] void sha256_failed() {
    throw std::system_error(std::make_error_code(std::errc::io_error), "SHA-256");
}

std::string digest_hex(const unsigned char* md, unsigned int length) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        out += HEX[md[i] >> 4];
        out += HEX[md[i] & 15];
    }
    return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr) != 1) sha256_failed();
    return digest_hex(md, length);
}

Sha256Pieces::Sha256Pieces() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here;
        // freeing null does nothing.
        EVP_MD_CTX_free(context_);
        sha256_failed();
    }
}

Sha256Pieces::~Sha256Pieces() { EVP_MD_CTX_free(context_); }

void Sha256Pieces::add(std::string_view piece) {
    if (EVP_DigestUpdate(context_, piece.data(), piece.size()) != 1) sha256_failed();
}

std::string Sha256Pieces::hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalizing ends the context: neither add nor hex may follow.
    if (EVP_DigestFinal_ex(context_, md, &length) != 1) sha256_failed();
    return digest_hex(md, length);
}

std::string base64(std::string_view in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        // Without the unsigned char step, bytes from 0x80 up could sign-extend and spoil the
        // higher bits. "Man" gives 0x4D616E, digits 19, 22, 5, 46: "TWFu".
        const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8 |
                                static_cast<unsigned char>(in[i + 2]);
        out += BASE64_ALPHABET[v >> 18];
        out += BASE64_ALPHABET[(v >> 12) & 63];
        out += BASE64_ALPHABET[(v >> 6) & 63];
        out += BASE64_ALPHABET[v & 63];
    }
    const std::size_t left = in.size() - i;
    // One or two bytes remain, padded with zero bits: "M" becomes "TQ==".
    if (left > 0) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << 16;
        if (left == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
        out += BASE64_ALPHABET[v >> 18];
        out += BASE64_ALPHABET[(v >> 12) & 63];
        out += left == 2 ? BASE64_ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string from_base64(std::string_view in) {
    const auto fail = [] { return std::invalid_argument("not standard Base64"); };
    if (in.size() % 4 != 0) throw fail();
    std::size_t fill = 0;
    // The length is a nonzero multiple of four here, so size() - 2 is in range. An "=" anywhere
    // earlier fails the alphabet search below.
    if (!in.empty() && in.back() == '=') fill = in[in.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(in.size() / 4 * 3);
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < in.size() - fill; ++i) {
        const std::size_t d = BASE64_ALPHABET.find(in[i]);
        if (d == std::string_view::npos) throw fail();
        v = v << 6 | static_cast<std::uint32_t>(d);
        if (i % 4 == 3) {
            out += static_cast<char>(v >> 16);
            out += static_cast<char>((v >> 8) & 255);
            out += static_cast<char>(v & 255);
            v = 0;
        }
    }
    // The spare bits of the last group must be zero, so that every byte string has one text.
    if (fill == 1) {
        // Three digits carry 18 bits, two of them spare.
        if ((v & 3) != 0) throw fail();
        out += static_cast<char>(v >> 10);
        out += static_cast<char>((v >> 2) & 255);
    } else if (fill == 2) {
        // Two digits carry 12 bits, four spare: "TQ==" gives 1232, and 1232 >> 4 is 77, "M";
        // "TR==" gives 1233 and is refused.
        if ((v & 15) != 0) throw fail();
        out += static_cast<char>(v >> 4);
    }
    return out;
}

}  // namespace kavlo::store::storage::digest
