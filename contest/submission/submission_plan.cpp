#include "contest/submission/submission_plan.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>

#include "contest/conditions/club.h"
#include "contest/conditions/locations.h"
#include "contest/conditions/newcomer.h"
#include "contest/conditions/participation.h"
#include "contest/conditions/qualification.h"
#include "contest/conditions/station.h"
#include "contest/profiles/international_profiles.h"
#include "contest/profiles/profiles.h"
#include "contest/profiles/regional.h"
#include "contest/rules/calendar.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/exchange.h"
#include "contest/scoring/tagged_region.h"
#include "contest/submission/award_judging.h"
#include "contest/submission/cabrillo_log.h"
#include "contest/submission/submission_scope.h"
#include "contest/submission/writer_support.h"
#include "interchange/exporting.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/repository.h"

namespace kavlo::contest {
namespace {

namespace fs = std::filesystem;
namespace text = store::kit::text;
namespace json_text = store::kit::json_text;
using store::kit::StorageError;
using store::logfile::QsoField;
using store::search::LogRow;
using store::storage::Snapshot;

using namespace writer_support;

// The regional PDF form's writer, registered by the program (plans run in a worker thread).
std::atomic<FormWriter> registered_form_writer{nullptr};

// ---- the submission hooks -----------------------------------------------------------------------

// What a submission hook may read. The working entries are those of the narrowed selection and the
// draft that the gate scored.
struct HookInput {
    const Document& rule;
    const Document* context;
    const std::string& own;
    const std::string& format;
    bool whole_checklog;
    std::function<const Entries&()> entries;
};

struct SubmissionHook {
    std::string_view name;
    // Whether the hook runs for this submission.
    bool (*applies)(const HookInput&);
    // Extends or rewrites the fields, or refuses with its message.
    void (*run)(const HookInput&, Fields&);
};

bool always(const HookInput&) { return true; }
bool with_event(const HookInput& in) { return event_of(in.rule) != nullptr; }
bool tagged_exchange(const HookInput& in) {
    return !in.whole_checklog &&
           text_of(member(member(event_of(in.rule), "exchange"), "kind")) == "tagged_region";
}

void award_comments(const HookInput& in, Fields& fields) {
    fields = award_requests::submission_info(in.rule, in.entries(), in.context, fields);
}
void participation_comments(const HookInput& in, Fields& fields) {
    fields = participation::submission_info(in.rule, in.context, fields, in.own);
}
void qualification_lines(const HookInput& in, Fields& fields) {
    fields = qualification::submission_comments(in.rule, in.context, fields);
}
void newcomer_sentence(const HookInput& in, Fields& fields) {
    fields = newcomer::submission_info(in.rule, in.context, fields);
}

// The event category chosen in the context, or an empty category.
const Document& entered_category(const HookInput& in) {
    static const Document NONE = Document::object();
    const Document* id = member(in.context, "category");
    const Document* categories = member(event_of(in.rule), "categories");
    if (id == nullptr || categories == nullptr || !categories->is_array()) return NONE;
    for (const Document& c : *categories) {
        if (const Document* cid = member(&c, "id"); cid != nullptr && *cid == *id) return c;
    }
    return NONE;
}
void station_declarations(const HookInput& in, Fields& fields) {
    station::check_submission(in.rule, in.context, fields, in.own);
}
void club_declaration(const HookInput& in, Fields& fields) {
    fields = club::submission_info(member(submission_of(in.rule), "club_entry"), in.context, fields);
}
void qualification_fields(const HookInput& in, Fields& fields) {
    qualification::qualification_submission(entered_category(in), in.context, fields, in.format);
}

void regional_comments(const HookInput& in, Fields& fields) {
    fields = regional::submission_info(in.rule, in.context, fields, in.entries());
}

// The info hooks of the category options and the event's profile.
void profile_info(const HookInput& in, Fields& fields) {
    fields = profiles::submission_info(in.rule, in.context, fields, in.entries());
}

// The operator line of a tagged-region exchange, from the rows of a fresh preparation.
void tagged_operators(const HookInput& in, Fields& fields) {
    const Entries& working = in.entries();
    const Prepared prepared = prepare(in.rule, working, in.context);
    fields =
        tagged_region::submission_comments((*event_of(in.rule))["exchange"], prepared.rows, working, fields);
}

// The profile and entry-condition hooks in their fixed order.
constexpr std::array<SubmissionHook, 7> SUBMISSION_HOOKS = {{
    {"award_requests", always, award_comments},
    {"operator_participation", always, participation_comments},
    {"qualification_comments", always, qualification_lines},
    {"regional_extension", with_event, regional_comments},
    {"contest_profile", with_event, profile_info},
    {"newcomer_claim", always, newcomer_sentence},
    {"tagged_region_operators", tagged_exchange, tagged_operators},
}};

// The declarations of a JARL submission of an event with a submission section, before its own checks.
constexpr std::array<SubmissionHook, 3> DECLARATION_HOOKS = {{
    {"station_declarations", always, station_declarations},
    {"qualification_fields", [](const HookInput& in) { return !in.whole_checklog; }, qualification_fields},
    {"club_declaration", always, club_declaration},
}};

// The contests whose submissions follow an international profile.
bool international_profile(const Document& rule) { return international_profiles::profile(rule); }

// ---- file names ---------------------------------------------------------------------------------

std::string replaced(std::string_view s, char from, std::string_view to) {
    std::string out;
    for (char c : s) {
        if (c == from) {
            out += to;
        } else {
            out += c;
        }
    }
    return out;
}

// A free text as part of a file name: every character a Windows name cannot hold written "-", and no
// trailing dot or space, so that the name stays one name directly in the chosen folder.
std::string name_part(std::string_view s) {
    std::string out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        const char32_t cp = text::next_code_point(s, pos);
        if (cp < 0x20 || cp == 0x7F ||
            std::u32string_view(U"\\/:*?\"<>|").find(cp) != std::u32string_view::npos) {
            out += '-';
        } else {
            out.append(s.substr(start, pos - start));
        }
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

// ---- the submission -----------------------------------------------------------------------------

DraftKey key(const LogRow& row) { return {row.path_text(), row.line()}; }

bool submission_band_sort_default(const Document& rule) {
    return text_of(member(submission_of(rule), "order")) == "band_time";
}

void check_jarl_official_required(std::string_view format, const Fields& fields) {
    if (!is_jarl(format)) return;
    static constexpr std::pair<std::string_view, std::string_view> REQUIRED[] = {
        {"contest", "コンテスト名"},
        {"category", "部門コード"},
        {"callsign", "提出コールサイン"},
        {"address", "連絡先住所"},
        {"name", "氏名・クラブ局名称"},
        {"power", "最大空中線電力"},
        {"email", "メールアドレス"},
        {"date", "宣誓日"},
        {"signature", "署名"},
    };
    for (const auto& [key, label] : REQUIRED) clean(field(fields, key), label, true);
    if (!flag_true(member(&fields, "oath"))) fail("宣誓内容を確認してチェックしてください。");
    if (format == "JARL R1.0") {
        clean(field(fields, "licenseclass"), "従事者資格", true);
        const std::string type = clean(field(fields, "powertype"), "出力の記載区分", true);
        if (type != "定格出力" && type != "実測出力")
            fail("出力の記載区分は「定格出力」または「実測出力」を選択してください。");
    } else if (is_set(member(&fields, "fd"))) {
        clean(field(fields, "powersupply"), "使用電源", true);
    }
}

namespace {

// The gate's outcome with the working entries it scored: the plan's hooks read those same entries
// instead of building them a second time.
struct ExportGate {
    std::string own;
    Score score;
    Entries working;
};

// What the plan has already read of the draft in its one pass: whether any review status is pending,
// and each row's draft values.
struct DraftRead {
    bool any_pending = false;
    RowDrafts rows;
};

ExportGate export_gate(const Selection& selection, const Document& rule, const Draft& draft,
                       const Document* context, const DraftRead* read = nullptr) {
    if (selection.rows.empty()) fail("対象交信がありません。");
    for (const auto& session : selection.sessions) session->snapshot.check(session->path);
    const std::string own = selection.rows.front().own();
    if (rule_id(rule) != "iburi_hidaka") {
        for (const LogRow& row : selection.rows) {
            if (row.own() != own) fail("複数の自局運用を混在して出力できません。");
        }
    }
    // Every pending review status, not only the unconfirmed candidate: an exchange that was never
    // settled cannot be submitted by any road.
    const bool any_pending = read != nullptr
                                 ? read->any_pending
                                 : std::any_of(draft.begin(), draft.end(), [](const Draft::Contact& contact) {
                                       return pending_status(contact.values);
                                   });
    std::optional<DraftIndex> lookup;
    const auto row_values = [&](std::size_t i) -> const DraftValues* {
        if (read != nullptr) return read->rows[i];
        if (!lookup) lookup.emplace(draft);
        return lookup->find(selection.rows[i]);
    };
    if (any_pending) {
        for (std::size_t i = 0; i < selection.rows.size(); ++i) {
            const Value* status = draft_value(row_values(i), draft_names::status);
            const auto* s = status != nullptr ? std::get_if<std::string>(status) : nullptr;
            if (s != nullptr && pending(*s))
                fail(std::to_string(i + 1) + "行目の抽出候補を確認してください。");
        }
    }
    Entries working;
    Score result;
    if (rule_id(rule) == "manual_other") {
        working = read != nullptr ? entries_from(selection, read->rows) : entries(selection, draft);
        result = manual_score(working);
    } else {
        RowDrafts looked_up;
        if (read == nullptr) {
            if (!lookup) lookup.emplace(draft);
            looked_up = row_drafts(selection, *lookup);
        }
        working = entries_from(selection, read != nullptr ? read->rows : looked_up);
        result = score(rule, working, context);
    }
    if (!result.problems.empty()) {
        std::string message = "採点が未確定です。";
        for (std::size_t i = 0; i < result.problems.size() && i < 5; ++i)
            message += "\n" + result.problems[i];
        fail(message);
    }
    return {own, std::move(result), std::move(working)};
}

}  // namespace

std::pair<std::string, Score> check(const Selection& selection, const Document& rule, const Draft& draft,
                                    const Document* context) {
    ExportGate gate = export_gate(selection, rule, draft, context);
    return {std::move(gate.own), std::move(gate.score)};
}

std::string file_name(const Document& rule, std::string_view own, const Fields& fields,
                      std::string_view extension) {
    const std::string id = rule_id(rule);
    if (id == "shizuoka") return replaced(own, '/', "_") + ".txt";
    if (id == "all_hyogo" && flag_true(member(&fields, "_hyogo_second"))) {
        const std::size_t slash = own.find('/');
        std::string name = std::string(own.substr(0, slash)) + "-2";
        if (slash != std::string_view::npos) name += "_" + replaced(own.substr(slash + 1), '/', "_");
        return name + ".txt";
    }
    std::string name = replaced(own, '/', "-");
    const Document* entry_set = member(regional_of(rule), "entry_set");
    if (entry_set != nullptr && !entry_set->is_null() &&
        !(entry_set->is_boolean() && !entry_set->get<bool>())) {
        name += "_" + name_part(text_of(member(&fields, "category")));
    }
    return name + "." + std::string(extension);
}

ContestPlan plan(const Selection& selection, const Document& original_rule, const Draft& draft,
                 std::string_view format_view, const Fields& given, const Document* templ,
                 std::vector<Guard> guards, const Document* context) {
    const std::string format(format_view);
    // The rule as it stands for this event, its calendar windows applied.
    const std::optional<Document> calendar = working_rule(original_rule, context);
    const Document& rule = calendar ? *calendar : original_rule;
    const bool checklog_file = whole_checklog(context);
    const bool with_event = event_rule(rule);
    // A whole check log: only under an event rule, and without the FD factor.
    if (checklog_file) {
        if (!with_event) fail("全体チェックログは大会条件付きルールで指定してください。");
        if (is_set(member(&given, "fd")))
            fail("全体チェックログではFDの得点係数を申告しません。FD欄を解除してください。");
    }
    // A check-log mark is a truth value in every contact of the draft, selected or not. The same pass
    // notes whether any contact still awaits review, for the scoring gate.
    bool explicit_checklog = false, any_pending = false;
    for (const Draft::Contact& contact : draft) {
        const DraftValues& values = contact.values;
        any_pending = any_pending || pending_status(values);
        const Value* mark = values.get(draft_names::checklog);
        if (mark == nullptr) continue;
        if (!std::holds_alternative<bool>(*mark)) fail("チェックログ指定は真偽値です。");
        explicit_checklog = explicit_checklog || std::get<bool>(*mark);
    }
    const std::size_t all_rows = selection.rows.size();
    // The whole selection unless the scope narrows it (no copy of every row). A Cabrillo log holds
    // the contest's contacts only, whatever else the selection holds.
    std::optional<Selection> narrowed = submission_scope::narrowed(selection, rule, draft, context);
    const bool contest_scope = !narrowed && format == "Cabrillo";
    if (contest_scope) narrowed = submission_scope::contest_rows(selection, rule, draft, context);
    const Selection& scoped = narrowed ? *narrowed : selection;
    DraftIndex lookup(draft);
    // The scoring gate: one own call, no contact awaiting review, a score without problems.
    const DraftRead read{any_pending, row_drafts(scoped, lookup)};
    ExportGate gate = export_gate(scoped, rule, draft, context, &read);
    std::string& own = gate.own;
    const Score& result = gate.score;
    // A callsign given for a JARL or PDF summary is the own call from here on: checks, writer, file name.
    if ((is_jarl(format) || format == "所定様式PDF") && member(&given, "callsign") != nullptr) {
        own = store::logfile::validate_station(clean(field(given, "callsign"), "提出コールサイン", true), "");
    }
    // Award requests go into a JARL summary only.
    if (is_set(member(&given, "award_requests")) && !is_jarl(format))
        fail("大会内アワード申請はJARLサマリーへ記載してください。");
    // The profile hooks in turn, each extending the fields (mostly sentences of the comments).
    Fields fields = given;
    // The hooks read the entries the gate scored (the same selection and draft); once they are done the
    // entries are let go before the writer, and built afresh should anything later ask for them.
    std::optional<Entries> hook_entries(std::move(gate.working));
    const HookInput input{rule, context, own, format, checklog_file, [&]() -> const Entries& {
                              if (!hook_entries) hook_entries = entries(scoped, draft);
                              return *hook_entries;
                          }};
    for (const SubmissionHook& hook : SUBMISSION_HOOKS) {
        if (hook.applies(input)) hook.run(input, fields);
    }
    // The formats that carry check-log contacts: JARL, an international Cabrillo, the PDF form.
    const bool international = international_profile(rule) && format == "Cabrillo";
    const bool checklog_format = is_jarl(format) || international || format == "所定様式PDF";
    // Explicit check-log contacts anywhere in the draft need an event rule and such a format; the
    // event's own normalisation and a whole check log need such a format.
    if (explicit_checklog && (!with_event || !checklog_format))
        fail("明示チェックログの出力は大会条件付きルールのJARL形式で対応しています。");
    if (member(event_of(rule), "normalization") != nullptr && !checklog_format)
        fail("大会別表記変換の提出接続は現在JARL形式のみです。");
    if (checklog_file && !checklog_format) fail("全体チェックログはJARL形式で出力してください。");
    // The event category the context chose (none when it names none).
    const Document* category = nullptr;
    if (const Document* categories = member(event_of(rule), "categories");
        categories && categories->is_array()) {
        const std::string chosen = text_of(member(context, "category"));
        for (const Document& c : *categories) {
            if (text_of(member(&c, "id")) == chosen && member(context, "category") != nullptr) category = &c;
        }
    }
    // Transmitter ids from the category's band-change limit, none for a whole check log; a JARL log
    // re-derives and checks them, a Cabrillo template needs a TX column for them.
    std::vector<std::string> tx_ids;
    if (!checklog_file) {
        const Document* ids = member(member(member(category, "timing"), "band_change"), "tx_ids");
        if (ids != nullptr && ids->is_array()) {
            for (const Document& id : *ids) tx_ids.push_back(text_of(&id));
        }
    }
    if (is_jarl(format) && !tx_ids.empty()) tx_ids = jarl_tx_ids(rule, *category);
    if (format == "Cabrillo" && !tx_ids.empty()) {
        bool has_tx = false;
        if (const Document* columns = member(templ, "columns"); columns && columns->is_array()) {
            for (const Document& column : *columns)
                has_tx = has_tx || text_of(member(&column, "source")) == "tx";
        }
        if (!has_tx)
            fail("この部門は送信系列の出力が必要です。TX列を持つCabrilloテンプレートを選択してください。");
    }
    // An event's submission section lists the formats it takes.
    const Document* submission = submission_of(rule);
    if (submission != nullptr) {
        const Document* formats = member(submission, "formats");
        const bool listed = formats != nullptr && formats->is_array() &&
                            std::any_of(formats->begin(), formats->end(), [&](const Document& f) {
                                return f.is_string() && f.get<std::string>() == format;
                            });
        if (!listed) fail("この大会では選択した提出形式に対応していません。");
    }
    // A JARL summary for such an event: the declarations first (station, qualifications, club); then
    // the required fields, operating place, operators, time zone, contest name and power must agree
    // with the rule and the context.
    if (submission != nullptr && is_jarl(format)) {
        for (const SubmissionHook& hook : DECLARATION_HOOKS) {
            if (hook.applies(input)) hook.run(input, fields);
        }
        static constexpr std::pair<std::string_view, std::string_view> LABELS[] = {
            {"email", "メールアドレス"},   {"opplace", "運用地"}, {"multioplist", "運用者一覧"},
            {"licensedate", "免許年月日"}, {"age", "年齢"},
        };
        if (const Document* required = member(submission, "required_fields");
            required && required->is_array()) {
            for (const Document& name : *required) {
                const std::string key = text_of(&name);
                const Document* value = member(&fields, key);
                if (value == nullptr || clean(*value, key).empty()) {
                    std::string label = key;
                    for (const auto& [k, l] : LABELS) {
                        if (k == key) label = l;
                    }
                    fail("この大会の提出には" + label + "が必要です。");
                }
            }
        }
        const Document* entered = checklog_file ? nullptr : category;
        if (entered != nullptr) {
            const std::string declared = locations::check(*event_of(rule), *entered, context);
            const Document* place = member(&fields, "opplace");
            if (!declared.empty() &&
                (place == nullptr ? std::string() : locations::location(*place)) != declared)
                fail("提出運用地と部門の運用地が一致しません。");
        }
        const std::string operators = text_of(member(entered, "operator"));
        if (operators == "MO" && (!flag_true(member(&fields, "multiop")) ||
                                  text::trim(text_of(member(&fields, "multioplist"))).empty())) {
            fail("マルチオペ部門には運用者一覧が必要です。");
        }
        if (operators == "SO" && is_set(member(&fields, "multiop")))
            fail("シングルオペ部門と提出者設定が一致しません。");
        std::vector<std::string> zones;
        if (const Document* allowed = member(submission, "allowed_zones"); allowed && allowed->is_array()) {
            for (const Document& z : *allowed) zones.push_back(text_of(&z));
        } else {
            zones.push_back(text_of(member(submission, "zone")));
        }
        const Document* zone = member(&fields, "zone");
        const std::string chosen_zone = zone != nullptr ? text_of(zone) : std::string("JST");
        if (std::find(zones.begin(), zones.end(), chosen_zone) == zones.end())
            fail("規約指定のログ時刻と異なります。");
        if (text_of(member(&fields, "contest")) != text_of(member(submission, "contest")))
            fail("大会名が採点ルールと一致しません。");
        const Document* power = member(&fields, "power");
        const std::optional<Decimal> submitted = power != nullptr ? decimal_of(*power) : Decimal{};
        if (!submitted) fail("最大電力または宣誓日が不正です。");
        const Document* confirmed = member(context, "power");
        const std::optional<Decimal> declared = confirmed != nullptr ? decimal_of(*confirmed) : Decimal{};
        if (!declared || *declared != *submitted) fail("提出電力が参加条件で確認した値と異なります。");
    }
    // The summary's category code is the scored category's submission code (its id by default), or the
    // check-log code for a whole check log.
    if (with_event && is_jarl(format)) {
        std::string expected;
        if (checklog_file) {
            expected = checklog_code(rule);
        } else {
            const Document* code = member(category, "submission_code");
            expected = code != nullptr && code->is_string() ? code->get<std::string>()
                                                            : text_of(member(context, "category"));
        }
        if (text_of(member(&fields, "category")) != expected)
            fail("提出部門コードが採点時の参加部門と異なります。");
    }
    hook_entries.reset();
    ContestPlan out;
    std::string extension;
    if (is_jarl(format)) {
        out.data = write_jarl(scoped, rule, read.rows, result, fields,
                              format == "JARL R1.0" ? "R1.0" : "R2.1", tx_ids, own);
        out.encoding = "cp932";
        extension = "txt";
    } else if (format == "Cabrillo") {
        // An international submission's export adjustments replace the selection and draft first.
        static const Document NO_CONTEXT = Document::object();
        Written written;
        // Every header still to be filled in is named at once, before the checks of the contest.
        if (templ != nullptr) {
            if (international)
                check_required_headers(fields, *templ, {"EMAIL"});
            else
                check_required_headers(fields, *templ);
        }
        if (international) {
            const auto [adjusted, adjusted_draft] = international_profiles::export_values(
                scoped, rule, draft, fields, templ, context != nullptr ? *context : NO_CONTEXT);
            written = cabrillo(adjusted, adjusted_draft, result, fields, templ);
        } else {
            written = cabrillo(scoped, draft, result, fields, templ);
        }
        out.data = std::move(written.data);
        out.encoding = (*templ)["encoding"].get<std::string>();
        out.warnings = std::move(written.warnings);
        extension = "log";
    } else if (format == "zLog令和版CSV") {
        Written written = write_zlog(scoped, rule, read.rows, result, fields);
        out.data = std::move(written.data);
        out.encoding = "utf-8-sig";
        out.warnings = std::move(written.warnings);
        extension = "csv";
    } else if (format == "所定様式PDF") {
        if (rule_id(rule) != "toyama_emergency") fail("この大会の所定PDF様式は未対応です。");
        const FormWriter writer = registered_form_writer.load();
        if (writer == nullptr) fail("このプログラムでは所定様式PDFを作成できません。");
        // The blank forms are guarded as read, and drawn from exactly those bytes.
        const fs::path forms = store::refdata::bundled_sync::source_folder(fs::path(PDF_FORMS_FOLDER));
        Snapshot summary = Snapshot::read(forms / PDF_SUMMARY_FORM);
        Snapshot log = Snapshot::read(forms / PDF_LOG_FORM);
        guards.emplace_back(forms / PDF_SUMMARY_FORM, summary);
        guards.emplace_back(forms / PDF_LOG_FORM, log);
        FilledForm form = writer({scoped, rule, draft, result, fields, context, summary.data, log.data});
        out.data = std::move(form.data);
        out.encoding = "binary";
        out.warnings.push_back("記入済み支部様式 " + std::to_string(form.pages) +
                               "ページ。保存したPDFを開いて確認してください。");
        extension = "pdf";
    } else {
        fail("未対応の提出形式です。");
    }
    if (scoped.rows.size() < all_rows) {
        out.warnings.push_back(std::string(contest_scope ? "大会" : "提出部門") +
                               "の日時・バンド・モードに属さない" +
                               std::to_string(all_rows - scoped.rows.size()) +
                               "行を提出用表示から除外しました。元ログは変更していません。");
    }
    // Miyazaki takes a body of at most 1,000,000 bytes (not 1 MiB).
    if (rule_id(rule) == "miyazaki" && out.data.size() > 1'000'000) fail("宮崎の提出本文は1MB以下です。");
    if (result.timing_summary)
        out.warnings.insert(out.warnings.end(), result.timing_summary->begin(), result.timing_summary->end());
    out.filename = file_name(rule, own, fields, extension);
    out.sessions = scoped.sessions;
    out.guards = std::move(guards);
    out.qsos = scoped.rows.size();
    return out;
}

std::string ContestPlan::preview() const {
    if (encoding == "binary") {
        return "記入済みPDF / " + std::to_string(qsos) + "交信 / " + filename + "\n" +
               "保存後にPDFを開いて指定様式・参加帯の赤枠を確認してください。";
    }
    if (encoding == "cp932") {
        if (std::optional<std::string> utf8 = text::cp932_to_utf8(data)) return std::move(*utf8);
        return text::utf8_lossy(data);
    }
    std::string_view bytes = data;
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return text::utf8_lossy(bytes);
}

fs::path save(const ContestPlan& plan, const fs::path& directory) {
    std::error_code error;
    if (text::trim(store::kit::path_utf8(directory)).empty()) fail(std::string(NO_FOLDER_MESSAGE));
    const fs::path dir = fs::absolute(directory).lexically_normal();
    if (!fs::is_directory(dir, error)) fail(std::string(NO_FOLDER_MESSAGE));
    for (const auto& session : plan.sessions) session->snapshot.check(session->path);
    for (const auto& [path, snapshot] : plan.guards) snapshot.check(path);
    // The name must stay one name directly in the folder.
    const fs::path name = store::kit::utf8_path(plan.filename);
    if (plan.filename.empty() || name != name.filename() || plan.filename == "." || plan.filename == ".." ||
        plan.filename.find_first_of("/\\") != std::string::npos) {
        fail("保存するファイル名が不正です。");
    }
    // Windows opens a device, not a file, for these names whatever the extension ("NUL.txt").
    {
        const std::string device = text::ascii_upper(plan.filename.substr(0, plan.filename.find('.')));
        const bool numbered = device.size() == 4 &&
                              (device.starts_with("COM") || device.starts_with("LPT")) && device[3] >= '1' &&
                              device[3] <= '9';
        if (numbered || device == "CON" || device == "PRN" || device == "AUX" || device == "NUL")
            fail("保存するファイル名が不正です。");
    }
    const std::size_t dot = plan.filename.rfind('.');
    const std::string stem =
        dot == std::string::npos || dot == 0 ? plan.filename : plan.filename.substr(0, dot);
    const std::string extension =
        dot == std::string::npos || dot == 0 ? std::string() : plan.filename.substr(dot + 1);
    const fs::path written =
        interchange::exporting::create_numbered(dir, stem, extension, plan.data, NO_NAME_MESSAGE);
    if (written.parent_path() != dir) fail("保存するファイル名が不正です。");
    return written;
}

// ---- regional PDF form ---------------------------------------------------------------------------

void set_form_writer(FormWriter writer) { registered_form_writer.store(writer); }

// ---- remembered submitter fields ----------------------------------------------------------------

SubmitProfiles::SubmitProfiles(const fs::path& root)
    : path(fs::absolute(root) / "config" / "contest_submit.cfg"), values(Document::object()) {
    snapshot = Snapshot::read(path);
    if (!snapshot.data || snapshot.data->empty()) return;
    Document read;
    try {
        read = json_text::parse(*snapshot.data);
    } catch (const std::invalid_argument&) {
        throw StorageError("提出者設定を読み込めません。");
    }
    if (!read.is_object()) throw StorageError("提出者設定が不正です。");
    for (const Group& group : KEYS) {
        const Document* members = member(&read, group.kind);
        if (members == nullptr) continue;
        if (!members->is_object()) throw StorageError("提出者設定が不正です。");
        for (const auto& item : members->items()) {
            if (!item.value().is_string()) throw StorageError("提出者設定が不正です。");
        }
    }
    values = std::move(read);
}

void SubmitProfiles::remember(std::string_view kind, const Fields& fields) {
    Document next = values;
    Document group = Document::object();
    const Document* previous = member(&values, kind);
    for (const Group& g : KEYS) {
        if (g.kind != kind) continue;
        for (std::string_view name : g.fields) {
            if (name.empty()) break;
            const Document* given = member(&fields, name);
            const Document* kept = member(previous, name);
            if (given != nullptr && given->is_string()) {
                group[std::string(name)] = *given;
            } else if (kept != nullptr && kept->is_string()) {
                group[std::string(name)] = *kept;
            } else {
                group[std::string(name)] = "";
            }
        }
    }
    next[std::string(kind)] = std::move(group);
    const std::string bytes = json_text::dump(next, json_text::INDENTED);
    const fs::path folder = path.parent_path();
    fs::create_directories(folder);
    const store::storage::Replaced written = store::storage::operation_lock(
        folder, [&] { return store::storage::replace_bytes(path, bytes, snapshot); });
    values = std::move(next);
    snapshot = Snapshot{bytes, written.stamp};
}

}  // namespace kavlo::contest
