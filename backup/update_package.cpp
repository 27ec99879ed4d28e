/*
 * Checks a ZIP as a program update and relates its contents to an installed copy. The archive is
 * opened under package_rules, and check_package then finds the manifest, verifies its signature
 * and hands the same bytes to the reader for the current or the older format. Both readers fill an
 * UpdateInfo and share check_files, which hashes the members against the manifest. classify_update
 * and installation_matches later work from that UpdateInfo alone, without the archive. The order
 * matters: name rules come before the prefix cuts that rely on them, and the signature comes
 * before parsing.
 */
#include "backup/update_package.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"

namespace kavlo::backup {

namespace fs = std::filesystem;
using store::archive::CheckedZip;
using store::archive::ZipEntry;
using store::kit::link_type;
using store::kit::StorageError;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view TOP = "Kavlo";
constexpr std::string_view SIGNATURE_REFUSED =
    "更新ZIPの署名を確認できません。正式なKavlo更新ZIPを選択してください。";
// A signature is 88 characters of Base64; anything much larger is no signature and is not read.
constexpr std::uint64_t MAX_SIGNATURE_MEMBER = 4096;
constexpr std::size_t HASH_CHUNK = 1048576;

// Being noreturn lets callers end a branch with it, as the catch block of parse_manifest does
// without returning a value.
[[noreturn]] void refuse(const std::string& text) { throw StorageError(text); }

// SHA-256 of the package's members and of installed files, with a failure text of its own (backup::Sha256
// of digest.h reports an input/output error instead).
class PackageSha256 {
  public:
    PackageSha256() : context_(EVP_MD_CTX_new()) {
        // If this throws, the already constructed context_ member still frees the context.
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256を計算できません。");
    }
    void update(std::string_view data) {
        if (EVP_DigestUpdate(context_.get(), data.data(), data.size()) != 1)
            throw std::runtime_error("SHA-256を計算できません。");
    }
    // Finishes the digest, so call it once, after the last update; the context takes no further
    // data until it is initialised again.
    std::string hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1)
            throw std::runtime_error("SHA-256を計算できません。");
        static constexpr char DIGITS[] = "0123456789abcdef";
        std::string out;
        // The array has room for the largest digest OpenSSL supports, so the loop stops at the
        // reported length: 32 bytes, giving 64 characters. A byte 0xAF becomes "af".
        for (unsigned int i = 0; i < length; ++i) {
            out += DIGITS[digest[i] >> 4];
            out += DIGITS[digest[i] & 15];
        }
        return out;
    }

  private:
    struct Free {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context_;
};

// Comparison key for names that should match regardless of letter case. Messages and results keep
// the original spelling.
std::string folded(std::string_view text) { return store::kit::text::casefold(text); }

// Without a slash, find gives npos and the whole path comes back: "exec/a.dll" gives "exec",
// "kavlo.exe" gives itself. The view points into the argument, which must outlive it.
std::string_view first_component(std::string_view path) { return path.substr(0, path.find('/')); }

// Both sides are folded, so "Config" is caught as well as "config". Pass a single component; a
// longer path such as "config/x" would not match.
bool is_preserved(std::string_view component) {
    const std::string key = folded(component);
    for (const std::string& root : preserved_roots())
        if (folded(root) == key) return true;
    return false;
}

