#include "contest/rules/timing_section.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

#include "contest/rules/document_access.h"

namespace kavlo::contest {
namespace {

using detail::fail;
using detail::member;

bool id_pattern(const std::string& s) {
    return !s.empty() && s.size() <= 16 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

}  // namespace

void positive(const Document& value, std::string_view name, std::int64_t minimum) {
    bool ok = false;
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        ok = u >= static_cast<std::uint64_t>(minimum) && u <= 100000;
    } else if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        ok = n >= minimum && n <= 100000;
    }
    if (!ok) fail(std::string(name) + "は整数で指定してください。");
}

void validate_timing(const Document& timing) {
    // A non-empty object of `operating`, `band_change` or both.
    bool ok = timing.is_object() && !timing.empty();
    for (auto it = ok ? timing.begin() : timing.end(); ok && it != timing.end(); ++it)
        ok = it.key() == "operating" || it.key() == "band_change";
    if (!ok) fail("時間条件が不正です。");
    // Operating time: a budget of at least one minute, and the shortest pause that is not operating.
    if (const Document* op = member(&timing, "operating")) {
        keys(*op, {"max_minutes", "min_off_minutes"}, "運用時間");
        positive((*op)["max_minutes"], "最大運用時間", 1);
        positive((*op)["min_off_minutes"], "最低休止時間", 0);
    }
    // Band changes: a stay of at least one minute or so many changes an hour, at most 16 distinct
    // transmitter ids (none: one common transmitter); an hourly limit only blocks, never excludes.
    if (const Document* bc = member(&timing, "band_change")) {
        const Document* kind = member(bc, "kind");
        if (kind == nullptr || !(*kind == "stay" || *kind == "hourly")) fail("バンド変更方式が不正です。");
        const bool stay = *kind == "stay";
        if (stay)
            keys(*bc, {"kind", "min_minutes", "tx_ids", "on_violation"}, "バンド変更");
        else
            keys(*bc, {"kind", "max_changes", "tx_ids", "on_violation"}, "バンド変更");
        if (stay)
            positive((*bc)["min_minutes"], "min_minutes", 1);
        else
            positive((*bc)["max_changes"], "max_changes", 0);
        const Document& ids = (*bc)["tx_ids"];
        bool ids_ok = ids.is_array() && ids.size() <= 16;
        std::unordered_set<std::string> seen;
        for (const Document& id : ids_ok ? ids : Document::array())
            ids_ok = ids_ok && id.is_string() && id_pattern(id.get<std::string>()) &&
                     seen.insert(id.get<std::string>()).second;
        if (!ids_ok) fail("送信系列IDが不正です。空配列は全系列共通です。");
        const Document& on = (*bc)["on_violation"];
        if (!(on == "block" || on == "exclude") || (on == "exclude" && !stay))
            fail("時間違反の扱いが未対応です。毎時変更数は出力停止のみ対応します。");
    }
}

}  // namespace kavlo::contest
