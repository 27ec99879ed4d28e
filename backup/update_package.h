#pragma once
// Update packages: whether a ZIP is an official, signed update of the program, what it holds, and how
// its version relates to the installed one. Both programs use it: the application before it hands an
// update over, the updater again on the same ZIP before it installs anything. Nothing here writes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/update_signature.h"
#include "store/archive/zip.h"

namespace kavlo::backup {

inline constexpr std::string_view VERSIONUP_PATH = "Kavlo/meta/versionup.json";
inline constexpr std::string_view VERSIONUP_FORMAT_NAME = "Kavlo versionup package";
inline constexpr int VERSIONUP_FORMAT_VERSION = 1;
inline constexpr std::string_view MANIFEST_PATH = "Kavlo/meta/KAVLO_UPDATE_INFO.json";
inline constexpr std::string_view LEGACY_MANIFEST_PATH = "Kavlo/KAVLO_UPDATE_INFO.json";
inline constexpr std::string_view FORMAT_NAME = "Kavlo update package";
inline constexpr int FORMAT_VERSION = 1;
inline constexpr std::string_view SIGNATURE_SUFFIX = ".sig";
inline constexpr std::uint64_t MAX_FILES = 30000;
inline constexpr std::uint64_t MAX_UNCOMPRESSED = 2147483648ull;

inline constexpr std::string_view UPDATE_UPGRADE = "upgrade";
inline constexpr std::string_view UPDATE_REINSTALL = "reinstall";
inline constexpr std::string_view UPDATE_SAME = "same";
inline constexpr std::string_view UPDATE_DOWNGRADE = "downgrade";

// User-data roots no package may touch, compared ignoring letter case.
const std::vector<std::string>& preserved_roots();
const std::vector<std::string>& required_managed_roots();
// The three layouts an older manifest may name, in this order: current, 1.042, 1.041.
const std::vector<std::vector<std::string>>& supported_managed_roots();

struct FileDigest {
    std::string path;    // logical path, "/"-separated, without the top folder
    std::string sha256;  // 64 lower-case hexadecimal digits
};

struct UpdateInfo {
    std::filesystem::path path;
    std::string version;
    std::string packaged_utc;
    std::vector<FileDigest> files;  // manifest order; every packaged file except manifests and signatures
    std::vector<std::string> managed_roots;
    std::string manifest_logical;
    std::vector<std::string> remove_roots;
    std::string manifest_kind;  // "versionup" or "legacy"
};

// A package that passed every check together with the archive it was read from, so that a caller that
// goes on to unpack reads the very file that was checked.
struct CheckedUpdate {
    store::archive::CheckedZip zip;
    UpdateInfo info;
};

// Checks the ZIP at `path` completely: the archive and its names, then the manifest's signature by one
// of `keys`, then every manifest and file-list rule with every member's digest. kit::StorageError with
// the text the user sees for every fault.
CheckedUpdate open_update(const std::filesystem::path& path,
                          const TrustedKeys& keys = built_in_update_keys());
UpdateInfo inspect_update(const std::filesystem::path& path,
                          const TrustedKeys& keys = built_in_update_keys());
// The same over an archive held in memory; `label` stands in the result's path.
UpdateInfo inspect_update_bytes(std::string bytes, const std::filesystem::path& label,
                                const TrustedKeys& keys);

// A version number: digits, a point, digits, compared as the decimal number it writes (1.9 > 1.10,
// 1.2 == 1.20), by its digits, never through floating point.
struct VersionNumber {
    std::string whole;     // without leading zeros ("0" for zero)
    std::string fraction;  // without trailing zeros
    std::strong_ordering operator<=>(const VersionNumber& other) const;
    bool operator==(const VersionNumber& other) const = default;
};
// std::invalid_argument "Kavloのバージョン表記が不正です: {text}" for anything else.
VersionNumber version_number(std::string_view text);

// "upgrade", "downgrade", or for an equal version "same" when no data root is given or the
// installation matches the package, else "reinstall". std::invalid_argument for a malformed version.
std::string classify_update(const UpdateInfo& info, std::string_view installed_version,
                            const std::optional<std::filesystem::path>& data_root = std::nullopt);

// True only when the data root holds the package's manifest file, every managed root, none of the
// remove roots (not even as a dangling link), and every listed file as a regular file with the listed
// digest. An unreadable file counts as a mismatch.
bool installation_matches(const UpdateInfo& info, const std::filesystem::path& data_root);

// The lower-case hexadecimal SHA-256 of a file, read 1 MiB at a time; nullopt when it cannot be read.
std::optional<std::string> file_sha256(const std::filesystem::path& path);

}  // namespace kavlo::backup
