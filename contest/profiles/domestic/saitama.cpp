// The Saitama contest ("saitama"): the other station's mode, completed by hand, decides CW or phone
// points (a cross-mode contact counts as phone); a station of the prefecture's numbers 1 point more.

#include <memory>
#include <unordered_set>

#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/rules/mode_family.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/working_row.h"

namespace kavlo::contest::profiles {
namespace saitama {
namespace {

using detail::fail;
using detail::member;
using detail::trimmed_upper;

// The prefecture's numbers.
void validate(const Document& event) {
    // A missing list, a value that is no array and an empty array all fail. The empty case matters
    // here because prepare_row only tests that the list is present, and with no numbers no contact
    // could earn the extra point.
    const Document* list = member(member(&event, "regional"), "local_a");
    if (list == nullptr || !list->is_array() || list->empty())
        fail("埼玉の県内番号一覧 local_a が必要です。");
}

struct Inside {
    std::unordered_set<std::string> numbers;
};

void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document&) {
    std::shared_ptr<void>& slot = category.module_state[PROFILE_STATE];
    // The first row builds the set and later rows reuse it. Its numbers are trimmed and
    // upper-cased like the received number below; otherwise the lookup would miss equal numbers.
    if (!slot) {
        if (member(member(category.event, "regional"), "local_a") == nullptr)
            fail("埼玉の県内番号一覧 local_a がありません。");
        auto inside = std::make_shared<Inside>();
        for (const std::string& n : regional_texts(*category.event, "local_a"))
            inside->numbers.insert(trimmed_upper(n));
        slot = std::move(inside);
    }
    const Inside& inside = *std::static_pointer_cast<const Inside>(slot);
    std::string other = trimmed_upper(row_text_or_empty(entries_of(category), row, "remote_mode"));
    // Both sidebands fold into SSB, and the next line folds A2A and F2A into CW. A blank or other
    // mode fails, so the row is never scored on a guess.
    if (other == "USB" || other == "LSB") other = "SSB";
    if (other == "A2A" || other == "F2A") other = "CW";
    if (other != "CW" && other != "SSB" && other != "FM" && other != "AM")
        fail("埼玉は相手の通信方式を交信情報で確認してください。クロスモードは電話として採点します。");
    // The row's own mode family must be read before it is overwritten below. A mode without a
    // known family gives an empty text, which is not "cw" and so scores as phone.
    std::string own = row.mode_family.value_or("");
    if (own.empty()) {
        const auto f = family(row.mode.value_or(""));
        own = f ? std::string(*f) : std::string();
    }
    const bool both_cw = own == "cw" && other == "CW";
    row.mode_family = both_cw ? "cw" : "phone";
    const bool inside_station = inside.numbers.count(trimmed_upper(row.exchange.value_or(""))) > 0;
    // CW on both sides with a station of the prefecture gives 2 + 1 = 3; CW against SSB with a
    // station outside gives 1 + 0 = 1.
    row.computed_points = Decimal((both_cw ? 2 : 1) + (inside_station ? 1 : 0));
}

}  // namespace
}  // namespace saitama

const ProfileHooks hooks::saitama = {
    .name = "saitama", .validate = saitama::validate, .prepare_row = saitama::prepare_row};

}  // namespace kavlo::contest::profiles
