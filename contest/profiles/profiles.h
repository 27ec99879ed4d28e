#pragma once
// The contest profiles: the closed table of profile keys (`PROFILES`, one record per key, answered by
// one module), the slots through which a profile module serves its keys (rule checks, context check,
// row, finish, overlay, submission info, Cabrillo headers), the registry of the modules, the calls of
// the slots in their fixed orders, and the typed reads of row, context and declaration values that
// every module uses (a missing or wrong-typed value is a value failure, never a crash).
//
// How to add a profile: write its row, finish, info and header hooks in the module of its kind (a
// domestic regional contest beside the other regional ones, an international contest beside the
// international ones), or in a new module when none fits (a `Module` value, its `ProfileModule`
// defined in its file and listed in `REGISTERED` of profiles.cpp); then add its record to `PROFILES`
// below with the declarations it reads for every category, its country field, whether it submits
// abroad with its Cabrillo columns, and the contact values the entrant completes by hand. The entry
// conditions, the submission form and the writers read the record; nothing else names the key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// The modules, in the order of the row and finish hooks.
enum class Module : std::uint8_t {
    extended_regional,   // extended_regional_profiles: nine regional keys and the category options
    nara_kyoto_saitama,  // nara_kyoto_saitama_profiles
    international,       // international_profiles
    cq,                  // cq_profiles
    late_international,  // late_international_profiles
    final_regional,      // final_regional_profiles
};
inline constexpr std::size_t MODULE_COUNT = 6;
inline constexpr std::array<std::string_view, MODULE_COUNT> MODULE_NAMES = {
    "extended_regional_profiles",  "nara_kyoto_saitama_profiles", "international_profiles", "cq_profiles",
    "late_international_profiles", "final_regional_profiles"};

// A contact value the entrant completes by hand for a profile (a column of the submission's contact
// table): the working entry's key, the column header, and whether the value is upper-cased as typed.
struct EntryColumn {
    std::string_view key;
    std::string_view header;
    bool upper = false;
};

struct Profile {
    std::string_view key;
    Module module;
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
    {.key = "scalg", .module = Module::extended_regional},
    {.key = "shiga", .module = Module::extended_regional},
    {.key = "tsugaru", .module = Module::extended_regional},
    {.key = "ja8", .module = Module::extended_regional},
    {.key = "mie", .module = Module::extended_regional},
    {.key = "ja0_serial", .module = Module::extended_regional},
    {.key = "ishikari", .module = Module::extended_regional},
    {.key = "kanagawa_postal", .module = Module::extended_regional},
    {.key = "gunma", .module = Module::extended_regional},
    {.key = "nara", .module = Module::nara_kyoto_saitama},
    {.key = "kyoto", .module = Module::nara_kyoto_saitama},
    {.key = "saitama", .module = Module::nara_kyoto_saitama, .entry_columns = records::SAITAMA},
    {.key = "kcwa", .module = Module::final_regional, .entry_columns = records::KCWA},
    {.key = "hyogo", .module = Module::final_regional},
    {.key = "iburi", .module = Module::final_regional, .entry_columns = records::IBURI},
    {.key = "toyama", .module = Module::final_regional, .entry_columns = records::TOYAMA},
    {.key = "shimane", .module = Module::final_regional},
    {.key = "shizuoka", .module = Module::final_regional, .entry_columns = records::SHIZUOKA},
    {.key = "hiroshima", .module = Module::final_regional, .entry_columns = records::HIROSHIMA},
    {.key = "qso_party", .module = Module::final_regional},
    {.key = "aadx",
     .module = Module::late_international,
     .declarations = records::AADX_DECLARATIONS,
     .entity_field = "country",
     .international = true,
     .cabrillo_columns = records::SERIES_COLUMNS},
    {.key = "ww_digi",
     .module = Module::late_international,
     .international = true,
     .cabrillo_columns = records::GRID_COLUMNS},
    {.key = "okayama_ft",
     .module = Module::late_international,
     .international = true,
     .cabrillo_columns = records::GRID_COLUMNS},
    {.key = "jarl_rtty",
     .module = Module::late_international,
     .declarations = records::JARL_RTTY_DECLARATIONS,
     .entity_field = "country",
     .international = true,
     .cabrillo_columns = records::REPORT_COLUMNS},
    {.key = "miyazaki", .module = Module::late_international, .declarations = records::MIYAZAKI_DECLARATIONS},
    {.key = "cq_ww",
     .module = Module::cq,
     .declarations = records::CQ_WW_DECLARATIONS,
     .entity_field = "cq_entity",
     .international = true,
     .cabrillo_columns = records::SERIES_COLUMNS,
     .entry_columns = records::CQ_ENTITY},
    {.key = "cq_ww_rtty",
     .module = Module::cq,
     .declarations = records::CQ_WW_DECLARATIONS,
     .entity_field = "cq_entity",
     .international = true,
     .cabrillo_columns = records::RTTY_COLUMNS,
     .entry_columns = records::CQ_ENTITY},
    {.key = "cq_wpx",
     .module = Module::cq,
     .declarations = records::CQ_WPX_DECLARATIONS,
     .entity_field = "cq_entity",
     .international = true,
     .cabrillo_columns = records::SERIES_COLUMNS,
     .entry_columns = records::CQ_ENTITY},
    {.key = "cq_wpx_rtty",
     .module = Module::cq,
     .declarations = records::CQ_WPX_DECLARATIONS,
     .entity_field = "cq_entity",
     .international = true,
     .cabrillo_columns = records::SERIES_COLUMNS,
     .entry_columns = records::CQ_ENTITY},
    {.key = "cq160",
     .module = Module::international,
     .declarations = records::CQ160_DECLARATIONS,
     .entity_field = "cq_entity",
     .international = true,
     .cabrillo_columns = records::REPORT_COLUMNS,
     .entry_columns = records::CQ_ENTITY},
    {.key = "cq_vhf",
     .module = Module::international,
     .declarations = records::CQ_VHF_DECLARATIONS,
     .international = true,
     .cabrillo_columns = records::VHF_COLUMNS},
});

