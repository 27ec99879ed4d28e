/*
 * Reads a ZIP of contest rules, compares it with the rule folder and installs the accepted rules
 * so that an interruption can be made good later. read_archive checks the whole pack, preview
 * gives every rule a status and keeps snapshots of what it saw, and install accepts that plan only
 * while the folder still matches it. The index in STATE remembers the digest and revision last
 * installed under each file name, which is how a hand edit is told from an older pack version.
 * Writes go through a journal, and recover_locked finishes one left behind before preview or
 * install looks at the folder.
 */
#include "contest/rules/rule_pack.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "contest/rules/rule_store.h"
#include "store/archive/zip.h"
#include "store/kit/dates.h"
#include "store/kit/decimal.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/regex.h"
#include "store/kit/version.h"
#include "store/storage/digest.h"
#include "store/storage/year_move.h"

namespace kavlo::contest::rule_pack {
namespace {

namespace fs = std::filesystem;
namespace json_text = store::kit::json_text;
using store::kit::path_utf8;
using store::kit::StorageError;
using store::kit::utf8_path;
using store::storage::Snapshot;
using store::storage::digest::sha256_hex;

constexpr std::string_view MANIFEST = "manifest.json";
constexpr std::string_view UNREADABLE = "ルールパックを読み込めません: ";
constexpr std::string_view INDEX_DEFECT = "配布履歴が不正です。";
constexpr std::string_view BAD_TARGET = "ルール更新先が不正です。";

// Guards install_fault, which set_install_fault may replace while an install is reading it.
std::mutex fault_mutex;
std::function<void()> install_fault;

// Defects of a pack or of the index leave as std::invalid_argument. parse_journal relies on this:
// it catches what read_index throws and turns it into BadJournal.
[[noreturn]] void refuse(std::string_view message) { throw std::invalid_argument(std::string(message)); }

// "{id}_{year}.txt" as a rule file of the folder may be named.
bool rule_file_name(std::string_view name) {
    // The identifier part has 1 to 80 characters and starts with a letter or digit. No slash and
    // no dot before ".txt" is allowed for, so a matching name stays directly in the folder.
    static const store::kit::Regex NAME("[A-Za-z0-9][A-Za-z0-9_-]{0,79}_[0-9]{4}\\.txt");
    return NAME.matches(name);
}

bool member_rule_name(std::string_view name) {
    // The first six characters are "rules/". The rest must be a bare file name, so a deeper path
    // such as "rules/x/A_2026.txt" does not qualify.
    return name.starts_with("rules/") && rule_file_name(name.substr(6));
}

// symlink_status looks at the link itself instead of its target. A missing file, or one whose
// status cannot be read, counts as not linked.
bool linked(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

const store::archive::ZipMessages& pack_zip_messages() {
    // The texts are matched to the fields of ZipMessages by position, so their order must not be
    // changed on its own.
    static const store::archive::ZipMessages messages{
        std::string(UNREADABLE) + "ZIPファイルが見つかりません。",
        "ZIPの件数または展開サイズが上限を超えています。",
        "ZIPの件数または展開サイズが上限を超えています。",
        "リンクまたは暗号化ZIPには対応しません。",
        std::string(UNREADABLE) + "ZIPの内容がサイズまたはCRCと一致しません。",
        "ZIP内のパスが不正です。",
        "ZIP内のパスが不正です。",
        "リンクまたは暗号化ZIPには対応しません。",
        "ZIP内の名前が重複しています。",
        std::string(UNREADABLE),
    };
    return messages;
}

// The checks of each member that the archive reader leaves to its caller, in the pack's order.
store::archive::ZipRules pack_zip_rules() {
    store::archive::ZipRules rules;
    rules.max_entries = MAX_MEMBERS;
    rules.max_total_size = MAX_TOTAL;
    rules.check_folder_names = true;
    rules.before_duplicates = [](const store::archive::ZipEntry& entry) {
        // The reader drops empty and "." components; a pack names its members exactly.
        std::string_view name = entry.name;
        // A folder entry ends in a slash, which would otherwise read as an empty last component.
        if (entry.folder && name.ends_with('/')) name.remove_suffix(1);
        for (std::size_t start = 0;;) {
            // Without a further slash find gives npos, and the minimum turns that into the end of
            // the name. For "rules//A_2026.txt" the parts are "rules" and then an empty one, which
            // is refused.
            const std::size_t end = std::min(name.find('/', start), name.size());
            const std::string_view part = name.substr(start, end - start);
            if (part.empty() || part == ".") throw StorageError("ZIP内のパスが不正です。");
            if (end == name.size()) break;
            start = end + 1;
        }
    };
    rules.after_duplicates = [](const store::archive::ZipEntry& entry) {
        // Even an entry for the "rules/" folder itself is refused; the folder may appear only as
        // part of a file's name.
        if (entry.folder) throw StorageError("ZIPにはmanifest.jsonとルールファイルだけを入れてください。");
        if (entry.size > MAX_FILE) throw StorageError("ファイルが大きすぎます。");
        if (entry.name != MANIFEST && !member_rule_name(entry.name))
            throw StorageError("ZIPに対象外のファイルがあります: " + entry.name);
    };
    return rules;
}

// The text of member bytes (a byte-order mark allowed); bytes that are not UTF-8 make the pack unreadable.
std::string member_text(const std::string& bytes) {
    // Rewrapped so that the message names the pack as unreadable and not just the text.
    try {
        return decode_text(bytes);
    } catch (const std::invalid_argument& e) {
        refuse(std::string(UNREADABLE) + e.what());
    }
}

bool version_form(std::string_view v) {
    // One to four digits, a point, then two or three digits: "1.01" and "1.041" pass, "1.1" does
    // not.
    static const store::kit::Regex FORM("[0-9]{1,4}\\.[0-9]{2,3}");
    return FORM.matches(v);
}

bool above_program(std::string_view minimum) {
    // Compared as decimals, so 1.041 lies between 1.04 and 1.05, and 10.00 is above 9.00, which a
    // text comparison would get wrong. An equal version is accepted. A text that does not parse
    // gives false, so read_entry checks the form first.
    const auto wanted = store::kit::Decimal::parse(minimum);
    const auto program = store::kit::Decimal::parse(store::kit::VERSION);
    return wanted && program && *wanted > *program;
}

bool positive_integer(const Document& v) {
    const auto n = json_text::whole_number(v);
    return n && *n >= 1;
}

bool exact_keys(const Document& object, std::initializer_list<std::string_view> keys) {
    // Keys of an object are distinct, so an equal count with every expected key present leaves no
    // room for an extra one. This holds only while `keys` itself lists none twice.
    if (!object.is_object() || object.size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(),
                       [&object](std::string_view k) { return object.contains(k); });
}

// Checks one manifest entry against its member and takes that member out of `members`. What is
// left after the last entry is how read_archive finds files the manifest does not list.
PackRule read_entry(const Document& entry, std::map<std::string, std::string>& members,
                    std::set<std::pair<std::string, std::string>>& seen) {
    // Must come first: `entry` is const, and operator[] on a const document requires the key to
    // exist.
    if (!exact_keys(entry, {"id", "year", "file", "sha256", "revision", "minimum_version"}))
        refuse("パックのルール情報が不正です。");
    if (!entry["file"].is_string()) refuse("ファイル名が不正です。");
    const std::string file = entry["file"].get<std::string>();
    const auto member = members.find(file);
    if (member == members.end()) refuse(std::string(UNREADABLE) + "'" + file + "' がZIPにありません。");
    std::string data = std::move(member->second);
    // A second entry naming the same file therefore finds no member and is refused as missing from
    // the ZIP.
    members.erase(member);

    // loads also validates, so the id and year can be used below without testing for them.
    Document rule = loads(member_text(data));
    const std::string id = rule["id"].get<std::string>();
    const std::string year = json_text::dump(rule["year"]);
    // The identifier and year must agree in three places: the rule's text, the manifest entry and
    // the member's name. Identifier A with year 2026 must come from "rules/A_2026.txt", and the
    // pair may occur once per pack.
    if (!seen.insert({id, year}).second || entry["id"] != rule["id"] || entry["year"] != rule["year"] ||
        file != "rules/" + id + "_" + year + ".txt")
        refuse("ID・年度・ファイル名が不一致または重複しています。");
    if (!positive_integer(entry["revision"])) refuse("改訂番号は1以上の整数です。");
    const Document& minimum = entry["minimum_version"];
    if (!minimum.is_string() || !version_form(minimum.get<std::string>()))
        refuse("必要バージョンは1.01または1.041のように指定してください。");
    if (above_program(minimum.get<std::string>()))
        refuse("このパックにはKavlo " + minimum.get<std::string>() + "以降が必要です。");
    // This digest covers the member's exact bytes, a byte-order mark included, unlike
    // content_digest, which covers the canonical text.
    if (!entry["sha256"].is_string() || entry["sha256"].get<std::string>() != sha256_hex(data))
        refuse("ルールのハッシュが一致しません。");
    return {std::move(rule), entry, std::move(data)};
}

// ---- index ----------------------------------------------------------------------------------------

bool index_entry(const Document& value) {
    if (!exact_keys(value, {"sha256", "revision", "pack_id"})) return false;
    const Document& digest = value["sha256"];
    // A SHA-256 digest is 64 hex digits. Lower case is demanded because digests are later compared
    // as plain text.
    return digest.is_string() && digest.get<std::string>().size() == 64 &&
           store::kit::dates::is_lower_hex(digest.get<std::string>()) && value["pack_id"].is_string() &&
           positive_integer(value["revision"]);
}

// The index from its bytes (absent: empty). Value errors for a defect.
Document read_index(const store::kit::SharedBytes& bytes) {
    // Without an index there is no installation history, so preview reports every existing rule
    // that differs from its pack version as a conflict.
    if (!bytes) return Document::object();
    Document index = strict_json(*bytes);
    if (!index.is_object()) refuse(INDEX_DEFECT);
    for (const auto& [name, value] : index.items()) {
        // A name becomes a file name in the folder, hence the check of its form. STATE is let
        // through here only to be refused on the next line with the other message: the index does
        // not list itself.
        if (name != STATE && !rule_file_name(name)) refuse(BAD_TARGET);
        if (name == STATE || !index_entry(value)) refuse(INDEX_DEFECT);
    }
    return index;
}

std::string index_text(const Document& index) { return json_text::dump(index, json_text::INDENTED); }

// ---- folder ---------------------------------------------------------------------------------------

// The names of the *.txt files directly in the folder.
std::vector<std::string> rule_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // increment(error) reports failure through `error` instead of throwing. The loop then stops,
    // and the test after it keeps a partly read folder from passing as a complete list.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        std::error_code type_error;
        // The extension is compared exactly, so "A_2026.TXT" is passed over. An entry whose type
        // cannot be read counts as no directory and stays in the list.
        if (path.extension() != ".txt" || it->is_directory(type_error)) continue;
        names.push_back(path_utf8(path.filename()));
    }
    if (error) throw std::system_error(error, path_utf8(folder));
    // Directory order is unspecified; install compares this list element by element with the names
    // in the plan's inventory.
    std::sort(names.begin(), names.end());
    return names;
}

// ---- journal --------------------------------------------------------------------------------------

struct Change {
    std::string name;
    std::optional<std::string> before;
    std::string after;
};

std::string journal_text(const std::vector<Change>& changes) {
    Document journal = {{"schema", 1}, {"changes", Document::array()}};
    for (const Change& c : changes) {
        Document before = nullptr;
        // Base64 carries the bytes through JSON unchanged, including a byte-order mark or bytes
        // that are not UTF-8. An absent file stays null.
        if (c.before) before = store::storage::digest::base64(*c.before);
        journal["changes"].push_back(
            {{"name", c.name}, {"before", before}, {"after", store::storage::digest::base64(c.after)}});
    }
    return json_text::dump(journal, json_text::COMPACT);
}

// A type of its own, so that recover_locked can answer any defect of the journal with one message
// and let other errors pass through.
struct BadJournal {};

// The journal's changes, checked completely; BadJournal for any defect of its form or content.
std::vector<Change> parse_journal(std::string_view bytes) {
    Document journal;
    try {
        journal = strict_json(bytes);
    } catch (const std::invalid_argument&) {
        throw BadJournal{};
    }
    if (!exact_keys(journal, {"schema", "changes"}) || json_text::whole_number(journal["schema"]) != 1 ||
        !journal["changes"].is_array())
        throw BadJournal{};
    std::vector<Change> changes;
    std::set<std::string> names;
    for (const Document& c : journal["changes"]) {
        if (!exact_keys(c, {"name", "before", "after"}) || !c["name"].is_string() ||
            !c["after"].is_string() || !(c["before"].is_null() || c["before"].is_string()))
            throw BadJournal{};
        Change change;
        change.name = c["name"].get<std::string>();
        // Only rule files and the index may be targets. A repeated name is refused because
        // roll_forward takes all its snapshots before writing, so a second change to one file
        // would start from an outdated state.
        if ((change.name != STATE && !rule_file_name(change.name)) || !names.insert(change.name).second)
            throw BadJournal{};
        try {
            change.after = store::storage::digest::from_base64(c["after"].get<std::string>());
            if (c["before"].is_string())
                change.before = store::storage::digest::from_base64(c["before"].get<std::string>());
            // `after` is what will be written, so it must itself be a valid index or rule.
            // `before` is only compared with the file on disk and needs no more than decoding.
            if (change.name == STATE)
                read_index(change.after);
            else
                loads(decode_text(change.after));
        } catch (const std::invalid_argument&) {
            throw BadJournal{};
        }
        changes.push_back(std::move(change));
    }
    return changes;
}

// Writes each change's `after` where the target does not hold it yet, once every target was found in
// its `before` or `after` state; then removes the journal, which must still be as it was read.
void roll_forward(const fs::path& folder, const std::vector<Change>& changes, const Snapshot& journal) {
    // All targets are examined before the first write, so a foreign change in the last one leaves
    // the others untouched.
    std::vector<Snapshot> current;
    current.reserve(changes.size());
    for (const Change& change : changes) {
        const fs::path target = folder / utf8_path(change.name);
        if (linked(target)) throw StorageError(std::string(BAD_JOURNAL_MESSAGE));
        Snapshot now = Snapshot::read(target);
        // A change that creates a file counts as not yet made only while the file is absent.
        const bool as_before = change.before ? now.data == *change.before : !now.data;
        // Either state is expected after an interruption. If it came after the first of two
        // writes, the first file holds its `after` and the second its `before`; both pass and only
        // the second is written. Any other content is somebody else's and is not overwritten.
        if (!as_before && now.data != change.after)
            throw StorageError(std::string(EXTERNAL_CHANGE_MESSAGE) + change.name);
        current.push_back(std::move(now));
    }
    // Forced to disk together: the journal finishes whatever a crash leaves half done.
    std::vector<store::storage::Replacement> writes;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (current[i].data == changes[i].after) continue;
        writes.push_back({folder / utf8_path(changes[i].name), changes[i].after, current[i]});
    }
    store::storage::replace_all(writes);
    // The journal goes last. Until then, an interruption leaves it in place for recover_locked to
    // run the same steps again.
    journal.check(folder / JOURNAL);
    fs::remove(folder / JOURNAL);
}

}  // namespace

