#pragma once
// The contest profiles: the closed table of profile keys (`PROFILES`, one record per key carrying its
// hook table), the calls of the hooks in their fixed orders, and the typed reads of row, context and
// declaration values that every profile uses (a missing or wrong-typed value is a value failure, never
// a crash).
//
// How to add a profile: write one file for it in the folder of its kind, domestic/ for a regional
// contest in Japan, international/ for one that submits Cabrillo abroad (copy a small neighbour such as
// domestic/ja8.cpp; the build takes up every file of the folder). The file defines its hooks (row,
// finish, overlay, submission info, Cabrillo headers and export, extra rule checks: profile_hooks.h says
// what each slot may do; leave the others null) and its table `const ProfileHooks hooks::<key> = {...}`.
// Declare that table in `hooks` below and add the key's record to `PROFILES` with `.hooks` pointing to it,
// the declarations it reads for every category, its country field, whether it submits abroad with its
// Cabrillo columns, and the contact values the entrant completes by hand. The calls below hand the hooks
// only events of the key; the entry conditions, the submission form and the writers read the record;
// nothing else names the key. A profile reads its per-run tables once into the PROFILE_STATE slot of the
// category copy. The category options (category_options.h) act under every profile and without one:
// their hooks run before the profile's, except the entry checks, where the profile's come first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/scoring/profile_hooks.h"
#include "contest/scoring/working_entries.h"
#include "contest/scoring/working_rows.h"

