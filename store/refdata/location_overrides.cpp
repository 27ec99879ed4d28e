/*
 * Keeps a JSON file of QTH texts, each tied to a place identified by kind, source code and name.
 * The constructor reads and validates the file; remember and forget then build a changed copy of
 * the rows and hand it to commit, which does the writing. commit applies the same check as the
 * reader, saves the previous bytes under "history", replaces the file and only then updates values
 * and snapshot. Those two must change together, because the next save checks the file against
 * snapshot while building on values.
 */
#include "store/refdata/location_overrides.h"

#include <array>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"
#include "store/storage/app_paths.h"

namespace kavlo::store::refdata::location_overrides {
using namespace kavlo::store::kit;
using namespace kavlo::store::storage;

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::array<std::string_view, 5> MEMBERS = {"kind", "source_code", "name", "qth", "confirmed_at"};

ordered_json empty_document() {
    ordered_json document = ordered_json::object();
    document["schema"] = 1;
    document["rows"] = ordered_json::array();
    return document;
}

// The reason a document cannot be used, or empty when it is sound.
std::string fault(const ordered_json& document) {
    // A size of two with both names present means that no other member exists. The presence tests
    // must come before the indexing below, since operator[] on a const object requires the key to
    // exist.
    if (!document.is_object() || document.size() != 2 || !document.contains("schema") ||
        !document.contains("rows")) {
        return std::string(BAD_FORMAT);
    }
    const ordered_json& schema = document["schema"];
    if (!schema.is_number_integer() || schema != 1 || !document["rows"].is_array())
        return std::string(BAD_FORMAT);
    std::set<Identity> seen;
    for (const auto& row : document["rows"]) {
        // Together with the loop below, the equal size ensures that a row has exactly the members
        // in MEMBERS, all of them strings.
        if (!row.is_object() || row.size() != MEMBERS.size()) return std::string(BAD_ITEM);
        for (std::string_view member : MEMBERS) {
            const auto it = row.find(std::string(member));
            if (it == row.end() || !it->is_string()) return std::string(BAD_ITEM);
        }
        Identity id = identity(row);
        const auto& [kind, source_code, name] = id;
        // The set insertion fails for an identity seen before, so a place can have only one row.
        // This is what lets remember and forget treat the identity as a key.
        if ((kind != "JCC" && kind != "JCG") || source_code.empty() || name.empty() ||
            !seen.insert(id).second) {
            return std::string(BAD_PLACE);
        }
        try {
            qth(row["qth"].get_ref<const std::string&>());
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
    }
    return {};
}

ordered_json parse_document(std::string_view bytes) {
    if (bytes.starts_with(BOM)) bytes.remove_prefix(BOM.size());
    // A file of no bytes, or of a byte order mark alone, counts as a document without rows rather
    // than as broken JSON.
    if (bytes.empty()) return empty_document();
    if (!text::valid_utf8(bytes))
        throw StorageError(std::string(READ_FAILURE) + "UTF-8として読めない文字があります。");
    ordered_json document;
    try {
        document = json_text::parse(bytes);
    } catch (const std::invalid_argument&) {
        throw StorageError(std::string(READ_FAILURE) + "JSONとして読めません。");
    }
    if (const std::string reason = fault(document); !reason.empty()) {
        throw StorageError(std::string(READ_FAILURE) + reason);
    }
    return document;
}

struct UtcParts {
    int year;
    unsigned month, day, hour, minute, second;
    long long micro;
};

UtcParts utc_parts(std::chrono::system_clock::time_point utc) {
    using namespace std::chrono;
    // Rounding down, not toward zero, keeps the time of day non-negative even for moments before
    // 1970; clock digits finer than a microsecond are dropped.
    const auto us = floor<microseconds>(utc);
    const auto day = floor<days>(us);
    const year_month_day ymd{day};
    const hh_mm_ss<microseconds> clock{us - day};
    return UtcParts{static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()),
                    static_cast<unsigned>(ymd.day()),
                    static_cast<unsigned>(clock.hours().count()),
                    static_cast<unsigned>(clock.minutes().count()),
                    static_cast<unsigned>(clock.seconds().count()),
                    static_cast<long long>(clock.subseconds().count())};
}

}  // namespace

