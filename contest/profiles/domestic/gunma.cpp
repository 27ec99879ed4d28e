// The Gunma contest ("gunma"): the category the operated bands and modes point to is named when it is
// not the declared one, never changed.

#include <set>
#include <string>

#include "contest/profiles/category_options.h"
#include "contest/profiles/profiles.h"
#include "contest/profiles/regional.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_row.h"
#include "store/kit/text.h"

namespace kavlo::contest::profiles {
namespace gunma {
namespace {

namespace text = store::kit::text;

// Works out from the logged rows which category id the operation fits, and adds one problem text
// when that differs from the declared id. The second character of the id carries the choice: mode
// families and bands select its replacement, and the other characters are kept. The category, rows
// and result are only read here; problems is the sole output.
void finish(const Document&, EventCategory& category, const WorkingRows& rows, Score& result, const Document&,
            std::vector<std::string>& problems) {
    const std::string id = detail::text_of(detail::member(&category.category, "id"));
    const category_options::ValidRows valid = category_options::valid_rows(rows, result);
    std::set<std::string> families;
    for (const WorkingRow& r : rows) {
        // A missing family is entered as "", so one such row makes both exact set comparisons
        // below false, as does an empty set.
        if (r.duplicate_key && !r.event_error && !r.excluded_reason)
            families.insert(r.mode_family.value_or(""));
    }
    const bool only_cw = families == std::set<std::string>{"cw"};
    const bool only_phone = families == std::set<std::string>{"phone"};
    std::string target = id;
    const std::u32string code = text::to_u32(id);
    // "XC12" with only phone rows becomes "XB12"; mixed modes leave the C in place.
    if (code.size() > 2 && code[1] == U'C' && (only_cw || only_phone)) {
        target = text::from_u32(code.substr(0, 1)) + (only_cw ? "A" : "B") + text::from_u32(code.substr(2));
    } else if (code.size() == 2 && code[1] >= U'D' && code[1] <= U'L') {
        const char32_t c = code[1];
        std::string_view group = c <= U'F'    ? "DEF"
                                 : c <= U'I'  ? "GHI"
                                 : only_cw    ? "DEF"
                                 : only_phone ? "GHI"
                                              : "JKL";
        // A band that is no MHz number counts on neither side of 30 MHz.
        bool low = false, high = false;
        for (const std::string& b : valid.bands) {
            if (const std::optional<double> mhz = regional::band_megahertz(b))
                (*mhz < 30 ? low : high) = true;
        }
        // "XK" with only CW rows on 7 and 14 MHz is low only, so "DEF"[1] gives "XE".
        const std::size_t letter = low && high ? 0 : low ? 1 : 2;
        target = text::from_u32(code.substr(0, 1)) + std::string(1, group[letter]);
    }
    if (target != id)
        problems.push_back("運用実績による集計部門は " + target + " です。申告部門 " + id +
                           " から変更して確認してください（自動変更しません）。");
}

}  // namespace
}  // namespace gunma

const ProfileHooks hooks::gunma = {.name = "gunma", .finish = gunma::finish};

}  // namespace kavlo::contest::profiles
