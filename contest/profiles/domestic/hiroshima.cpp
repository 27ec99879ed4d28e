// The Hiroshima contest ("hiroshima"): phone and digital communications, completed by hand.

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
namespace hiroshima {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::trimmed_upper;
using inside_outside::category_id;
using inside_outside::code_lists;
using inside_outside::CodeLists;
using inside_outside::grid4;
using inside_outside::own_region;
using profile_checks::clean_text;
using store::kit::Decimal;

// Prepares one row in place: settles the mode family where the mode alone leaves it open, checks
// the reports and the sent number, then sets area and points from the received number. A failed
// check hands fail a message for the operator, whereas an unrecognised received number only marks
// the row as excluded. The prepare_row hook leads straight here.
void hiroshima_row(EventCategory& category, WorkingRow& row) {
    const Entries& entries = entries_of(category);
    const std::string mode = trimmed_upper(row.mode.value_or(""));
    // These modes can carry voice or data, so the row's "communication" text has to say which. It
    // is trimmed and lowercased first, so " Phone " counts as "phone".
    if (mode == "DSTAR" || mode == "FREEDV" || mode == "C4FM" || mode == "DMR") {
        const std::string kind = text::to_lower(text::trim(row_text_or_empty(entries, row, "communication")));
        if (kind != "phone" && kind != "digital")
            fail("音声かデータかを交信情報の通信区分で確認してください。");
        row.mode_family = kind;
    }
    // FREEDV is in both lists, so such a row needs a communication kind and dB reports.
    if (mode == "FT8" || mode == "FT4" || mode == "JT65" || mode == "JT9" || mode == "FREEDV") {
        const auto db = [](std::string_view r) {
            // A sign and exactly two digits: "-07" passes, "-7" and "599" do not. The size test
            // comes first to keep the indexing in range.
            return r.size() == 3 && (r[0] == '+' || r[0] == '-') && r[1] >= '0' && r[1] <= '9' &&
                   r[2] >= '0' && r[2] <= '9';
        };
        if (!db(row_text_or_empty(entries, row, "rst_sent")) ||
            !db(row_text_or_empty(entries, row, "rst_received")))
            fail("実交換dBレポートを確認してください。岡山FTのレポート省略は適用しません。");
    } else if (mode == "CW" || mode == "SSB" || mode == "AM" || mode == "FM" || mode == "RTTY") {
        profile_checks::rst(entries, row);
    } else {
        clean_text(row_text_or_empty(entries, row, "rst_sent"), "実レポート");
        clean_text(row_text_or_empty(entries, row, "rst_received"), "実レポート");
    }
    const CodeLists& lists = code_lists(category);
    const std::string own = own_region(category);
    const bool inside = category_id(category).starts_with("N-");
    // The sent number must equal the own region, which in an "N-" category must be a listed code
    // and in others must pass grid4.
    if (text::to_upper(row_text_or_empty(entries, row, "sent")) != own ||
        !(inside ? lists.a.count(own) > 0 : grid4(own)))
        fail("広島の送信番号・県内外部門が一致しません。");
    const std::string received = text::to_upper(row.exchange.value_or(""));
    // The list is tried before the grid, so a number that fits both earns 5 points. The own side
    // plays no part in the points.
    if (lists.a.count(received)) {
        row.area = received;
        row.computed_points = Decimal(5);
    } else if (grid4(received)) {
        row.area = received;
        row.computed_points = Decimal(1);
    } else {
        row.excluded_reason = "受信地域番号不正（原記録保持）";
    }
}

void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document&) {
    hiroshima_row(category, row);
}

}  // namespace
}  // namespace hiroshima

const ProfileHooks hooks::hiroshima = {.name = "hiroshima", .prepare_row = hiroshima::prepare_row};

}  // namespace kavlo::contest::profiles