// A missing or non-string member becomes an empty string instead of an error. Such an identity can
// match no stored row, because fault refuses an empty source code or name and any kind but JCC and
// JCG.
Identity identity(const ordered_json& row) {
    auto member = [&](const char* name) {
        const auto it = row.is_object() ? row.find(name) : row.end();
        return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return {member("kind"), member("source_code"), member("name")};
}

std::string qth(std::string_view value) {
    // Invalid UTF-8 is turned into an empty view, so it ends in the same message as blank input
    // and never reaches trim.
    const std::string_view trimmed = text::valid_utf8(value) ? text::trim(value) : std::string_view();
    if (trimmed.empty()) throw std::invalid_argument(std::string(QTH_MESSAGE));
    for (char c : trimmed) {
        const auto byte = static_cast<unsigned char>(c);
        // Printable ASCII other than "|" passes, inner spaces included. The bytes of a multi-byte
        // UTF-8 character are all 0x80 or above, so the cast to unsigned is needed to catch them
        // where char is signed.
        if (byte < 0x20 || byte >= 0x7F || c == '|') throw std::invalid_argument(std::string(QTH_MESSAGE));
    }
    return std::string(trimmed);
}

// Fixed-width fields make the names sort by time: 2024-05-01 03:04:05.000012 UTC gives
// "location_overrides_20240501030405000012.json".
std::string history_name(std::chrono::system_clock::time_point utc) {
    const UtcParts p = utc_parts(utc);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "location_overrides_%04d%02u%02u%02u%02u%02u%06lld.json", p.year,
                  p.month, p.day, p.hour, p.minute, p.second, p.micro);
    return buffer;
}

std::string confirmed_at_text(std::chrono::system_clock::time_point utc) {
    const UtcParts p = utc_parts(utc);
    char buffer[64];
    // The fraction is left out when it is zero, so the text has either no decimals or exactly six.
    if (p.micro == 0) {
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u+00:00", p.year, p.month, p.day,
                      p.hour, p.minute, p.second);
    } else {
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u.%06lld+00:00", p.year, p.month,
                      p.day, p.hour, p.minute, p.second, p.micro);
    }
    return buffer;
}

Overrides::Overrides(const fs::path& root, Clock clock)
    : path(data_directory(root) / "config" / "db" / "location_overrides.json"), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
    snapshot = Snapshot::read(path);
    // A missing file starts as an empty document. An unusable one throws out of the constructor,
    // so no object exists that could save over it.
    values = snapshot.data ? parse_document(*snapshot.data) : empty_document();
}

void Overrides::remember(const ordered_json& row, std::string_view text) {
    // Validated before anything is built, so an unacceptable text leaves both the object and the
    // file as they were.
    const std::string form = qth(text);
    const Identity id = identity(row);
    ordered_json next = values;
    ordered_json rows = ordered_json::array();
    for (const auto& existing : values["rows"]) {
        // The place's previous row is left out and the new one appended, so a changed place moves
        // to the end of the list.
        if (identity(existing) != id) rows.push_back(existing);
    }
    ordered_json added = ordered_json::object();
    added["kind"] = std::get<0>(id);
    added["source_code"] = std::get<1>(id);
    added["name"] = std::get<2>(id);
    added["qth"] = form;
    added["confirmed_at"] = confirmed_at_text(clock_());
    rows.push_back(std::move(added));
    next["rows"] = std::move(rows);
    commit(next);
}

// An identity that is not in the list removes nothing, yet the document is still committed and the
// previous bytes still go to the history.
void Overrides::forget(const ordered_json& row) {
    const Identity id = identity(row);
    ordered_json next = values;
    ordered_json rows = ordered_json::array();
    for (const auto& existing : values["rows"]) {
        if (identity(existing) != id) rows.push_back(existing);
    }
    next["rows"] = std::move(rows);
    commit(next);
}

void Overrides::commit(const ordered_json& new_values) {
    // Never write a file that the reader would refuse.
    if (const std::string reason = fault(new_values); !reason.empty()) throw std::invalid_argument(reason);
    const std::string bytes = json_text::dump(new_values, json_text::INDENTED_NEWLINE);
    const fs::path folder = path.parent_path();
    fs::create_directories(folder);
    Snapshot written = operation_lock(folder, [&] {
        // The check has to run inside the lock: done earlier, another holder of the lock could
        // replace the file between the check and the write.
        snapshot.check(path);
        if (snapshot.data) {
            const fs::path history = folder / "history";
            fs::create_directories(history);
            // Exclusive creation; a name taken already (two saves within one tick of the clock) is
            // never reused: the next microsecond's name is tried, keeping the shape retention knows.
            auto stamp = clock_();
            for (int attempt = 1;; ++attempt) {
                try {
                    write_new_file(history / history_name(stamp), *snapshot.data);
                    break;
                } catch (const std::system_error& e) {
                    // Only a taken name leads to another try, for at most 10000 names; any other
                    // error leaves at once, before the current file has been replaced.
                    if (e.code() != std::errc::file_exists || attempt == 10000) throw;
                    stamp += std::chrono::microseconds(1);
                }
            }
        }
        replace_bytes(path, bytes, snapshot);
        return Snapshot::read(path);
    });
    // Reached only when the write and the re-read succeeded; after an exception the object keeps
    // its former values and snapshot.
    values = new_values;
    snapshot = std::move(written);
}

}  // namespace kavlo::store::refdata::location_overrides
