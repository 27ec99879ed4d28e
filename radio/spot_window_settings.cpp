/*
 * Loads one JSON settings file at construction and keeps its snapshot, which document() parses on
 * demand and save() passes along as the expected earlier state when replacing the file.
 */
#include "radio/spot_window_settings.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "store/kit/json_text.h"
#include "store/storage/repository.h"

namespace kavlo::radio {

namespace json_text = store::kit::json_text;

WindowSettings::WindowSettings(const store::storage::Repository& repository, std::string_view name)
    : path_(repository.root / "config" / name), snapshot_(store::storage::Snapshot::read(path_)) {}

nlohmann::ordered_json WindowSettings::document() const {
    const store::kit::SharedBytes& bytes = snapshot_.data;
    const nlohmann::ordered_json doc =
        bytes && !bytes->empty() ? json_text::parse(*bytes) : nlohmann::ordered_json::object();
    if (!doc.is_object()) throw std::invalid_argument("設定がオブジェクトではありません");
    return doc;
}

std::optional<std::string> WindowSettings::save(const nlohmann::ordered_json& document) {
    try {
        const std::string bytes = json_text::dump(document, json_text::INDENTED_NEWLINE);
        // Replacing and rereading share one lock, so the new snapshot is the state just written.
        // It is assigned only after both succeed; an exception leaves the old one in place, and
        // the next save is still compared with that.
        snapshot_ = store::storage::operation_lock(path_.parent_path(), [&] {
            store::storage::replace_bytes(path_, bytes, snapshot_);
            return store::storage::Snapshot::read(path_);
        });
        return std::nullopt;
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

}  // namespace kavlo::radio
