/*
 * Feeds byte pieces into an OpenSSL SHA-256 context and writes the result as hexadecimal text. An
 * object takes any number of add calls and then one hex call, which finalises the context;
 * sha256_hex runs that sequence for bytes already in memory.
 */
#include "backup/digest.h"

#include <openssl/evp.h>

#include <system_error>

namespace kavlo::backup {

struct Sha256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

namespace {
[[noreturn]] void fail() { throw std::system_error(std::make_error_code(std::errc::io_error), "SHA-256"); }
}  // namespace

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    // EVP_MD_CTX_new gives null when allocation fails, so the pointer is tested first.
    if (!context_->md || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) fail();
}

Sha256::~Sha256() = default;

void Sha256::add(std::string_view piece) {
    if (EVP_DigestUpdate(context_->md, piece.data(), piece.size()) != 1) fail();
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->md, digest, &length) != 1) fail();
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: 0xA7 becomes "a7".
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 15];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.add(bytes);
    return digest.hex();
}

}  // namespace kavlo::backup
