/*
 * Carries the standard entry page from typing to record: the walk between fields, the tidying of a
 * finished field, the building of the contact and the status texts. Typing is treated leniently,
 * as finished_text and entry_log_path answer unreadable input with the text itself or with no
 * path. build_contact is strict and throws, so callers have to expect its InputError. The
 * functions hold no state; visibility of optional fields, the station and today's date come in as
 * arguments.
 */
#include "app/logic/entry_logic.h"

#include <stdexcept>

#include "app/logic/failures.h"
#include "store/kit/errors.h"
#include "store/kit/text.h"
#include "store/logfile/input_normalization.h"
#include "store/logfile/remarks_sections.h"
#include "store/storage/guarded_file.h"
#include "store/storage/repository.h"

namespace kavlo::app::logic {

// The flags decide where an optional field is skipped: after "mode" comes "sent" when the sub-mode
// is hidden. A key without a line of its own, such as "rmks2" or "call", ends the walk at RECORD.
std::string_view next_field(std::string_view key, bool sub_mode_shown, bool rmks2_shown) {
    if (key == "date") return "time";
    if (key == "time") return "band";
    if (key == "band") return "mode";
    if (key == "mode") return sub_mode_shown ? "sub_mode" : "sent";
    if (key == "sub_mode") return "sent";
    if (key == "sent") return "received";
    if (key == "received") return "his_qth";
    if (key == "his_qth") return "code";
    if (key == "code") return "my_qth";
    if (key == "my_qth") return "remarks";
    if (key == "remarks") return rmks2_shown ? "rmks2" : RECORD;
    return RECORD;
}

std::string finished_text(std::string_view key, std::string_view text) {
    // Only the date and time conversions sit inside the try, so a half-typed date comes back
    // unchanged instead of interrupting the operator.
    try {
        if (key == "date") return store::logfile::date_text(text);
        if (key == "time") return store::logfile::time_text(text);
    } catch (const std::invalid_argument&) {
        // The record reports it; while typing the text stays as it is.
        return std::string(text);
    }
    if (key == "mode" || key == "code" || key == "sub_mode") return store::logfile::machine_text(text, true);
    if (key == "band" || key == "sent" || key == "received") return store::logfile::machine_text(text);
    return std::string(text);
}

store::logfile::QSO build_contact(const EntryFields& fields) {
    namespace sections = store::logfile::remarks_sections;
    // Each part is checked by itself before compose joins them, because afterwards an error could
    // no longer be tied to one of the two fields.
    try {
        sections::validate_component(fields.rmks1, "RMKS");
    } catch (const std::invalid_argument& error) {
        throw store::kit::InputError("remarks", error.what());
    }
    try {
        sections::validate_component(fields.rmks2, "RMKS2");
    } catch (const std::invalid_argument& error) {
        throw store::kit::InputError("rmks2", error.what());
    }
    // The call is normalised here, while the other fields go in as they stand; unlike the contest
    // page's builder, nothing is trimmed at this point.
    store::logfile::QSO contact{fields.date,
                                fields.time,
                                fields.band,
                                fields.mode,
                                store::logfile::callsign(fields.call),
                                fields.sent,
                                fields.received,
                                fields.his_qth,
                                fields.my_qth,
                                sections::compose(fields.rmks1, fields.rmks2),
                                fields.code};
    // Has to follow the composing so that the finished remarks are validated too; false selects
    // the standard report rules instead of the contest tolerance.
    contact.validate(false);
    return contact;
}

std::string record_question(const store::logfile::QSO& contact) {
    return contact.date + " " + contact.time + " JST\u3000" + contact.call + "\nTXTログへ記録しますか？";
}

std::string started_status(std::string_view call, std::string_view note) {
    return std::string(call) + " をセットしました。Enterで次の項目へ進みます。" + std::string(note);
}

std::string saved_status(std::string_view call, const std::filesystem::path& path,
                         std::string_view settings_note) {
    return std::string(call) + " を保存しました：" + store::kit::path_utf8(path) + std::string(settings_note);
}

std::optional<std::filesystem::path> entry_log_path(const store::storage::Repository& repo,
                                                    const std::pair<std::string, std::string>& station,
                                                    std::string_view date_text, std::string_view today) {
    const std::string_view date = store::kit::text::trim(date_text);
    std::optional<std::filesystem::path> path;
    // A date that makes no path yet (typing is not finished) or an unusable station: no path.
    if (failure_of(
            [&] { path = repo.path_for(station.first, station.second, date.empty() ? today : date); })) {
        return std::nullopt;
    }
    return path;
}

std::string history_year(std::string_view date_text, std::string_view today) {
    const std::string_view date = store::kit::text::trim(date_text);
    // substr stops at the end of a short text: "2024-05-01" gives "2024", and an unfinished "20"
    // gives "20" without an error.
    return std::string((date.empty() ? today : date).substr(0, 4));
}

}  // namespace kavlo::app::logic
