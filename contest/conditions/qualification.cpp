/*
 * Checks a category's qualification object for sense and then holds the entrant's declarations in
 * the context against it. validate_qualification works on the rule alone; the later functions read
 * the limits with typed getters, so they need a rule it has accepted. check_qualification gathers
 * problems as texts, while the power, submission and comment functions throw on the first thing
 * that does not hold. submission_comments builds on check_qualification, so declared ages and
 * dates reach the comments only after they have passed. No state is kept between calls.
 */
#include "contest/conditions/qualification.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "contest/rules/declared_values.h"
#include "contest/rules/document_access.h"
#include "contest/rules/field_text.h"
#include "store/kit/dates.h"
#include "store/kit/text.h"
#include "store/logfile/model.h"

namespace kavlo::contest::qualification {
namespace {

namespace text = store::kit::text;
using detail::chosen_category;
using detail::fail;
using detail::field_or_blank;
using detail::flag_true;
using detail::integer_in;
using detail::member;
using detail::text_of;

// The whole vocabulary of the object. validate_qualification refuses a key that is not listed, so
// a new condition must be added here as well as to its own check.
constexpr std::string_view QUALIFICATION_KEYS[] = {
    "min_age",       "max_age",        "age_output",        "license_since",      "license_until",
    "license_label", "license_output", "operators_max_age", "yl_or_younger_than", "reference_date"};
// Serves twice: as one of the two wordings a rule may choose, and as the label written when the
// rule chooses none.
constexpr std::string_view FIRST_LICENSE_LABEL = "初回局免許年月日";

// Both length limits are inclusive. Callers test with this before converting, so signs, blanks and
// full-width digits never reach the number parsing.
bool is_digits(std::string_view s, std::size_t least, std::size_t most) {
    return s.size() >= least && s.size() <= most &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A bound of the qualification as written (an integer), or the default.
std::int64_t bound(const Document& q, std::string_view key, std::int64_t otherwise) {
    // A value of another type counts as not set: 18 gives 18, but 18.0 or "18" gives the default.
    const Document* v = member(&q, key);
    return v != nullptr && v->is_number_integer() ? v->get<std::int64_t>() : otherwise;
}

// A name of the operator lists: non-blank text without a control character, "<" or ">".
bool proper_name(const Document* name) {
    if (name == nullptr || !name->is_string()) return false;
    const std::string& s = name->get_ref<const std::string&>();
    // The cast matters for UTF-8: with a signed char, the bytes of Japanese names are negative and
    // would fall below 0x20, so such names would be refused as control characters.
    return !text::trim(s).empty() && std::none_of(s.begin(), s.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>';
    });
}

// The key by which two operators count as the same person: " jf9xqa" and "JF9XQA" fold to one
// text. The value must be a string, so proper_name has to pass first.
std::string folded_name(const Document& name) {
    return text::casefold(text::trim(name.get_ref<const std::string&>()));
}

// The context's age as the summary writes it.
std::string declared_age(const Document* context) {
    const Document* age = member(context, "age");
    if (age == nullptr) return "";
    // dump() would put quotes around a text, so a text is taken as it is and only other values are
    // dumped: 18 and "18" both give 18 without quotes.
    return age->is_string() ? age->get<std::string>() : age->dump();
}

// Cuts a list of calls at commas, semicolons, "、" and spaces. Separators in a row yield no empty
// piece, so "JF9XQA, JF9XQB" gives two calls although a comma and a blank stand between them.
std::vector<std::string> split_calls(std::string_view s) {
    std::vector<std::string> out;
    std::string piece;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t at = pos;
        // next_code_point moves pos past the character it reads, so the bytes from at to pos are
        // exactly that character and multi-byte text is copied whole.
        const char32_t cp = text::next_code_point(s, pos);
        if (cp == U',' || cp == U';' || cp == U'、' || text::is_space(cp)) {
            if (!piece.empty()) out.push_back(std::move(piece));
            // A moved-from string has no specified content, so it is emptied before the next piece
            // is collected.
            piece.clear();
        } else {
            piece.append(s.substr(at, pos - at));
        }
    }
    if (!piece.empty()) out.push_back(std::move(piece));
    return out;
}

}  // namespace