// Upper-case digits are refused because check_files and installation_matches compare digests as
// plain text against the lower-case output of PackageSha256::hex.
bool is_lower_hex64(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A single path component: not empty, not "." or "..", no separator and no ":".
bool single_component(const std::string& root) {
    return !root.empty() && root != "." && root != ".." && root.find_first_of("/\\:") == std::string::npos;
}

std::string joined(std::string_view a, std::string_view b) { return std::string(a) + std::string(b); }

// What the archive holds, by normalised name.
struct Members {
    // The pointers refer to entries of the archive, so a Members value must not be used once that
    // archive has been moved or destroyed.
    std::map<std::string, const ZipEntry*> files;  // full names ("Kavlo/…")
    std::set<std::string> folders;                 // logical paths of folder entries
};

Members members_of(const CheckedZip& zip) {
    Members m;
    for (const ZipEntry& entry : zip.entries()) {
        if (entry.folder) {
            // Cuts "Kavlo/" off, so "Kavlo/meta" is stored as "meta". The top folder itself has to
            // be skipped: its name is 5 characters long, and substr at position 6 would throw.
            if (entry.normalised != TOP) m.folders.insert(entry.normalised.substr(TOP.size() + 1));
        } else {
            m.files.emplace(entry.normalised, &entry);
        }
    }
    return m;
}

// The package's top folder, entry by entry as the archive is checked (folder entries included).
store::archive::ZipRules package_rules() {
    store::archive::ZipRules rules;
    rules.max_entries = MAX_FILES;
    rules.max_total_size = MAX_UNCOMPRESSED;
    rules.check_folder_names = true;
    // The cuts at TOP.size() + 1 in members_of and listing_matches depend on this rule, since they
    // never look at the prefix they remove. The comparison is exact, so "kavlo/x" is refused.
    rules.before_duplicates = [](const ZipEntry& entry) {
        // A file called like the top folder lies under no top folder either.
        if (first_component(entry.normalised) != TOP || (!entry.folder && entry.normalised == TOP))
            refuse("Kavlo更新ZIPではないファイルが含まれています: " + entry.name);
    };
    return rules;
}

// Replaces whatever the parser throws with the caller's text, so the user learns which of the
// manifests could not be read.
Json parse_manifest(const std::string& bytes, const std::string& unreadable) {
    try {
        return store::kit::json_text::parse(bytes);
    } catch (const std::exception&) {
        refuse(unreadable);
    }
}

// A missing key or a value of another type counts as no match. The type test has to come before
// get, which throws on a value that is not a string.
bool text_is(const Json& object, const char* key, std::string_view expected) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get<std::string>() == expected;
}

bool number_is(const Json& object, const char* key, int expected) {
    const auto it = object.find(key);
    if (it == object.end()) return false;
    const auto value = store::kit::json_text::whole_number(*it);
    return value && *value == expected;
}

// A manifest value as text, the way the manifest's writer would print it.
std::string value_text(const Json& object, const char* key) {
    // A missing or null version gives "None" and a boolean gives "True" or "False"; version_number
    // rejects all three. A JSON number goes through its printed form and is accepted if that has
    // digits on both sides of a point.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return "None";
    if (it->is_string()) return std::string(store::kit::text::trim(it->get<std::string>()));
    if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
    return store::kit::json_text::dump(*it, store::kit::json_text::COMPACT);
}

// The text is kept as written apart from the trimming of strings: "1.20" stays "1.20" in
// UpdateInfo, and is reduced to its normal form only when versions are compared.
std::string checked_version(const Json& manifest) {
    const std::string version = value_text(manifest, "version");
    version_number(version);  // throws the value error with the text
    return version;
}

