#pragma once
// The AJA application workbook ("AJA-List" and the totals sheet "累計記録表"), written from the AJA
// records of a selection, and the import of a filled-in AJA workbook (.xls or .xlsx, the current
// 52-column layout or the older 44-column one) into award records for the ledger.

#include <array>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::awards::aja {

// The band keys of the older 44-column AJA workbook, in column order.
inline constexpr std::array<std::string_view, 20> LEGACY_BANDS = {
    "1.9", "3.5", "7",    "10",   "14",   "18",    "21",    "24",    "28",    "50",
    "144", "430", "1200", "2400", "5600", "10000", "24000", "47000", "77000", "SAT"};

inline constexpr std::string_view NOTHING_TO_WRITE = "AJA出力対象を選択してください。";
// What the output cannot do without the AJA location list (said with the list's file and folder).
inline constexpr std::string_view OUTPUT_NEEDS_LIST = "AJAの申請書は出力できません";
inline constexpr std::string_view NO_LIST_SHEET = "AJA-Listシートがありません。";

// The workbook's bytes. `info` may hold own, name and signature; `today` ("YYYY-MM-DD") is the
// creation date, the computer's local date when empty. std::invalid_argument NOTHING_TO_WRITE when no
// record has a unit, workbook::UNWRITABLE for a text XML cannot carry; a master that is missing or has
// no rows: std::invalid_argument naming the list's file and folder; load_master's other failures pass.
std::string xlsx_bytes(const std::filesystem::path& root, const std::vector<nlohmann::ordered_json>& records,
                       const nlohmann::ordered_json& info, std::string_view today = {});

struct Imported {
    std::vector<nlohmann::ordered_json> records;  // kept, one per unit and per station and band
    std::vector<std::string> warnings;
    std::size_t read = 0;      // records found
    std::size_t selected = 0;  // records kept
};
// The filled-in workbook at `path`. std::invalid_argument NO_LIST_SHEET, a reader's value error, or
// the base-call message (the whole import fails); an operating-system error on the file passes.
Imported import_workbook(const std::filesystem::path& path);

}  // namespace kavlo::awards::aja
