#include "backup/update_self_check.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace kavlo::backup {

namespace {

std::string sha256_hex(std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// The digest of "abc" as FIPS 180-2 gives it.
bool digest_works() {
    return sha256_hex("abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
}

// The update-package validation (a small package built in memory must pass, a damaged one must be
// refused) and the updater start are not part of this build yet: until they are, an installation
// that relies on them must not pass.
bool package_validation_works() { return false; }

}  // namespace

int update_self_check() noexcept {
    try {
        if (!digest_works()) return SELF_CHECK_FAILED;
        if (!package_validation_works()) return SELF_CHECK_FAILED;
        return SELF_CHECK_OK;
    } catch (...) {
        return SELF_CHECK_FAILED;
    }
}

}  // namespace kavlo::backup
