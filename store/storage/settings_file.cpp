/*
 * Loads and saves the settings as one JSON object, with a Snapshot linking the two. Loading hands
 * out the snapshot of what it parsed. Saving takes it back as the state the file must still be in,
 * and checks and replaces under one lock.
 */
#include "store/storage/settings_file.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"
#include "store/storage/guarded_file.h"

namespace kavlo::store::storage {
using namespace kit;

std::filesystem::path settings_path(const std::filesystem::path& root) {
    return root / "config" / "conf.cfg";
}

Settings load_settings(const std::filesystem::path& root, Snapshot* snapshot) {
    Snapshot read = Snapshot::read(settings_path(root));
    Settings values = Settings::object();
    if (read.data) {
        try {
            values = json_text::parse(*read.data);
        } catch (const std::invalid_argument&) {
            throw StorageError(std::string(SETTINGS_UNREADABLE_MESSAGE));
        }
        // Text such as [1] is valid JSON and gets past the parser, so the type needs its own
        // check.
        if (!values.is_object()) throw StorageError(std::string(SETTINGS_UNREADABLE_MESSAGE));
    }
    // Assigned last, so a load that throws leaves the caller's snapshot as it was.
    if (snapshot != nullptr) *snapshot = std::move(read);
    return values;
}

void save_settings(const std::filesystem::path& root, const Settings& values, const Snapshot& expected) {
    // Built before the lock is taken, so values that are not an object throw without touching the
    // folder.
    const std::string bytes = settings_bytes(values);
    const std::filesystem::path path = settings_path(root);
    operation_lock(path.parent_path(), [&] {
        try {
            expected.check(path);
            replace_bytes(path, bytes, expected);
        } catch (const ExternalChange&) {
            throw ExternalChange(std::string(SETTINGS_CHANGED_MESSAGE));
        }
    });
}

void save_settings(const std::filesystem::path& root, const Settings& values) {
    save_settings(root, values, Snapshot{});
}

std::string settings_bytes(const Settings& values) {
    if (!values.is_object()) throw std::invalid_argument("settings must be a JSON object");
    return json_text::dump(values, json_text::INDENTED);
}

}  // namespace kavlo::store::storage
