// The Miyazaki contest ("miyazaki"): inside, outside and native-son (KJ) sections, the entrant's own
// region fitting its section, foreign stations without a region for the inside and native-son
// entrants, the native-son section's operators.

#include <algorithm>
#include <memory>

#include "contest/profiles/international_profiles.h"
#include "contest/profiles/profile_checks.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/working_row.h"
#include "store/kit/text.h"

namespace kavlo::contest::profiles {
namespace miyazaki {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;
using detail::trimmed_upper;
using international_profiles::code;
using store::kit::Decimal;

std::string late_declaration(const Document& context, std::string_view id) {
    return text_of(member(member(&context, "declarations"), id));
}

bool late_listed(const Document* list, std::string_view value) {
    if (list == nullptr || !list->is_array()) return false;
    return std::any_of(list->begin(), list->end(), [&](const Document& v) { return text_of(&v) == value; });
}

// The entrant's own region and whether it fits the category, read once per run.
struct Run {
    std::string category_id;
    std::string own_region;
    bool own_region_fits = false;
};

const Run& run_of(EventCategory& category, const Document& context) {
    std::shared_ptr<void>& slot = category.module_state[PROFILE_STATE];
    if (!slot) {
        auto run = std::make_shared<Run>();
        run->category_id = text_of(member(&category.category, "id"));
        const Document* regional = member(category.event, "regional");
        const Document* inside = member(regional, "local_a");
        const Document* outside = member(regional, "local_b");
        const std::string& id = run->category_id;
        const std::string own = trimmed_upper(late_declaration(context, "sent_region"));
        const bool native = id == "MKJ";
        const bool inside_entrant = !native && id.starts_with("M");
        run->own_region_fits = native
                                   ? own.ends_with("KJ") && late_listed(inside, own.substr(0, own.size() - 2))
                               : inside_entrant ? late_listed(inside, own)
                                                : late_listed(outside, own);
        run->own_region = own;
        slot = std::move(run);
    }
    return *static_cast<const Run*>(slot.get());
}

void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document& context) {
    if (category.rule == nullptr) return;
    const Run& run = run_of(category, context);
    profile_checks::rst(entries_of(category), row);
    const Entries& entries = entries_of(category);
    const Document* regional = member(category.event, "regional");
    const Document* inside = member(regional, "local_a");
    const Document* outside = member(regional, "local_b");
    const std::string& id = run.category_id;
    const std::string& own = run.own_region;
    const bool native = id == "MKJ";
    const bool inside_entrant = !native && id.starts_with("M");
    if (!run.own_region_fits) fail("自局の送信地域申告と県内・県外・県人区分が一致しません。");
    // The sent region is the own one (an inside entrant may leave both blank).
    const std::string sent = trimmed_upper(row_text_or_empty(entries, row, "sent"));
    const std::string received = trimmed_upper(row.exchange.value_or(""));
    if (sent != own && !(inside_entrant && sent.empty() && received.empty()))
        fail("実送信番号と自局地域が一致しません。");
    // Without a received region: only an inside or native-son entrant scores it.
    if (received.empty()) {
        if (!inside_entrant && !native) {
            row.excluded_reason = "県外から一般国外局は対象外";
            return;
        }
        const std::string c = trimmed_upper(row.continent.value_or(""));
        std::string country;
        try {
            country = code(row.country.value_or(""));
        } catch (const std::invalid_argument&) {
        }
        if (!international_profiles::is_continent(c) || country.empty() || country == "JA" ||
            country == "JD1")
            fail("追加番号なしの国外局は実運用の国・地域を確認してください。");
        row.computed_points = Decimal(1);
        if (native || c == "AN") {
            row.regional_multi = false;
        } else {
            row.area = "DX_" + c;
        }
        return;
    }
    // The received region inside or outside the prefecture (KJ for a native son).
    const bool kj = received.ends_with("KJ");
    const std::string base = kj ? received.substr(0, received.size() - 2) : received;
    const bool base_inside = late_listed(inside, base), base_outside = late_listed(outside, base);
    if ((!base_inside && !base_outside) || (kj && !base_inside))
        fail("宮崎の市郡・県地域・KJ実交換番号を確認してください。");
    if (!inside_entrant && !native && base_outside && !kj) {
        row.excluded_reason = "県外同士は対象外";
        return;
    }
    row.area = base;
    row.computed_points = Decimal(1);
}

// The native-son section: SO or MO as the submitter's multi-operator setting says, MO with its list.
Document submission_info(const Document&, const Document& context, const Document& info, const Entries&) {
    if (text_of(member(&context, "category")) != "MKJ") return info;
    const std::string kind = trimmed_upper(late_declaration(context, "operator_kind"));
    const bool multi = detail::flag_true(member(&info, "multiop"));
    const bool listed = !text::trim(text_of(member(&info, "multioplist"))).empty();
    if ((kind != "SO" && kind != "MO") || (kind == "MO") != multi || (kind == "MO" && !listed))
        fail("県人部門のSO/MO・運用者一覧を確認してください。");
    return info;
}

}  // namespace
}  // namespace miyazaki

const ProfileHooks hooks::miyazaki = {
    .name = "miyazaki", .prepare_row = miyazaki::prepare_row, .submission_info = miyazaki::submission_info};

}  // namespace kavlo::contest::profiles
