// The Iburi contest ("iburi"): inside and outside codes, fixed and portable locations, the Ogasawara and
// Minamitorishima islands, the category name and the addresses in the submission.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "contest/profiles/domestic/inside_outside.h"
#include "contest/profiles/profile_checks.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/base_call.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_row.h"
#include "store/kit/decimal.h"
#include "store/kit/text.h"

namespace kavlo::contest::profiles {
namespace iburi {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;
using detail::trimmed_upper;
using inside_outside::both_lists;
using inside_outside::category_id;
using inside_outside::CodeLists;
using profile_checks::domestic;
using store::kit::Decimal;

// Each contact is checked against the location it was made from, so one log may mix fixed and
// portable contacts with different regions. The own side is checked before the other station is
// looked at.
void iburi_row(EventCategory& category, WorkingRow& row) {
    const Entries& entries = entries_of(category);
    profile_checks::rst(entries, row);
    const std::string location(row_text_or_empty(entries, row, "own_location"));
    // The location must be validated first, because its text becomes part of the declaration keys:
    // "portable" leads to "portable_region" here and to "portable_address" in iburi_finish.
    if (location != "fixed" && location != "portable")
        fail("自局地点はfixed又はportableを交信ごとに指定してください。");
    const CodeLists& lists = both_lists(category, "胆振日高");
    const std::string own = text::to_upper(declaration(category.context, location + "_region"));
    const bool inside = category_id(category).starts_with("I");
    // The region must be in the list for the entrant's side, local_a for inside and local_b
    // otherwise, and the number actually sent must equal it.
    if (!(inside ? lists.a : lists.b).count(own) ||
        text::to_upper(row_text_or_empty(entries, row, "sent")) != own)
        fail("胆振日高の部門・自局地点・実送信番号が一致しません。");
    if (inside) {
        const std::string own_call = trimmed_upper(row_text_or_empty(entries, row, "own"));
        // A portable contact needs a call ending in "/8", and a fixed one a call without any
        // slash. A call ending in "/P" therefore fails at both locations.
        const bool ok =
            location == "portable" ? own_call.ends_with("/8") : own_call.find('/') == std::string::npos;
        if (!ok) fail("管内の常置は基本コール、移動は同じ基本コール/8の実記録を選んでください。");
    }
    // A contact outside the country is excluded rather than failed, and the return comes before
    // its number is read, so a foreign number cannot stop the run.
    if (!domestic(row.country.value_or(""))) {
        row.excluded_reason = "国内局のみ";
        return;
    }
    const std::string received = text::to_upper(row.exchange.value_or(""));
    if (!lists.a.count(received) && !lists.b.count(received))
        fail("胆振日高の市郡/県地域番号を確認してください。");
    // The row is only marked here; its area and point are still filled in below.
    if (!inside && !lists.a.count(received)) row.excluded_reason = "管外同士";
    // The number 48 covers two island groups, so the separate island entry decides the area: 48
    // with "OG" is stored as OG, and 48 with "MT" as MT. Any other entry fails instead of being
    // guessed. 48 itself must already have passed the list check above.
    if (received == "48") {
        const std::string island = trimmed_upper(row_text_or_empty(entries, row, "island"));
        if (island != "OG" && island != "MT")
            fail("48の相手は小笠原OGか南鳥島MTかを別欄で確認してください。49/50を捏造しません。");
        row.area = island;
    } else {
        row.area = received;
    }
    row.computed_points = Decimal(1);
}

// Looks across the whole log for what a single row cannot show. It collects the distinct base
// calls, full calls and locations, then reports conflicts between them as problems.
void iburi_finish(EventCategory& category, const WorkingRows& rows, std::vector<std::string>& problems) {
    std::set<std::string> bases, calls, locations;
    bool low_band = false;
    for (const WorkingRow& row : rows) {
        // Rows outside the timing scope add nothing to the sets, so their calls, locations and
        // bands cannot raise a problem here.
        if (!row.timing_scope) continue;
        const Entries& entries = entries_of(category);
        const std::string own = trimmed_upper(row_text_or_empty(entries, row, "own"));
        bases.insert(base_call(own));  // a failure ends the scoring run with its message
        calls.insert(own);
        const std::string location = row_text_or_empty(entries, row, "own_location");
        // Only the two known names are kept, because each one is turned into a declaration key
        // below. The set thus holds at most two entries, "fixed" before "portable".
        if (location == "fixed" || location == "portable") locations.insert(std::string(location));
        const std::string band = trimmed_upper(row.band.value_or(""));
        low_band = low_band || band == "3.8" || band == "3.8MHZ";
    }
    if (bases.size() > 1) problems.emplace_back("2地点は同じ基本コールだけを統合できます。");
    // The same base call with and without "/8" makes one base but two calls. An inside entrant may
    // do that, but in a category starting with "O" it is a problem.
    if (category_id(category).starts_with("O") && calls.size() > 1)
        problems.emplace_back("2地点特例は管内参加だけです。");
    std::vector<std::string> addresses;
    for (const std::string& location : locations) {
        const std::string address = declaration(category.context, location + "_address");
        if (address.empty() || address == "NONE")
            problems.emplace_back("実際に運用した地点の住所を入力してください。");
        // The address is added even when it was reported as missing, so the list keeps one entry
        // per location used and the comparison below sees both locations.
        addresses.push_back(address);
    }
    if (addresses.size() > 1 && addresses[0] == addresses[1])
        problems.emplace_back("同じ住所を別地点と申告できません。");
    // The flag gathers all rows, so the message appears once however many contacts were on that
    // band.
    if (low_band) problems.emplace_back("3.8MHzは対象外です。3.5へ正規化しません。");
}

void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document&) {
    iburi_row(category, row);
}

void finish(const Document&, EventCategory& category, const WorkingRows& rows, Score&, const Document&,
            std::vector<std::string>& problems) {
    iburi_finish(category, rows, problems);
}

Document submission_info(const Document& rule, const Document& ctx, const Document& info, const Entries&) {
    const Document* event = member(&rule, "event");
    Document out = info;
    // This name stays when no category is chosen or when the chosen id matches none of the event's
    // categories.
    std::string name = "チェックログ";
    if (const Document* chosen = member(&ctx, "category"); chosen != nullptr) {
        for (const Document& c : *member(event, "categories")) {
            if (const Document* id = member(&c, "id"); id != nullptr && *id == *chosen)
                name = text_of(member(&c, "name"));
        }
    }
    out["categoryname"] = name;
    // Both separators are written even when a part is blank: comments "x", fixed address "A" and
    // an empty portable address give "x / A / ".
    out["comments"] = text_of(member(&info, "comments")) + " / " + declaration(ctx, "fixed_address") + " / " +
                      declaration(ctx, "portable_address");
    return out;
}

}  // namespace
}  // namespace iburi

const ProfileHooks hooks::iburi = {.name = "iburi",
                                   .prepare_row = iburi::prepare_row,
                                   .finish = iburi::finish,
                                   .submission_info = iburi::submission_info};

}  // namespace kavlo::contest::profiles
