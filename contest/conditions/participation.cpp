/*
 * Reads operator declarations, judges them against a category's participation condition and turns
 * them into submission text. Typed lines become an array of operators, in the shape that the list
 * check expects in the context. The functions that judge or print operators first pass the
 * context's list through that check, so their arithmetic and text can rely on its types and
 * ranges. Judging collects messages for display, while building the submission throws at the first
 * problem. The category's section must have passed its own validation before either runs.
 */
#include "contest/conditions/participation.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "contest/rules/declared_values.h"
#include "contest/rules/document_access.h"
#include "contest/rules/field_text.h"
#include "store/kit/text.h"
#include "store/logfile/model.h"

namespace kavlo::contest::participation {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::flag_true;
using detail::integer_in;
using detail::member;
using detail::text_of;

constexpr std::string_view OPERATOR_LINE_MESSAGE =
    "担当者は「コール又は氏名 / 年齢 / 交信数 / 続柄」で入力してください。";

// The upper limit on length also keeps the later number conversion from overflowing. Only ASCII
// digits count.
bool digits_between(std::string_view s, std::size_t least, std::size_t most) {
    return s.size() >= least && s.size() <= most &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Blankness is judged on the trimmed name, but the limit of 200 applies to the name as given, so
// surrounding blanks count towards it.
bool acceptable_name(const Document& name) {
    if (!name.is_string()) return false;
    const std::string& s = name.get_ref<const std::string&>();
    return !text::trim(s).empty() && text::length(s) <= 200 && std::none_of(s.begin(), s.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>';
    });
}

// The result points into the rule and is valid only as long as the rule is. The first category
// with the id is taken, and null means that none was found.
const Document* category_of(const Document& rule, const Document* context) {
    const Document* id = member(context, "category");
    const Document* categories = member(member(&rule, "event"), "categories");
    if (id == nullptr || categories == nullptr || !categories->is_array()) return nullptr;
    for (const Document& c : *categories) {
        if (const Document* cid = member(&c, "id"); cid != nullptr && *cid == *id) return &c;
    }
    return nullptr;
}

struct Sums {
    // 1000 operators with 100000000 contacts each add up to 10 to the power 11, which needs more
    // than 32 bits. Multiplying by 100 for the percentage still fits in 64.
    std::int64_t total = 0, young = 0;
};
// Expects a checked list, since it reads ages and counts without testing them.
Sums sums_of(const Document& ops, std::int64_t max_age) {
    Sums out;
    for (const Document& op : ops) {
        const auto qsos = op["qsos"].get<std::int64_t>();
        out.total += qsos;
        // The age limit is inclusive: with a limit of 20, an operator aged 20 counts as young and
        // one aged 21 does not.
        if (op["age"].get<std::int64_t>() <= max_age) out.young += qsos;
    }
    return out;
}

bool parent_role(const std::string& role) {
    return role == "父" || role == "母" || role == "祖父" || role == "祖母";
}

}  // namespace

// A value that is not an object goes to the second key check, so it is handled there before any
// subscript is used.
void validate(const Document& p) {
    // The key set; the manual claim is optional.
    if (p.is_object() && p.contains("manual_claim"))
        keys(p, {"max_age", "family_pair", "min_percent", "manual_claim"}, "担当交信割合");
    else
        keys(p, {"max_age", "family_pair", "min_percent"}, "担当交信割合");
    // A manual claim: a flag.
    if (const Document* claim = member(&p, "manual_claim"); claim != nullptr && !claim->is_boolean())
        fail("本人申告指定が不正です。");
    // An age of 0 to 150, a share of 1 to 100 percent, the family pair a flag.
    if (!integer_in(p["max_age"], 0, 150) || !integer_in(p["min_percent"], 1, 100) ||
        !p["family_pair"].is_boolean())
        fail("担当交信割合の年齢・割合・家族指定が不正です。");
}

// The line "A / 19 / 120 / 子" gives name A, age 19, 120 contacts and role 子; without the last part
// the role is empty. Only the form of a line is checked here. An age of 999, an unknown role or a
// repeated name gets through and is refused by checked_ops.
Document parse(std::string_view given) {
    // Normalising first turns full-width digits, slashes and blanks into ASCII, so the separator
    // search and the digit test recognise them.
    const std::string normalised = text::nfkc(given);
    Document out = Document::array();
    for (std::string_view line : text::split_lines(normalised)) {
        if (text::trim(line).empty()) continue;
        std::vector<std::string> parts;
        std::size_t pos = 0;
        while (true) {
            // The blanks belong to the separator, so a bare slash inside a callsign does not split
            // it.
            const std::size_t cut = line.find(" / ", pos);
            // For the last part the count stays npos, which takes the rest of the line;
            // subtracting the position from it would make no sense.
            parts.emplace_back(text::trim(line.substr(pos, cut == std::string_view::npos ? cut : cut - pos)));
            if (cut == std::string_view::npos) break;
            pos = cut + 3;
        }
        if ((parts.size() != 3 && parts.size() != 4) || !digits_between(parts[1], 1, 3) ||
            !digits_between(parts[2], 1, 9))
            fail(std::string(OPERATOR_LINE_MESSAGE));
        out.push_back({{"name", parts[0]},
                       {"age", std::stoll(parts[1])},
                       {"qsos", std::stoll(parts[2])},
                       {"role", parts.size() == 4 ? parts[3] : std::string()}});
    }
    return out;
}

