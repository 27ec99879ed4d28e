// The contests exchanging a report and an age with DXCC entities: the Asian DX contest ("aadx": points
// across the Asian boundary, entities or WPX prefixes, the first 24 operating hours, the multi-single
// series) and the league's world-wide RTTY contest ("jarl_rtty": call areas of JA, K, VE and VK, a
// YOUTH overlay). The entrant's own entity, continent and sent age are read once per run.

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "contest/profiles/international_profiles.h"
#include "contest/profiles/profile_checks.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/tagged_region.h"
#include "contest/scoring/working_row.h"
#include "store/kit/text.h"

namespace kavlo::contest::profiles {
namespace age_exchange {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;
using detail::trimmed_upper;
using international_profiles::age_number;
using international_profiles::call_area;
using international_profiles::code;
using international_profiles::continent;
using international_profiles::Headers;
using store::kit::Decimal;

// A text read from the entrant's declarations once per run, or the failure reading it raised (raised
// again on every row that needs it, as reading it there would).
struct Declared {
    std::string value;
    std::optional<std::string> failure;
    const std::string& get() const {
        if (failure) fail(*failure);
        return value;
    }
};

template <class Read>
Declared read_once(Read&& read) {
    Declared d;
    try {
        d.value = read();
    } catch (const std::invalid_argument& e) {
        d.failure = e.what();
    }
    return d;
}

// What every row of a run shares, read once on its first row and only read by the rows after it.
struct Run {
    std::string category_id;
    Declared own_entity, own_continent, exchange_age;
    std::optional<Decimal> declared_age;         // SOJR/SOSV: the context's `age`
    std::optional<std::int64_t> first24_cutoff;  // a category id ending in "24"
};

// The run of a profile whose exchanged ages may be 0 (`zero`) or not.
const Run& run_of(EventCategory& category, const Document& context, bool zero) {
    std::shared_ptr<void>& slot = category.module_state[PROFILE_STATE];
    if (!slot) {
        auto run = std::make_shared<Run>();
        run->category_id = text_of(member(&category.category, "id"));
        run->own_entity = read_once([&] { return code(declared_text(context, "own_entity")); });
        run->own_continent = read_once([&] { return continent(declared_text(context, "own_continent")); });
        run->exchange_age =
            read_once([&] { return age_number(declared_text(context, "exchange_age"), zero); });
        if (const Document* age = member(&context, "age"); age != nullptr && age->is_number_integer())
            run->declared_age = Decimal(age->get<std::int64_t>());
        if (run->category_id.ends_with("24")) run->first24_cutoff = international_profiles::first24(context);
        slot = std::move(run);
    }
    return *static_cast<const Run*>(slot.get());
}

// Both stations as the row gives them: maritime mobile on either side, else the worked station's DXCC
// identifier and continent; the ages as exchanged, the sent one as declared.
struct Stations {
    bool other_mm = false, own_mm = false;
    std::string other_entity, other_continent;
    std::string sent_age;
};

Stations stations(const Run& run, EventCategory& category, WorkingRow& row, bool zero) {
    const Entries& entries = entries_of(category);
    profile_checks::rst(entries, row);
    Stations s;
    run.own_entity.get();
    const std::string& own_continent = run.own_continent.get();
    s.other_mm = trimmed_upper(row.call.value_or("")).ends_with("/MM");
    s.own_mm = trimmed_upper(row_text_or_empty(entries, row, "own")).ends_with("/MM");
    s.other_entity = s.other_mm ? std::string("MM") : code(row.country.value_or(""));
    if (s.other_mm) {
        s.other_continent = own_continent;
        row.continent.reset();
    } else {
        s.other_continent = continent(row.continent.value_or(""));
    }
    age_number(row.exchange.value_or(""), zero);
    s.sent_age = age_number(row_text_or_empty(entries, row, "sent"), zero);
    if (s.sent_age != run.exchange_age.get()) fail("実送信年齢と参加条件の申告が一致しません。");
    return s;
}

// ---- aadx ----------------------------------------------------------------------------------------

void aadx_row(const Document&, EventCategory& category, WorkingRow& row, const Document& context) {
    if (category.rule == nullptr) return;
    const Run& run = run_of(category, context, false);
    const Stations st = stations(run, category, row, false);
    const std::string& id = run.category_id;
    const std::string& own_entity = run.own_entity.get();
    const std::string& own_continent = run.own_continent.get();
    const bool other_mm = st.other_mm, own_mm = st.own_mm;
    const std::string& other_entity = st.other_entity;
    const std::string& other_continent = st.other_continent;
    const std::string& sent_age = st.sent_age;
    // aadx SOJR and SOSV: a Japanese station; a sent age other than 01 is the declared age.
    if (id == "SOJR" || id == "SOSV") {
        if ((own_entity != "JA" && own_entity != "JD1-OGASAWARA" && own_entity != "JD1-MINAMITORISHIMA") ||
            own_mm)
            fail("SOJR/SOSVはJA又は所在地確認済みの日本島嶼DXCC識別子が必要です。");
        if (sent_age != "01") {
            const std::optional<Decimal>& declared = run.declared_age;
            if (!declared || Decimal::parse(sent_age) != declared)
                fail("SOJR/SOSVの実送信年齢と参加年齢が一致しません。");
        }
    }
    // A 24-hour category counts the first 24 operating hours.
    if (id.ends_with("24")) {
        const std::optional<std::int64_t>& cutoff = run.first24_cutoff;
        if (cutoff && row.contest_time && *row.contest_time >= *cutoff) {
            row.excluded_reason = "最初24運用時間以後（提出には保持）";
            return;
        }
    }
    // Band base points: 3 on 1.9 MHz, 2 on 3.5 and 28 MHz, else 1.
    const std::string band = row.band.value_or("");
    const int base = band == "1.9" ? 3 : band == "3.5" || band == "28" ? 2 : 1;
    // Maritime mobile: valid only with Asia.
    if (other_mm || own_mm) {
        const bool valid = (other_mm && own_continent == "AS") || (own_mm && other_continent == "AS");
        row.computed_points = Decimal(valid ? base : 0);
        if (!valid) row.excluded_reason = "公海MMはアジアとの交信のみ有効";
        if (other_mm || !valid) {
            row.regional_multi = false;
            return;
        }
    } else if (own_entity == other_entity || (own_continent != "AS" && other_continent != "AS")) {
        // Same country, or neither station in Asia: no points.
        row.computed_points = Decimal(0);
        row.regional_multi = false;
        row.excluded_reason = "同一entity又は非アジア間";
        return;
    } else {
        // Asia with another continent 3 times the base, else the base.
        row.computed_points = Decimal(base * (own_continent == "AS" && other_continent != "AS" ? 3 : 1));
    }
    if (own_continent == "AS") {
        row.area = "E_" + other_entity;
    } else {
        row.area = "P_" + wpx_prefix(row.call.value_or(""));
    }
}

void aadx_finish(const Document&, EventCategory& category, const WorkingRows& rows, Score& score,
                 const Document&, std::vector<std::string>& problems) {
    if (category.rule == nullptr) return;
    const std::string id = text_of(member(&category.category, "id"));
    // aadx multi-single: the MULT series on another band than the RUN series, with new multipliers only.
    if (id.starts_with("MS")) {
        std::set<MultiplierToken> seen;
        std::optional<std::string> run_band;
        for (std::size_t i : international_profiles::timed_rows(rows)) {
            const std::string tx =
                category.entries != nullptr
                    ? std::string(text::trim(entry_as_text(*category.entries, rows[i].entry, Key::tx)))
                    : std::string();
            const std::string band = rows[i].band.value_or("");
            std::vector<MultiplierToken> tokens;
            if (i < score.rows.size())
                tokens.assign(score.rows[i].multiplier_tokens.begin(), score.rows[i].multiplier_tokens.end());
            if (tx == "0") run_band = band;
            if (tx == "1" && ((run_band && *run_band == band) ||
                              std::all_of(tokens.begin(), tokens.end(),
                                          [&](const MultiplierToken& t) { return seen.count(t) > 0; })))
                problems.push_back(std::to_string(i + 1) +
                                   "行目: MSのMULT系列はRUNと異なる帯域の新マルチだけです。");
            seen.insert(tokens.begin(), tokens.end());
        }
    }
    // A 24-hour entry needs its operating blocks: without them nothing ends the first 24 hours.
    if (id.ends_with("24") && member(member(&category.category, "timing"), "operating") == nullptr) {
        const Document* blocks = member(&category.context, "operating_blocks");
        if (blocks == nullptr || !blocks->is_array() || blocks->empty())
            problems.emplace_back("実際の運用区間を入力してください。交信間隔だけでは休止と判定しません。");
    }
}

// SOJR and SOSV: the age at the start in the soapbox.
Document aadx_info(const Document&, const Document& context, const Document& info, const Entries&) {
    const std::string id = text_of(member(&context, "category"));
    if (id != "SOJR" && id != "SOSV") return info;
    Document out = info;
    const Document* age = member(&context, "age");
    const std::string line =
        "Age at start: " + (age != nullptr && age->is_number() ? age->dump() : std::string());
    const std::string soapbox = std::string(text::trim(text_of(member(&info, "SOAPBOX"))));
    out["SOAPBOX"] = soapbox.empty() ? line : soapbox + "\n" + line;
    return out;
}

Headers aadx_headers(const Document& rule, const Document* category, const Document& context) {
    const std::string id = text_of(member(category, "id"));
    const std::string op = text_of(member(category, "operator"));
    std::string band = "ALL";
    if (const Document* bands = member(category, "bands");
        bands != nullptr && bands->is_array() && bands->size() == 1) {
        static constexpr std::pair<std::string_view, std::string_view> AADX_BANDS[] = {
            {"1.9", "160M"}, {"3.5", "80M"}, {"7", "40M"}, {"14", "20M"}, {"21", "15M"}, {"28", "10M"}};
        for (const auto& [b, name] : AADX_BANDS) {
            if (text_of(&(*bands)[0]) == b) band = name;
        }
    }
    const bool overlay = id == "SOJR" || id == "SOSV";
    std::string power;
    if (overlay) {
        const Document* p = member(&context, "power");
        power = p != nullptr && p->is_number() && p->get<double>() <= 100.0 ? "LOW" : "HIGH";
    } else {
        power = id.find("LP") != std::string::npos ? "LOW" : "HIGH";
    }
    return {{"CATEGORY-OPERATOR", op == "SO" ? "SINGLE-OP" : "MULTI-OP"},
            {"CATEGORY-BAND", band},
            {"CATEGORY-MODE", text_of(member(&rule, "id")).ends_with("cw") ? "CW" : "SSB"},
            {"CATEGORY-POWER", power},
            {"CATEGORY-TRANSMITTER", op == "SO" || id.starts_with("MS") ? "ONE" : "UNLIMITED"},
            {"CATEGORY-TIME", id.ends_with("24") ? "24-HOURS" : ""},
            {"CATEGORY-OVERLAY", overlay ? id : std::string()}};
}

// ---- jarl_rtty -----------------------------------------------------------------------------------

// 2 points within a continent and with /MM, else 3; call areas of JA, K, VE and VK the multipliers, else
// the country.
void jarl_rtty_row(const Document&, EventCategory& category, WorkingRow& row, const Document& context) {
    if (category.rule == nullptr) return;
    const Run& run = run_of(category, context, true);
    const Stations st = stations(run, category, row, true);
    const bool other_mm = st.other_mm;
    const std::string& other_entity = st.other_entity;
    const std::string& own_continent = run.own_continent.get();
    const std::string& other_continent = st.other_continent;
    row.computed_points = Decimal(other_mm || own_continent == other_continent ? 2 : 3);
    if (other_mm) {
        row.regional_multi = false;
    } else if (other_entity == "JA" || other_entity == "K" || other_entity == "W" || other_entity == "VE" ||
               other_entity == "VK") {
        row.area = "A_" + (other_entity == "W" ? std::string("K") : other_entity) + "_" +
                   call_area(row.call.value_or(""));
    } else {
        row.area = "E_" + other_entity;
    }
}

// The day the YOUTH age is taken on: the contest's start in the rule's year (the year table).
std::string youth_reference(const Document& rule, std::vector<std::string>& notices) {
    return profile_checks::year_value("jarl_rtty.youth_date", profile_checks::rule_year(rule), &notices);
}

// The YOUTH overlay declared NONE or YOUTH, with a birth date that qualifies.
void jarl_rtty_finish(const Document&, EventCategory& category, const WorkingRows&, Score&, const Document&,
                      std::vector<std::string>& problems) {
    if (category.rule == nullptr) return;
    const std::string youth = trimmed_upper(declared_text(category.context, "youth"));
    if (youth != "NONE" && youth != "YOUTH") {
        problems.emplace_back("YOUTH又はNONEを指定してください。");
    } else if (youth == "YOUTH") {
        try {
            const std::string reference = youth_reference(*category.rule, category.timing_summary);
            const int age = tagged_region::age_at(
                std::string(text::trim(declared_text(category.context, "youth_birth"))), reference);
            if (text_of(member(&category.category, "operator")) != "SO" || age < 0 || age > 25)
                problems.emplace_back("YOUTHは開始時25歳以下のSOです。");
        } catch (const std::invalid_argument& e) {
            problems.emplace_back(e.what());
        }
    }
}

Document jarl_rtty_info(const Document&, const Document& context, const Document& info, const Entries&) {
    if (trimmed_upper(declared_text(context, "youth")) != "YOUTH") return info;
    Document out = info;
    out["age"] = "YOUTH";
    std::string comments = std::string(text::trim(text_of(member(&info, "comments"))));
    const std::string line =
        "YOUTH 生年月日 " + std::string(text::trim(declared_text(context, "youth_birth")));
    out["comments"] = comments.empty() ? line : comments + " / " + line;
    return out;
}

Headers jarl_rtty_headers(const Document&, const Document* category, const Document& context) {
    const std::string id = text_of(member(category, "id"));
    const std::string op = text_of(member(category, "operator"));
    return {{"CATEGORY-OPERATOR", op == "SO" ? "SINGLE-OP" : "MULTI-OP"},
            {"CATEGORY-BAND", "ALL"},
            {"CATEGORY-MODE", "RTTY"},
            {"CATEGORY-POWER", id == "SOQRP"        ? "QRP"
                               : id.ends_with("LP") ? "LOW"
                                                    : "HIGH"},
            {"CATEGORY-OVERLAY", trimmed_upper(declared_text(context, "youth")) == "YOUTH" ? "YOUTH" : ""}};
}

// A multi-operator entry names the real transmitter (0-5) of every contact; else transmitter 0 stands
// in where the category numbers no transmitters.
void aadx_export_row(const CabrilloExport& submission, const store::search::LogRow&, DraftValues& values,
                     const std::string&) {
    if (text_of(member(submission.category, "operator")) == "MO") {
        const std::string tx = values.text("tx");
        if (tx.size() != 1 || tx[0] < '0' || tx[0] > '5') fail("AADX MOは実際の送信機ID0～5が必要です。");
    }
    international_profiles::export_transmitter_zero(submission, values);
}

}  // namespace
}  // namespace age_exchange

const ProfileHooks hooks::aadx = {.name = "age_exchange",
                                  .prepare_row = age_exchange::aadx_row,
                                  .finish = age_exchange::aadx_finish,
                                  .submission_info = age_exchange::aadx_info,
                                  .headers = age_exchange::aadx_headers,
                                  .export_row = age_exchange::aadx_export_row};
const ProfileHooks hooks::jarl_rtty = {.name = "age_exchange",
                                       .prepare_row = age_exchange::jarl_rtty_row,
                                       .finish = age_exchange::jarl_rtty_finish,
                                       .submission_info = age_exchange::jarl_rtty_info,
                                       .headers = age_exchange::jarl_rtty_headers};

}  // namespace kavlo::contest::profiles