// Informational and optional: a missing or non-string value becomes an empty string instead of a
// refusal, and the content is not checked.
std::string packaged_utc(const Json& manifest) {
    const auto it = manifest.find("packaged_utc");
    return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A listed path: normalised already, relative, without ".." or ":" components.
void check_listed_path(const std::string& path) {
    // Both rejections carry the same text, and a path that normalising would change is refused
    // too. The listed spelling can therefore be used directly as a key into Members::files.
    const std::string message = "更新ファイルのパスが不正です: " + path;
    store::archive::ZipMessages messages;
    messages.windows_separator = message;
    messages.invalid_path = message;
    if (store::archive::safe_member_name(path, messages) != path) refuse(message);
}

// The file list rules, entry by entry in manifest order, each member's digest included.
std::vector<FileDigest> check_files(const Json& manifest, const Members& members, const CheckedZip& zip) {
    const auto it = manifest.find("files");
    if (it == manifest.end() || !it->is_object()) refuse("更新ファイル一覧が不正です。");
    // A separate pass over the types first, so that a malformed entry near the end is refused
    // before a single member has been read and hashed.
    for (const auto& item : it->items())
        if (!item.value().is_string()) refuse("更新ファイル一覧が不正です。");
    std::vector<FileDigest> files;
    for (const auto& item : it->items()) {
        const std::string path = item.key();
        const std::string digest = item.value().get<std::string>();
        if (!is_lower_hex64(digest)) refuse("更新ファイルの検証情報が不正です: " + path);
        check_listed_path(path);
        // Tests only the first component, which covers whole trees: "config/a.json" and
        // "Config/a.json" are both refused.
        if (is_preserved(first_component(path))) refuse("更新ZIPに利用者データ領域が含まれています: " + path);
        // Proves one direction only, that each listed file is in the archive. Members missing from
        // the list are caught afterwards by listing_matches.
        const auto member = members.files.find(joined("Kavlo/", path));
        if (member == members.files.end()) refuse("更新ZIPのファイル一覧と更新情報が一致しません。");
        PackageSha256 hash;
        // The member is hashed piece by piece as it is read, so its content does not have to be
        // gathered in one string first.
        zip.read(*member->second, [&](std::string_view piece) { hash.update(piece); });
        if (hash.hex() != digest) refuse("更新ZIPの内容が更新情報と一致しません: " + path);
        files.push_back({path, digest});
    }
    return files;
}

// The listed paths against the logical paths of every file member except `exempt` (full names).
bool listing_matches(const std::vector<FileDigest>& files, const Members& members,
                     const std::set<std::string>& exempt) {
    // Compares sets of logical paths in both directions. A manifest that lists an exempt file
    // fails as well: "meta/versionup.json" would be in the listed set but left out of the packaged
    // one.
    std::set<std::string> listed;
    for (const FileDigest& f : files) listed.insert(f.path);
    std::set<std::string> packaged;
    for (const auto& [name, entry] : members.files)
        if (!exempt.count(name)) packaged.insert(name.substr(TOP.size() + 1));
    return listed == packaged;
}

// True when `root` is a listed file, a folder entry, or the folder of either (compared exactly).
bool root_present(const std::string& root, const std::vector<FileDigest>& files, const Members& members) {
    // With root "exec", the file "exec/KavloUpdater.exe" is enough, and so is a bare folder entry
    // "exec". A root spelled "Exec" finds neither.
    for (const FileDigest& f : files)
        if (f.path == root || first_component(f.path) == root) return true;
    for (const std::string& folder : members.folders)
        if (folder == root || first_component(folder) == root) return true;
    return false;
}

std::vector<std::string> root_list(const Json& manifest, const char* key, bool required,
                                   const std::string& message) {
    // A required list must exist and hold at least one root. An optional one may be absent or
    // empty, but if present it must be an array under the same element rules.
    const auto it = manifest.find(key);
    if (it == manifest.end()) {
        if (required) refuse(message);
        return {};
    }
    if (!it->is_array() || (required && it->empty())) refuse(message);
    std::vector<std::string> roots;
    std::set<std::string> seen;
    for (const Json& value : *it) {
        if (!value.is_string() || value.get<std::string>().empty()) refuse(message);
        // Insertion fails for a name seen before in any letter case, so "exec" followed by "EXEC"
        // is refused. The returned list keeps the manifest's order and spelling.
        if (!seen.insert(folded(value.get<std::string>())).second) refuse(message);
        roots.push_back(value.get<std::string>());
    }
    return roots;
}

bool has_folded(const std::vector<std::string>& roots, std::string_view name) {
    const std::string key = folded(name);
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return folded(r) == key; });
}

std::set<std::string> manifest_places() {
    std::set<std::string> places;
    // Gives six full names: three manifest places and the signature beside each. They are exempt
    // from the file list because a manifest cannot contain its own digest, nor that of a signature
    // made over it.
    for (const std::string_view place : {VERSIONUP_PATH, MANIFEST_PATH, LEGACY_MANIFEST_PATH}) {
        places.insert(std::string(place));
        places.insert(joined(place, SIGNATURE_SUFFIX));
    }
    return places;
}