Document strict_json(std::string_view bytes) {
    try {
        // Repeated keys are refused because keeping just one of them would silently drop a value.
        // This case is caught apart from the others so that the message can name the key.
        return json_text::parse(bytes, json_text::Keys::refuse_repeats);
    } catch (const json_text::RepeatedKey& e) {
        refuse("JSONキーが重複しています: " + e.key);
    } catch (const std::invalid_argument&) {
        refuse("JSONが不正です。");
    }
}

// Taken over the canonical text, so a different indentation or a byte-order mark in the file does
// not count as an edit. The order of keys does count, since dumps keeps it.
std::string content_digest(const Document& rule) { return sha256_hex(dumps(rule)); }

// An empty function removes the hook again.
void set_install_fault(std::function<void()> fault) {
    const std::lock_guard guard(fault_mutex);
    install_fault = std::move(fault);
}

PackContents read_archive(const fs::path& path) {
    std::map<std::string, std::string> members;
    try {
        const auto zip = store::archive::CheckedZip::open(path, pack_zip_rules(), pack_zip_messages());
        // All members are read into memory before the manifest is looked at; MAX_MEMBERS,
        // MAX_TOTAL and MAX_FILE bound how much that can be.
        for (const store::archive::ZipEntry& entry : zip.entries())
            members.emplace(entry.name, zip.read(entry));
    } catch (const StorageError& e) {
        // Archive errors are turned into the same exception type as the pack's other defects.
        refuse(e.what());
    }
    const auto manifest_member = members.find(std::string(MANIFEST));
    if (manifest_member == members.end())
        refuse(std::string(UNREADABLE) + "'manifest.json' がZIPにありません。");
    const Document manifest = strict_json(manifest_member->second);
    // The manifest is taken out so that only rule files remain to be matched with its entries.
    members.erase(manifest_member);

    if (!exact_keys(manifest, {"rules", "schema", "pack_id"}) || !manifest["schema"].is_number_integer() ||
        json_text::whole_number(manifest["schema"]) != 1)
        refuse("未対応のルールパック形式です。");
    static const store::kit::Regex PACK_ID("[A-Za-z0-9_-]{1,80}");
    if (!manifest["pack_id"].is_string() || !PACK_ID.matches(manifest["pack_id"].get<std::string>()))
        refuse("パック識別子が不正です。");
    const Document& listed = manifest["rules"];
    if (!listed.is_array() || listed.empty() || listed.size() > MAX_RULES) refuse("ルールは1～500件です。");

    PackContents out;
    out.pack_id = manifest["pack_id"].get<std::string>();
    std::set<std::pair<std::string, std::string>> seen;
    for (const Document& entry : listed) out.rules.push_back(read_entry(entry, members, seen));
    if (!members.empty()) refuse("台帳にないファイルがZIPにあります。");
    return out;
}

