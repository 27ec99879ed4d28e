/*
 * Keeps yes-or-no flags in a small JSON file, each under a key built from station, award, unit and
 * band. Reads go through document, which checks the whole file and throws on a fault. A change
 * reads the file again under the folder lock and replaces it as a whole, so a faulty file stops
 * the change before anything is written.
 */
#include "awards/applications.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"
#include "store/storage/guarded_file.h"
#include "store/storage/logbook_sources.h"

namespace kavlo::awards {
namespace {

namespace json_text = store::kit::json_text;
using nlohmann::ordered_json;

// Being noreturn, it lets document go on after each check without a return of its own.
[[noreturn]] void unreadable(std::string_view why) {
    throw store::kit::StorageError(std::string(APPLICATIONS_UNREADABLE) + std::string(why));
}

// The document of the snapshot, or a new one for a missing file. Never repairs a faulty file.
ordered_json document(const store::storage::Snapshot& snap) {
    if (!snap.data) return {{"schema", 1}, {"entries", ordered_json::object()}};
    const std::string& bytes = *snap.data;
    // Needs its own test, since a byte-order mark is itself valid UTF-8.
    if (bytes.starts_with("\xEF\xBB\xBF")) unreadable("UTF-8 with a byte-order mark");
    if (!store::kit::text::valid_utf8(bytes)) unreadable("not UTF-8");
    ordered_json doc;
    try {
        doc = json_text::parse(bytes);
    } catch (const std::invalid_argument& e) {
        unreadable(e.what());
    }
    // The order matters: the type is tested before members are looked up, and the integer test
    // comes before the comparison because 1.0 would compare equal to 1.
    if (!doc.is_object() || !doc.contains("schema") || !doc["schema"].is_number_integer() ||
        doc["schema"] != 1 || !doc.contains("entries") || !doc["entries"].is_object())
        unreadable("unknown format");
    return doc;
}

}  // namespace

Applications::Applications(const std::filesystem::path& root)
    : path_(root / "config" / std::string(APPLICATIONS_FILE)) {}

std::string Applications::key(std::string_view own, std::string_view award, std::string_view unit,
                              std::string_view band) {
    // JSON quoting keeps the four parts apart even when one contains a comma or a quote.
    const ordered_json parts = {store::storage::base_station_call(own), award, unit, band};
    return json_text::dump(parts, json_text::COMPACT);
}

ordered_json Applications::entries() const {
    return document(store::storage::Snapshot::read(path_))["entries"];
}

bool Applications::checked(std::string_view own, std::string_view award, std::string_view unit,
                           std::string_view band, const ordered_json* cached) const {
    // With cached given the file is not touched, so a caller testing many units can call entries
    // once and pass the result.
    const ordered_json read = cached ? ordered_json() : entries();
    const ordered_json& map = cached ? *cached : read;
    if (!map.is_object()) return false;
    const auto it = map.find(key(own, award, unit, band));
    // A value that is not a boolean, such as 1 or "true", counts as not set.
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

void Applications::set(std::string_view own, std::string_view award, std::string_view unit,
                       std::string_view band, bool wanted) {
    // Checked first, so a refused call creates no folder.
    if (store::storage::base_station_call(own).empty()) throw std::invalid_argument(std::string(NO_OWN_CALL));
    const std::filesystem::path folder = path_.parent_path();
    std::filesystem::create_directories(folder);
    // Reading inside the lock keeps a flag that another holder of the lock has just written.
    store::storage::operation_lock(folder, [&] {
        const store::storage::Snapshot snap = store::storage::Snapshot::read(path_);
        ordered_json doc = document(snap);
        ordered_json out = {{"schema", doc["schema"]}, {"entries", std::move(doc["entries"])}};
        const std::string k = key(own, award, unit, band);
        if (wanted) {
            out["entries"][k] = true;
        } else {
            // Clearing removes the entry instead of storing false; erasing an absent key does
            // nothing.
            out["entries"].erase(k);
        }
        store::storage::replace_bytes(path_, json_text::dump(out, json_text::INDENTED_NEWLINE), snap);
    });
}

}  // namespace kavlo::awards
