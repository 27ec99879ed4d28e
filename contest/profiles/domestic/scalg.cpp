// The SCALG CW contest ("scalg"): the sent number is the last two digits of the year the entrant's CW
// licence was first granted; the beginner and senior categories ask for the licence date and the birth
// date or year; a whole check log is scored and summarised as its entry, with the club's operator.

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_set>

#include "contest/profiles/category_options.h"
#include "contest/profiles/profile_checks.h"
#include "contest/profiles/profiles.h"
#include "contest/profiles/regional.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_row.h"
#include "store/kit/text.h"

namespace kavlo::contest::profiles {
namespace scalg {
namespace {

namespace text = store::kit::text;
using category_options::day_value;
using detail::fail;
using detail::member;
using detail::text_of;

bool four_digits(std::string_view s) { return detail::digits_only(s, 4, 4); }

// The declarations of the category; the first failing check gives the one problem.
std::optional<std::string> problem(const Document& rule, const Document& category, const Document& context,
                                   std::vector<std::string>* notices) {
    const std::int64_t year = profile_checks::rule_year(rule);
    const std::string id = text_of(member(&category, "id"));
    const std::string license = declaration(context, "cw_license");
    try {
        // Category 5 needs the full licence date, so it is settled here and returns before the
        // four-digit year test below, which a full date would not pass.
        if (id == "5") {
            const std::string from = profile_checks::year_value("scalg.beginner_from", year, notices);
            const std::string to = profile_checks::year_value("scalg.beginner_to", year, notices);
            const std::optional<std::chrono::sys_days> licensed = day_value(license);
            // The parsed date is tested before it is dereferenced. Both ends of the period count
            // as inside it.
            if (!licensed || *licensed < *day_value(from) || *licensed > *day_value(to))
                return "ビギナーのCW従免初取得日は" + from + "～" + to + "です。";
            const std::optional<std::chrono::sys_days> born =
                day_value(declaration(context, "beginner_birthdate"));
            if (!born) return std::string("生年月日はYYYY-MM-DDの実在する日付で入力してください。");
            if (*born > *licensed) return std::string("生年月日と初取得日が矛盾しています。");
            return std::nullopt;
        }
        // The digit test comes first, so stoll only sees four digits. The contest's own year still
        // passes, a later one does not, and "1899" fails on its first two digits.
        if (!four_digits(license) || !(license.starts_with("19") || license.starts_with("20")) ||
            std::stoll(license) > year)
            return std::string("CW従免初取得年は確認した西暦4桁を入力してください。");
        if (id == "6") {
            const std::string born = declaration(context, "senior_birthyear");
            const std::optional<std::int64_t> age = category_options::declared_age(context);
            // Two ages fit one birth year, depending on whether the birthday has passed. For a
            // contest in 2024 and a birth year of 1950 the difference is 74: a declared 74 passes,
            // and so does 73, as 73 + 1 = 74; 75 or 72 fails.
            if (!four_digits(born) || !age ||
                (year - std::stoll(born) != *age && year - std::stoll(born) != *age + 1))
                return std::string("シニアの生年と参加時の年齢を確認してください。");
        }
    } catch (const std::invalid_argument& e) {
        // An invalid_argument thrown by the helpers above becomes the problem's text instead of
        // leaving the check.
        return std::string(e.what());
    }
    return std::nullopt;
}

// Turns the single optional problem into the list the hook returns; an empty list means the
// declarations passed.
std::vector<std::string> check_context(const Document& rule, const Document&, const Document& category,
                                       const Document& context, std::vector<std::string>* notices) {
    std::vector<std::string> problems;
    if (std::optional<std::string> p = problem(rule, category, context, notices))
        problems.push_back(std::move(*p));
    return problems;
}

// The sent number is the CW licence year's last two digits.
void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document& context) {
    std::shared_ptr<void>& slot = category.module_state[PROFILE_STATE];
    // The declared licence text is decoded once, at the first row, and kept for the later ones. In
    // UTF-32 the size and substr below count characters, not bytes.
    if (!slot) slot = std::make_shared<std::u32string>(text::to_u32(declaration(context, "cw_license")));
    const std::u32string& license = *std::static_pointer_cast<const std::u32string>(slot);
    // The size is tested first because substr throws when its start lies past the end. Characters
    // three and four are compared, so "1998" and the full date "1998-05-01" of category 5 both
    // require "98" as the sent number.
    if (license.size() < 4 || !row.sent_region || *row.sent_region != text::from_u32(license.substr(2, 2)))
        fail("実送信番号と申告したCW従免初取得年が一致しません。原記録を確認してください。");
}

// The summary line; a whole check log is summarised as its entry.
Document submission_info(const Document& rule, const Document& context, const Document& info,
                         const Entries& entries) {
    const Document* event = member(&rule, "event");
    if (text_of(member(&context, "submission_mode")) == "checklog") {
        // A check log also needs a chosen category, since it is about to be handled as an entry of
        // that category.
        if (detail::chosen_category(event, &context) == nullptr)
            fail("チェックログ8でも運用時の該当部門を選び、必須事項を入力してください。");
        // The mode is changed on a copy, so the caller's context keeps "checklog". The regional
        // step runs first, and the info it returns is what the profile step receives.
        Document entry = context;
        entry["submission_mode"] = "entry";
        return profiles::submission_info(rule, &entry, regional::submission_info(rule, &entry, info, entries),
                                         entries);
    }
    // The entries are scored here again, so the figures in the summary line come from the same
    // context as the submission.
    const Score s = score(rule, entries, &context);
    std::unordered_set<std::string> calls;
    for (std::size_t i = 0; i < s.rows.size() && i < entries.size(); ++i) {
        // Only eligible contacts count, each call once. The call is trimmed and upper-cased but
        // not reduced to its base call, so JF9XQA and JF9XQA/1 are two stations in this line.
        if (s.rows[i].eligible.value_or(false))
            calls.insert(detail::trimmed_upper(entry_as_text(entries, i, Key::call)));
    }
    // The line is built even without a total, which is then written as undecided.
    const std::string line = "3 交信局数" + std::to_string(calls.size()) + "局・" + s.points.to_string() +
                             "点・" + std::to_string(s.multi1) + "マルチ・総得点" +
                             (s.total ? s.total->to_string() : std::string("未確定"));
    // A club station must name its operator's personal call; a value of blanks counts as missing.
    if (text_of(member(&context, "station_type")) == "club" &&
        text::trim(text_of(member(&info, "opcall"))).empty())
        fail("5 社団SOの実運用者個人コールを入力してください。");
    return category_options::with_comments(info, {line});
}

}  // namespace
}  // namespace scalg

const ProfileHooks hooks::scalg = {.name = "scalg",
                                   .check_context = scalg::check_context,
                                   .prepare_row = scalg::prepare_row,
                                   .submission_info = scalg::submission_info};

}  // namespace kavlo::contest::profiles
