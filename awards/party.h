#pragma once
// The QSO parties: their table, the exchange read out of a contact's free remarks, the count of
// stations and warnings of one party, and the league's summary sheet with its log sheet. Logic only:
// party rows and submission details (JSON objects the workspace builds) in, text out.

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::awards::party {

struct Party {
    std::string_view key;
    std::string_view name;
    std::string_view year;
    std::string_view start;  // JST YYYYMMDDhhmm
    std::string_view end;
};
inline constexpr std::array<Party, 6> PARTIES = {{
    {"nyp", "QSO パーティ NYP（JARL）", "2026", "202601020900", "202601072100"},
    {"hamtte_spring", "JARD HAMtte交信パーティー 春", "2025", "202505030000", "202505182359"},
    {"hamtte_summer", "JARD HAMtte交信パーティー 夏", "2025", "202508090000", "202508242359"},
    {"hamtte_winter", "JARD HAMtte交信パーティー 冬", "2025", "202501110000", "202501262359"},
    {"jag_warc", "JAG QSOパーティー（WARC band部門）", "2026", "202607110600", "202607121759"},
    {"welcome", "100周年/ニューカマー＆HAMtte ウェルカムQSOパーティ", "2026", "202609070900", "202609142100"},
}};
// The party of a key, or nullptr.
const Party* find(std::string_view key);
// The display name as a contest title: every "100周年/" removed.
std::string title_of(std::string_view name);
// A period text ("YYYYMMDDhhmm" or a leading part of it) moved by whole years: its leading year,
// when it has four digits, plus `years`. Any other text comes back unchanged.
std::string moved_by_years(std::string_view period, int years);

// RMKS1 in NFKC without the marker (any case), the QSL words and the frequencies; spaces and
// backslashes trimmed from both ends.
std::string cleaned(std::string_view text, std::string_view marker = {});
// Whether the remarks mark the other station as a HAMtte member (HMT, HAMTTE, HAMUTTE, はむ(っ)て in
// any width or kana).
bool member(std::string_view text);
// The other station's exchange for the party, or empty text when it cannot be read unambiguously.
std::string exchange(std::string_view kind, std::string_view text, std::string_view rst = {},
                     std::string_view marker = {});
// Report and exchange joined by one blank, trimmed.
std::string report(std::string_view rst, std::string_view ex);

struct Stats {
    std::size_t rows = 0, units = 0, members = 0;
    std::vector<std::string> warnings;
};
// std::invalid_argument (the base-call message) for a callsign without a single base callsign.
Stats stats(std::string_view kind, const std::vector<nlohmann::ordered_json>& rows);

inline constexpr std::string_view FIELD_REFUSED = "提出欄に改行・タブ・山括弧は使えません。";
inline constexpr std::string_view CONTROL_REFUSED = "提出欄に制御文字は使えません。";

// The summary sheet and log sheet (R2.1 or R1.0) as text with CR LF line ends, for CP932. `today` is
// the DATE element ("YYYY-MM-DD"; the computer's date when empty). std::invalid_argument with the
// message of the first check that fails.
std::string jarl_text(std::string_view kind, const std::vector<nlohmann::ordered_json>& rows,
                      const nlohmann::ordered_json& info, std::string_view today = {});

// jarl_text encoded as CP932 by the strict mapping, for the submission file. std::invalid_argument as
// jarl_text, or CP932_REFUSED followed by the characters CP932 cannot hold (nothing is substituted).
inline constexpr std::string_view CP932_REFUSED = "CP932で表現できない文字があります: ";
std::string jarl_bytes(std::string_view kind, const std::vector<nlohmann::ordered_json>& rows,
                       const nlohmann::ordered_json& info, std::string_view today = {});

// One sheet of a workbook: its name and its rows of cell texts.
struct Sheet {
    std::string name;
    std::vector<std::vector<std::string>> rows;
};
// An .xlsx workbook of the sheets in order, every value an inline string: on "サマリー" columns A 36
// and B 90 and rows 22 high, one page tall; elsewhere columns A to J 20 wide and rows 32 high.
// std::invalid_argument workbook::UNWRITABLE for a text XML cannot carry.
std::string xlsx_bytes(const std::vector<Sheet>& sheets);

// The HAMtte workbook's two sheets, "サマリー" and "ログ". `today` as for jarl_text. std::invalid_argument
// (the base-call message) as stats.
std::vector<Sheet> hamtte_sheets(const std::vector<nlohmann::ordered_json>& rows,
                                 const nlohmann::ordered_json& info, std::string_view today = {});

}  // namespace kavlo::awards::party