std::chrono::year_month_day date_value(std::string_view s) {
    // The length test comes first because the index and substr calls after it need all ten
    // characters.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !is_digits(s.substr(0, 4), 4, 4) ||
        !is_digits(s.substr(5, 2), 2, 2) || !is_digits(s.substr(8, 2), 2, 2))
        fail(std::string(DATE_FORMAT_MESSAGE));
    const int y = store::kit::dates::number(s, 0, 4);
    const int m = store::kit::dates::number(s, 5, 2);
    const int d = store::kit::dates::number(s, 8, 2);
    // The shape alone does not make a date: "2023-02-29" passes the digit tests and is refused
    // here.
    if (!store::kit::dates::is_real_date(y, m, d)) fail(std::string(DATE_FORMAT_MESSAGE));
    return std::chrono::year{y} / m / d;
}

std::chrono::year_month_day date_value(const Document& value) {
    // A null document takes this path too, which is how check_qualification reports a licence date
    // that was not declared.
    if (!value.is_string()) fail(std::string(DATE_FORMAT_MESSAGE));
    return date_value(std::string_view(value.get_ref<const std::string&>()));
}

// Stops at the first failing check. The order matters: the key set comes first, and each pair that
// belongs together is tested for presence before its values are read.
void validate_qualification(const Document& q) {
    // Known keys only, at least one.
    bool ok = q.is_object() && !q.empty();
    // For anything but a non-empty object the loop does not run and ok stays false. The first
    // unknown key ends it.
    for (auto it = ok ? q.begin() : q.end(); ok && it != q.end(); ++it)
        ok = std::find(std::begin(QUALIFICATION_KEYS), std::end(QUALIFICATION_KEYS), it.key()) !=
             std::end(QUALIFICATION_KEYS);
    if (!ok) fail("参加資格の項目が不正です。");
    const auto has = [&q](std::string_view key) { return q.contains(key); };
    const auto one_of_texts = [&q](std::string_view key, std::initializer_list<std::string_view> allowed) {
        // Indexing a const document by an absent key is undefined, so callers test has(key) before
        // they call this.
        const Document& v = q[std::string(key)];
        return v.is_string() &&
               std::find(allowed.begin(), allowed.end(), v.get_ref<const std::string&>()) != allowed.end();
    };
    // The licence label: one of the two wordings.
    if (has("license_label") &&
        !one_of_texts("license_label", {FIRST_LICENSE_LABEL, "局免許年月日（再開局を含む）"}))
        fail("免許日ラベルが不正です。");
    // YL or young: an age of 1 to 150 with its reference date.
    if (has("yl_or_younger_than") != has("reference_date"))
        fail("YL又は若年資格には年齢境界と基準日が必要です。");
    // The check above leaves either both keys or neither, so finding one is enough to index the
    // other.
    if (has("yl_or_younger_than")) {
        if (!integer_in(q["yl_or_younger_than"], 1, 150)) fail("若年資格の年齢が不正です。");
        // Called only for its exception; the date itself is not needed here.
        date_value(q["reference_date"]);
    }
    // Age written to the field or the comments, only with an age limit.
    if (has("age_output") &&
        (!one_of_texts("age_output", {"field", "comments"}) || (!has("min_age") && !has("max_age"))))
        fail("年齢の出力先が不正です。");
    // Licence date written to the field or the comments, only with a licence range.
    if (has("license_output") &&
        (!one_of_texts("license_output", {"field", "comments"}) || !has("license_since")))
        fail("局免許日の出力先が不正です。");
    // Age limits: 0 to 150.
    for (std::string_view key : {"min_age", "max_age", "operators_max_age"}) {
        // The same limits apply to the operators' age, which has no lower bound of its own.
        if (has(key) && !integer_in(q[std::string(key)], 0, 150)) fail("年齢条件は0～150の整数です。");
    }
    // The least age at most the greatest.
    if (bound(q, "min_age", 0) > bound(q, "max_age", 150)) fail("年齢条件の上下限が逆です。");
    // A licence range: both ends, running forward.
    if (has("license_since") != has("license_until"))
        fail("局免許日の範囲は開始・終了を両方指定してください。");
    if (has("license_since")) {
        const auto since = date_value(q["license_since"]);
        const auto until = date_value(q["license_until"]);
        // Equal ends pass, so a range of a single day is allowed.
        if (since > until) fail("局免許日の範囲が逆です。");
    }
}

