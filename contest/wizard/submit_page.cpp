/*
 * Turns a rule's event section, the entry conditions in the context and the score into
 * instructions for the JARL form, without touching the form itself. event_fill does most of the
 * work: it finds the chosen category, then walks the submission, power, qualification and
 * participation data, appending field texts, ticks and overview lines to one EventFill. Order
 * matters there, because a key can be appended twice and the later entry is meant to win when the
 * list is applied in sequence. The remaining functions are independent helpers for the preview,
 * the callsign, the score line and the club caption.
 */
#include "contest/wizard/submit_page.h"

#include <charconv>
#include <string>

#include "contest/conditions/participation.h"
#include "contest/conditions/qualification.h"
#include "contest/rules/document_access.h"
#include "store/kit/text.h"

namespace kavlo::contest::submit_page {

using detail::flag_true;
using detail::member;
using detail::text_of;

namespace {

// Decides by content, not by type: null, false, an empty text, an empty list or object and 0 are
// false. A text such as "false" is therefore true, unlike the boolean it resembles.
bool submit_page_truthy(const Document* v) {
    if (v == nullptr || v->is_null()) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_string()) return !v->get_ref<const std::string&>().empty();
    if (v->is_array() || v->is_object()) return !v->empty();
    if (v->is_number()) return v->get<double>() != 0.0;
    return false;
}

// A key without a label here is returned unchanged, so a new required field still appears in the
// overview, under its raw key.
std::string submit_page_label(std::string_view field) {
    if (field == "email") return "メールアドレス";
    if (field == "opplace") return "運用地";
    if (field == "multioplist") return "運用者一覧";
    if (field == "licensedate") return "免許年月日";
    if (field == "age") return "年齢";
    return std::string(field);
}

// A context value as text: texts as they are, numbers in plain notation.
std::string submit_page_value(const Document* v) {
    if (v == nullptr || v->is_null()) return {};
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number_integer()) return v->dump();
    if (v->is_number()) {
        char buffer[64];
        // This overload writes the shortest digits that read back as the same double, at most 24
        // characters, so the buffer cannot run out. It adds no terminating zero, which is why the
        // string is built from the range up to end.
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, v->get<double>()).ptr;
        return std::string(buffer, end);
    }
    return v->dump();
}

}  // namespace

std::string cut_preview(std::string_view text) {
    std::size_t pos = 0;
    // Each pass steps over one line feed. Running out of them early means the text has at most
    // PREVIEW_LINES lines and is returned whole.
    for (std::size_t line = 0; line < PREVIEW_LINES; ++line) {
        const std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) return std::string(text);
        pos = end + 1;
    }
    // pos now stands just behind the last allowed line feed. If nothing follows, the text has
    // exactly PREVIEW_LINES lines and needs no note. Otherwise the kept part already ends in a
    // line feed, so the extra one produces the empty line before the note.
    if (pos >= text.size()) return std::string(text);
    return std::string(text.substr(0, pos)) + "\n" + std::string(PREVIEW_NOTE);
}

bool portable_call(std::string_view own) {
    const std::string call = store::kit::text::ascii_upper(own);
    if (call.ends_with("/P") || call.ends_with("/JD1")) return true;
    // The slash must be the last but one character, so "/1" matches and "/10" does not; "/JD1"
    // needs its own test above for the same reason. The size check keeps the unsigned index from
    // wrapping on an empty or one-character call.
    return call.size() >= 2 && call[call.size() - 2] == '/' && call.back() >= '0' && call.back() <= '9';
}

std::string power_text(const Document& power) {
    // A text is passed through as declared, without the ".0" treatment.
    if (power.is_string()) return power.get<std::string>();
    if (!power.is_number() || power.is_boolean()) return {};
    std::string out = submit_page_value(&power);
    // "." marks a fraction, "e" an exponent, and "n" occurs in both "inf" and "nan"; only plain
    // whole numbers get the suffix. An integer 100 and a double 100.0 both arrive here as "100"
    // and leave as "100.0".
    if (out.find_first_of(".en") == std::string::npos) out += ".0";
    return out;
}

std::string score_line(bool manual, const Score* score) {
    // Checked before the score, so a manual contest shows this text even if a score with a total
    // is passed.
    if (manual) return "総得点: 自動採点なし（出力上0扱い）";
    if (score != nullptr && score->total) return "総得点: " + score->total->to_string();
    return "総得点: 未確定";
}

