/*
 * Reads declared dates strictly, derives ages from them and shortens callsigns for comparison.
 * age_at passes both its texts through date, so either one can raise the date message.
 */
#include "contest/rules/declared_values.h"

#include <utility>

#include "contest/rules/document_access.h"
#include "store/kit/dates.h"
#include "store/kit/text.h"

namespace kavlo::contest::declared {

namespace text = store::kit::text;
namespace dates = store::kit::dates;

using detail::digits_only;
using detail::fail;

std::chrono::year_month_day date(std::string_view v) {
    // The shape is checked before any number is read, so "2024-5-1" fails here on its length.
    if (v.size() != 10 || v[4] != '-' || v[7] != '-' || !digits_only(v.substr(0, 4), 4, 4) ||
        !digits_only(v.substr(5, 2), 2, 2) || !digits_only(v.substr(8, 2), 2, 2))
        fail(std::string(DATE_MESSAGE));
    const int y = dates::number(v, 0, 4), m = dates::number(v, 5, 2), d = dates::number(v, 8, 2);
    if (!dates::is_real_date(y, m, d)) fail(std::string(DATE_MESSAGE));
    return std::chrono::year{y} / std::chrono::month{static_cast<unsigned>(m)} /
           std::chrono::day{static_cast<unsigned>(d)};
}

int age_at(std::string_view birth_text, std::string_view reference_text) {
    const auto birth = date(birth_text);
    const auto reference = date(reference_text);
    if (std::chrono::sys_days(birth) > std::chrono::sys_days(reference)) fail("生年月日が運用日より後です。");
    int age = static_cast<int>(reference.year()) - static_cast<int>(birth.year());
    // Pairs compare month, then day. Born 2000-05-10, reference 2024-05-09: 24, lowered to 23. A
    // 29 February birthday counts from 1 March in common years.
    if (std::pair(static_cast<unsigned>(reference.month()), static_cast<unsigned>(reference.day())) <
        std::pair(static_cast<unsigned>(birth.month()), static_cast<unsigned>(birth.day())))
        --age;
    return age;
}

std::string tolerant_base_call(std::string_view call) {
    std::string v = text::to_upper(text::trim(call));
    const std::size_t slash = v.rfind('/');
    // Only the last slash is looked at, and one suffix goes: "ja1abc/1/p" becomes "JA1ABC/1",
    // while "JA1ABC/QRP" stays whole.
    if (slash == std::string::npos) return v;
    const std::string_view tail = std::string_view(v).substr(slash + 1);
    if ((tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') || tail == "P" || tail == "JD1")
        v.resize(slash);
    return v;
}

}  // namespace kavlo::contest::declared