// Writes no rule of the pack; it creates the folder if needed and may finish an earlier install.
// The pack is read before the lock is taken, so a bad ZIP is refused without touching the folder.
Preview preview(RuleStore& store, const fs::path& path) {
    PackContents pack = read_archive(path);
    const fs::path& folder = store.folder;
    fs::create_directories(folder);
    store::storage::OperationLock lock(folder);
    // Must precede the snapshots, or the plan would be based on a half-installed folder.
    recover_locked(folder);

    Preview plan;
    plan.pack_id = pack.pack_id;
    // Kept in the plan so that install can tell whether the index has changed since.
    plan.state = Snapshot::read(folder / STATE);
    const Document index = read_index(plan.state.data);

    // Every rule of the folder, read once: its content digest by name, and the name of each id and year.
    std::map<std::string, std::string> digests;
    std::map<std::pair<std::string, std::string>, std::string> by_key;
    for (const std::string& name : rule_names(folder)) {
        Snapshot snapshot = Snapshot::read(folder / utf8_path(name));
        if (!snapshot.data)
            throw StorageError("ルール一覧の確認中にファイルが見つからなくなりました: " + name);
        // One existing file that is not a valid rule stops the whole preview, because its
        // identifier and year could not be compared with the pack's.
        const Document rule = loads(decode_text(*snapshot.data));
        // The key comes from the rule's content and not from its file name. Two files that both
        // contain identifier A and year 2026 leave no single target for an update, so they are
        // refused.
        if (!by_key.emplace(std::pair{rule["id"].get<std::string>(), json_text::dump(rule["year"])}, name)
                 .second)
            throw StorageError("既存ルールのID・年度が重複しています。先に整理してください。");
        digests.emplace(name, content_digest(rule));
        plan.inventory.emplace(name, std::move(snapshot));
    }

    for (PackRule& incoming : pack.rules) {
        Item item;
        item.revision = *json_text::whole_number(incoming.entry["revision"]);
        item.minimum = incoming.entry["minimum_version"].get<std::string>();
        const std::string id = incoming.rule["id"].get<std::string>();
        const std::string year = json_text::dump(incoming.rule["year"]);
        const auto existing = by_key.find({id, year});
        // An existing rule keeps its file name: if A for 2026 is stored in "OLD_2026.txt", that
        // file is updated and no "A_2026.txt" is created beside it.
        const std::string name = existing != by_key.end() ? existing->second : id + "_" + year + ".txt";
        // Needed for existing files too, since any *.txt name gets into the inventory, but the
        // index and the journal accept only this form.
        if (!rule_file_name(name)) throw StorageError(std::string(BAD_TARGET));
        item.target = folder / utf8_path(name);
        if (linked(item.target)) throw StorageError("リンク先のルールは更新できません。");
        // `before` is left without data for a new rule, which install later reads as "this file
        // must still be absent".
        if (existing == by_key.end()) {
            item.status = "追加";
            item.reason = "新しいID・年度";
        } else {
            item.before = plan.inventory.at(name);
            const std::string& current = digests.at(name);
            const Document* recorded = index.contains(name) ? &index[name] : nullptr;
            // Tested before the history, so a file that already has the pack's content is no
            // conflict even if no pack ever installed it.
            if (current == content_digest(incoming.rule)) {
                item.status = "変更なし";
                item.reason = "内容は同じ";
            } else if (recorded == nullptr || (*recorded)["sha256"].get<std::string>() != current) {
                item.status = "競合";
                item.reason = "手動編集または配布履歴なし";
            } else if (item.revision <= *json_text::whole_number((*recorded)["revision"])) {
                item.status = "競合";
                item.reason = "同じ改訂番号の別内容、または旧版";
            } else {
                item.status = "更新";
                item.reason = "配布版の新しい改訂";
            }
        }
        // Moved only now, because the comparisons above still read the incoming rule.
        item.rule = std::move(incoming.rule);
        item.data = std::move(incoming.data);
        plan.items.push_back(std::move(item));
    }
    return plan;
}

