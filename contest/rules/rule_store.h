#pragma once
// The rule store: the only way the system lists, reads and writes contest rule files. It owns
// config/rules of a data root, one file "{id}_{year}.txt" per rule, keeps a history copy of every file
// it overwrites, seeds the shipped rules (and the shipped contest data of config/db/contest), and
// labels each rule by its origin. It holds no cache: every call reads the disk, and every write
// re-checks the snapshot the file was read with, under the folder's operation lock. The main window
// builds it once at start.
//
// Writers of the folder serialise on that lock, which is not re-entrant: code that holds it lists and
// reads through the inner functions (list_locked, read_unchecked), never through files() or read().

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contest/rules/rule_document.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/guarded_file.h"

namespace kavlo::contest {

using store::storage::Snapshot;

inline constexpr std::string_view CATALOG_WARNING_PREFIX =
    "ルールは保存済みですが、台帳更新に失敗しました。管理画面の再読込で再試行してください: ";

class RuleStore {
  public:
    // Text -> validated document, and document -> canonical text (this validates too).
    using Decode = std::function<Document(std::string_view text)>;
    using Encode = std::function<std::string(const Document& document)>;

    // Makes the root absolute and seeds the shipped rules (with the legacy migration) and the shipped
    // contest data. Seeding failures (a busy folder, an external change, a file error) pass on.
    explicit RuleStore(const std::filesystem::path& root);
    virtual ~RuleStore() = default;

    std::filesystem::path folder;  // config/rules, absolute
    std::string catalog_warning;   // empty, or the last catalog failure after a save

    // The rule files in display order: readable rules by name, newest year, identifier and file name;
    // files that cannot be read last, by file name. A file that fails never stops the listing.
    std::vector<std::filesystem::path> files();

    // The document of a rule file and the snapshot of its bytes. "ルール保存先が異なります。" for a
    // path outside the folder, "ルールが見つかりません。" for a missing file.
    std::pair<Document, Snapshot> read(const std::filesystem::path& path);

    // Writes the document as "{id}_{year}.txt". With `path` (an edit) the target must be that path and
    // `snapshot` the state it was read in; the old bytes go to history/ first. Without it (new rule or
    // save-as) no file of that name may exist. Returns the path written and its fresh snapshot.
    std::pair<std::filesystem::path, Snapshot> save(
        const Document& document, const std::optional<std::filesystem::path>& path = std::nullopt,
        const std::optional<Snapshot>& snapshot = std::nullopt);

    // "official", "user_modified" or "user_defined" against the shipped folder.
    std::string origin(const std::filesystem::path& path) const;
    // The rule's label with "（ユーザー変更）" or "（ユーザー定義）" in front unless it is official.
    std::string display_label(const Document& document, const std::filesystem::path& path) const;

    // Finishes an interrupted rule-pack install: when a pack journal is pending, takes the folder lock
    // and rolls it forward (its failures pass on).
    void recover_pack();
    // Rules the caller has just written, by file name: their bytes and the document they decode to. A
    // listed file that still holds those bytes is not decoded again.
    using KnownDocuments = std::map<std::string, std::pair<std::string_view, const Document*>>;
    // Regenerates the catalog (CATALOG.md) when this kind of store keeps one, for a caller holding the
    // folder lock; its failures pass on.
    void _sync_catalog(const KnownDocuments* known = nullptr);
    // The retry the catalog warning asks for: takes the folder lock, finishes a pending pack install
    // and regenerates the catalog.
    void sync_catalog();
    // Sets catalog_warning to `prefix` and the message when the catalog cannot be regenerated; never
    // fails for it (the rule save or pack install it follows still counts as done).
    void sync_catalog_noting(std::string_view prefix);
    void sync_catalog_noting(std::string_view prefix, const KnownDocuments& known);

    // Each file of the folder in display order, read once, for callers that hold the lock or must not
    // take it: neither takes the lock nor finishes a pending pack install. `visit` gets the document
    // and snapshot of a readable rule (both null otherwise) and the message of the failure (a value,
    // storage or operating-system error) that kept a file from being read (empty otherwise).
    using ListedVisitor = std::function<void(const std::filesystem::path& path, const Document* document,
                                             const Snapshot* snapshot, const std::string& error)>;
    void each_listed_locked(const ListedVisitor& visit, const KnownDocuments* known = nullptr) const;
    std::vector<std::filesystem::path> list_locked() const;
    // read() without the pack recovery.
    std::pair<Document, Snapshot> read_unchecked(const std::filesystem::path& path) const;
    // The absolute data root.
    const std::filesystem::path& root() const { return root_; }

  protected:
    // What a store derived for another kind of document (Cabrillo templates) replaces.
    struct Kind {
        std::filesystem::path relative;  // the folder below the data root and in the shipped data
        bool catalog_enabled = true;
        Decode decode;
        Encode encode;
        store::refdata::bundled_sync::Migrate migrate;
        bool seed_contest_data = true;
    };
    RuleStore(const std::filesystem::path& root, Kind kind);

    // The roll-forward of a pending pack install, for a caller holding the lock.
    void roll_forward_locked();

    std::filesystem::path root_;
    Kind kind_;
};

}  // namespace kavlo::contest
