#pragma once
// The contest profiles: the closed table of profile keys (`PROFILES`, each answered by one module),
// the slots through which a profile module serves its keys (rule check, context check, row, finish,
// overlay, submission info, Cabrillo headers), the registry of the modules that have landed, the
// calls of the slots in their fixed orders, and the typed reads of row, context and declaration
// values that every module uses (a missing or wrong-typed value is a value failure, never a crash).

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/rule_document.h"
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

// The hooks that act for a key (a bit set).
enum Hook : std::uint8_t {
    VALIDATE = 1,
    CONTEXT = 2,
    ROW = 4,
    FINISH = 8,
    OVERLAY = 16,
    INFO = 32,
    HEADERS = 64,
};

struct Profile {
    std::string_view key;
    Module module;
    std::uint8_t hooks;
};

// The 31 profile keys an event's `regional` `profile` may take.
inline constexpr std::array<Profile, 31> PROFILES = {{
    {"scalg", Module::extended_regional, CONTEXT | ROW | INFO},
    {"shiga", Module::extended_regional, VALIDATE | ROW | FINISH | INFO},
    {"tsugaru", Module::extended_regional, VALIDATE | ROW},
    {"ja8", Module::extended_regional, ROW},
    {"mie", Module::extended_regional, ROW},
    {"ja0_serial", Module::extended_regional, ROW},
    {"ishikari", Module::extended_regional, ROW},
    {"kanagawa_postal", Module::extended_regional, VALIDATE | ROW | INFO},
    {"gunma", Module::extended_regional, FINISH},
    {"nara", Module::nara_kyoto_saitama, ROW | FINISH | INFO},
    {"kyoto", Module::nara_kyoto_saitama, ROW | FINISH},
    {"saitama", Module::nara_kyoto_saitama, ROW},
    {"kcwa", Module::final_regional, ROW | FINISH},
    {"hyogo", Module::final_regional, ROW | FINISH | INFO},
    {"iburi", Module::final_regional, ROW | FINISH | INFO},
    {"toyama", Module::final_regional, ROW | FINISH},
    {"shimane", Module::final_regional, ROW | FINISH},
    {"shizuoka", Module::final_regional, ROW | FINISH | INFO},
    {"hiroshima", Module::final_regional, ROW},
    {"qso_party", Module::final_regional, ROW | FINISH},
    {"aadx", Module::late_international, ROW | FINISH | INFO | HEADERS},
    {"ww_digi", Module::late_international, ROW | FINISH | HEADERS},
    {"okayama_ft", Module::late_international, ROW | FINISH | HEADERS},
    {"jarl_rtty", Module::late_international, ROW | FINISH | INFO | HEADERS},
    {"miyazaki", Module::late_international, ROW | INFO},
    {"cq_ww", Module::cq, ROW | FINISH | OVERLAY | INFO | HEADERS},
    {"cq_ww_rtty", Module::cq, ROW | FINISH | OVERLAY | INFO | HEADERS},
    {"cq_wpx", Module::cq, ROW | FINISH | OVERLAY | INFO | HEADERS},
    {"cq_wpx_rtty", Module::cq, ROW | FINISH | OVERLAY | INFO | HEADERS},
    {"cq160", Module::international, ROW | HEADERS},
    {"cq_vhf", Module::international, ROW | FINISH | HEADERS},
}};

// The refusal of a profile outside the table or of a module that has not landed.
inline constexpr std::string_view UNKNOWN_PROFILE_MESSAGE = "未対応の地域大会処理です。";

// The entry of a key; nullptr for a key outside the table.
const Profile* find(std::string_view key);

// The declarations a profile reads for every category (the entrant's own country, continent, zone,
// sent age, overlay, ...): the entry conditions offer them whatever the category itself requires, so
// that every rule naming the profile can be entered. Empty for a key outside the table and for the
// profiles whose declarations depend on the category.
std::vector<std::string_view> declarations(std::string_view key);

