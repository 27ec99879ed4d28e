/*
 * Finds the contest profile an event names under regional.profile and runs its hooks beside those
 * of the category options. The hooks cover rule validation, entry checks, row preparation, the
 * finish of a score, submission info and headers; active() builds the list for most stages,
 * options before the profile. Hooks reach row values through the typed reads in the second half,
 * which hide whether a value sits in a working-row member, an annotation or the logged entry. A
 * ScopedHooks object can replace both hook sources through one process-wide pointer, which is read
 * again at each lookup.
 */
#include "contest/profiles/profiles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "contest/profiles/category_options.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_row.h"
#include "store/kit/text.h"

namespace kavlo::contest {

namespace profiles {
namespace {

using detail::fail;
using detail::member;

// The hooks a test put in place of the records' and the category options'; null: none.
std::atomic<const ScopedHooks*> replaced{nullptr};

// One shared empty object, so a missing rule, event or context can still be passed on by reference
// without dangling.
const Document& empty_map() {
    static const Document EMPTY = Document::object();
    return EMPTY;
}

// While a replacement is in force, a null `options` in it means no option hooks at all, not a
// return to the built-in ones.
const ProfileHooks* options_hooks() {
    const ScopedHooks* r = replaced.load();
    return r != nullptr ? r->options : &category_options::HOOKS;
}

// A replacement stands in for the whole set: a profile whose key is not among its owners has no
// hooks here, even if its own record carries some.
const ProfileHooks* owner_hooks(const Profile* p) {
    if (p == nullptr) return nullptr;
    const ScopedHooks* r = replaced.load();
    if (r == nullptr) return p->hooks;
    for (const auto& [key, hooks] : r->owners) {
        if (key == p->key) return hooks;
    }
    return nullptr;
}

}  // namespace

const Profile* find(std::string_view key) {
    for (const Profile& p : PROFILES) {
        if (p.key == key) return &p;
    }
    return nullptr;
}

// An unknown key gives an empty list, the same result as a profile that declares nothing.
std::vector<std::string_view> declarations(std::string_view key) {
    const Profile* p = find(key);
    if (p == nullptr) return {};
    return {p->declarations.begin(), p->declarations.end()};
}

std::string_view entity_field(std::string_view key) {
    const Profile* p = find(key);
    return p != nullptr ? p->entity_field : std::string_view();
}

// Null covers three cases alike: a rule without an event, an event without a profile, and a
// profile key that PROFILES does not hold.
const Profile* of_rule(const Document& rule) {
    const Document* event = member(&rule, "event");
    return event != nullptr ? find(profile_of(*event)) : nullptr;
}

const ProfileHooks* hooks_of(std::string_view key) { return owner_hooks(find(key)); }

// Asks for hooks, not for a record: a key listed in PROFILES whose hooks are null counts as
// unregistered, and validate() then rejects it.
bool registered(std::string_view key) { return hooks_of(key) != nullptr; }

// Remembers the replacement in force before installing itself, so scopes can nest. They must end
// in reverse order, since the destructor puts back whatever `previous_` held, and the object must
// stay at its address while installed.
ScopedHooks::ScopedHooks(const ProfileHooks* options_given, Owners owners_given)
    : options(options_given), owners(std::move(owners_given)), previous_(replaced.load()) {
    replaced.store(this);
}
ScopedHooks::~ScopedHooks() { replaced.store(previous_); }

std::string profile_of(const Document& event) {
    return detail::text_of(member(member(&event, "regional"), "profile"));
}

// Returns at most two entries, options first. Stages that run in this order let the profile see,
// and overwrite, what the options have done.
std::vector<const ProfileHooks*> active(const Document& event) {
    std::vector<const ProfileHooks*> out;
    if (const ProfileHooks* options = options_hooks()) out.push_back(options);
    if (const ProfileHooks* owner = owner_hooks(find(profile_of(event)))) out.push_back(owner);
    return out;
}

void validate(const Document& event) {
    // An event without a profile passes. The string test must come before get_ref, which raises
    // its own type error on any other kind of value.
    if (const Document* p = member(member(&event, "regional"), "profile");
        p != nullptr && (!p->is_string() || !registered(p->get_ref<const std::string&>())))
        fail(std::string(UNKNOWN_PROFILE_MESSAGE));
    for (const ProfileHooks* h : active(event)) {
        if (h->validate != nullptr) h->validate(event);
    }
}

// Hooks receive the whole rule here, not just its event; a rule without an event is passed over
// without a check.
void validate_rule(const Document& rule) {
    const Document* event = member(&rule, "event");
    if (event == nullptr) return;
    for (const ProfileHooks* h : active(*event)) {
        if (h->validate_rule != nullptr) h->validate_rule(rule);
    }
}

namespace {

// The entry checks in their order: the profile's first (its declarations decide before the options'),
// then the category options'.
std::vector<std::string> entry_checks(const Document& event, const Document& category,
                                      const Document& context, const Document& rule,
                                      std::vector<std::string>* notices) {
    std::vector<std::string> out;
    std::vector<const ProfileHooks*> hooks = active(event);
    // With both present, active() gives [options, profile], which becomes [profile, options], so
    // the profile's messages also come first in the result.
    std::reverse(hooks.begin(), hooks.end());
    for (const ProfileHooks* h : hooks) {
        if (h->check_context == nullptr) continue;
        std::vector<std::string> found = h->check_context(rule, event, category, context, notices);
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

}  // namespace

// A null rule reaches the hooks as an empty object. The null `notices` means warnings are not
// collected on this path; finish() gathers them in its own run of the checks.
std::vector<std::string> check_context(const Document& event, const Document& category,
                                       const Document& context, const Document* rule) {
    return entry_checks(event, category, context, rule != nullptr ? *rule : empty_map(), nullptr);
}

// Takes the hook list ready-made, so a caller can build it with active() once and reuse it for
// many rows. The category is passed as mutable, so what a hook changes there is visible to the
// rows that follow.
void prepare_row(const std::vector<const ProfileHooks*>& hooks, const Document& event,
                 EventCategory& category, WorkingRow& row, const Document& context) {
    for (const ProfileHooks* h : hooks) {
        if (h->prepare_row != nullptr) h->prepare_row(event, category, row, context);
    }
}

// Closes a score once the rows are prepared. The entry checks run again here just for their
// notices, which go to `timing_summary`; their returned messages are not added to `problems`.
void finish(EventCategory& category, const WorkingRows& rows, Score& result,
            std::vector<std::string>& problems) {
    const Document& event = category.event != nullptr ? *category.event : empty_map();
    const Document& rule = category.rule != nullptr ? *category.rule : empty_map();
    // The entry checks found no problem before the rows; the year-table values they read are named
    // among the notices the scoring page shows.
    if (category.rule != nullptr)
        entry_checks(event, category.category, category.context, rule, &category.timing_summary);
    // A hook's overlay runs straight after its own finish, before the next hook starts: options
    // finish, options overlay, profile finish, profile overlay. An overlay of the options
    // therefore does not see the profile's finish.
    for (const ProfileHooks* h : active(event)) {
        if (h->finish != nullptr) h->finish(event, category, rows, result, category.context, problems);
        if (h->overlay != nullptr) h->overlay(rule, category, rows, result, category.context, problems);
    }
}

Document submission_info(const Document& rule, const Document* context, const Document& info,
                         const Entries& entries) {
    const Document* event = member(&rule, "event");
    if (event == nullptr) return info;
    const Document& ctx = context != nullptr && context->is_object() ? *context : empty_map();
    Document out = info;
    for (const ProfileHooks* h : active(*event)) {
        // The hooks form a chain: the profile receives what the options returned. A hook's result
        // replaces the document, so it must carry over the fields it wants to keep.
        if (h->submission_info != nullptr) out = h->submission_info(rule, ctx, out, entries);
    }
    return out;
}

Headers headers(const Document& rule, const Document* category, const Document& context) {
    const Profile* owner = of_rule(rule);
    if (owner == nullptr || !owner->international) return {};
    // A null category means a check log. This comes before the hook lookup, so an international
    // profile without hooks still gets the line.
    if (category == nullptr) return {{"CATEGORY-OPERATOR", "CHECKLOG"}};
    const ProfileHooks* h = owner_hooks(owner);
    if (h == nullptr || h->headers == nullptr) return {};
    return h->headers(rule, category, context);
}

// ---- typed reads ------------------------------------------------------------------------------

namespace {

// The typed text member of a working row by its field name; nullptr for any other name.
template <class Row>
auto* typed_member(Row& row, std::string_view name) {
    using Member = decltype(&row.call);
    // The pointer type follows the constness of Row, so one template serves both the reads and
    // set_row_text(). The listed members must share the type of `call`, or the assignments do not
    // compile.
    Member out = nullptr;
    if (name == "call")
        out = &row.call;
    else if (name == "band")
        out = &row.band;
    else if (name == "mode")
        out = &row.mode;
    else if (name == "exchange")
        out = &row.exchange;
    else if (name == "area")
        out = &row.area;
    else if (name == "prefix")
        out = &row.prefix;
    else if (name == "country")
        out = &row.country;
    else if (name == "continent")
        out = &row.continent;
    else if (name == "mode_family")
        out = &row.mode_family;
    else if (name == "mode_group")
        out = &row.mode_group;
    else if (name == "_sent_region")
        out = &row.sent_region;
    return out;
}

// Marked as not returning, so row_field() can end a branch with it and needs no return value
// there.
[[noreturn]] void not_text(std::string_view name) {
    fail("交信データの" + std::string(name) + "が文字列ではありません。");
}

}  // namespace

// Looks in three places in order: the typed members, the annotations for names starting with "_",
// then the logged entry. A typed member decides even when unset: an unset `band` gives nullopt and
// does not fall back to the entry's band.
std::optional<std::string> row_field(const Entries& entries, const WorkingRow& row, std::string_view name) {
    if (const auto* m = typed_member(row, name)) return *m;
    if (name.starts_with("_")) {
        const auto it = row.annotations.find(name);
        if (it == row.annotations.end()) return std::nullopt;
        if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
        not_text(name);
    }
    const std::optional<Key> key = key_of(name);
    // A name without a key, or a row pointing past the entries, is an error, while a known key
    // without a value is just nullopt.
    if (!key || row.entry >= entries.size()) fail("交信データに" + std::string(name) + "がありません。");
    const ValueView v = entries.get(row.entry, *key);
    if (v.kind == ValueView::Kind::absent) return std::nullopt;
    if (v.kind == ValueView::Kind::flag) not_text(name);
    return std::string(v.text);
}

// Fails on an absent value but accepts an empty one, so a caller that needs content must still
// test for "".
std::string row_text(const Entries& entries, const WorkingRow& row, std::string_view name) {
    std::optional<std::string> v = row_field(entries, row, name);
    if (!v) fail("交信データに" + std::string(name) + "がありません。");
    return std::move(*v);
}

// Absence alone turns into ""; an unknown name or a flag where text is expected still fails.
std::string row_text_or_empty(const Entries& entries, const WorkingRow& row, std::string_view name) {
    return row_field(entries, row, name).value_or("");
}

// Reads the logged entry directly, without a copy, so changes made through set_row_text() do not
// show here. `name` serves the messages only; the value is chosen by `key`.
std::string_view entry_view(const Entries& entries, const WorkingRow& row, Key key, std::string_view name) {
    if (row.entry >= entries.size()) fail("交信データに" + std::string(name) + "がありません。");
    const ValueView v = entries.get(row.entry, key);
    if (v.kind == ValueView::Kind::flag) not_text(name);
    return v.text;
}

// An absent flag reads as false, but text is never interpreted: a stored "true" fails. Names
// without "_" go straight to the entry, past the typed members.
bool row_flag(const Entries& entries, const WorkingRow& row, std::string_view name) {
    if (name.starts_with("_")) {
        // "_sent_region" is the one underscore name with a typed member. It holds text, so unset
        // reads as false and a set one is a type error.
        if (const auto* m = typed_member(row, name)) {
            if (!*m) return false;
            fail("交信データの" + std::string(name) + "が真偽値ではありません。");
        }
        const auto it = row.annotations.find(name);
        if (it == row.annotations.end()) return false;
        if (const bool* b = std::get_if<bool>(&it->second)) return *b;
        fail("交信データの" + std::string(name) + "が真偽値ではありません。");
    }
    const std::optional<Key> key = key_of(name);
    if (!key || row.entry >= entries.size()) fail("交信データに" + std::string(name) + "がありません。");
    const ValueView v = entries.get(row.entry, *key);
    if (v.kind == ValueView::Kind::absent) return false;
    if (v.kind == ValueView::Kind::text)
        fail("交信データの" + std::string(name) + "が真偽値ではありません。");
    return v.flag;
}

void set_row_text(WorkingRow& row, std::string_view name, std::string value) {
    if (auto* m = typed_member(row, name)) {
        *m = std::move(value);
        return;
    }
    // Logged values without a typed member stay as exchanged: writing "band" or "_note" works,
    // writing "rst_sent" fails.
    if (!name.starts_with("_")) fail("交信データの" + std::string(name) + "は書き換えられません。");
    // Replaces an earlier annotation whatever its type, so a flag under the same name becomes
    // text.
    row.annotations.insert_or_assign(std::string(name), Value(std::move(value)));
}

const Entries& entries_of(const EventCategory& category) {
    if (category.entries == nullptr) fail("交信データがありません。");
    return *category.entries;
}

// Lenient read: a missing or non-string declaration gives "", and " yes " comes back as "yes".
std::string declaration(const Document& context, std::string_view id) {
    const Document* v = member(member(&context, "declarations"), id);
    if (v == nullptr || !v->is_string()) return {};
    return std::string(store::kit::text::trim(v->get_ref<const std::string&>()));
}

// Unlike declaration(), leaves the handling of non-string values to detail::text_of and does no
// trimming of its own.
std::string declared_text(const Document& context, std::string_view id) {
    return detail::text_of(member(member(&context, "declarations"), id));
}

// Missing and null both give "", but any other non-string value fails instead of being ignored as
// in declaration(). The text is not trimmed.
std::string context_text(const Document& context, std::string_view key) {
    const Document* v = member(&context, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) fail("大会条件の" + std::string(key) + "が文字列ではありません。");
    return v->get<std::string>();
}

std::optional<std::int64_t> context_integer(const Document& context, std::string_view key) {
    const Document* v = member(&context, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    // The JSON library stores a parsed 2025 as unsigned and -3 as signed, hence two branches.
    // 9223372036854775808 is one above the signed maximum: it misses this branch, the next one
    // excludes unsigned values, and it fails instead of wrapping to a negative number. 2025.0 is a
    // float and fails too.
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(v->get<std::uint64_t>());
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    fail("大会条件の" + std::string(key) + "が整数ではありません。");
}

std::optional<double> context_number(const Document& context, std::string_view key) {
    const Document* v = member(&context, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    // Integers are accepted as well, so 3 comes back as 3.0; infinities and NaN are refused so
    // they cannot spread through later arithmetic.
    if (!v->is_number() || !std::isfinite(v->get<double>()))
        fail("大会条件の" + std::string(key) + "が数値ではありません。");
    return v->get<double>();
}

// Keeps the order and duplicates of the list and skips entries that are not strings: ["01", 2,
// "03"] gives "01" and "03". A missing key or a non-array gives an empty list.
std::vector<std::string> regional_texts(const Document& event, std::string_view key) {
    std::vector<std::string> out;
    const Document* list = member(member(&event, "regional"), key);
    if (list == nullptr || !list->is_array()) return out;
    out.reserve(list->size());
    for (const Document& v : *list) {
        if (v.is_string()) out.push_back(v.get<std::string>());
    }
    return out;
}

// Duplicates collapse and the order is lost. The set is built anew on each call, so keep the
// result when testing many rows.
std::unordered_set<std::string> regional_set(const Document& event, std::string_view key) {
    std::unordered_set<std::string> out;
    for (std::string& code : regional_texts(event, key)) out.insert(std::move(code));
    return out;
}

}  // namespace profiles
}  // namespace kavlo::contest
