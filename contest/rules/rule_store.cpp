/*
 * Lists, reads and saves the documents of one folder, with the differences between kinds of
 * document held in kind_. files() and read() first let recover_pack() finish a pending pack
 * journal and then go on without the lock; save() and sync_catalog() take the lock themselves and
 * roll the journal forward under it. Listing and reading go through read_unchecked(), except for
 * files whose bytes the caller already knows. After a save the catalog is regenerated, and a
 * failure there is noted in catalog_warning while the save stands.
 */
#include "contest/rules/rule_store.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "contest/rules/rule_catalog.h"
#include "contest/rules/rule_pack.h"
#include "platform/files.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"

namespace kavlo::contest {
namespace {

namespace fs = std::filesystem;
namespace bundled_sync = store::refdata::bundled_sync;
using store::kit::path_utf8;
using store::kit::utf8_path;
using store::storage::OperationLock;

// Has to stay equal to rule_pack::JOURNAL: recover_pack() looks for the journal under this name,
// and with another one a pending install would go unnoticed on listing and reading.
constexpr std::string_view PENDING_NAME = ".pack-pending.json";

// Resolves "." and ".." in the text of the path alone, so that two spellings of one file compare
// equal; a relative path starts from the current directory at the time of the call.
fs::path absolute_normal(const fs::path& path) { return fs::absolute(path).lexically_normal(); }

}  // namespace

RuleStore::RuleStore(const fs::path& root)
    : RuleStore(root, Kind{"config/rules", true, loads, dumps, migrate_legacy, true}) {}

// The body reads kind_ because kind has been moved from by then. The migration goes to the store's
// own folder; the contest data is synced without one.
RuleStore::RuleStore(const fs::path& root, Kind kind) : root_(absolute_normal(root)), kind_(std::move(kind)) {
    folder = root_ / kind_.relative;
    bundled_sync::sync_bundled_folder(folder, kind_.relative, "*.txt", kind_.migrate);
    if (kind_.seed_contest_data) {
        bundled_sync::sync_bundled_folder(root_ / "config" / "db" / "contest", "config/db/contest", "*.json");
    }
}

std::vector<fs::path> RuleStore::files() {
    recover_pack();
    return list_locked();
}

void RuleStore::each_listed_locked(const ListedVisitor& visit, const KnownDocuments* known) const {
    struct Item {
        RuleSortKey key;
        std::string name;
        fs::path path;
        std::optional<std::pair<Document, Snapshot>> read;
        const Document* known = nullptr;  // one of `known`, else the document is `read`'s
        std::string error;
    };
    std::vector<Item> items;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (path.extension() != ".txt" || it->is_directory(error)) continue;
        Item item;
        item.name = path_utf8(path.filename());
        item.path = path;
        try {
            // Without known documents this is a default-constructed iterator, which may not be
            // compared; testing known first below prevents that.
            const auto given = known ? known->find(item.name) : KnownDocuments::const_iterator();
            if (known && given != known->end()) {
                Snapshot snapshot = Snapshot::read(path);
                // Only identical bytes let the caller's document stand in; a file changed since
                // then falls through to a fresh decode. The empty Document just marks the item as
                // readable.
                if (snapshot.data && *snapshot.data == given->second.first) {
                    item.read.emplace(Document(), std::move(snapshot));
                    item.known = given->second.second;
                }
            }
            if (item.known == nullptr) item.read = read_unchecked(path);
            // Formed inside the try, so a failure to make the key puts the file among the
            // unreadable ones as well.
            item.key = rule_sort_key(item.known ? *item.known : item.read->first);
        } catch (const std::invalid_argument& e) {
            item.error = e.what();
        } catch (const store::kit::StorageError& e) {
            item.error = e.what();
        } catch (const std::system_error& e) {
            item.error = e.what();
        }
        if (!item.error.empty()) {
            item.read.reset();
            item.known = nullptr;
        }
        items.push_back(std::move(item));
    }
    // Readable items come first; among them the key decides and the file name breaks ties, so the
    // result does not depend on the order the directory gives.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        const bool a_bad = !a.read, b_bad = !b.read;
        if (a_bad != b_bad) return b_bad;
        if (!a_bad && a.key != b.key) return a.key < b.key;
        return a.name < b.name;
    });
    // Pointers into the items are taken only after the sort, which moves them, and hold only while
    // visit runs.
    for (const Item& item : items) {
        if (item.read)
            visit(item.path, item.known ? item.known : &item.read->first, &item.read->second, item.error);
        else
            visit(item.path, nullptr, nullptr, item.error);
    }
}

std::vector<fs::path> RuleStore::list_locked() const {
    std::vector<fs::path> out;
    each_listed_locked([&out](const fs::path& path, const Document*, const Snapshot*, const std::string&) {
        out.push_back(path);
    });
    return out;
}