// Throws on the first fault and otherwise returns a copy of the list exactly as declared, so names
// may still carry surrounding blanks.
Document checked_ops(const Document* context) {
    // 1 to 1000 operators.
    const Document* ops = member(context, "qso_operators");
    if (ops == nullptr || !ops->is_array() || ops->empty() || ops->size() > 1000)
        fail("全担当者の年齢・担当交信数を入力してください。");
    // Holds trimmed, case-folded names, so "Abc " and "abc" count as the same operator.
    std::set<std::string> names;
    for (const Document& op : *ops) {
        // Each with exactly age, name, contact count and role.
        if (!op.is_object() || op.size() != 4 || !op.contains("age") || !op.contains("name") ||
            !op.contains("qsos") || !op.contains("role"))
            fail("担当者の入力項目が不正です。");
        // Names: proper and distinct without regard to case.
        if (!acceptable_name(op["name"]) ||
            !names.insert(text::casefold(text::trim(op["name"].get_ref<const std::string&>()))).second)
            fail("担当者の名前が空欄・重複・不正です。");
        // Ages 0 to 150, counts 0 to 100000000, roles from the list.
        const Document& role = op["role"];
        if (!integer_in(op["age"], 0, 150) || !integer_in(op["qsos"], 0, 100000000) || !role.is_string() ||
            std::find(ROLES.begin(), ROLES.end(), role.get<std::string>()) == ROLES.end())
            fail("担当者の年齢・交信数・続柄が不正です。");
    }
    return *ops;
}

// An empty result means that the condition is met. Once the list itself is valid, the problems are
// collected together so that the entrant sees them at once.
std::vector<std::string> check(const Document& category, const Document* context, std::size_t contacts) {
    const Document& p = category["participation"];
    // A malformed operator list ends the checks: it is the only problem.
    Document ops;
    try {
        ops = checked_ops(context);
    } catch (const std::invalid_argument& e) {
        return {e.what()};
    }
    // A manual claim skips the total, share, confirmation and family checks, but its operator list
    // still had to be valid.
    if (flag_true(member(&p, "manual_claim"))) return {};
    std::vector<std::string> problems;
    const std::int64_t max_age = p["max_age"].get<std::int64_t>();
    // The share is compared by multiplying both sides, so nothing is rounded. With 2 young
    // contacts of 3 and a minimum of 67, 200 is less than 201 and the share falls short, although
    // it would round to 67 percent.
    const std::int64_t min_percent = p["min_percent"].get<std::int64_t>();
    // A declared total of zero is reported as a mismatch even when the log also has zero contacts.
    const Sums sums = sums_of(ops, max_age);
    const std::string total = std::to_string(sums.total);
    // The operators' counts add up to the contacts in the contest period.
    if (sums.total == 0 || sums.total != static_cast<std::int64_t>(contacts))
        problems.push_back("担当交信数の合計" + total + "件と、開催中の対象ログ" + std::to_string(contacts) +
                           "件が一致しません。全運用ログ・担当数を確認してください。");
    // The young operators' share reaches the least percent.
    if (sums.young * 100 < sums.total * min_percent)
        problems.push_back(std::to_string(max_age) + "歳以下の担当交信が" + std::to_string(sums.young) + "/" +
                           total + "件で、" + std::to_string(min_percent) + "％に届きません。");
    // A single operator category has one operator.
    if (text_of(member(&category, "operator")) == "SO" && ops.size() != 1)
        problems.emplace_back("シングルオペは担当者1名で入力してください。");
    // The operating history confirmed.
    const Document* flags = member(context, "flags");
    // The sentence itself is the key of the flag, so if its wording changes, a confirmation stored
    // under the old wording is no longer found.
    if (flags == nullptr || !flags->is_object() || !flag_true(member(flags, HISTORY)))
        problems.push_back("未確認: " + std::string(HISTORY));
    // A family pair: one young child and one parent or grandparent, with the child's call.
    if (flag_true(member(&p, "family_pair"))) {
        int children = 0, parents = 0;
        bool young_child = false;
        for (const Document& op : ops) {
            const std::string& role = op["role"].get_ref<const std::string&>();
            if (role == "子") {
                ++children;
                // With several children this keeps the result of the last one, which does no harm
                // because any number other than one is reported anyway.
                young_child = op["age"].get<std::int64_t>() <= max_age;
            }
            if (parent_role(role)) ++parents;
        }
        // The rule's own age limit: the sentence reads 20 only when the rule says 20.
        if (ops.size() != 2 || children != 1 || parents != 1 || !young_child)
            problems.push_back("PMMKは" + std::to_string(max_age) +
                               "歳以下の子と、その父母又は祖父母の合計2名です。");
        bool child_call = false;
        if (const Document* call = member(context, "child_call"); call != nullptr && call->is_string()) {
            // The station check serves as a yes or no test here: its exception means that the call
            // is not usable and becomes the message below.
            try {
                store::logfile::validate_station(call->get_ref<const std::string&>(), "");
                child_call = true;
            } catch (const std::invalid_argument&) {
            }
        }
        if (!child_call) problems.emplace_back("子のコールサインを入力してください。");
    }
    return problems;
}

