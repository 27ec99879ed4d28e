/*
 * Runs the digest, signature and package checks on small archives built in memory and reduces the
 * outcome to one result code. A key pair made on the spot signs a manifest, a matching archive
 * must be accepted, and one with a changed member must be refused. Last, the launcher must turn
 * down an unsupported mode. The digest is tested first because the package test builds on it.
 */
#include "backup/update_self_check.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "backup/update_launcher.h"
#include "backup/update_package.h"
#include "backup/update_signature.h"
#include "store/archive/zip.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"

namespace kavlo::backup {

namespace {

// Returns an empty string on failure, which equals no real digest, so the checks that use it fail
// too.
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

// A package built here, signed with a key made on the spot, must pass with that key trusted; the same
// package with one member changed after signing must be refused.
std::string package(const std::map<std::string, std::string>& members, const KeyPair& key) {
    // The result holds only the manifest and its signature. The members contribute their names and
    // digests but are not stored; build adds the contents later.
    nlohmann::ordered_json manifest;
    manifest["format"] = "Kavlo versionup package";
    manifest["format_version"] = 1;
    manifest["product"] = "Kavlo";
    manifest["version"] = "1.0";
    manifest["managed_roots"] = {"kavlo.exe", "exec", "_internal", "meta", "docs"};
    manifest["files"] = nlohmann::ordered_json::object();
    for (const auto& [name, bytes] : members) manifest["files"][name] = sha256_hex(bytes);
    // The text is produced once and then both stored and signed, because the signature has to
    // cover the exact bytes in the archive.
    const std::string text = store::kit::json_text::dump(manifest);
    store::archive::ZipWriter writer(std::time(nullptr), 1);
    writer.add("Kavlo/meta/versionup.json", text);
    writer.add("Kavlo/meta/versionup.json.sig", sign_message(text, key.private_pem));
    return writer.finish();
}

bool package_validation_works() {
    // One file for each managed root named in package, since the check refuses a managed root with
    // no content.
    std::map<std::string, std::string> members = {{"kavlo.exe", "program"},
                                                  {"exec/KavloUpdater.exe", "updater"},
                                                  {"_internal/data.bin", "data"},
                                                  {"meta/BUILD_INFO.json", "{}"},
                                                  {"docs/README.txt", "docs"}};
    const KeyPair key = make_key_pair();
    const TrustedKeys trusted = {key.public_pem};
    const auto build = [&](const std::map<std::string, std::string>& contents) {
        // The manifest is signed over `members`; the archive holds `contents`.
        std::string manifest_zip = package(members, key);
        const auto checked = store::archive::CheckedZip::open_bytes(
            std::move(manifest_zip), store::archive::ZipRules{}, store::archive::update_zip_messages());
        store::archive::ZipWriter writer(std::time(nullptr), 1);
        // Copies the signed manifest and signature unchanged, so differing contents leave the
        // signature valid and only a member's digest wrong.
        for (const auto& entry : checked.entries()) writer.add(entry.name, checked.read(entry));
        for (const auto& [name, bytes] : contents) writer.add("Kavlo/" + name, bytes);
        return writer.finish();
    };
    // A refusal here is not caught locally; it travels up to update_self_check and counts as a
    // failure.
    const UpdateInfo info = inspect_update_bytes(build(members), "self-check.zip", trusted);
    if (info.version != "1.0" || info.files.size() != members.size()) return false;
    if (classify_update(info, "0.9") != UPDATE_UPGRADE) return false;
    std::map<std::string, std::string> damaged = members;
    // The signed digest is that of "program", so check_files must find a difference for
    // "programme". Reaching the return below means the changed package was accepted.
    damaged["kavlo.exe"] = "programme";
    try {
        inspect_update_bytes(build(damaged), "self-check.zip", trusted);
        return false;
    } catch (const store::kit::StorageError&) {
    }
    // The launcher answers too: it refuses a mode it does not know before it touches anything.
    try {
        launch_update("/", "self-check.zip", "1.0", UPDATE_SAME);
        return false;
    } catch (const store::kit::StorageError& e) {
        // Other faults may raise the same exception type, so the text is compared to show that the
        // mode was the cause. It has to stay identical to the launcher's message.
        return std::string_view(e.what()) == "更新モードが不正です。";
    }
}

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