Document operators(std::string_view given) {
    const std::string normalised = text::nfkc(given);
    Document out = Document::array();
    std::size_t number = 0;
    for (std::string_view line : text::split_lines(normalised)) {
        // Counted before blank lines are skipped, so the number in the message matches the line
        // the entrant sees.
        ++number;
        if (text::trim(line).empty()) continue;
        // Searching from the end lets a name hold the separator itself: "A / B / 20" gives the
        // name "A / B" and the age 20.
        const std::size_t cut = line.rfind(" / ");
        const std::string_view age = cut == std::string_view::npos ? "" : text::trim(line.substr(cut + 3));
        // An age of one to three digits cannot overflow the conversion below. Its size is not
        // judged here: 999 passes and is left to the limit in check_qualification.
        if (cut == std::string_view::npos || !is_digits(age, 1, 3))
            fail("運用者 " + std::to_string(number) + "行目は「コール又は氏名 / 年齢」で入力してください。");
        // A line such as " / 20" gives a blank name, which proper_name refuses later. The object
        // gets exactly the two keys that check_qualification insists on.
        out.push_back(
            {{"name", std::string(text::trim(line.substr(0, cut)))}, {"age", std::stoi(std::string(age))}});
    }
    return out;
}

// qualification_submission compares this text with the submitted field, so a change to the blanks,
// brackets or "歳" changes what entrants must submit. Anything but an array gives an empty text.
std::string operator_text(const Document& list) {
    std::string out;
    if (!list.is_array()) return out;
    for (const Document& op : list) {
        const Document* age = member(&op, "age");
        if (!out.empty()) out += ' ';
        out += text_of(member(&op, "name")) + " (" + (age != nullptr ? age->dump() : "") + "歳)";
    }
    return out;
}

// Goes on after a failed condition so that the entrant sees the problems together. Only an
// unusable operator list ends it early, and that is the last condition anyway.
std::vector<std::string> check_qualification(const Document& category, const Document* context) {
    std::vector<std::string> problems;
    const Document* q = member(&category, "qualification");
    // A category without a qualification object is open to everyone, so no problem is reported.
    if (q == nullptr || !q->is_object()) return problems;
    // YL or young: a YL declaration, or an age below the limit on the reference date.
    if (const Document* limit = member(q, "yl_or_younger_than")) {
        const std::string basis = text_of(member(context, "qualification_basis"));
        if (basis == "young") {
            // A date that cannot be read becomes a problem of its own instead of ending the
            // function, so the conditions below are still checked.
            try {
                const int age = declared::age_at(text_of(member(context, "birthdate")),
                                                 text_of(member(q, "reference_date")));
                // The limit itself is outside: with a limit of 26, age 25 passes and 26 does not.
                // A negative result is refused as well, since it would otherwise pass as young.
                if (age < 0 || age >= limit->get<std::int64_t>())
                    problems.emplace_back("この種目の若年資格は規約年齢未満です。");
            } catch (const std::invalid_argument& e) {
                problems.emplace_back(e.what());
            }
        } else if (basis != "yl") {
            problems.emplace_back("YL又は若年のどちらで参加するか選択してください。");
        }
    }
    // The declared age within the limits.
    if (q->contains("min_age") || q->contains("max_age")) {
        // A side the rule leaves out takes the widest value: min_age 18 alone gives 18 to 150, and
        // the message shows that range.
        const std::int64_t low = bound(*q, "min_age", 0), high = bound(*q, "max_age", 150);
        const Document* age = member(context, "age");
        // An undeclared age is a problem even when the range would admit every age.
        if (age == nullptr || !integer_in(*age, low, high))
            problems.push_back("運用時年齢を確認してください。条件: " + std::to_string(low) + "～" +
                               std::to_string(high) + "歳");
    }
    // The declared licence date within the range.
    if (const Document* since = member(q, "license_since")) {
        try {
            const Document* declared = member(context, "licensedate");
            // An absent declaration is passed on as a null document, so date_value throws its
            // format message and the handler below records it.
            const auto day = date_value(declared != nullptr ? *declared : Document());
            // Both ends belong to the range: a licence dated on the first or the last day passes.
            if (day < date_value(*since) || date_value((*q)["license_until"]) < day)
                problems.emplace_back("局免許年月日がニューカマーの対象期間外です。");
        } catch (const std::invalid_argument& e) {
            problems.emplace_back(e.what());
        }
    }
    // Every operator named with an age within the operators' limit.
    if (const Document* most = member(q, "operators_max_age")) {
        const Document* list = member(context, "operators");
        // The loop needs a filled array. The upper limit of 1000 also bounds the work and the
        // number of problems one entry can cause.
        if (list == nullptr || !list->is_array() || list->empty() || list->size() > 1000) {
            problems.emplace_back("全運用者のコール又は氏名と年齢を入力してください。");
            return problems;
        }
        const std::int64_t limit = most->get<std::int64_t>();
        std::set<std::string> seen;
        std::size_t i = 0;
        for (const Document& op : *list) {
            const std::string n = std::to_string(++i);
            // Exactly the keys name and age, nothing more. Skipping the entry also keeps the code
            // below from indexing a key that is not there.
            if (!op.is_object() || op.size() != 2 || !op.contains("name") || !op.contains("age")) {
                problems.push_back("運用者 " + n + "の項目が不正です。");
                continue;
            }
            // A refused name never reaches folded_name, which needs a string, and does not enter
            // the set. The entry is therefore reported as a bad name and not as a duplicate too.
            if (!proper_name(&op["name"]))
                problems.push_back("運用者 " + n + "の名前が不正です。");
            else if (!seen.insert(folded_name(op["name"])).second)
                problems.push_back("運用者 " + n + "が重複しています。");
            // Tested whatever the name gave, so one operator can cause two problems.
            if (!integer_in(op["age"], 0, limit))
                problems.push_back("運用者 " + n + "は" + std::to_string(limit) +
                                   "歳以下という条件を満たしません。");
        }
    }
    return problems;
}

