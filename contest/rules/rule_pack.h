#pragma once
// Rule packs: a ZIP that delivers many contest rules at once. The whole pack is read and checked
// before anything else, every rule is compared with the rule folder into a plan (new, unchanged,
// conflicting, updated), and the chosen files are installed through a journal that is rolled forward to
// the end even after an interruption. A pack never deletes a rule, never overwrites a file changed
// outside the program, and replaces a rule edited by hand only when the user names it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/rule_document.h"
#include "store/storage/guarded_file.h"

namespace kavlo::contest {
class RuleStore;
}

namespace kavlo::contest::rule_pack {

inline constexpr std::size_t MAX_MEMBERS = 501;
inline constexpr std::size_t MAX_RULES = 500;
inline constexpr std::uint64_t MAX_FILE = 1048576;
inline constexpr std::uint64_t MAX_TOTAL = 33554432;

inline constexpr std::string_view STATE = ".pack-state.json";
inline constexpr std::string_view JOURNAL = ".pack-pending.json";

inline constexpr std::string_view CATALOG_WARNING_PREFIX = "ルール更新済み。台帳の再読込が必要です: ";
inline constexpr std::string_view EXTERNAL_CHANGE_MESSAGE =
    "更新中に外部変更がありました。バックアップと更新記録を保護して停止しました: ";
inline constexpr std::string_view BAD_JOURNAL_MESSAGE =
    "ルール更新の復旧記録が不正です。自動上書きを停止しました。";

// One rule of a pack: the document, its manifest entry and the member's bytes as they are in the ZIP.
struct PackRule {
    Document rule;
    Document entry;
    std::string data;
};
struct PackContents {
    std::string pack_id;
    std::vector<PackRule> rules;  // manifest order
};

// Reads and checks the whole pack; every defect is a value error with its message.
PackContents read_archive(const std::filesystem::path& path);

// One incoming rule of a plan.
struct Item {
    Document rule;
    std::int64_t revision = 0;
    std::string minimum;
    std::string data;
    std::filesystem::path target;
    store::storage::Snapshot before;
    std::string status;  // "追加", "変更なし", "競合", "更新"
    std::string reason;
};

struct Preview {
    std::vector<Item> items;  // manifest order
    store::storage::Snapshot state;
    std::map<std::string, store::storage::Snapshot> inventory;  // every *.txt of the folder, by name
    std::string pack_id;
};

// Reads the pack (no lock held), then under the folder lock finishes a pending journal and compares
// every rule with the folder. Nothing is written.
Preview preview(RuleStore& store, const std::filesystem::path& path);

// Installs the plan: the "競合" items whose target file names are in `replace` and every "追加" and
// "更新" item. Returns the number of rule files written (0: nothing at all is written). A catalog
// failure afterwards only sets the store's catalog_warning.
std::size_t install(RuleStore& store, const Preview& plan, const std::vector<std::string>& replace = {});

// Finishes a pending journal of `folder`; the caller holds the folder lock.
void recover_locked(const std::filesystem::path& folder);
// recover_locked under the store folder's lock.
void recover(RuleStore& store);

// Strict JSON of the manifest, the index and the journal: "JSONキーが重複しています: {key}" for a key
// given twice in one object, "JSONが不正です。" for anything that is no JSON.
Document strict_json(std::string_view bytes);

// The content digest of a rule: the SHA-256 of its canonical text, so that layout does not count.
std::string content_digest(const Document& rule);

// Test seam: called by install() right after the journal is written, before any target is; a throw
// there leaves the journal for the next roll-forward. Empty: nothing.
void set_install_fault(std::function<void()> fault);

}  // namespace kavlo::contest::rule_pack
