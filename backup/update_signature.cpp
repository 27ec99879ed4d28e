/*
 * Makes and checks Ed25519 signatures with OpenSSL. Checking turns the Base64 text into 64 raw
 * bytes once, then tries the keys in turn until one accepts; signing goes the other way, from a
 * PEM private key to raw bytes to text. Failures while checking end as false, while signing and
 * key generation throw.
 */
#include "backup/update_signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "store/kit/text.h"

namespace kavlo::backup {

namespace {

// 64 bytes are 21 groups of three and one byte over, so their Base64 text has 22 * 4 = 88
// characters: 86 of data and "==".
constexpr std::size_t SIGNATURE_SIZE = 64;

struct FreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeBio {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct FreeContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Bio = std::unique_ptr<BIO, FreeBio>;
using Context = std::unique_ptr<EVP_MD_CTX, FreeContext>;

// The BIO reads straight from `text` without copying it, so the text must outlive the BIO.
Bio memory_bio(std::string_view text) {
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// BIO_get_mem_data hands out the BIO's own buffer; the bytes are copied because they vanish when
// the BIO is freed.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Strict standard Base64 of exactly one signature.
std::optional<std::string> signature_bytes(std::string_view text) {
    text = store::kit::text::trim(text);
    if (text.size() != 88 || text.substr(86) != "==") return std::nullopt;
    // The decoder reads '=' as zero bits, so padding in the middle has to be refused here.
    for (const char c : text.substr(0, 86)) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '/';
        if (!ok) return std::nullopt;
    }
    // EVP_DecodeBlock counts padding as zero bytes: 88 / 4 * 3 = 66 on success, of which the last
    // two are dropped.
    unsigned char out[66];
    if (EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text.data()), 88) != 66)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out), SIGNATURE_SIZE);
}

bool verifies(std::string_view message, const std::string& signature, const std::string& public_pem) {
    const Bio bio = memory_bio(public_pem);
    if (!bio) return false;
    const Key key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return false;
    const Context context(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing and takes the message in one call.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // A mismatch gives 0 and other errors may be negative, hence the comparison with 1.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

}  // namespace

const TrustedKeys& built_in_update_keys() {
    static const TrustedKeys keys = {
#include "update_keys.inc"
    };
    return keys;
}

bool signature_valid(std::string_view message, std::string_view signature_text,
                     const TrustedKeys& keys) noexcept {
    // An exception leaving a noexcept function would end the program, so even a failed allocation
    // becomes false.
    try {
        const std::optional<std::string> signature = signature_bytes(signature_text);
        if (!signature) return false;
        for (const std::string& key : keys) {
            if (verifies(message, *signature, key)) return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

std::string sign_message(std::string_view message, std::string_view private_key_pem) {
    const Bio bio = memory_bio(private_key_pem);
    // A failed BIO and an unreadable PEM both leave `key` null and are reported by the same
    // exception.
    const Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        throw std::invalid_argument("Ed25519の秘密鍵（PEM）ではありません。");
    const Context context(EVP_MD_CTX_new());
    unsigned char signature[SIGNATURE_SIZE];
    // Goes in as the buffer's capacity and comes back as the length written.
    std::size_t size = sizeof signature;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        size != SIGNATURE_SIZE)
        throw std::runtime_error("署名を作成できません。");
    // EVP_EncodeBlock adds a terminating NUL after the 88 characters.
    unsigned char text[89];
    EVP_EncodeBlock(text, signature, SIGNATURE_SIZE);
    return std::string(reinterpret_cast<const char*>(text), 88);
}

KeyPair make_key_pair() {
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) throw std::runtime_error("鍵を作成できません。");
    const Bio private_bio(BIO_new(BIO_s_mem()));
    const Bio public_bio(BIO_new(BIO_s_mem()));
    // The null cipher writes the private key unencrypted, so sign_message can read it without a
    // passphrase.
    if (!private_bio || !public_bio ||
        PEM_write_bio_PrivateKey(private_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_PUBKEY(public_bio.get(), key.get()) != 1)
        throw std::runtime_error("鍵を作成できません。");
    return {bio_text(private_bio.get()), bio_text(public_bio.get())};
}

}  // namespace kavlo::backup