UpdateInfo current_manifest(const std::string& bytes, const Members& members, const CheckedZip& zip) {
    // Works from the header fields to the root lists and then to the files, so a package of the
    // wrong kind is refused before the costly hashing starts.
    const Json manifest = parse_manifest(bytes, "versionup情報を読み込めません。");
    if (!manifest.is_object() || !text_is(manifest, "format", VERSIONUP_FORMAT_NAME))
        refuse("versionup情報の形式が不正です。");
    if (!number_is(manifest, "format_version", VERSIONUP_FORMAT_VERSION))
        refuse("未対応のversionup形式です。");
    if (!text_is(manifest, "product", "Kavlo")) refuse("Kavlo用ではない更新ZIPです。");
    UpdateInfo info;
    info.version = checked_version(manifest);
    info.packaged_utc = packaged_utc(manifest);
    info.managed_roots = root_list(manifest, "managed_roots", true, "versionupの更新対象情報が不正です。");
    info.remove_roots = root_list(manifest, "remove_roots", false, "versionupの削除対象情報が不正です。");
    if (!has_folded(info.managed_roots, "kavlo.exe")) refuse("versionupにはkavlo.exeの更新指定が必要です。");
    // kavlo.exe is always managed, so its own refusal goes first or the overlap would always hide it.
    for (const std::string& root : info.remove_roots)
        if (folded(root) == "kavlo.exe") refuse("kavlo.exeを削除対象にはできません。");
    // The two lists must be disjoint ignoring case. installation_matches wants managed roots
    // present and remove roots absent, so a root in both could never match.
    for (const std::string& root : info.remove_roots)
        if (has_folded(info.managed_roots, root))
            refuse("同じルートを更新対象と削除対象の両方には指定できません。");

    info.files = check_files(manifest, members, zip);
    if (!listing_matches(info.files, members, manifest_places()))
        refuse("更新ZIPのファイル一覧とversionup情報が一致しません。");

    std::set<std::string> listed;
    for (const FileDigest& f : info.files) listed.insert(f.path);
    for (const std::string& root : info.managed_roots) {
        if (!single_component(root)) refuse("更新対象ルートが不正です: " + root);
        if (is_preserved(root)) refuse("利用者データ領域を更新対象にはできません: " + root);
        // The listed set holds full file paths, so a root found in it is a file directly under the
        // top folder: "kavlo.exe" passes, "README.txt" is refused, and the folder "exec" is not
        // affected. The length test comes first because size() - 4 would wrap around for a shorter
        // name.
        if (listed.count(root) && !(root.size() >= 4 && folded(root.substr(root.size() - 4)) == ".exe"))
            refuse("Kavloルート直下の更新ファイルはEXEだけ使用できます: " + root);
        if (!root_present(root, info.files, members)) refuse("更新対象ルートが更新ZIPにありません: " + root);
    }
    for (const std::string& root : info.remove_roots) {
        // installation_matches appends these names to the data root, so a separator or ".." here
        // would make it look somewhere else.
        if (!single_component(root)) refuse("削除対象ルートが不正です: " + root);
        if (is_preserved(root)) refuse("利用者データ領域を削除対象にはできません: " + root);
        if (folded(root) == "kavlo.exe") refuse("kavlo.exeを削除対象にはできません。");
    }
    // The converse of root_present above: there each managed root needs content, here each file
    // needs a managed root.
    for (const FileDigest& f : info.files)
        if (!has_folded(info.managed_roots, first_component(f.path)))
            refuse("versionupの更新対象外ファイルが含まれています: " + f.path);

    // A package may also carry the older manifest. Only its product and version are looked at, and
    // the versions are compared as text, so "1.20" beside "1.2" is refused although the numbers
    // are equal.
    const auto compat = members.files.find(std::string(MANIFEST_PATH));
    if (compat != members.files.end()) {
        const Json older = parse_manifest(zip.read(*compat->second), "互換更新情報を読み込めません。");
        if (!older.is_object() || !text_is(older, "product", "Kavlo") || !older.contains("version") ||
            value_text(older, "version") != info.version)
            refuse("versionup情報と互換更新情報のバージョンが一致しません。");
    }
    // VERSIONUP_PATH without the top folder, because installation_matches looks for it below the
    // data root.
    info.manifest_logical = "meta/versionup.json";
    info.manifest_kind = "versionup";
    return info;
}

