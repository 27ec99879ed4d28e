#pragma once
// Ed25519 signatures of update packages. A package is official only when the manifest it is read by
// carries a signature, "{manifest member}.sig" (Base64 of the signature over the manifest's exact
// bytes), made by a key this program trusts. The public keys are built in; the private half stays with
// the owner of the releases and never enters the repository.

#include <string>
#include <string_view>
#include <vector>

namespace kavlo::backup {

// Public keys as PEM texts ("-----BEGIN PUBLIC KEY-----").
using TrustedKeys = std::vector<std::string>;

// The release keys compiled into the program from packaging/update-keys/*.pem; empty while the owner
// has published none, and then every package is refused.
const TrustedKeys& built_in_update_keys();

// True when `signature_text` (Base64, surrounding white space allowed) is an Ed25519 signature of
// `message` by one of `keys`. Never throws; a key that is not an Ed25519 public key is skipped.
bool signature_valid(std::string_view message, std::string_view signature_text,
                     const TrustedKeys& keys) noexcept;

// The Base64 text of the Ed25519 signature of `message` by the PEM private key `private_key_pem`.
// std::invalid_argument when the key is not an Ed25519 private key.
std::string sign_message(std::string_view message, std::string_view private_key_pem);

// A fresh Ed25519 key pair as PEM texts (the update self-check signs a package of its own with one).
struct KeyPair {
    std::string private_pem;
    std::string public_pem;
};
KeyPair make_key_pair();

}  // namespace kavlo::backup