EventFill event_fill(const Document& rule, const Document& context, const Score* score,
                     std::string_view format, const std::function<bool(std::string_view)>& has_field) {
    EventFill fill;
    const Document* event = member(&rule, "event");
    // Without an event object, or on a form without a category field, the result stays empty: no
    // texts, no ticks, no overview lines.
    if (event == nullptr || !event->is_object() || !has_field("category")) return fill;
    const Document* c = &context;
    // Set when the whole log goes in as a check log. It selects the category text, switches the
    // multiop and fd ticks off and later drops the chosen category.
    const bool whole_checklog = text_of(member(c, "submission_mode")) == "checklog";
    // Appends and does not replace an earlier entry with the same key, so callers must apply texts
    // from front to back.
    const auto set = [&](std::string key, std::string value) {
        fill.texts.emplace_back(std::move(key), std::move(value));
    };
    const auto line = [&](std::string text) { fill.overview.push_back(std::move(text)); };

    // The category field: the regional check-log code for a whole check log, else the chosen id.
    if (whole_checklog) {
        const Document* code = member(member(event, "regional"), "checklog_code");
        set("category", code != nullptr && code->is_string() ? code->get<std::string>() : "CHECKLOG");
    } else {
        set("category", text_of(member(c, "category")));
    }
    // The submission section: contest name, time zone, its instructions and required fields.
    if (const Document* s = member(event, "submission"); s != nullptr && s->is_object()) {
        if (const Document* v = member(s, "contest"); v != nullptr && v->is_string())
            set("contest", v->get<std::string>());
        if (const Document* v = member(s, "zone"); v != nullptr && v->is_string())
            set("zone", v->get<std::string>());
        if (const std::string instructions = text_of(member(s, "instructions")); !instructions.empty())
            line(instructions);
        if (text_of(member(s, "row_scope")) == "category")
            line("出力は選択した部門の日時・バンド・モードに絞ります。部門内の重複・0点交信は残します。");
        if (const Document* zones = member(s, "allowed_zones");
            zones != nullptr && zones->is_array() && zones->size() > 1)
            line("JST/UTCを選べます。受付画面でも同じ時刻基準を選んでください。");
        if (const Document* required = member(s, "required_fields");
            required != nullptr && required->is_array() && !required->empty()) {
            std::string labels;
            for (const Document& f : *required) {
                if (!labels.empty()) labels += ", ";
                labels += submit_page_label(f.is_string() ? f.get<std::string>() : f.dump());
            }
            line("大会指定の必須項目: " + labels);
        }
    }
    // The declared power.
    const Document* power = member(c, "power");
    set("power", power != nullptr ? power_text(*power) : std::string());
    // The chosen category (none for a whole check log).
    static const Document no_category = Document::object();
    // Points at an empty object until a match is found, so category is never null and the lookups
    // below simply find nothing.
    const Document* category = &no_category;
    const std::string chosen = text_of(member(c, "category"));
    if (const Document* list = member(event, "categories"); list != nullptr && list->is_array()) {
        for (const Document& k : *list) {
            // The emptiness test keeps a category without an id from matching when nothing was
            // chosen. The first category with the id wins.
            if (text_of(member(&k, "id")) == chosen && !chosen.empty()) {
                category = &k;
                break;
            }
        }
    }
    // An entry's category field: its submission code, or its id.
    if (!whole_checklog) {
        // This second "category" entry supersedes the chosen id set at the start: a category with
        // a submission code sends that code, one without it sends its id. A whole check log skips
        // the block, so its check-log code stands and category_name stays unset.
        std::string code = text_of(member(category, "submission_code"));
        if (code.empty()) code = text_of(member(category, "id"));
        set("category", code);
        fill.category_name = text_of(member(category, "name"));
        // How the operators go into the comments.
        if (flag_true(member(category, "mo_operators_in_comments")))
            line("MOの場合は運用者一覧へ全員のコール・氏名・従事者資格を入力します。意見欄にも記載します。");
        // The calls-only format takes precedence; the fuller request for names and qualifications
        // is added only when that format is not set.
        if (text_of(member(category, "operator_list_format")) == "calls")
            line("運用者一覧には全員のコールのみをカンマ又は空白で区切って入力します。意見欄へ記載します。");
        else if (flag_true(member(category, "operators_in_comments")))
            line(
                "運用者一覧に全員の姓名・無線従事者資格を入力してください。SOの社団局も必要で、意見欄へ記載し"
                "ます。");
    }
    // The multi-operator tick.
    fill.ticks.emplace_back("multiop", !whole_checklog && text_of(member(category, "operator")) == "MO");
    // Must come before q is read and after the multiop tick. With the empty category, the
    // location, qualification and participation steps below add nothing to a whole check log,
    // while the steps driven by the event itself still run.
    if (whole_checklog) category = &no_category;
    // Field Day: the station class and the second multiplier.
    const bool field_day = text_of(member(event, "station_factor")) == "jarl_fd";
    // Appended with false as well, so a tick left over from an earlier fill can be cleared. The
    // portable tick below differs: it is appended only when the event sets power by operation, and
    // otherwise says nothing about the form's tick.
    fill.ticks.emplace_back("fd", !whole_checklog && field_day);
    // Without a score the second multiplier is left blank in this line.
    if (field_day) {
        line("FD局種: " + submit_page_value(member(c, "fd_class")) +
             " ／ 第二マルチ: " + (score != nullptr ? score->multi2.to_string() : std::string()));
    }
    const Document* q = member(category, "qualification");
    // A newcomer's claim with its first licence date.
    if (submit_page_truthy(member(event, "newcomer_claim")) && flag_true(member(c, "newcomer_requested"))) {
        line("ニューカマー申告（初開局日 " + submit_page_value(member(c, "newcomer_licensedate")) +
             "）を意見欄へ記載します。得点は変わりません。");
    }
    // Power by operation: the portable tick.
    if (submit_page_truthy(member(event, "power_by_operation"))) {
        fill.ticks.emplace_back("portable", text_of(member(c, "operation_kind")) == "portable");
        line("電力条件の運用形態と提出の移動指定を照合します。");
    }
    // The operating place of the category's location group.
    if (const std::string group = text_of(member(category, "location_group")); !group.empty()) {
        const std::string place = text_of(member(member(c, "operating_locations"), group));
        // A place that is blank after trimming is not set, so the fill does not overwrite the
        // form's own place with an empty text. The trim serves only the test; the text is handed
        // on with its spaces.
        if (!store::kit::text::trim(place).empty()) set("opplace", place);
        line(
            "部門別の運用地を入力した場合は提出運用地と照合します。空欄の場合、移動運用の運用地はここで入力し"
            "てください。");
    }
    // YL or young qualification.
    if (member(q, "yl_or_younger_than") != nullptr)
        line("YL／若年資格を意見欄に記載します。Y送信行は交信情報補完で実運用者を確認してください。");
    // Age and licence date fields, and the operators' list under an age limit.
    const bool ages = member(q, "min_age") != nullptr || member(q, "max_age") != nullptr;
    // The presence of a limit is what counts here, not its value; whether the operator meets it is
    // not judged in this function.
    const bool since = member(q, "license_since") != nullptr;
    if (ages && has_field("age")) set("age", submit_page_value(member(c, "age")));
    if (since && has_field("licensedate")) set("licensedate", submit_page_value(member(c, "licensedate")));
    // Missing operators are handed over as an empty list. If the category also has participation
    // data and is an MO one, the list set further down comes later and takes over.
    if (member(q, "operators_max_age") != nullptr) {
        const Document* operators = member(c, "operators");
        set("multioplist",
            qualification::operator_text(operators != nullptr ? *operators : Document::array()));
    }
    // Qualification fields are written only by JARL R2.1.
    const std::string age_output = member(q, "age_output") ? text_of(member(q, "age_output")) : "field";
    const std::string license_output =
        member(q, "license_output") ? text_of(member(q, "license_output")) : "field";
    // Both outputs default to "field" when the qualification names none. So a category with just
    // min_age asks for JARL R2.1 under any other format, whereas one with age_output "comments"
    // does not and gets the comment line below instead.
    if (((ages && age_output == "field") || (since && license_output == "field")) && format != "JARL R2.1")
        line("この種目は資格欄を出力できるJARL R2.1を選択してください。");
    // Licence date and age written into the comments.
    if (q != nullptr && license_output == "comments")
        line("意見欄へ初回局免許年月日 " + submit_page_value(member(c, "licensedate")) + "を記載します。");
    if (q != nullptr && age_output == "comments")
        line("意見欄へ運用者年齢 " + submit_page_value(member(c, "age")) + "歳を記載します。");
    // Participation: the operators fixed by the entry.
    if (const Document* participation = member(category, "participation"); participation != nullptr) {
        // The mere presence of participation data fixes the operator list, for single-operator
        // categories too; only an MO category also has its list text written.
        fill.operators_fixed = true;
        if (text_of(member(category, "operator")) == "MO")
            set("multioplist", participation::operator_text(c));
        line(std::string("担当者の年齢・交信数") +
             (flag_true(member(participation, "family_pair")) ? "・続柄" : "") +
             "を意見欄へ追加します。プレビューで確認してください。");
    }
    return fill;
}