std::optional<double> band_power(const Document& category, const Document* context, std::string_view band) {
    const Document* overall = member(context, "power");
    // An overall power that is missing, no number or not finite counts as unknown, not as zero.
    const std::optional<double> whole =
        overall != nullptr && overall->is_number() && std::isfinite(overall->get<double>())
            ? std::optional<double>(overall->get<double>())
            : std::nullopt;
    // A band without its own cap takes the whole entry's power.
    const Document* cap = member(member(&category, "power_by_band"), band);
    // Nothing is tested on this path: an overall power of 0 or below is returned as it stands.
    if (cap == nullptr) return whole;
    // The declared powers by band: an object.
    const Document* declared = member(context, "power_by_band");
    if (declared != nullptr && !declared->is_object()) fail("バンド別最大電力が不正です。");
    // The band's power (or the overall one): above 0.
    const Document* value = member(declared, band);
    // When the overall power steps in, the last check cannot fail, since a value is not above
    // itself. The band's cap still applies: with a cap of 50, an overall power of 100 and no band
    // value, the contact is refused.
    if (value == nullptr) value = overall;
    // The type is tested before the value is read, because get<double>() throws on a text.
    if (value == nullptr || !value->is_number() || !std::isfinite(value->get<double>()) ||
        !(value->get<double>() > 0))
        fail(std::string(band) + "MHzの最大電力を入力してください。");
    const double watts = value->get<double>();
    // At most the band's cap.
    if (watts > cap->get<double>())
        fail(std::string(band) + "MHzは" + decimal(*cap).to_string() +
             "W以下です。バンド別の実運用最大電力を確認してください。");
    // At most the whole entry's power.
    if (whole && watts > *whole) fail("バンド別最大電力が全体の最大電力を超えています。");
    // From here the value is finite, above 0, within the cap and within the overall power if that
    // is known.
    return watts;
}

void qualification_submission(const Document& category, const Document* context, const Document& fields,
                              std::string_view format) {
    // Lets q refer to something when the category has no qualification; each contains() below is
    // then false and nothing is demanded.
    static const Document NONE = Document::object();
    const Document* given = member(&category, "qualification");
    const Document& q = given != nullptr ? *given : NONE;
    const auto to_field = [&q](std::string_view key) {
        const Document* where = member(&q, key);
        // The field is the default: only a rule that names another output, such as "comments",
        // lifts the demand here.
        return where == nullptr || text_of(where) == "field";
    };
    // Age in its field (JARL R2.1 only), as declared.
    if ((q.contains("min_age") || q.contains("max_age")) && to_field("age_output")) {
        if (format != "JARL R2.1")
            fail("年齢欄を確実に出力するため、この種目はJARL R2.1を選択してください。");
        // Compared as texts, not as numbers, so the field must be written the way declared_age
        // renders the value.
        if (clean(field_or_blank(fields, "age"), "年齢") != declared_age(context))
            fail("提出年齢が参加条件で確認した年齢と一致しません。");
    }
    // Licence date in its field (JARL R2.1 only), as declared.
    if (q.contains("license_since") && to_field("license_output")) {
        if (format != "JARL R2.1")
            fail("局免許年月日欄を出力するため、この種目はJARL R2.1を選択してください。");
        if (clean(field_or_blank(fields, "licensedate"), "局免許年月日") !=
            text_of(member(context, "licensedate")))
            fail("提出する局免許年月日が参加条件と一致しません。");
    }
    // The operators' list, as declared.
    if (q.contains("operators_max_age")) {
        const Document* list = member(context, "operators");
        // Both sides go through the same clean call, so whatever it changes is changed alike.
        // Without a declared list the expected text is built from an empty one.
        const std::string declared = clean(operator_text(list != nullptr ? *list : Document()), "運用者一覧");
        if (clean(field_or_blank(fields, "multioplist"), "運用者一覧") != declared)
            fail("運用者・年齢一覧が参加条件と一致しません。");
    }
}