// The contact value in which a profile reads the worked station's country identifier (JA, DL, K, VE,
// ...): "cq_entity" for the CQ profiles, "country" for the profiles whose country is the DXCC
// identifier; empty for the others.
std::string_view entity_field(std::string_view key);

// The slots of one module. Every slot may be null (the module has nothing to do there). The calls
// below hand a module only events whose profile is one of its keys, except a module marked
// `every_profile` (the extended regional module, whose category options act under any profile and
// without one), which is called for every event and tests the key itself.
struct ProfileModule {
    std::string_view name;
    bool every_profile = false;
    // Extra validation of an event section (a value failure with the message).
    void (*validate)(const Document& event) = nullptr;
    // Entry-level problems before the rows are prepared (never for a whole check log). `rule`: the
    // whole rule (for its `year`; an empty map when the caller has none).
    std::vector<std::string> (*check_context)(const Document& rule, const Document& event,
                                              const Document& category, const Document& context) = nullptr;
    // Row hook: annotates the working row; an exclusion lets the row go on, a value failure makes it
    // unsettled. Entries and the category copy are in `category` (see row_text and kin).
    void (*prepare_row)(const Document& event, EventCategory& category, WorkingRow& row,
                        const Document& context) = nullptr;
    // Finish hook: may change multi1, multi2, the total (only while present), score attributes and
    // single score rows; appends problems, and notices to category.timing_summary. `rows` are parallel
    // to result.rows. A failure it raises ends the scoring run with its message.
    void (*finish)(const Document& event, EventCategory& category, const WorkingRows& rows, Score& result,
                   const Document& context, std::vector<std::string>& problems) = nullptr;
    // The overlay re-scoring: as `finish`, with the whole rule in place of the event.
    void (*overlay)(const Document& rule, EventCategory& category, const WorkingRows& rows, Score& result,
                    const Document& context, std::vector<std::string>& problems) = nullptr;
    // Info hook of the submission plan: returns the info map to use from then on (a new map when it
    // adds keys; the given one is never changed). `entries`: the selected working entries with the
    // draft, not prepared (given to every module; the Parts give them to two). A failure stops the plan.
    Document (*submission_info)(const Document& rule, const Document& context, const Document& info,
                                const Entries& entries) = nullptr;
    // Cabrillo header hook: tag -> expected value, for a category (nullptr: a whole check log).
    std::map<std::string, std::string> (*headers)(const Document& rule, const Document* category,
                                                  const Document& context) = nullptr;
};

// The registered modules, by Module; null where a module has not landed. A key validates only when its
// module is registered.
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

// The modules that act for the event, in hook order: the every-profile module(s) and the owner of the
// event's profile when registered.
std::vector<const ProfileModule*> active(const Document& event);

// Rule validation: the profile must be a registered key ("未対応の地域大会処理です。"), then the
// `validate` slots of the active modules in order.
void validate(const Document& event);
// The `check_context` slots of the active modules, problems in order.
std::vector<std::string> check_context(const Document& event, const Document& category,
                                       const Document& context, const Document* rule);
// The row hooks in order (pipeline step 18); `modules`: active(event), taken once per run.
void prepare_row(const std::vector<const ProfileModule*>& modules, const Document& event,
                 EventCategory& category, WorkingRow& row, const Document& context);
// The finish hooks in order: each module's `finish`, then its `overlay` (pipeline finish step 2.3).
void finish(EventCategory& category, const WorkingRows& rows, Score& result,
            std::vector<std::string>& problems);
// One module's info hook (the plan calls the modules in its own order); the info unchanged when the
// module does not act for the rule or has no info hook.
Document submission_info(Module m, const Document& rule, const Document* context, const Document& info,
                         const Entries& entries);
// The header hook of the profile's module; empty when none.
std::map<std::string, std::string> headers(const Document& rule, const Document* category,
                                           const Document* context);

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