UpdateInfo legacy_manifest(const std::string& bytes, std::string_view place, const Members& members,
                           const CheckedZip& zip) {
    const Json manifest = parse_manifest(bytes, "Kavlo更新情報を読み込めません。");
    if (!manifest.is_object() || !text_is(manifest, "format", FORMAT_NAME))
        refuse("Kavlo更新情報の形式が不正です。");
    if (!number_is(manifest, "format_version", FORMAT_VERSION)) refuse("未対応のKavlo更新形式です。");
    if (!text_is(manifest, "product", "Kavlo")) refuse("Kavlo用ではない更新ZIPです。");
    UpdateInfo info;
    info.version = checked_version(manifest);
    info.packaged_utc = packaged_utc(manifest);

    // Only types are checked here. The list must then equal a supported layout exactly, in order
    // and letter case, which makes the per-root name rules of the current format unnecessary.
    // remove_roots stays empty for this format.
    const auto roots = manifest.find("managed_roots");
    if (roots == manifest.end() || !roots->is_array()) refuse("更新対象情報が不正です。");
    for (const Json& value : *roots) {
        if (!value.is_string()) refuse("更新対象情報が不正です。");
        info.managed_roots.push_back(value.get<std::string>());
    }
    const auto& supported = supported_managed_roots();
    const auto layout = std::find(supported.begin(), supported.end(), info.managed_roots);
    if (layout == supported.end()) refuse("このKavloでは扱えない更新対象構成です。");
    // The first layout belongs to the manifest under meta, the others to the one directly in the
    // top folder. This relies on required_managed_roots() staying first in
    // supported_managed_roots().
    if (layout == supported.begin()) {
        if (place != MANIFEST_PATH) refuse("現行形式のKavlo更新情報の場所が不正です。");
    } else if (place != LEGACY_MANIFEST_PATH) {
        refuse("旧形式のKavlo更新情報の場所が不正です。");
    }

    info.files = check_files(manifest, members, zip);
    // Only this manifest and its own signature are exempt, unlike the wider set used for the
    // current format. Another manifest or signature file in the archive would have to be listed
    // like an ordinary file.
    if (!listing_matches(info.files, members, {std::string(place), joined(place, SIGNATURE_SUFFIX)}))
        refuse("更新ZIPのファイル一覧と更新情報が一致しません。");
    for (const std::string& root : info.managed_roots) {
        // In the layouts that name it, this root is the manifest being read. It is exempt from the
        // file list, so root_present would not find it.
        if (root == "KAVLO_UPDATE_INFO.json") continue;
        if (!root_present(root, info.files, members)) {
            // Affects only the message, which says "folder" for these four names and "file" for
            // the others.
            const bool folder = root == "docs" || root == "exec" || root == "meta" || root == "_internal";
            refuse(std::string("更新ZIPに必要な") + (folder ? "フォルダー" : "ファイル") +
                   "がありません: " + root);
        }
    }
    info.manifest_logical = std::string(place.substr(TOP.size() + 1));
    info.manifest_kind = "legacy";
    return info;
}

