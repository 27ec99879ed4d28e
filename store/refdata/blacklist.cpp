/*
 * Keeps a list of calls in memory together with the snapshot of the file bytes it came from, and
 * answers which entries a given call meets. Loading checks and normalises the whole file before
 * anything is replaced. An update edits a copy of the list, writes it against the snapshot under
 * the folder's lock, and only then takes over the new list and snapshot. A failure before that
 * point leaves both as they were, so they keep describing the same file content.
 */
#include "store/refdata/blacklist.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_set>

#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"
#include "store/logfile/model.h"
#include "store/storage/app_paths.h"

namespace kavlo::store::refdata::blacklist {
using namespace kavlo::store::kit;
using namespace kavlo::store::logfile;
using namespace kavlo::store::storage;

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// A refusal of the file: its reason, shown after READ_FAILURE.
struct Refusal {
    std::string reason;
};

// All or nothing: the first bad item throws a Refusal, which reload turns into a StorageError, so
// a partly read list is never used.
std::vector<Entry> parse_entries(std::string_view bytes) {
    if (bytes.starts_with(BOM)) bytes.remove_prefix(BOM.size());
    if (!text::valid_utf8(bytes)) throw Refusal{"UTF-8として読めない文字があります。"};
    ordered_json document;
    try {
        document = json_text::parse(bytes);
    } catch (const std::invalid_argument&) {
        throw Refusal{"JSONとして読めません。"};
    }
    if (!document.is_object()) throw Refusal{std::string(UNSUPPORTED_FORMAT)};
    const auto version = document.find("version");
    const auto list = document.find("entries");
    // The missing-key tests come first because the iterators may not be dereferenced at the end.
    // The comparison is numeric, so 1.0 passes as well as 1, but the string "1" does not.
    if (version == document.end() || !version->is_number() || *version != 1 || list == document.end() ||
        !list->is_array()) {
        throw Refusal{std::string(UNSUPPORTED_FORMAT)};
    }
    std::vector<Entry> entries;
    std::unordered_set<std::string> calls;
    for (const auto& item : *list) {
        if (!item.is_object()) throw Refusal{std::string(BAD_ITEM)};
        // An unknown key refuses the file. file_bytes writes just these three keys, so accepting
        // another would lose it at the next update.
        for (const auto& [name, value] : item.items()) {
            if (name != "call" && name != "memo" && name != "portable") throw Refusal{std::string(BAD_ITEM)};
        }
        const auto call = item.find("call");
        if (call == item.end()) throw Refusal{"コールサインのない登録があります。"};
        if (!call->is_string()) throw Refusal{"コールサインが文字列ではない登録があります。"};
        Entry entry{call->get<std::string>()};
        if (const auto memo = item.find("memo"); memo != item.end()) {
            if (!memo->is_string()) throw Refusal{std::string(BAD_MEMO)};
            entry.memo = memo->get<std::string>();
        }
        if (const auto portable = item.find("portable"); portable != item.end()) {
            if (!portable->is_boolean()) throw Refusal{std::string(BAD_PORTABLE)};
            entry.portable = portable->get<bool>();
        }
        try {
            entry = entry.normalized();
        } catch (const std::invalid_argument& e) {
            throw Refusal{e.what()};
        }
        // Compared after normalising, so two spellings that come out as the same call count as
        // duplicates.
        if (!calls.insert(entry.call).second) throw Refusal{std::string(DUPLICATE_CALLS)};
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string file_bytes(const std::vector<Entry>& entries) {
    ordered_json list = ordered_json::array();
    for (const Entry& entry : entries) {
        ordered_json item = ordered_json::object();
        item["call"] = entry.call;
        item["memo"] = entry.memo;
        item["portable"] = entry.portable;
        list.push_back(std::move(item));
    }
    ordered_json document = ordered_json::object();
    document["version"] = 1;
    document["entries"] = std::move(list);
    return json_text::dump(document, json_text::INDENTED);
}

// NFKC, trimmed, upper-cased; nullopt for text that is not UTF-8.
std::optional<std::string> comparable_call(std::string_view call) {
    if (!text::valid_utf8(call)) return std::nullopt;
    // NFKC runs first so that full-width letters and the ideographic space are already ASCII when
    // trimming and upper-casing see them.
    return text::to_upper(text::trim(text::nfkc(call)));
}

}  // namespace

Entry Entry::normalized() const {
    Entry out;
    out.call = validate_station(call, "");
    // A NUL byte is valid UTF-8, so it needs its own test.
    if (!text::valid_utf8(memo) || memo.find('\0') != std::string::npos)
        throw std::invalid_argument(std::string(BAD_MEMO));
    out.memo = memo;
    out.portable = portable;
    return out;
}

// Only the given text is prepared here; the entry's own call is compared as stored and must
// already be normalised. With call CALL and portable set, "call/1" matches, but "CALLS" and
// "1/CALL" do not.
bool Entry::matches(std::string_view given) const {
    const auto prepared = comparable_call(given);
    if (!prepared) return false;
    if (*prepared == call) return true;
    return portable && prepared->size() > call.size() && prepared->starts_with(call) &&
           (*prepared)[call.size()] == '/';
}

Blacklist::Blacklist(const fs::path& root) : path(data_directory(root) / "config" / "blacklist.json") {
    reload();
}

void Blacklist::reload() {
    Snapshot read = Snapshot::read(path);
    std::vector<Entry> parsed;
    if (read.data) {
        try {
            parsed = parse_entries(*read.data);
        } catch (const Refusal& refusal) {
            throw StorageError(std::string(READ_FAILURE) + refusal.reason);
        }
    }
    // Reached only after a successful parse. A snapshot without data gives an empty list, not an
    // error.
    snapshot = std::move(read);
    entries = std::move(parsed);
}

std::vector<Entry> Blacklist::matching(std::string_view call) const {
    std::vector<Entry> out;
    for (const Entry& entry : entries) {
        if (entry.matches(call)) out.push_back(entry);
    }
    return out;
}

// An entry alone adds, an original alone deletes, and both together replace. The original must be
// spelled exactly as the stored call.
void Blacklist::update(const std::optional<Entry>& entry, const std::optional<std::string>& original) {
    if (!entry && !original) throw std::invalid_argument(std::string(NOTHING_SELECTED));
    std::vector<Entry> list = entries;
    if (original) {
        const auto found =
            std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.call == *original; });
        if (found == list.end()) throw StorageError(std::string(ORIGINAL_MISSING));
        list.erase(found);
    }
    if (entry) {
        Entry added = entry->normalized();
        // The original is already gone from the list, so an edit that keeps its call does not
        // collide with itself.
        for (const Entry& e : list) {
            if (e.call == added.call) throw std::invalid_argument(std::string(ALREADY_LISTED));
        }
        list.push_back(std::move(added));
    }
    std::sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.call < b.call; });
    const std::string bytes = file_bytes(list);
    // The file is read back inside the lock, so that the new snapshot is taken before another
    // holder of the lock can write. It becomes the expectation for the next update.
    Snapshot written = operation_lock(path.parent_path(), [&] {
        replace_bytes(path, bytes, snapshot);
        return Snapshot::read(path);
    });
    snapshot = std::move(written);
    entries = std::move(list);
}

}  // namespace kavlo::store::refdata::blacklist