namespace kavlo::contest {

struct EventCategory;
struct Score;
struct WorkingRow;

namespace profiles {

// The hook tables of the profiles, each defined in the file named after its key in domestic/ or
// international/ (a small family sharing its code shares a file: international/cq_ww_wpx.cpp for the
// four CQ WW and WPX keys, one table; international/grid_digital.cpp and age_exchange.cpp for two keys
// each, a table per key).
namespace hooks {
// domestic/
extern const ProfileHooks scalg, shiga, tsugaru, ja8, mie, ja0_serial, ishikari, kanagawa_postal, gunma, nara,
    kyoto, saitama, kcwa, hyogo, iburi, toyama, shimane, shizuoka, hiroshima, qso_party, miyazaki;
// international/
extern const ProfileHooks aadx, jarl_rtty, ww_digi, okayama_ft, cq_ww_wpx, cq160, cq_vhf;
}  // namespace hooks

// A contact value the entrant completes by hand for a profile (a column of the submission's contact
// table): the working entry's key, the column header, and whether the value is upper-cased as typed.
struct EntryColumn {
    std::string_view key;
    std::string_view header;
    bool upper = false;
};

struct Profile {
    std::string_view key;
    // The profile's hooks (the table of its file).
    const ProfileHooks* hooks = nullptr;
    // The declarations the profile reads for every category (the entrant's own country, continent,
    // zone, sent age, overlay, ...): the entry conditions offer them whatever the category itself
    // requires, so that every rule naming the profile can be entered. Empty for the profiles whose
    // declarations depend on the category.
    std::span<const std::string_view> declarations = {};
    // The contact value in which the profile reads the worked station's country identifier (JA, DL, K,
    // VE, ...): "cq_entity" for the CQ profiles, "country" where it is the DXCC identifier; else empty.
    std::string_view entity_field = {};
    // Whether its submissions leave as Cabrillo files to a foreign organiser, and then the column
    // sources its Cabrillo template must carry, in order.
    bool international = false;
    std::span<const std::string_view> cabrillo_columns = {};
    // The contact values the entrant completes by hand, in their order.
    std::span<const EntryColumn> entry_columns = {};
};

namespace records {
inline constexpr std::string_view CQ_WW_DECLARATIONS[] = {"own_cq_entity", "own_continent", "own_cq_zone",
                                                          "overlay", "overlay_evidence"};
inline constexpr std::string_view CQ_WPX_DECLARATIONS[] = {"own_cq_entity", "own_continent", "overlay",
                                                           "overlay_evidence"};
inline constexpr std::string_view CQ160_DECLARATIONS[] = {"own_cq_entity", "own_continent"};
inline constexpr std::string_view CQ_VHF_DECLARATIONS[] = {"operator_count"};
inline constexpr std::string_view AADX_DECLARATIONS[] = {"own_entity", "own_continent", "exchange_age"};
inline constexpr std::string_view JARL_RTTY_DECLARATIONS[] = {"own_entity", "own_continent", "exchange_age",
                                                              "youth", "youth_birth"};
inline constexpr std::string_view MIYAZAKI_DECLARATIONS[] = {"sent_region", "operator_kind"};

inline constexpr std::string_view REPORT_COLUMNS[] = {
    "frequency", "mode", "date", "time", "own", "rst_sent", "sent", "call", "rst_received", "received"};
inline constexpr std::string_view SERIES_COLUMNS[] = {
    "frequency", "mode", "date", "time", "own", "rst_sent", "sent", "call", "rst_received", "received", "tx"};
inline constexpr std::string_view RTTY_COLUMNS[] = {"frequency", "mode",     "date", "time", "own",
                                                    "rst_sent",  "sent",     "sent", "call", "rst_received",
                                                    "received",  "received", "tx"};
inline constexpr std::string_view VHF_COLUMNS[] = {"frequency", "mode",    "date", "time",
                                                   "own",       "my_grid", "call", "his_grid"};
inline constexpr std::string_view GRID_COLUMNS[] = {"frequency", "mode", "date",     "time", "own",
                                                    "my_grid",   "call", "his_grid", "tx"};

inline constexpr EntryColumn CQ_ENTITY[] = {{"cq_entity", "CQカントリー識別子（本土米K・加VE）", true}};
inline constexpr EntryColumn SAITAMA[] = {{"remote_mode", "相手の通信方式 CW / SSB / FM / AM", true}};
inline constexpr EntryColumn TOYAMA[] = {{"qso_power", "実交信出力 W（空欄は申告最大出力）"}};
inline constexpr EntryColumn IBURI[] = {{"own_location", "自局地点 fixed / portable"},
                                        {"island", "48の相手 小笠原OG / 南鳥島MT"}};
inline constexpr EntryColumn KCWA[] = {{"other_station", "相手の局種 individual（国内個人局）"}};
inline constexpr EntryColumn HIROSHIMA[] = {{"communication", "通信区分 phone / digital（音声/データ）"}};
inline constexpr EntryColumn SHIZUOKA[] = {{"qso_power", "実交信の出力 W（空欄は申告最大出力）"}};
}  // namespace records

// The profile keys an event's `regional` `profile` may take.
inline constexpr auto PROFILES = std::to_array<Profile>({
    {.key = "scalg", .hooks = &hooks::scalg},
    {.key = "shiga", .hooks = &hooks::shiga},
    {.key = "tsugaru", .hooks = &hooks::tsugaru},
    {.key = "ja8", .hooks = &hooks::ja8},
    {.key = "mie", .hooks = &hooks::mie},
    {.key = "ja0_serial", .hooks = &hooks::ja0_serial},
    {.key = "ishikari", .hooks = &hooks::ishikari},
    {.key = "kanagawa_postal", .hooks = &hooks::kanagawa_postal},
    {.key = "gunma", .hooks = &hooks::gunma},
    {.key = "nara", .hooks = &hooks::nara},
    {.key = "kyoto", .hooks = &hooks::kyoto},
    {.key = "saitama", .hooks = &hooks::saitama, .entry_columns = records::SAITAMA},
    {.key = "kcwa", .hooks = &hooks::kcwa, .entry_columns = records::KCWA},
    {.key = "hyogo", .hooks = &hooks::hyogo},
    {.key = "iburi", .hooks = &hooks::iburi, .entry_columns = records::IBURI},
    {.key = "toyama", .hooks = &hooks::toyama, .entry_columns = records::TOYAMA},
    {.key = "shimane", .hooks = &hooks::shimane},
    {.key = "shizuoka", .hooks = &hooks::shizuoka, .entry_columns = records::SHIZUOKA},
    {.key = "hiroshima", .hooks = &hooks::hiroshima, .entry_columns = records::HIROSHIMA},
    {.key = "qso_party", .hooks = &hooks::qso_party},
    {.key = "aadx",
     .hooks = &hooks::aadx,
     .declarations = records::AADX_DECLARATIONS,
     .entity_field = "country",
     .international = true,
     .cabrillo_columns = records::SERIES_COLUMNS},
    {.key = "ww_digi",
     .hooks = &hooks::ww_digi,
     .international = true,
     .cabrillo_columns = records::GRID_COLUMNS},
    {.key = "okayama_ft",
     .hooks = &hooks::okayama_ft,
     .international = true,
     .cabrillo_columns = records::GRID_COLUMNS},
    {.key = "jarl_rtty",
     .hooks = &hooks::jarl_rtty,
     .declarations = records::JARL_RTTY_DECLARATIONS,
     .entity_field = "country",
     .international = true,
     .cabrillo_columns = records::REPORT_COLUMNS},
    {.key = "miyazaki", .hooks = &hooks::miyazaki, .declarations = records::MIYAZAKI_DECLARATIONS},
    {.key = "cq_ww",
     .hooks = &hooks::cq_ww_wpx,
     .declarations = records::CQ_WW_DECLARATIONS,
     .entity_field = "cq_entity",
     .international = true,
     .cabrillo_columns = records::SERIES_COLUMNS,
     .entry_columns = records::CQ_ENTITY},
    {.key = "cq_ww_rtty",
     .hooks = &hooks::cq_ww_wpx,
     .declarations = records::CQ_WW_DECLARATIONS,
     .entity_field = "cq_entity",
     .international = true,
     .cabrillo_columns = records::RTTY_COLUMNS,
     .entry_columns = records::CQ_ENTITY},
    {.key = "cq_wpx",
     .hooks = &hooks::cq_ww_wpx,
     .declarations = records::CQ_WPX_DECLARATIONS,
     .entity_field = "cq_entity",
     .international = true,
     .cabrillo_columns = records::SERIES_COLUMNS,
     .entry_columns = records::CQ_ENTITY},
    {.key = "cq_wpx_rtty",
     .hooks = &hooks::cq_ww_wpx,
     .declarations = records::CQ_WPX_DECLARATIONS,
     .entity_field = "cq_entity",
     .international = true,
     .cabrillo_columns = records::SERIES_COLUMNS,
     .entry_columns = records::CQ_ENTITY},
    {.key = "cq160",
     .hooks = &hooks::cq160,
     .declarations = records::CQ160_DECLARATIONS,
     .entity_field = "cq_entity",
     .international = true,
     .cabrillo_columns = records::REPORT_COLUMNS,
     .entry_columns = records::CQ_ENTITY},
    {.key = "cq_vhf",
     .hooks = &hooks::cq_vhf,
     .declarations = records::CQ_VHF_DECLARATIONS,
     .international = true,
     .cabrillo_columns = records::VHF_COLUMNS},
});

// The refusal of a profile outside the table or of one whose hooks are switched off.
inline constexpr std::string_view UNKNOWN_PROFILE_MESSAGE = "未対応の地域大会処理です。";

// The entry of a key; nullptr for a key outside the table.
const Profile* find(std::string_view key);

// The record's declarations and country field; empty for a key outside the table.
std::vector<std::string_view> declarations(std::string_view key);
std::string_view entity_field(std::string_view key);

// The profile record of a rule's event; nullptr without one or for a key outside the table.
const Profile* of_rule(const Document& rule);

// The hook table of a key (its record's, unless a test replaced them); nullptr for a key outside the
// table or switched off. A key validates only when it has hooks.
const ProfileHooks* hooks_of(std::string_view key);
bool registered(std::string_view key);

// Tests only: replaces the hook tables for the life of the object: `options` for the category
// options', `owners` for the keys' (a key not named has none; all null switches the hook layer off).
// Not for concurrent use with scoring.
class ScopedHooks {
  public:
    using Owners = std::vector<std::pair<std::string_view, const ProfileHooks*>>;
    ScopedHooks(const ProfileHooks* options, Owners owners);
    ~ScopedHooks();
    ScopedHooks(const ScopedHooks&) = delete;
    ScopedHooks& operator=(const ScopedHooks&) = delete;

