#include "contest/profile_support.h"

#include <array>

#include "contest/document_access.h"
#include "contest/scoring.h"
#include "store/kit/dates.h"
#include "store/kit/text.h"

namespace kavlo::contest::profile_support {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;

std::string_view profile_of(const Document& event) {
    const Document* p = member(member(&event, "regional"), "profile");
    return p != nullptr && p->is_string() ? std::string_view(detail::str(*p)) : std::string_view();
}

std::string declared(const Document& context, std::string_view id) {
    return std::string(text::trim(text_of(member(member(&context, "declarations"), id))));
}

std::int64_t rule_year(const EventCategory& category) {
    const Document* year = member(category.rule, "year");
    if (year == nullptr || !detail::integer_in(*year, 0, 9999)) fail("ルールの開催年がありません。");
    return year->get<std::int64_t>();
}

bool calendar_date(std::string_view s) { return s.size() == 10 && store::kit::dates::iso_date_prefix(s); }

std::string family_of(const WorkingRow& row) {
    if (row.mode_family && !row.mode_family->empty()) return *row.mode_family;
    const auto f = family(row.mode.value_or(""));
    return f ? std::string(*f) : std::string();
}

RowValues::RowValues(const EventCategory& category, const WorkingRow& row)
    : entries_(category.entries), entry_(row.entry) {
    if (entries_ == nullptr) fail("交信情報を読めません。");
}

std::string_view RowValues::text(Key key) const {
    const ValueView v = entries_->get(entry_, key);
    if (v.kind == ValueView::Kind::flag)
        fail("交信情報 " + std::string(KEY_NAMES[static_cast<std::size_t>(key)]) +
             " は文字列で指定してください。");
    return v.text;
}

namespace {
struct KyotoYearEntry {
    std::int64_t year;
    KyotoYear dates;
};
// One entry per rule year whose dates the organiser has published.
constexpr std::array<KyotoYearEntry, 1> KYOTO_YEARS = {{
    {2026, {2007, "2026-02-08", "2025-02-02", "2024-02-05", "2023-02-06"}},
}};
}  // namespace

const KyotoYear& kyoto_year(std::int64_t year) {
    for (const KyotoYearEntry& e : KYOTO_YEARS) {
        if (e.year == year) return e.dates;
    }
    fail("京都ニューカマー係数の" + std::to_string(year) +
         "年の基準日（開催日・係数区分日・18歳以下の生年）が未登録です。");
}

}  // namespace kavlo::contest::profile_support

namespace kavlo::contest::profile_support {

void rst(const WorkingRow& row, const RowValues& values) {
    const std::string mode = detail::trimmed_upper(row.mode.value_or(""));
    const bool phone = mode == "SSB" || mode == "AM" || mode == "FM";
    const auto good = [phone](std::string_view r) {
        if (r.size() != (phone ? 2u : 3u) || r[0] < '1' || r[0] > '5') return false;
        for (std::size_t i = 1; i < r.size(); ++i) {
            if (r[i] < '1' || r[i] > '9') return false;
        }
        return true;
    };
    if (!good(values.text(Key::rst_sent)) || !good(values.text(Key::rst_received)))
        fail("実際に交換したRS(T)が必要です。");
}

std::string clean_text(std::string_view value, std::string_view label) {
    const std::string_view t = text::trim(value);
    bool ok = !t.empty() && text::length(t) <= 200;
    for (const char c : t) ok = ok && static_cast<unsigned char>(c) >= 0x20 && c != '<' && c != '>';
    if (!ok) fail(std::string(label) + "を実交換記録から入力してください。");
    return std::string(t);
}

namespace {
// The "/"-separated parts after the first that mark a QRP station.
bool qrp_part(std::string_view part) {
    return part == "QRP" || part == "Q" ||
           (part.size() == 2 && part[0] >= '0' && part[0] <= '9' && part[1] == 'Q');
}
std::vector<std::string> call_parts(std::string_view call) {
    std::vector<std::string> parts;
    const std::string upper = text::to_upper(call);
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = upper.find('/', start);
        parts.push_back(upper.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}
}  // namespace

bool qrp_call(std::string_view call) {
    const std::vector<std::string> parts = call_parts(call);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (qrp_part(parts[i])) return true;
    }
    return false;
}

std::string without_qrp(std::string_view call) {
    const std::vector<std::string> parts = call_parts(call);
    std::string out = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string part = parts[i];
        if (part == "QRP" || part == "Q") continue;
        if (qrp_part(part)) part.pop_back();
        out += "/" + part;
    }
    return out;
}

std::pair<std::string, std::int64_t> number(std::string_view value,
                                            const std::unordered_set<std::string>& abbreviations) {
    const std::string t = text::to_upper(value);
    const auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    const bool shaped =
        t.size() > 2 && letter(t[0]) && letter(t[1]) && detail::digits_only(t.substr(2), 1, t.size());
    const std::int64_t serial = shaped ? store::kit::dates::capped_number(t.substr(2), 1'000'000'000'000) : 0;
    if (!shaped || serial < 1 || !abbreviations.count(t.substr(0, 2)))
        fail("実交換のKCJ略称+正の連番を確認してください。再採番しません。");
    return {t.substr(0, 2), serial};
}

bool domestic(std::string_view country) {
    const std::string c = text::to_upper(country);
    return c == "JA" || c == "JAPAN" || c == "339" || c == "JD1" || c == "JD1-OGASAWARA" ||
           c == "JD1-MINAMITORISHIMA";
}

}  // namespace kavlo::contest::profile_support