std::pair<Document, Snapshot> RuleStore::read(const fs::path& path) {
    recover_pack();
    return read_unchecked(path);
}

std::pair<Document, Snapshot> RuleStore::read_unchecked(const fs::path& path) const {
    const fs::path target = absolute_normal(path);
    // The parent must be the folder itself, so a path below it such as history/abc_2024.txt is
    // refused too.
    if (target.parent_path() != folder) throw std::invalid_argument("ルール保存先が異なります。");
    Snapshot snapshot = Snapshot::read(target);
    if (!snapshot.data) throw store::kit::StorageError("ルールが見つかりません。");
    Document document = kind_.decode(decode_text(*snapshot.data));
    return {std::move(document), std::move(snapshot)};
}

std::pair<fs::path, Snapshot> RuleStore::save(const Document& document, const std::optional<fs::path>& path,
                                              const std::optional<Snapshot>& snapshot) {
    // Encoding validates: an invalid document fails before any file or lock is touched.
    const std::string bytes = kind_.encode(document);
    // With id "abc" and year 2024 the target is abc_2024.txt. The lookups rely on the encoding
    // above having refused an invalid document.
    const fs::path target = folder / utf8_path(document["id"].get<std::string>() + "_" +
                                               store::kit::json_text::dump(document["year"]) + ".txt");
    fs::create_directories(folder);
    {
        OperationLock lock(folder);
        roll_forward_locked();
        // Stays without data for a new rule or a save-as, which stands for "no such file yet" in
        // replace_bytes().
        Snapshot expected;
        if (path) {
            if (absolute_normal(*path) != target) {
                throw std::invalid_argument("識別子・参照年の変更は「別名保存」を使用してください。");
            }
            if (!snapshot) throw store::kit::StorageError("保存前の状態がありません。再読込してください。");
            // Checked before the history copy, so a file changed since it was read ends the save
            // before either file is written.
            snapshot->check(target);
            if (snapshot->data) {
                const std::string stem = path_utf8(target.stem());
                const std::string stamp =
                    bundled_sync::history_stamp(platform::to_local_time(std::chrono::system_clock::now()));
                fs::create_directories(folder / "history");
                store::storage::write_new_file(folder / "history" / utf8_path(stem + "_" + stamp + ".txt"),
                                               *snapshot->data);
            }
            expected = *snapshot;
        }
        store::storage::replace_bytes(target, bytes, expected);
        // The lock is still held here, so this goes through _sync_catalog(); sync_catalog() would
        // take the lock a second time.
        sync_catalog_noting(CATALOG_WARNING_PREFIX);
    }
    return {target, Snapshot::read(target)};
}

std::string RuleStore::origin(const fs::path& path) const {
    return bundled_sync::bundled_status(folder, kind_.relative, path_utf8(path.filename()));
}

std::string RuleStore::display_label(const Document& document, const fs::path& path) const {
    const std::string state = origin(path);
    if (state == "official") return rule_label(document);
    if (state == "user_modified") return "（ユーザー変更）" + rule_label(document);
    // Any state other than the two above ends here.
    return "（ユーザー定義）" + rule_label(document);
}

void RuleStore::recover_pack() {
    std::error_code error;
    // Looked up without the lock, so that listing and reading take it only when a journal is
    // there.
    if (!fs::exists(folder / PENDING_NAME, error)) return;
    OperationLock lock(folder);
    roll_forward_locked();
}

void RuleStore::roll_forward_locked() { rule_pack::recover_locked(folder); }

void RuleStore::_sync_catalog(const KnownDocuments* known) {
    if (kind_.catalog_enabled) catalog::sync(*this, known);
}

void RuleStore::sync_catalog_noting(std::string_view prefix) { sync_catalog_noting(prefix, {}); }

void RuleStore::sync_catalog_noting(std::string_view prefix, const KnownDocuments& known) {
    // Cleared first, so that an earlier warning does not outlast a successful sync.
    catalog_warning.clear();
    try {
        _sync_catalog(known.empty() ? nullptr : &known);
    } catch (const std::invalid_argument& e) {
        catalog_warning = std::string(prefix) + e.what();
    } catch (const store::kit::StorageError& e) {
        catalog_warning = std::string(prefix) + e.what();
    } catch (const std::system_error& e) {
        catalog_warning = std::string(prefix) + e.what();
    }
}

void RuleStore::sync_catalog() {
    if (!kind_.catalog_enabled) return;
    fs::create_directories(folder);
    OperationLock lock(folder);
    roll_forward_locked();
    // Called directly, so a failure reaches the caller instead of catalog_warning.
    _sync_catalog();
}

}  // namespace kavlo::contest
