#pragma once
// CATALOG.md of the rule folder: a Markdown list of every rule file for the people who maintain the
// rules. Its generated block (between the two markers) is rebuilt from the rule files after every rule
// save and pack install; everything outside the block, the maintainers' own notes, stays byte for byte.
// Nothing in the system reads the catalog back.

#include <string>
#include <string_view>

#include "contest/rules/rule_store.h"

namespace kavlo::contest::catalog {

inline constexpr std::string_view NAME = "CATALOG.md";
inline constexpr std::string_view BEGIN = "<!-- KAVLO GENERATED RULES BEGIN -->";
inline constexpr std::string_view END = "<!-- KAVLO GENERATED RULES END -->";
inline constexpr std::string_view NEW_TEXT =
    "# "
    "コンテストルール管理台帳\n\n自動欄はルール実ファイルから再生成します。手動メモは自動欄の外に記入してくだ"
    "さい。\n";
inline constexpr std::string_view MARKER_MESSAGE =
    "台帳の自動欄マーカーが不正です。手動メモを保護するため更新を停止しました。";

// A table cell: "&", "<", ">" and "|" as character references, every CR and LF as a space.
std::string cell(std::string_view text);

// Regenerates the catalog of the store's folder; the caller holds the folder's lock. Lists through the
// store's inner listing (no lock, no pack recovery). Writes only when the bytes change. A marker error
// (StorageError MARKER_MESSAGE), a file error or an external change of the catalog passes on, and
// nothing is written.
// `known`: rules the caller has just written (RuleStore::sync_catalog_noting).
void sync(const RuleStore& store, const RuleStore::KnownDocuments* known = nullptr);

}  // namespace kavlo::contest::catalog