Document submission_comments(const Document& rule, const Document* context, const Document& fields) {
    // Nothing to add for a check log.
    if (text_of(member(context, "submission_mode")) == "checklog") return fields;
    // The chosen category's qualification; none chosen, nothing to add.
    const Document* category = chosen_category(member(&rule, "event"), context);
    if (category == nullptr) return fields;
    const Document* q = member(category, "qualification");
    std::vector<std::string> lines;
    // Turns the collected problems into one exception with a problem on each line. It may run
    // twice in a call, which is harmless because check_qualification changes nothing.
    const auto checked = [&]() {
        const std::vector<std::string> problems = check_qualification(*category, context);
        if (problems.empty()) return;
        std::string joined;
        for (const std::string& p : problems) joined += (joined.empty() ? "" : "\n") + p;
        fail(joined);
    };
    // Age or licence date into the comments, once checked.
    const bool age_comment = text_of(member(q, "age_output")) == "comments";
    const bool license_comment = text_of(member(q, "license_output")) == "comments";
    if (age_comment || license_comment) {
        checked();
        if (age_comment) lines.push_back("運用者年齢: " + declared_age(context) + "歳");
        // The date is written as declared; checked() has already established that it is a real
        // date within the range.
        if (license_comment) {
            const Document* label = member(q, "license_label");
            lines.push_back((label != nullptr ? text_of(label) : std::string(FIRST_LICENSE_LABEL)) + ": " +
                            text_of(member(context, "licensedate")));
        }
    }
    // The YL or young basis into the comments, once checked.
    if (member(q, "yl_or_younger_than") != nullptr) {
        checked();
        // checked() lets only "yl" and "young" through, so the other branch is the young basis and
        // its birth date has been read successfully.
        if (text_of(member(context, "qualification_basis")) == "yl")
            lines.emplace_back("参加資格: 性別 女性（YL）");
        else
            lines.push_back("参加資格: 生年月日 " + text_of(member(context, "birthdate")));
    }
    // The operators into the comments, as the category's list format says.
    if (flag_true(member(category, "operators_in_comments")) ||
        (flag_true(member(category, "mo_operators_in_comments")) && flag_true(member(&fields, "multiop")))) {
        // Only the "calls" format is taken apart and validated call by call. With any other
        // format, or none, the cleaned text is written as one piece.
        const bool calls = text_of(member(category, "operator_list_format")) == "calls";
        const std::string list = clean(field_or_blank(fields, "multioplist"),
                                       calls ? "全運用者コール" : "全運用者の姓名・無線従事者資格", true);
        if (calls) {
            std::vector<std::string> valid;
            for (const std::string& piece : split_calls(list)) {
                std::string call = store::logfile::validate_station(piece, "");
                // Compares the validated forms, not the pieces as typed, so two spellings that
                // validate to the same call count as a duplicate.
                if (std::find(valid.begin(), valid.end(), call) != valid.end())
                    fail("運用者のコールが重複しています。");
                valid.push_back(std::move(call));
            }
            std::string joined;
            for (const std::string& call : valid) joined += (joined.empty() ? "" : ", ") + call;
            lines.push_back("全運用者コール: " + joined);
        } else {
            lines.push_back("全運用者（姓名・無線従事者資格）: " + list);
        }
    }
    // The lines join the comments.
    return with_comments(fields, lines);
}

}  // namespace kavlo::contest::qualification