// An invalid list gives an empty line rather than an error, because check already reports that
// fault.
std::string claim_line(const Document& category, const Document* context) {
    const Document* p = member(&category, "participation");
    if (!flag_true(member(p, "manual_claim"))) return {};
    Document ops;
    try {
        ops = checked_ops(context);
    } catch (const std::invalid_argument&) {
        return {};
    }
    // The section can be dereferenced here because the manual claim flag was found in it.
    const Sums sums = sums_of(ops, (*p)["max_age"].get<std::int64_t>());
    return "本人申告の担当数: 若年" + std::to_string(sums.young) + "／全体" + std::to_string(sums.total) +
           "。参加資格は本人判断、原ログ件数との一致は強制しません。";
}

// Names are joined in declared order, so " A " and "B" give "A B". An invalid list gives empty
// text, which a caller cannot tell apart from having nothing to show.
std::string operator_text(const Document* context) {
    Document ops;
    try {
        ops = checked_ops(context);
    } catch (const std::invalid_argument&) {
        return {};
    }
    std::string out;
    for (const Document& op : ops) {
        if (!out.empty()) out += ' ';
        out += text::trim(op["name"].get_ref<const std::string&>());
    }
    return out;
}

// Works on a copy of the fields and throws before returning, so a failed check never leaves a
// half-changed submission.
Document submission_info(const Document& rule, const Document* context, const Document& fields,
                         std::string_view own) {
    // Nothing to add for a check log or a category without the condition.
    const Document* category = category_of(rule, context);
    const Document* p = member(category, "participation");
    if (text_of(member(context, "submission_mode")) == "checklog" || p == nullptr) return fields;
    // The operators, checked.
    const Document ops = checked_ops(context);
    Document out = fields;
    // A family pair submits the child's log.
    const bool family = flag_true(member(p, "family_pair"));
    std::string child;
    if (family) {
        child = store::logfile::validate_station(text_of(member(context, "child_call")), "");
        if (declared::tolerant_base_call(child) != declared::tolerant_base_call(own))
            fail("PMMKは子のコールサインのログで提出してください。");
    }
    // A multi-operator list must be the operators'.
    if (text_of(member(category, "operator")) == "MO") {
        // The list was already checked above, so the empty text for an invalid list cannot occur
        // here.
        const std::string list = operator_text(context);
        // The text needs a variable of its own because the trimmed view below points into it.
        const std::string given_text = text_of(member(&fields, "multioplist"));
        const std::string_view given = text::trim(given_text);
        // A blank list is filled in, but a given one must match exactly, including order and
        // spacing: for operators A and B, "A B" passes and "B A" is refused.
        if (!given.empty() && given != list) fail("提出する運用者一覧が担当交信数の担当者と一致しません。");
        out["multioplist"] = list;
    }
    // Each operator's name, age, contacts and role.
    std::string detail;
    // Two operators give, for example, "A 19歳 120交信 子 / B 50歳 30交信 父"; an empty role adds no
    // trailing blank.
    for (const Document& op : ops) {
        if (!detail.empty()) detail += " / ";
        detail += op["name"].get<std::string>() + " " + op["age"].dump() + "歳 " + op["qsos"].dump() + "交信";
        const std::string& role = op["role"].get_ref<const std::string&>();
        if (!role.empty()) detail += " " + role;
    }
    if (family) detail += " / 子のコールサイン " + child;
    // The operators join the comments.
    return with_comments(out, {"担当交信: " + detail});
}

}  // namespace kavlo::contest::participation