CheckedUpdate check_package(CheckedZip zip, const fs::path& path, const TrustedKeys& keys) {
    const Members members = members_of(zip);
    // The current manifest takes precedence: when it exists, older manifests beside it do not
    // count as duplicates. Without it, exactly one older manifest must be present, as two would
    // leave open which one applies.
    const bool current = members.files.count(std::string(VERSIONUP_PATH)) > 0;
    std::string_view place = VERSIONUP_PATH;
    if (!current) {
        const bool meta = members.files.count(std::string(MANIFEST_PATH)) > 0;
        const bool top = members.files.count(std::string(LEGACY_MANIFEST_PATH)) > 0;
        if (!meta && !top) refuse("Kavlo更新情報がありません。正式なWindows版ZIPを選択してください。");
        if (meta && top) refuse("Kavlo更新情報が重複しています。");
        place = meta ? MANIFEST_PATH : LEGACY_MANIFEST_PATH;
    }
    // The signature covers the manifest's exact bytes, and the manifest names every file's digest: it
    // is checked before anything the manifest says is believed.
    const std::string manifest = zip.read(*members.files.at(std::string(place)));
    const auto signature = members.files.find(joined(place, SIGNATURE_SUFFIX));
    // The order of the tests matters: the iterator is checked before use and the size before
    // reading. A missing, oversized or wrong signature gives the user the same text.
    if (signature == members.files.end() || signature->second->size > MAX_SIGNATURE_MEMBER ||
        !signature_valid(manifest, zip.read(*signature->second), keys))
        refuse(std::string(SIGNATURE_REFUSED));

    UpdateInfo info =
        current ? current_manifest(manifest, members, zip) : legacy_manifest(manifest, place, members, zip);
    info.path = path;
    // Moving the archive ends the use of members, whose pointers refer to its entries.
    return {std::move(zip), std::move(info)};
}

// weakly_canonical resolves links in the part of the path that exists and accepts a missing
// remainder, so an absent file gets through here and is refused by open_update. If resolving
// fails, the plain absolute path is used.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::weakly_canonical(fs::absolute(path), error);
    return error ? fs::absolute(path) : result;
}

}  // namespace

const std::vector<std::string>& preserved_roots() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<std::string> roots = {"config", "logbook", "logbook_flr", "bak", "output"};
    return roots;
}

const std::vector<std::string>& required_managed_roots() {
    static const std::vector<std::string> roots = {"kavlo.exe", "exec", "_internal", "meta", "docs"};
    return roots;
}

const std::vector<std::vector<std::string>>& supported_managed_roots() {
    static const std::vector<std::vector<std::string>> layouts = {
        required_managed_roots(),
        {"kavlo.exe", "exec", "_internal", "USER_GUIDE.txt", "SAVE_LOCATION.md", "WINDOWS_CHECKLIST.txt",
         "BUILD_INFO.json", "KAVLO_UPDATE_INFO.json"},
        {"kavlo.exe", "KavloUpdater.exe", "_internal", "USER_GUIDE.txt", "SAVE_LOCATION.md",
         "WINDOWS_CHECKLIST.txt", "BUILD_INFO.json", "KAVLO_UPDATE_INFO.json"},
    };
    return layouts;
}

CheckedUpdate open_update(const fs::path& path, const TrustedKeys& keys) {
    const fs::path where = resolved(path);
    std::error_code error;
    // The error_code overload returns false on failure, so a path that cannot be examined is
    // reported as not found instead of throwing.
    if (!fs::is_regular_file(where, error)) refuse("更新ZIPが見つかりません。");
    const auto& messages = store::archive::update_zip_messages();
    try {
        return check_package(CheckedZip::open(where, package_rules(), messages), where, keys);
    } catch (const std::system_error& e) {
        refuse(messages.unreadable + e.what());
    }
}

// The archive is closed on return. A caller that goes on to unpack should use open_update and keep
// the CheckedUpdate.
UpdateInfo inspect_update(const fs::path& path, const TrustedKeys& keys) {
    return open_update(path, keys).info;
}

UpdateInfo inspect_update_bytes(std::string bytes, const fs::path& label, const TrustedKeys& keys) {
    const auto& messages = store::archive::update_zip_messages();
    // The label is copied into the result only; it is neither resolved nor opened.
    return check_package(CheckedZip::open_bytes(std::move(bytes), package_rules(), messages), label, keys)
        .info;
}

std::strong_ordering VersionNumber::operator<=>(const VersionNumber& other) const {
    // Without leading zeros, the longer whole part is the larger number: "10" beats "9", which a
    // text comparison would reverse. Values not built by version_number must keep the same normal
    // form, or the order is wrong.
    if (whole.size() != other.whole.size()) return whole.size() <=> other.whole.size();
    if (const auto c = whole.compare(other.whole); c != 0) return c <=> 0;
    // Fractions compare digit by digit from the left, as decimals do: "9" is above "1", and "25"
    // is above its prefix "2".
    if (const auto c = fraction.compare(other.fraction); c != 0) return c <=> 0;
    return std::strong_ordering::equal;
}