std::string club_caption(std::string_view typed_number, const std::string* matched_name,
                         std::string_view period, std::string_view valid_from, std::string_view valid_to,
                         std::string_view first_date, std::string_view last_date) {
    // The first line is chosen by priority: a matched non-empty name, then the not-listed hint if
    // a number was typed, then the prompt to enter one. A number of blanks only counts as not
    // typed. The period line follows in each case, even when period is empty.
    std::string out;
    if (matched_name != nullptr && !matched_name->empty())
        out = *matched_name;
    else if (!store::kit::text::trim(typed_number).empty())
        out = "DBに未掲載です。手入力した番号で出力できます。";
    else
        out = "クラブ番号を入れると名称を表示します。";
    out += '\n';
    out += period;
    // The comparison is by characters, which gives date order because "YYYY-MM-DD" is zero-padded
    // with the year first: month "09" sorts before "10". An empty bound leaves that side open, and
    // an empty first_date skips the check. One contact outside either bound is enough, since the
    // earliest and latest dates are tested separately.
    if (!first_date.empty() &&
        ((!valid_from.empty() && first_date < valid_from) || (!valid_to.empty() && last_date > valid_to)))
        out += "\n交信期間はDBの参照期間外です。当時の登録情報を確認してください。";
    return out;
}

}  // namespace kavlo::contest::submit_page