// The refusal of a profile outside the table or of one whose module is switched off.
inline constexpr std::string_view UNKNOWN_PROFILE_MESSAGE = "未対応の地域大会処理です。";

// The entry of a key; nullptr for a key outside the table.
const Profile* find(std::string_view key);

// The record's declarations and country field; empty for a key outside the table.
std::vector<std::string_view> declarations(std::string_view key);
std::string_view entity_field(std::string_view key);

// The profile record of a rule's event; nullptr without one or for a key outside the table.
const Profile* of_rule(const Document& rule);

// The slot table of a module (ProfileModule) and the pipeline's calls of it (active, prepare_row,
// finish) are declared in contest/scoring/profile_hooks.h, below the pipeline.
static_assert(MODULE_COUNT <= STATE_SLOTS);

// The registered modules, by Module; null where a module is switched off (tests only). A key validates
// only when its module is registered.
const ProfileModule* module(Module m);
bool registered(std::string_view key);

// Tests only: replaces the registered modules for the life of the object (nullptr slots switch a
// module off; all null switches the hook layer off). Not for concurrent use with scoring.
class ScopedModules {
  public:
    explicit ScopedModules(const std::array<const ProfileModule*, MODULE_COUNT>& modules);
    ~ScopedModules();
    ScopedModules(const ScopedModules&) = delete;
    ScopedModules& operator=(const ScopedModules&) = delete;

  private:
    const std::array<const ProfileModule*, MODULE_COUNT>* previous_;
    std::array<const ProfileModule*, MODULE_COUNT> modules_;
};

// ---- the calls of the slots -------------------------------------------------------------------

// The event's `regional` `profile` as text; empty without one (or when it is no text).
std::string profile_of(const Document& event);

// Rule validation: the profile must be a registered key ("未対応の地域大会処理です。"), then the
// `validate` slots of the active modules in order.
void validate(const Document& event);
// The whole rule's checks after its event section: the `validate_rule` slots of the active modules in
// order (the rule validation calls it by a declaration of its own, standing below the profiles).
void validate_rule(const Document& rule);
// The `check_context` slots of the active modules, problems in order.
std::vector<std::string> check_context(const Document& event, const Document& category,
                                       const Document& context, const Document* rule);
// One module's info hook (the plan calls the modules in its own order); the info unchanged when the
// module does not act for the rule or has no info hook.
Document submission_info(Module m, const Document& rule, const Document* context, const Document& info,
                         const Entries& entries);
// The Cabrillo headers a category implies (`category` null for a whole check log): empty for a rule
// whose profile does not submit abroad, "CATEGORY-OPERATOR" "CHECKLOG" for a whole check log, else the
// header hook of the profile's module (empty when it has none). A category id without the parts its
// headers need is refused naming it.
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

// A working entry's value as text (a flag as "True"/"False"); empty when absent.
std::string entry_text(const Entries& entries, std::size_t i, Key key);

// A declaration of the context's `declarations` map, trimmed; empty when not declared or not text.
std::string declaration(const Document& context, std::string_view id);
// A context text; empty when absent; a value failure when present but no text.
std::string context_text(const Document& context, std::string_view key);
// A context integer; nullopt when absent; a value failure when present but no integer.
std::optional<std::int64_t> context_integer(const Document& context, std::string_view key);
// A context number; nullopt when absent; a value failure when present but no finite number.
std::optional<double> context_number(const Document& context, std::string_view key);
// A list of texts of the event's `regional` object (empty when absent).
std::vector<std::string> regional_texts(const Document& event, std::string_view key);

}  // namespace profiles
}  // namespace kavlo::contest