VersionNumber version_number(std::string_view text) {
    const std::string_view trimmed = store::kit::text::trim(text);
    const auto digits = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto point = trimmed.find('.');
    // Both parts need at least one digit, so ".5" and "5." fail. "1.2.3" fails because the rest
    // after the first point, "2.3", still contains a point.
    if (point == std::string_view::npos || !digits(trimmed.substr(0, point)) ||
        !digits(trimmed.substr(point + 1)))
        throw std::invalid_argument("Kavloのバージョン表記が不正です: " + std::string(text));
    VersionNumber number;
    number.whole = std::string(trimmed.substr(0, point));
    // For "007" the first other digit is at 2, leaving "7". For "000" the search gives npos, and
    // the minimum with size - 1 keeps one "0".
    number.whole.erase(0, std::min(number.whole.find_first_not_of('0'), number.whole.size() - 1));
    number.fraction = std::string(trimmed.substr(point + 1));
    const auto last = number.fraction.find_last_not_of('0');
    // Fraction "10" becomes "1", and "00" becomes empty. Leading zeros carry value and stay, so
    // 1.042 is below 1.41.
    number.fraction.erase(last == std::string::npos ? 0 : last + 1);
    return number;
}

std::string classify_update(const UpdateInfo& info, std::string_view installed_version,
                            const std::optional<fs::path>& data_root) {
    const VersionNumber package = version_number(info.version);
    const VersionNumber installed = version_number(installed_version);
    if (package > installed) return std::string(UPDATE_UPGRADE);
    if (package < installed) return std::string(UPDATE_DOWNGRADE);
    // The installed files are hashed only for equal versions. The test for a missing data root
    // comes first, so the optional is not dereferenced when empty.
    if (!data_root || installation_matches(info, *data_root)) return std::string(UPDATE_SAME);
    return std::string(UPDATE_REINSTALL);
}

bool installation_matches(const UpdateInfo& info, const fs::path& data_root) {
    // The cheap type checks come first and the digests last, so an obvious mismatch is found
    // without reading file contents.
    if (link_type(data_root) != fs::file_type::directory) return false;
    if (link_type(data_root / info.manifest_logical) != fs::file_type::regular) return false;
    for (const std::string& root : info.managed_roots) {
        const fs::file_type type = link_type(data_root / root);
        if (type == fs::file_type::not_found || type == fs::file_type::none) return false;
        // This manifest is left out of info.files, so the digest loop below does not cover it; its
        // type is tested here instead.
        if (root == "KAVLO_UPDATE_INFO.json" && type != fs::file_type::regular) return false;
    }
    for (const std::string& root : info.remove_roots) {
        const fs::file_type type = link_type(data_root / root);
        // Only a definite not_found counts as removed. The value none, which means the type could
        // not be determined, is a mismatch here just as it is for managed roots.
        if (type != fs::file_type::not_found) return false;
    }
    for (const FileDigest& file : info.files) {
        const fs::path path = data_root / fs::path(file.path);
        if (link_type(path) != fs::file_type::regular) return false;
        const std::optional<std::string> digest = file_sha256(path);
        if (!digest || *digest != file.sha256) return false;
    }
    return true;
}

std::optional<std::string> file_sha256(const fs::path& path) {
    try {
        std::optional<platform::File> file = platform::File::open_read(path);
        // A file that does not open and an exception during reading or hashing both end as
        // nullopt; the reason is dropped.
        if (!file) return std::nullopt;
        PackageSha256 hash;
        std::string buffer(HASH_CHUNK, '\0');
        for (;;) {
            const std::size_t n = file->read_some(buffer.data(), buffer.size());
            if (n == 0) break;
            // A read may return fewer bytes than asked for, so only the first n are hashed; the
            // rest of the buffer may still hold earlier data.
            hash.update(std::string_view(buffer.data(), n));
        }
        return hash.hex();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace kavlo::backup
