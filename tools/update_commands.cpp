// kavlo-tool sign-package, update-check, update-launch, update-status: the update package and the hand-off
// to the updater from the shell (releases, the updater's end-to-end tests, looking at an installation).

#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "backup/update_launcher.h"
#include "backup/update_package.h"
#include "backup/update_signature.h"
#include "backup/update_state.h"
#include "platform/files.h"
#include "store/archive/zip.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The manifest a package is read by: the current one when present, else the one older manifest.
std::string manifest_member(const store::archive::CheckedZip& zip) {
    // The two older names are only noted while the loop runs, because an entry with the current
    // name may still follow, and that one wins at once.
    bool meta = false;
    bool top = false;
    for (const auto& entry : zip.entries()) {
        if (entry.folder) continue;
        if (entry.normalised == backup::VERSIONUP_PATH) return std::string(backup::VERSIONUP_PATH);
        meta = meta || entry.normalised == backup::MANIFEST_PATH;
        top = top || entry.normalised == backup::LEGACY_MANIFEST_PATH;
    }
    // Equal flags mean either that neither older manifest is there or that both are. In both cases
    // there is no single file to sign, so the package is refused.
    if (meta == top) throw store::kit::StorageError("署名する更新情報を特定できません。");
    return std::string(meta ? backup::MANIFEST_PATH : backup::LEGACY_MANIFEST_PATH);
}

// Signs the manifest inside IN and writes OUT as a copy of IN with one more member, the signature.
// IN itself is only read.
int sign_package(const Args& args) {
    if (args.size() != 3) return usage_error("sign-package");
    return reporting([&] {
        const std::string key = read_file(args[0]);
        std::string archive = read_file(args[1]);
        store::archive::ZipRules rules;
        rules.max_entries = backup::MAX_FILES;
        rules.check_folder_names = true;
        const auto zip =
            store::archive::CheckedZip::open_bytes(archive, rules, store::archive::update_zip_messages());
        const std::string manifest_name = manifest_member(zip);
        std::string manifest;
        // The signature is made over the manifest's bytes exactly as the archive yields them,
        // without parsing or reformatting, so any later change to those bytes makes it invalid.
        for (const auto& entry : zip.entries())
            if (!entry.folder && entry.normalised == manifest_name) manifest = zip.read(entry);
        const std::string signature = backup::sign_message(manifest, key);
        // A copy made exclusively, so that nothing is ever written over OUT, then the signature added.
        const fs::path out_path = store::kit::utf8_path(args[2]);
        // Created outside the try block on purpose: if OUT already exists this throws before the
        // handler applies, and the handler's removal cannot delete a file that was there before.
        platform::File out = platform::File::create_new(out_path);
        try {
            out.write_all(archive);
            out.sync();
            // The copy is closed before the next call opens the same path to add the member.
            out.close();
            store::archive::add_member_to_file(out_path,
                                               manifest_name + std::string(backup::SIGNATURE_SUFFIX),
                                               signature + "\n", std::time(nullptr));
        } catch (...) {
            // From here the file is known to be this command's own, so a partial or unsigned copy
            // is removed before the failure goes on.
            platform::remove_file(out_path);
            throw;
        }
        std::cout << args[2] << "\n";
        return 0;
    });
}

// The file list becomes an object from path to SHA-256. Keys are printed in the order they are set
// here, because Json is the ordered type.
Json info_json(const backup::UpdateInfo& info) {
    Json files = Json::object();
    for (const auto& f : info.files) files[f.path] = f.sha256;
    Json out;
    out["path"] = store::kit::path_utf8(info.path);
    out["version"] = info.version;
    out["packaged_utc"] = info.packaged_utc;
    out["files"] = files;
    out["managed_roots"] = info.managed_roots;
    out["manifest_logical"] = info.manifest_logical;
    out["remove_roots"] = info.remove_roots;
    out["manifest_kind"] = info.manifest_kind;
    return out;
}

// Inspects a package with the given or built-in keys and prints what it contains. With --installed
// it also prints how the package classifies against that version.
int update_check(const Args& args) {
    if (args.empty()) return usage_error("update-check");
    backup::TrustedKeys keys;
    bool own_keys = false;
    std::optional<std::string> installed;
    std::optional<fs::path> root;
    // All options here come as name and value, hence the step of two; a name without a value is a
    // usage error.
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage_error("update-check");
        if (args[i] == "--key") {
            keys.push_back(read_file(args[i + 1]));
            own_keys = true;
        } else if (args[i] == "--installed") {
            installed = args[i + 1];
        } else if (args[i] == "--root") {
            root = store::kit::utf8_path(args[i + 1]);
        } else {
            return usage_error("update-check");
        }
    }
    // The folder is used only in the classification, which needs the installed version, so --root
    // alone is refused.
    if (root && !installed) return usage_error("update-check");
    // A single --key replaces the built-in keys altogether. This shows whether a package verifies
    // with the given key and not merely with a built-in one.
    if (!own_keys) keys = backup::built_in_update_keys();
    return reporting([&] {
        const backup::UpdateInfo info = backup::inspect_update(store::kit::utf8_path(args[0]), keys);
        Json out = info_json(info);
        if (installed) out["classification"] = backup::classify_update(info, *installed, root);
        print_json(out);
        return 0;
    });
}

// VERSION and MODE are handed on as typed; the printed path is the session folder that
// launch_update returns.
int update_launch(const Args& args) {
    if (args.size() != 4) return usage_error("update-launch");
    return reporting([&] {
        const fs::path session = backup::launch_update(store::kit::utf8_path(args[0]),
                                                       store::kit::utf8_path(args[1]), args[2], args[3]);
        std::cout << store::kit::path_utf8(session) << "\n";
        return 0;
    });
}

// Not a pure query: besides reporting the lock it runs the clean-up of stale rollback folders. The
// lock is read first, so the state shown is the one from before the clean-up.
int update_status(const Args& args) {
    if (args.size() != 1) return usage_error("update-status");
    return reporting([&] {
        const fs::path root = store::kit::utf8_path(args[0]);
        const backup::LockStatus status = backup::lock_status(root);
        // Indexed by the numeric value of the lock state, so the names must follow the order of
        // that enum; a new state needs a new name here.
        static const char* const NAMES[] = {"none", "active", "stale"};
        Json out;
        out["lock"] = NAMES[static_cast<int>(status.state)];
        out["removed"] = Json::array();
        for (const fs::path& folder : backup::cleanup_stale_rollbacks(root))
            out["removed"].push_back(store::kit::path_utf8(folder));
        print_json(out);
        return 0;
    });
}

const Registrar SIGN("sign-package", "sign-package KEY.pem IN.zip OUT.zip", sign_package);
const Registrar CHECK("update-check",
                      "update-check ZIP [--key PUB.pem]... [--installed VERSION [--root DIR]]", update_check);
const Registrar LAUNCH("update-launch", "update-launch ROOT ZIP VERSION MODE", update_launch);
const Registrar STATUS("update-status", "update-status ROOT", update_status);

}  // namespace
}  // namespace kavlo::tool