std::size_t install(RuleStore& store, const Preview& plan, const std::vector<std::string>& replace) {
    const fs::path& folder = store.folder;
    std::set<std::string> conflicts;
    for (const Item& item : plan.items)
        if (item.status == "競合") conflicts.insert(path_utf8(item.target.filename()));
    // `replace` may name only conflicts of this plan; any other name is refused before a lock is
    // taken or anything is written.
    for (const std::string& name : replace)
        if (conflicts.count(name) == 0) refuse("更新対象の指定が不正です。");
    const std::set<std::string> chosen(replace.begin(), replace.end());

    fs::create_directories(folder);
    store::storage::OperationLock lock(folder);
    recover_locked(folder);

    std::vector<std::string> expected;
    for (const auto& [name, snapshot] : plan.inventory) expected.push_back(name);
    // Catches files added or removed since the preview. The snapshots checked next catch changed
    // content in the files that are still there.
    if (rule_names(folder) != expected)
        throw StorageError("確認後にルール一覧が変更されました。ZIPを読み直してください。");
    for (const auto& [name, snapshot] : plan.inventory) snapshot.check(folder / utf8_path(name));
    plan.state.check(folder / STATE);

    // Parsed from the plan's snapshot, which the check above has just compared with the file.
    Document index = read_index(plan.state.data);
    std::vector<Change> changes;
    for (const Item& item : plan.items) {
        if (item.target.parent_path() != folder || linked(item.target))
            throw StorageError("更新先が不正です。");
        const std::string name = path_utf8(item.target.filename());
        // A conflict that was not chosen is left out entirely, both from the files written and
        // from the index.
        if (item.status == "競合" && chosen.count(name) == 0) continue;
        item.before.check(item.target);
        // No index entry is written either, so a revision recorded earlier stays as it was even if
        // the pack carries a higher one.
        if (item.status == "変更なし") continue;
        changes.push_back({name, item.before.data.copy(), item.data});
        index[name] = Document{
            {"sha256", content_digest(item.rule)}, {"revision", item.revision}, {"pack_id", plan.pack_id}};
    }
    if (changes.empty()) return 0;
    // Taken before the index joins the list, so the result counts rules only.
    const std::size_t written = changes.size();

    // The old versions are stored before the journal exists, so each replaced file has its copy
    // before anything is overwritten. New rules have nothing to keep.
    const fs::path history =
        folder / "history" / utf8_path("pack-" + store::storage::year_move::new_journal_id());
    fs::create_directories(history);
    for (const Change& change : changes)
        if (change.before) store::storage::write_new_file(history / utf8_path(change.name), *change.before);
    if (plan.state.data) store::storage::write_new_file(history / STATE, *plan.state.data);
    // The index travels in the same journal as the rules, so finishing an interrupted install
    // brings both to the same state.
    changes.push_back({std::string(STATE), plan.state.data.copy(), index_text(index)});

    // The journal just written is rolled forward from memory: its checks of form and content hold for
    // what this install built itself.
    Snapshot journal;
    journal.data = journal_text(changes);
    // The turning point: an interruption before this leaves rules and index as they were, and one
    // after it is completed by recover_locked, not undone.
    store::storage::write_new_file(folder / JOURNAL, *journal.data);
    {
        std::function<void()> fault;
        {
            const std::lock_guard guard(fault_mutex);
            // Copied under the mutex and called after its release, so the hook may itself call
            // set_install_fault. If it throws, the journal stays behind as after a real
            // interruption.
            fault = install_fault;
        }
        if (fault) fault();
    }
    roll_forward(folder, changes, journal);
    RuleStore::KnownDocuments known;
    // Holds pointers into plan.items, so the plan must outlive the call below.
    for (const Item& item : plan.items) known[path_utf8(item.target.filename())] = {item.data, &item.rule};
    store.sync_catalog_noting(CATALOG_WARNING_PREFIX, known);
    return written;
}

// The caller must hold the folder's OperationLock, as preview, install and recover do. Without a
// journal nothing happens, so calling it again does no harm.
void recover_locked(const fs::path& folder) {
    const Snapshot journal = Snapshot::read(folder / JOURNAL);
    if (!journal.data) return;
    std::vector<Change> changes;
    try {
        changes = parse_journal(*journal.data);
    } catch (const BadJournal&) {
        throw StorageError(std::string(BAD_JOURNAL_MESSAGE));
    }
    roll_forward(folder, changes, journal);
}

// The entry for callers that do not hold the lock; preview and install already do and call
// recover_locked directly.
void recover(RuleStore& store) {
    fs::create_directories(store.folder);
    store::storage::OperationLock lock(store.folder);
    recover_locked(store.folder);
}

}  // namespace kavlo::contest::rule_pack