    const ProfileHooks* options;
    Owners owners;

  private:
    const ScopedHooks* previous_;
};

// ---- the calls of the slots -------------------------------------------------------------------

// The event's `regional` `profile` as text; empty without one (or when it is no text).
std::string profile_of(const Document& event);

// Rule validation: the profile must be a key with hooks ("未対応の地域大会処理です。"), then the
// category options' `validate`, then the profile's (a value failure with the first failing check's
// message).
void validate(const Document& event);
// The whole rule's checks after its event section: the `validate_rule` slots in hook order (the rule
// validation calls it by a declaration of its own, standing below the profiles).
void validate_rule(const Document& rule);
// The entry checks: the profile's `check_context`, then the category options', problems in order.
std::vector<std::string> check_context(const Document& event, const Document& category,
                                       const Document& context, const Document* rule);
// The info hooks of the submission plan: the category options', then the profile's; the info
// unchanged when neither acts for the rule.
Document submission_info(const Document& rule, const Document* context, const Document& info,
                         const Entries& entries);
// The Cabrillo headers a category implies (`category` null for a whole check log): empty for a rule
// whose profile does not submit abroad, "CATEGORY-OPERATOR" "CHECKLOG" for a whole check log, else the
// header hook of the profile (empty when it has none). A category id without the parts its headers
// need is refused naming it.
Headers headers(const Document& rule, const Document* category, const Document& context);

// ---- typed reads ------------------------------------------------------------------------------

// A field of a working row: the typed members (call, band, mode, exchange, area, prefix, country,
// continent, mode_family, mode_group), an annotation ("_..." from the side map), else the working
// entry's value (own, sent, rst_sent, rst_received, date, time, my_grid, his_grid, qso_power, ...).
// nullopt when absent; a value failure when the field is a flag (or unknown).
std::optional<std::string> row_field(const Entries& entries, const WorkingRow& row, std::string_view name);
// The same, failing "交信データに{name}がありません。" when absent.
std::string row_text(const Entries& entries, const WorkingRow& row, std::string_view name);
// The same, empty when absent.
std::string row_text_or_empty(const Entries& entries, const WorkingRow& row, std::string_view name);
// row_text_or_empty of a working entry's own value, `key` named `name`, as a view into the entries
// (read once per row by hooks that only look at the text).
std::string_view entry_view(const Entries& entries, const WorkingRow& row, Key key, std::string_view name);
// A flag field (an annotation or an entry value): false when absent; a value failure when it is text.
bool row_flag(const Entries& entries, const WorkingRow& row, std::string_view name);
// Writes a text field: a typed member of the names above, else an annotation ("_...").
void set_row_text(WorkingRow& row, std::string_view name, std::string value);
// The entries of the category copy (a value failure when the pipeline gave none).
const Entries& entries_of(const EventCategory& category);

// A declaration of the context's `declarations` map, trimmed; empty when not declared or not text.
std::string declaration(const Document& context, std::string_view id);
// The same as given, untrimmed.
std::string declared_text(const Document& context, std::string_view id);
// A context text; empty when absent; a value failure when present but no text.
std::string context_text(const Document& context, std::string_view key);
// A context integer; nullopt when absent; a value failure when present but no integer.
std::optional<std::int64_t> context_integer(const Document& context, std::string_view key);
// A context number; nullopt when absent; a value failure when present but no finite number.
std::optional<double> context_number(const Document& context, std::string_view key);
// A list of texts of the event's `regional` object (empty when absent).
std::vector<std::string> regional_texts(const Document& event, std::string_view key);
// The same as a set.
std::unordered_set<std::string> regional_set(const Document& event, std::string_view key);

}  // namespace profiles
}  // namespace kavlo::contest
