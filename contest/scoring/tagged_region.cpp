/*
 * Checks the rule section of a contest exchange made of a region number with an optional trailing
 * letter, then applies it to log rows. The constructor of the rule object indexes the section
 * without checks, so the section has to pass validation first. For a row, decoding comes first: it
 * splits both numbers and stores the bare region in the row and the letter in an annotation. The
 * sent-side check, the received-side scoring and the submission text then read those stored values
 * instead of parsing again. A broken rule ends the call through `fail` with a message for the
 * user.
 */
#include "contest/scoring/tagged_region.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "contest/rules/declared_values.h"
#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "contest/rules/field_text.h"
#include "store/kit/dates.h"
#include "store/kit/text.h"

namespace kavlo::contest::tagged_region {
namespace {

namespace text = store::kit::text;
namespace dates = store::kit::dates;

using detail::digits_only;
using detail::fail;
using detail::str;
using store::kit::Decimal;

// A value of any other kind counts as false, so a flag that is not stored as one never grants the
// exemption it stands for.
bool entry_flag(const Entries& entries, std::size_t i, Key key) {
    const ValueView v = entries.get(i, key);
    return v.kind == ValueView::Kind::flag && v.flag;
}
// A missing annotation and one that is not text both give nullopt. The callers turn that into an
// empty string, which is also what prepare stores for a number without a letter.
std::optional<std::string> note(const WorkingRow& row, std::string_view key) {
    const auto it = row.annotations.find(key);
    if (it == row.annotations.end()) return std::nullopt;
    const auto* s = std::get_if<std::string>(&it->second);
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

}  // namespace

void validate(const Document& s) {
    // Comes first because the lookups below index a const document, which requires the key to
    // exist. A key read further down must therefore also be in this list.
    keys(s,
         {"kind", "codes", "local_codes", "same_sent_region", "tag_points", "operator_tag", "special_tag",
          "special_calls", "young_below", "reference_date"},
         "地域番号の付加文字");
    // The region dictionary: 1 to 10000 distinct codes of 2 to 6 digits.
    const Document& codes = s["codes"];
    // Type and size are settled before the loop, which walks an empty array when this is false.
    // The `same_sent_region` flag shares this check and its message.
    bool codes_ok =
        s["same_sent_region"].is_boolean() && codes.is_array() && !codes.empty() && codes.size() <= 10000;
    std::unordered_set<std::string> all;
    // Once `codes_ok` turns false the && chain stops evaluating, so no later element is converted
    // or inserted. Duplicates are caught by `insert`: for "11", "12", "11" the third insert
    // returns false.
    for (const Document& c : codes_ok ? codes : Document::array())
        codes_ok = codes_ok && c.is_string() && digits_only(str(c), 2, 6) && all.insert(str(c)).second;
    if (!codes_ok) fail("数字地域番号辞書が不正です。");
    // The local codes (inside the prefecture): distinct codes of the dictionary.
    const Document& local = s["local_codes"];
    bool local_ok = local.is_array() && !local.empty();
    std::unordered_set<std::string> locals;
    for (const Document& c : local_ok ? local : Document::array())
        local_ok = local_ok && c.is_string() && all.count(str(c)) && locals.insert(str(c)).second;
    if (!local_ok) fail("付加文字の地域が不正です。");
    // Tag points: one capital letter each.
    const Document& tags = s["tag_points"];
    bool tags_ok = tags.is_object() && !tags.empty();
    for (auto it = tags_ok ? tags.begin() : tags.end(); tags_ok && it != tags.end(); ++it)
        tags_ok = it.key().size() == 1 && it.key()[0] >= 'A' && it.key()[0] <= 'Z';
    if (!tags_ok) fail("付加文字は英字1文字です。");
    for (auto it = tags.begin(); it != tags.end(); ++it) number(it.value(), "付加文字の得点");
    // Two tags told apart: the operator's and the special one.
    const Document& op = s["operator_tag"];
    const Document& special = s["special_tag"];
    // Exactly two letters, both keys of `tag_points` and different from each other, mean that a
    // tag with points is either the operator's or the special one. It also proves that both
    // strings are one character long, which the constructor relies on when it takes `[0]`.
    if (!op.is_string() || !special.is_string() || op == special || tags.size() != 2 ||
        !tags.contains(str(op)) || !tags.contains(str(special)))
        fail("付加文字の用途を区別してください。");
    // Designated stations: a call of capitals and digits, on distinct local regions.
    const Document& calls = s["special_calls"];
    if (!calls.is_object() || calls.empty()) fail("年度指定局が必要です。");
    for (auto it = calls.begin(); it != calls.end(); ++it) {
        const std::string& call = it.key();
        bool ok = !call.empty() && std::all_of(call.begin(), call.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
        const Document& regions = it.value();
        ok = ok && regions.is_array() && !regions.empty();
        std::unordered_set<std::string> seen;
        // Regions are looked up in the local set, not in the whole dictionary, because a letter is
        // refused outside the local regions and a station designated there could never send a
        // valid number.
        for (const Document& r : ok ? regions : Document::array())
            ok = ok && r.is_string() && locals.count(str(r)) && seen.insert(str(r)).second;
        if (!ok) fail("指定局のコール・運用地域が不正です。");
    }
    // The young age limit: 1 to 150.
    const Document& young = s["young_below"];
    // The integer test precedes the reads, so 25.5 or a text is refused here. The upper bound also
    // keeps the later conversion to int in range.
    if (!young.is_number_integer() || young.get<std::int64_t>() < 1 || young.get<std::int64_t>() > 150)
        fail("年齢上限が不正です。");
    // The reference date of the age: a real date.
    if (!s["reference_date"].is_string()) fail(std::string(DATE_MESSAGE));
    date(str(s["reference_date"]));
}

// Holds its own copies of the section's texts, in hashed containers so that checking a row does
// not scan the arrays. Nothing changes it after construction, and the const methods only read it.
struct Tagged::Data {
    std::unordered_set<std::string> codes, locals;
    std::unordered_map<char, Decimal> points;
    char operator_tag = 0, special_tag = 0;
    std::unordered_map<std::string, std::unordered_set<std::string>> special_calls;
    int young_below = 0;
    std::string reference_date;
};

Tagged::Tagged(const Document& s) : data_(std::make_unique<Data>()) {
    Data& d = *data_;
    for (const Document& c : s["codes"]) d.codes.insert(str(c));
    for (const Document& c : s["local_codes"]) d.locals.insert(str(c));
    for (auto it = s["tag_points"].begin(); it != s["tag_points"].end(); ++it)
        d.points.emplace(it.key()[0], decimal(it.value()));
    // Taking the first character is valid only because validate has shown both tags to be keys of
    // one letter.
    d.operator_tag = str(s["operator_tag"])[0];
    d.special_tag = str(s["special_tag"])[0];
    for (auto it = s["special_calls"].begin(); it != s["special_calls"].end(); ++it) {
        auto& regions = d.special_calls[it.key()];
        for (const Document& r : it.value()) regions.insert(str(r));
    }
    d.young_below = s["young_below"].get<int>();
    d.reference_date = str(s["reference_date"]);
}
// The destructor and the moves are defined here, where `Data` is complete, as the unique_ptr
// needs. A moved-from object holds a null pointer and may only be destroyed or assigned to.
Tagged::~Tagged() = default;
Tagged::Tagged(Tagged&&) noexcept = default;
Tagged& Tagged::operator=(Tagged&&) noexcept = default;

std::string Tagged::operator_tag() const { return std::string(1, data_->operator_tag); }

// Must run on a row before check_sent, points or submission_comments. The row is written only
// after both numbers and the area have passed, so a failure leaves it as it was.
void Tagged::prepare(WorkingRow& row, const Entries& entries) const {
    const Data& d = *data_;
    // Peels off at most one letter: " 1101y" becomes "1101Y", then region "1101" and tag "Y". With
    // "1101XY" the remainder is "1101X", which is not all digits and fails. The region must be in
    // the dictionary and the letter must have points.
    const auto read = [&d](std::string value, const char* label) {
        value = text::ascii_upper(text::trim(value));
        std::string tag;
        if (!value.empty() && value.back() >= 'A' && value.back() <= 'Z') {
            tag = value.substr(value.size() - 1);
            value.pop_back();
        }
        if (!digits_only(value, 2, 6) || !d.codes.count(value) || (!tag.empty() && !d.points.count(tag[0])))
            fail(std::string(label) + "の地域番号・付加文字を確認してください。");
        return std::pair(value, tag);
    };
    const auto [received, received_tag] = read(row.exchange.value_or(""), "受信番号");
    const auto [sent, sent_tag] = read(entry_text_value(entries, row.entry, Key::sent), "送信番号");
    const std::string area(text::trim(row.area.value_or("")));
    // A blank area is filled from the received number. A filled one must equal the bare region, so
    // "1101" agrees with a received "1101Y".
    if (!area.empty() && area != received) fail("補助地域と受信番号が一致しません。");
    row.area = received;
    row.annotations["_received_tag"] = received_tag;
    row.sent_region = sent;
    row.annotations["_sent_tag"] = sent_tag;
}

// Relies on prepare having stored the sent region and tag; without it the tag reads as empty and
// the rules about letters are not applied to it.
void Tagged::check_sent(const WorkingRow& row, const Entries& entries) const {
    const Data& d = *data_;
    const std::string own = tolerant_base_call(entry_text_value(entries, row.entry, Key::own));
    const std::string sent = row.sent_region.value_or("");
    const std::string tag = note(row, "_sent_tag").value_or("");
    // Designation and the special tag must imply each other. A station designated for local region
    // 1101 only fails when it sends plain "1101", which lacks the tag, and also when it sends
    // "1102X", which has the tag but the wrong region.
    const auto designated = d.special_calls.find(own);
    // A tag only on a local sent number.
    if (!tag.empty() && !d.locals.count(sent)) fail("府外の送信番号にはY/Xを付けられません。");
    // A designated station sends the special tag.
    if (designated != d.special_calls.end() && tag != std::string(1, d.special_tag))
        fail("年度指定局の送信番号にはXが必要です。");
    // The special tag only from a designated station in one of its regions.
    if (tag == std::string(1, d.special_tag) &&
        (designated == d.special_calls.end() || !designated->second.count(sent)))
        fail("X送信番号と自局の年度指定局・運用地域が一致しません。");
    // The operator tag: a named operator, YL or below the young age on the reference date.
    if (tag == std::string(1, d.operator_tag)) {
        const std::string name = entry_text_value(entries, row.entry, Key::operator_name);
        // The cast matters where char is signed: the bytes of a Japanese name in UTF-8 would be
        // negative there, count as below 0x20 and be refused as control characters.
        const bool name_ok = !text::trim(name).empty() && std::none_of(name.begin(), name.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>';
        });
        if (!name_ok) fail("Y送信行の実運用者のコール・氏名を入力してください。");
        // Leaves before the birth date is read, so a YL operator needs a name but no date.
        if (entry_flag(entries, row.entry, Key::operator_yl)) return;
        const std::string birth = entry_text_value(entries, row.entry, Key::operator_birthdate);
        // The limit is exclusive and the age is taken on the reference date, not on the day of the
        // contact: with a limit of 26, an operator aged 25 passes and one aged 26 fails.
        if (age_at(birth, d.reference_date) >= d.young_below)
            fail("Y送信行はYL又は規約年齢未満の実運用者である必要があります。");
    }
}

// Applies the designation rules of check_sent to the worked station and the received number.
// `row.area` must already hold the bare region from prepare. An untagged row keeps whatever points
// it had.
void Tagged::points(WorkingRow& row) const {
    const Data& d = *data_;
    const std::string worked = tolerant_base_call(row.call.value_or(""));
    const std::string received = row.area.value_or("");
    const std::string tag = note(row, "_received_tag").value_or("");
    const auto designated = d.special_calls.find(worked);
    // A tag only on a local received number.
    if (!tag.empty() && !d.locals.count(received))
        fail("府外の受信番号にY/Xがあります。交換記録を確認してください。");
    // A designated station's number carries the special tag.
    if (designated != d.special_calls.end() && tag != std::string(1, d.special_tag))
        fail("年度指定局の受信番号にXがありません。交換記録を確認してください。");
    // The special tag only from a designated station in one of its regions.
    if (tag == std::string(1, d.special_tag) &&
        (designated == d.special_calls.end() || !designated->second.count(received)))
        fail("X受信番号と年度指定局・運用地域が一致しません。");
    // A tagged number scores its tag's points.
    if (!tag.empty()) row.computed_points = d.points.at(tag[0]);
}

// Builds the dictionaries anew on each call. For many rows it is cheaper to keep one Tagged and
// call its methods.
void prepare(const Document& section, WorkingRow& row, const Entries& entries) {
    Tagged(section).prepare(row, entries);
}
void check_sent(const Document& section, const WorkingRow& row, const Entries& entries) {
    Tagged(section).check_sent(row, entries);
}
void points(const Document& section, WorkingRow& row) { Tagged(section).points(row); }

Document submission_comments(const Document& section, const WorkingRows& rows, const Entries& entries,
                             const Document& info) {
    const std::string op = str(section["operator_tag"]);
    std::vector<std::string> lines;
    std::unordered_set<std::string> seen;
    for (const WorkingRow& row : rows) {
        // Reads the tag that prepare stored, so rows that have not been prepared are skipped.
        if (note(row, "_sent_tag").value_or("") != op) continue;
        std::string line =
            clean(entry_text_value(entries, row.entry, Key::operator_name), "運用者", true) + " / ";
        // The same order as in check_sent: for a YL operator the birth date is neither needed nor
        // written out.
        if (entry_flag(entries, row.entry, Key::operator_yl))
            line += "性別: 女性（YL）";
        else
            line += "生年月日: " + entry_text_value(entries, row.entry, Key::operator_birthdate);
        // Duplicates are judged on the whole line, so one operator's many rows give one entry,
        // while equal names with different birth dates stay apart. The vector keeps the order of
        // first appearance, which the set would lose.
        if (seen.insert(line).second) lines.push_back(std::move(line));
    }
    if (lines.empty()) return info;
    Document out = info;
    std::string comments;
    // A missing comment, or one that is not text, counts as empty and is replaced below.
    if (const auto it = info.find("comments"); it != info.end() && it->is_string())
        comments = std::string(text::trim(it->get<std::string>()));
    std::string joined;
    for (const std::string& l : lines) joined += (joined.empty() ? "" : "; ") + l;
    // Existing text stays in front, followed by one space and the entries joined with "; ".
    // Passing the result in again as `info` would append the entries a second time.
    out["comments"] = (comments.empty() ? "" : comments + " ") + "Y送信の実運用者: " + joined;
    return out;
}

}  // namespace kavlo::contest::tagged_region
