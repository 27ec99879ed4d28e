#include "contest/scoring/event_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "contest/conditions/locations.h"
#include "contest/conditions/operation_power.h"
#include "contest/conditions/participation.h"
#include "contest/conditions/qualification.h"
#include "contest/conditions/station.h"
#include "contest/rules/calendar.h"
#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "contest/scoring/base_call.h"
#include "contest/scoring/exchange.h"
#include "contest/scoring/multiplier_sets.h"
#include "contest/scoring/prefix_grid.h"
#include "contest/scoring/profile_hooks.h"
#include "contest/scoring/tagged_region.h"
#include "contest/scoring/text_hash.h"
#include "contest/scoring/timing.h"
#include "platform/files.h"
#include "store/kit/dates.h"
#include "store/kit/text.h"

namespace kavlo::contest {
namespace {

namespace dates = store::kit::dates;
namespace text = store::kit::text;

using detail::fail;
using detail::flag_true;
using detail::member;
using detail::text_of;
using detail::trimmed_upper;

// An entry-level check whose failure becomes a problem of the run.
template <typename Check>
void as_problem(std::vector<std::string>& problems, Check&& check) {
    try {
        check();
    } catch (const std::invalid_argument& e) {
        problems.emplace_back(e.what());
    }
}

bool listed(const Document* list, std::string_view value) {
    if (list == nullptr || !list->is_array()) return false;
    return std::any_of(list->begin(), list->end(), [&](const Document& v) {
        return v.is_string() && v.get_ref<const std::string&>() == value;
    });
}

std::string first_word(std::string_view mode) {
    const std::string_view t = text::trim(mode);
    return std::string(t.substr(0, t.find_first_of(" \t")));
}

// The minutes of the day a date text ("YYYY-MM-DD") starts, for rows read in log order: the last date read is
// kept, so that the rows of one day read theirs once.
struct ContactDays {
    char date[10] = {};
    std::optional<std::int64_t> start;  // nullopt: no date read yet, or the last one is no date
    bool read = false;
};

// The contact's JST date and time ("YYYY-MM-DD", "HH:MM") as minutes since 1970: as `stamp` reads the
// two joined by one blank, which takes no other length of either.
std::optional<std::int64_t> contact_minutes(const Entries& entries, std::size_t i, ContactDays& days) {
    const ValueView date = entries.get(i, Key::date);
    const ValueView time = entries.get(i, Key::time);
    if (date.kind != ValueView::Kind::text || time.kind != ValueView::Kind::text || date.text.size() != 10 ||
        time.text.size() != 5)
        return std::nullopt;
    const std::string_view t = time.text;
    if (!dates::is_digits(t, 0, 2) || t[2] != ':' || !dates::is_digits(t, 3, 2)) return std::nullopt;
    const int hour = dates::number(t, 0, 2), minute = dates::number(t, 3, 2);
    if (hour > 23 || minute > 59) return std::nullopt;
    if (!days.read || std::memcmp(date.text.data(), days.date, sizeof days.date) != 0) {
        std::copy(date.text.begin(), date.text.end(), days.date);
        char buffer[16];
        std::copy(date.text.begin(), date.text.end(), buffer);
        std::copy_n(" 00:00", 6, buffer + 10);
        days.start = stamp(std::string_view(buffer, sizeof buffer));
        days.read = true;
    }
    if (!days.start) return std::nullopt;
    return *days.start + hour * 60 + minute;
}

std::string limit_text(const Document& v) { return decimal(v).to_string(); }

// What a row's steps 2, 3, 10, 11 and 14 make of its band, mode and chosen band: the same for every
// row with the same three texts, so worked out once per distinct triple of the entries' ids. A
// failure is kept as its message and raised again at its own step.
struct PipelineBandMode {
    std::optional<std::string> failure;             // step 2
    std::optional<std::string> band, mode, family;  // the same for every row of the triple
    std::string base_mode;
    bool operation_band = true;    // step 7
    bool band_mode_listed = true;  // step 10
    bool in_category = true;       // step 11
    std::optional<double> power;   // step 14
    std::optional<std::string> power_failure;
};

struct PipelineBandModeKey {
    std::uint32_t band, mode, chosen;
    bool operator==(const PipelineBandModeKey&) const = default;
};

struct PipelineBandModeHash {
    std::size_t operator()(const PipelineBandModeKey& k) const noexcept {
        std::uint64_t h = (static_cast<std::uint64_t>(k.band) << 32 | k.mode) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>((h ^ (h >> 29)) + k.chosen * 0xC2B2AE3D27D4EB4FULL);
    }
};

using PipelineBandModes = std::unordered_map<PipelineBandModeKey, PipelineBandMode, PipelineBandModeHash>;

// What the rows' steps keep from row to row: the rows' texts, the band and mode table, and the texts a
// duplicate key is made with.
struct PipelineRowState {
    explicit PipelineRowState(const Entries& entries) : texts(entries) {}
    EntryTexts texts;
    PipelineBandModes band_modes;
    std::string key_part;  // one part of a duplicate key, upper-cased
    std::string base_key;  // a base call made for a duplicate key
    ContactDays days;
};

// The exclusion reasons of the preparation: one text for the program, shared by every row that carries
// one (a run may exclude nearly every contact of a station's logs).
struct PipelineReasons {
    const std::string whole_checklog = std::string("全体チェックログ");
    const std::string outside_windows = std::string("開催時間・ステージ対象外");
    const std::string explicit_checklog = std::string("明示チェックログ（提出行頭X）");
    const std::string outside_scoring_window = std::string("種目の採点時間枠外");
    const std::string band_mode = std::string("大会のバンド別モード対象外");
    const std::string category_band_mode = std::string("参加部門のバンド・モード対象外");
    const std::string missing_exchange = std::string("受信番号未取得（照合用に保持）");
    const std::string category_eligible = std::string("参加部門の交信相手条件対象外");
    const std::string unsettled = std::string("大会条件未確定");
    const std::string not_eligible = std::string("採点対象外");
    const std::string cw_preferred = std::string("同局・同バンドのCW交信を優先");
};

const PipelineReasons& pipeline_reasons() {
    static const PipelineReasons made;
    return made;
}

constexpr std::string_view OUTSIDE_WARNING =
    "指定した開催日時の外に交信があります。日時を確認してください（採点・出力は継続）。";
constexpr std::string_view SCORING_WINDOW_WARNING = "種目の標準時間枠外の交信も含めて処理します。";

}  // namespace

Prepared prepare(const Document& rule, const Entries& entries, const Document* given_context,
                 const Rescoring* rescoring) {
    const Document context =
        given_context != nullptr && given_context->is_object() ? *given_context : Document::object();
    const Document& event = rule.at("event");
    const PipelineReasons& reasons = pipeline_reasons();
    Prepared out;
    // The band and mode wait: a row whose working band and mode are read takes that pair, and only a
    // row that leaves the preparation before (an early end, an unreadable contact time) takes its own.
    // The rows are made where their steps run, each as its values are filled in.
    // Before an early end, every row as the entry gives it (the rows' steps fill their own).
    const auto every_entry_band_mode = [&] {
        out.rows = WorkingRows(entries.size());
        EntryTexts texts(entries);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            WorkingRow& row = out.rows[i];
            texts.fill(row, i);
        }
    };
    // The entrant's station type must be one the event admits.
    if (const Document* types = member(member(&event, "entrant"), "station_types");
        types != nullptr && types->is_array() && !types->empty() &&
        !listed(types, text_of(member(&context, "station_type"))))
        out.problems.push_back(
            "参加できる自局の局種を申告してください。社団局・特別局などの参加可否は大会規約に従います。");
    as_problem(out.problems, [&] { operation_power::check(event, &context); });
    // The submission is an entry or a whole check log.
    const Document* mode_value = member(&context, "submission_mode");
    const std::string mode = mode_value == nullptr ? "entry" : text_of(mode_value);
    if (mode != "entry" && mode != "checklog") {
        out.problems = {"提出目的が不正です。"};
        every_entry_band_mode();
        return out;
    }
    // A whole check log: every row a check-log row on its working band and mode.
    if (mode == "checklog") {
        every_entry_band_mode();
        for (WorkingRow& row : out.rows) {
            try {
                auto [band, working_mode] =
                    working_values(event, row.band.value_or(""), row.mode.value_or(""),
                                   entry_as_text(entries, row.entry, Key::contest_band));
                row.band = band;
                row.mode = working_mode;
                row.mode_family = text_of(member(&rule, "id")) == "cq-vhf-digi"
                                      ? std::string("digital")
                                      : mode_family(event, working_mode).value_or("");
            } catch (const std::invalid_argument& e) {
                row.event_error = e.what();
            }
            row.excluded_reason = reasons.whole_checklog;
            row.whole_checklog = true;
        }
        EventCategory marker;
        marker.whole_checklog = true;
        out.category = std::move(marker);
        return out;
    }
    // Station types that may only send a check log.
    if (listed(member(member(&event, "entrant"), "checklog_only_types"),
               text_of(member(&context, "station_type"))))
        out.problems.push_back(
            "この局種は競技エントリーできません。提出目的を全体チェックログに変更してください。");
    // A category must be chosen.
    const Document* chosen = nullptr;
    if (member(&context, "category") != nullptr) {
        for (const Document& c : event["categories"]) {
            if (c["id"] == context["category"]) chosen = &c;
        }
    }
    if (chosen == nullptr) {
        out.problems = {"参加部門を選択してください。"};
        every_entry_band_mode();
        return out;
    }
    // The chosen category's copy, which `finish` reads.
    EventCategory cat;
    cat.category = *chosen;
    cat.event = &event;
    cat.context = context;
    cat.rule = &rule;
    cat.entries = &entries;
    if (rescoring != nullptr) cat.rescoring = *rescoring;
    const Document& category = cat.category;
    as_problem(out.problems, [&] { locations::check(event, category, &context); });
    // The station type must fit the category.
    if (const Document* types = member(&category, "station_types");
        types != nullptr && types->is_array() && !types->empty() &&
        !listed(types, text_of(member(&context, "station_type"))))
        out.problems.push_back(
            "自局の局種と参加部門が一致しません。個人局・社団局の種目を確認してください。");
    // Field Day station factor: only with the second multiplier off, formula "total" and no bonus.
    if (text_of(member(&event, "station_factor")) == "jarl_fd") {
        const Document* bonus = member(member(&rule, "scoring"), "bonus");
        if (text_of(member(member(&rule, "multi2"), "kind")) != "off" ||
            text_of(member(&rule, "formula")) != "total" ||
            (bonus != nullptr && bonus->is_number() && decimal(*bonus).sign() != 0))
            out.problems.push_back("FD局種係数は第二マルチoff・全体積・加算点0のルールで指定してください。");
        as_problem(out.problems, [&] { cat.station_factor = Decimal(station::factor(&context)); });
    }
    // Qualification and the profile's checks of the context.
    {
        std::vector<std::string> qualification_problems =
            qualification::check_qualification(category, &context);
        out.problems.insert(out.problems.end(), qualification_problems.begin(), qualification_problems.end());
    }
    {
        std::vector<std::string> regional_problems = regional::check_context(event, category, context, &rule);
        out.problems.insert(out.problems.end(), regional_problems.begin(), regional_problems.end());
    }
    // Declared power: above 0, at most the category's maximum, above its exclusive minimum.
    {
        const Document* power = member(&context, "power");
        const bool number = power != nullptr && power->is_number() && std::isfinite(power->get<double>());
        const double declared = number ? power->get<double>() : 0.0;
        const Document& max_power = category["max_power"];
        if (!number || declared <= 0 || (!max_power.is_null() && declared > max_power.get<double>())) {
            out.problems.push_back(
                "実運用の最大電力を確認してください。部門上限: " +
                (max_power.is_null() ? std::string("なし") : limit_text(max_power) + " W"));
        } else if (const Document* low = member(&category, "min_power_exclusive");
                   low && declared <= low->get<double>()) {
            out.problems.push_back("この部門の最大電力は " + limit_text(*low) + " Wを超える必要があります。");
        }
    }
    // Every active confirmation sentence must be confirmed.
    const Document* flags = member(&context, "flags");
    const auto confirmed = [&](const std::string& sentence) {
        return flags != nullptr && flags->is_object() && flag_true(member(flags, sentence));
    };
    for (const std::string& sentence : active_flags(event, &category)) {
        if (!confirmed(sentence)) out.problems.push_back("未確認: " + sentence);
    }
    // The contest windows and the category's scoring windows.
    const std::vector<EventWindow> windows = event_windows(event);
    std::vector<std::pair<std::int64_t, std::int64_t>> scoring_windows;
    if (const Document* sw = member(&category, "scoring_windows")) {
        for (const Document& w : *sw)
            scoring_windows.emplace_back(*stamp(w["start"].get<std::string>()),
                                         *stamp(w["end"].get<std::string>()));
    }
    // What every row's steps read, read once.
    const bool advisory = flag_true(member(&context, "calendar_advisory"));
    const bool utc = event["timezone"] == "UTC";
    const bool all_modes = category["modes"].size() == 1 && category["modes"][0] == "*";
    const bool digi_rule = text_of(member(&rule, "id")) == "cq-vhf-digi";
    const Document* band_modes = member(&event, "band_modes");
    const Document* confirmations = member(&event, "mode_confirmations");
    const Document* groups = member(&event, "mode_groups");
    const Document* operation_bands = member(&category, "operation_bands");
    const Document* eligible = member(&category, "eligible");
    const std::string special = event["special"].get<std::string>();
    std::unordered_set<std::string> category_bands, category_modes;
    for (const Document& b : category["bands"]) category_bands.insert(b.get<std::string>());
    for (const Document& m : category["modes"]) category_modes.insert(m.get<std::string>());
    const Document* exchange = member(&event, "exchange");
    const std::optional<ExchangeDecoder> decoder =
        exchange != nullptr ? std::optional<ExchangeDecoder>(std::in_place, *exchange) : std::nullopt;
    const bool tagged = exchange != nullptr && (*exchange)["kind"] == "tagged_region";
    const std::optional<tagged_region::Tagged> tags =
        tagged ? std::optional<tagged_region::Tagged>(std::in_place, *exchange) : std::nullopt;
    const regional::Rows regional_rows(event, category);
    const std::vector<const profiles::ProfileHooks*> profile_hooks = profiles::active(event);
    std::unordered_set<std::string> sent_codes;
    const Document* sent_list = member(&category, "sent_codes");
    if (sent_list != nullptr) {
        for (const Document& c : *sent_list) sent_codes.insert(c.get<std::string>());
    }
    const bool base_duplicates = flag_true(member(member(&event, "regional"), "base_call_duplicates"));
    const Document* qualification = member(&category, "qualification");
    const bool young_or_yl = member(qualification, "yl_or_younger_than") != nullptr;
    const std::string basis = text_of(member(&context, "qualification_basis"));
    std::optional<Decimal> uniform;
    std::optional<std::string> uniform_failure;
    if (all_modes) {
        const Document& p = rule["points"];
        if ((decimal(p["phone"]) <=> decimal(p["cw"])) != 0 ||
            (decimal(p["cw"]) <=> decimal(p["digital"])) != 0)
            uniform_failure = "全許可モードでは通常点を全分類で同じ値にしてください。";
        else
            uniform = decimal(p["cw"]);
    }
    // The duplicate key's fields, named once here rather than compared by name on every row.
    enum class KeyField : std::uint8_t { own, band, call, my_grid, his_grid, mode_group, mode_family, other };
    std::vector<std::pair<std::string, KeyField>> duplicate_fields;
    for (const Document& f : event["duplicate_fields"]) {
        const std::string& name = f.get_ref<const std::string&>();
        duplicate_fields.emplace_back(name, name == "own"           ? KeyField::own
                                            : name == "band"        ? KeyField::band
                                            : name == "call"        ? KeyField::call
                                            : name == "my_grid"     ? KeyField::my_grid
                                            : name == "his_grid"    ? KeyField::his_grid
                                            : name == "mode_group"  ? KeyField::mode_group
                                            : name == "mode_family" ? KeyField::mode_family
                                                                    : KeyField::other);
    }
    const bool wpx_special = special == "wpx_prefix", grid_special = special == "grid_distance";
    const auto band_mode_of = [&](PipelineBandModes& band_modes_seen,
                                  const WorkingRow& row) -> const PipelineBandMode& {
        const std::size_t i = row.entry;
        const PipelineBandModeKey key{entries.value_id(i, Key::band), entries.value_id(i, Key::mode),
                                      entries.value_id(i, Key::contest_band)};
        auto found = band_modes_seen.find(key);
        if (found != band_modes_seen.end()) return found->second;
        PipelineBandMode m;
        try {
            auto [band, working_mode] = working_values(event, entry_as_text(entries, i, Key::band),
                                                       entry_as_text(entries, i, Key::mode),
                                                       entry_as_text(entries, i, Key::contest_band));
            m.base_mode = first_word(working_mode);
            m.family = digi_rule ? std::string("digital") : mode_family(event, working_mode).value_or("");
            m.operation_band = operation_bands == nullptr || listed(operation_bands, band);
            m.band_mode_listed = band_modes == nullptr || listed(member(band_modes, band), m.base_mode);
            m.in_category =
                category_bands.count(band) != 0 && (all_modes || category_modes.count(m.base_mode) != 0);
            m.band = band;
            m.mode = std::move(working_mode);
            try {
                m.power = qualification::band_power(category, &context, *m.band);
            } catch (const std::invalid_argument& e) {
                m.power_failure = e.what();
            }
        } catch (const std::invalid_argument& e) {
            m.failure = e.what();
        }
        return band_modes_seen.emplace(key, std::move(m)).first->second;
    };
    // The steps that read only the row's own values (time, band and mode, windows, category, exchange,
    // tags); whether the row goes on to the hooks.
    PipelineRowState own(entries);
    bool outside_warning = false, scoring_window_warning = false;
    const auto own_steps = [&](WorkingRow& row) -> bool {
        const std::size_t i = row.entry;
        bool working_pair = false;
        try {
            // The contact time, in UTC for a UTC event.
            const std::optional<std::int64_t> when = contact_minutes(entries, i, own.days);
            if (!when) fail("交信日時を読めません。日付と時刻を確認してください。");
            const std::int64_t time = *when - (utc ? 9 * 60 : 0);
            // The working band and mode.
            const PipelineBandMode& bm = band_mode_of(own.band_modes, row);
            if (bm.failure) fail(*bm.failure);
            const std::string& band = *bm.band;
            row.band = bm.band;
            row.mode = bm.mode;
            working_pair = true;
            const std::string& base_mode = bm.base_mode;
            row.mode_family = bm.family;
            // A category of every mode: its uniform points.
            if (all_modes) {
                if (uniform_failure) fail(*uniform_failure);
                row.uniform_mode_points = uniform;
            }
            // Inside a contest window on its bands; outside, only a warning under a calendar advisory.
            const bool inside = std::any_of(windows.begin(), windows.end(),
                                            [&](const EventWindow& w) { return w.holds(time, band); });
            if (!inside) {
                if (!advisory) {
                    row.excluded_reason = reasons.outside_windows;
                    return false;
                }
                outside_warning = true;
            }
            row.contest_time = time;
            row.timing_scope = true;
            // The band must be one the category operates on.
            if (!bm.operation_band)
                fail("参加部門で運用できないバンドです。採点から除くだけではこの部門へ参加できません。");
            // A row marked as check log (a flag) is left out.
            const ValueView checklog = entries.get(i, Key::checklog);
            if (checklog.kind == ValueView::Kind::text) fail("チェックログ指定は真偽値です。");
            if (checklog.kind == ValueView::Kind::flag && checklog.flag) {
                row.excluded_reason = reasons.explicit_checklog;
                return false;
            }
            // Inside one of the category's scoring windows; outside, only a warning under an advisory.
            if (!scoring_windows.empty() &&
                std::none_of(scoring_windows.begin(), scoring_windows.end(),
                             [&](const auto& w) { return w.first <= time && time < w.second; })) {
                if (!advisory) {
                    row.excluded_reason = reasons.outside_scoring_window;
                    return false;
                }
                scoring_window_warning = true;
            }
            // A mode the event allows on the band.
            if (!bm.band_mode_listed) {
                row.excluded_reason = reasons.band_mode;
                return false;
            }
            // A band and mode of the category.
            if (!bm.in_category) {
                row.excluded_reason = reasons.category_band_mode;
                return false;
            }
            // A mode that needs a confirmation sentence must have it confirmed.
            if (const Document* sentence = member(confirmations, base_mode);
                sentence != nullptr && show_confirmation(sentence->get<std::string>()) &&
                !confirmed(sentence->get<std::string>()))
                fail("未確認: " + sentence->get<std::string>());
            // With duplicate mode groups, every mode must have its group.
            if (groups != nullptr && groups->is_object() && !groups->empty()) {
                const Document* group = member(groups, base_mode);
                if (group == nullptr) fail("このモードの重複分類が未設定です。");
                row.mode_group = group->get<std::string>();
            }
            // The power declared for the band.
            if (bm.power_failure) fail(*bm.power_failure);
            const std::optional<double> power = bm.power;
            // A row without the exchange the regional rules need is left out.
            if (regional_rows.missing_exchange(row)) {
                row.excluded_reason = reasons.missing_exchange;
                return false;
            }
            // The exchange decoded; a sent region must be one of the category's.
            if (decoder) {
                decoder->prepare(row, entries, power, &own.texts);
                if (sent_list != nullptr && (!row.sent_region || !sent_codes.count(*row.sent_region)))
                    fail("送信番号の運用地と参加部門の地域区分が一致しません。");
            }
            // The sent tag: a YL or young category sends Y, matching the operator's declaration.
            if (tags) {
                tags->check_sent(row, entries);
                if (young_or_yl) {
                    if (annotation(row, "_sent_tag") != tags->operator_tag())
                        fail("YL/YM部門の送信番号にはYが必要です。");
                    if (basis == "yl" && entry_as_text(entries, i, Key::operator_yl) != "True")
                        fail("YL参加資格とY送信行の実運用者情報が一致しません。");
                    if (basis == "young" && entry_as_text(entries, i, Key::operator_birthdate) !=
                                                text_of(member(&context, "birthdate")))
                        fail("若年参加資格とY送信行の生年月日が一致しません。");
                }
            }
            return true;
        } catch (const std::invalid_argument& e) {
            if (!working_pair) {
                row.band = own.texts.text(i, Key::band);
                row.mode = own.texts.text(i, Key::mode);
            }
            row.event_error = e.what();
            row.excluded_reason = reasons.unsettled;
        }
        return false;
    };
    // The hooks and the steps after them.
    const auto later_steps = [&](WorkingRow& row) {
        std::string& key_part = own.key_part;
        std::string& base_key = own.base_key;
        const std::size_t i = row.entry;
        try {
            // The profile's row hook first.
            profiles::prepare_row(profile_hooks, event, cat, row, context);
            // The category's eligibility condition.
            if (eligible != nullptr &&
                !matches(*eligible, [&row](std::string_view f) { return row.field(f); }))
                row.excluded_reason = reasons.category_eligible;
            // The tag points.
            if (tags) tags->points(row);
            // The regional rules of the row.
            regional_rows.prepare_row(row, entries, windows);
            // WPX special: the prefix from the call unless the row has one.
            if (wpx_special && (!row.prefix || text::trim(*row.prefix).empty()))
                row.prefix = wpx_prefix(row.call.value_or(""));
            // Grid special: 1 point plus 1 for every full 3000 km between the two grid squares.
            if (grid_special) {
                const double km = grid_distance(entry_as_text(entries, i, Key::my_grid),
                                                entry_as_text(entries, i, Key::his_grid));
                row.computed_points = Decimal(1 + static_cast<std::int64_t>(std::floor(km / 3000.0)));
            }
            // The duplicate key: the event's duplicate fields.
            std::string key;
            for (const auto& [name, field] : duplicate_fields) {
                // A view of the row's or the entry's text (or of `base_key`).
                std::optional<std::string_view> value;
                const auto entry_value = [&](Key k) -> std::optional<std::string_view> {
                    const ValueView v = entries.get(i, k);
                    if (v.kind == ValueView::Kind::text) return v.text;
                    if (v.kind == ValueView::Kind::flag) return v.flag ? "True" : "False";
                    return std::string_view();
                };
                const auto row_value =
                    [](const std::optional<std::string>& t) -> std::optional<std::string_view> {
                    if (!t) return std::nullopt;
                    return std::string_view(*t);
                };
                switch (field) {
                    case KeyField::own:
                        value = entry_value(Key::own);
                        break;
                    case KeyField::band:
                        value = row_value(row.band);
                        break;
                    case KeyField::call:
                        if (base_duplicates) {
                            base_key = base_call(row.call.value_or(""));
                            value = base_key;
                        } else {
                            value = row_value(row.call);
                        }
                        break;
                    case KeyField::my_grid:
                        value = entry_value(Key::my_grid);
                        break;
                    case KeyField::his_grid:
                        value = entry_value(Key::his_grid);
                        break;
                    case KeyField::mode_group:
                        value = row_value(row.mode_group);
                        break;
                    case KeyField::mode_family:
                        value = row_value(row.mode_family);
                        break;
                    case KeyField::other:
                        break;
                }
                if (!value || text::trim(*value).empty()) fail("重複判定情報が未設定: " + name);
                key.append(detail::trimmed_upper_view(key_part, *value)).append(1, '\x1f');
            }
            row.duplicate_key = std::move(key);
        } catch (const std::invalid_argument& e) {
            row.event_error = e.what();
            row.excluded_reason = reasons.unsettled;
        }
    };
    out.rows = WorkingRows(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        WorkingRow& row = out.rows[i];
        own.texts.fill(row, i, false);
        if (own_steps(row)) later_steps(row);
    }
    if (outside_warning) cat.calendar_warnings.insert(std::string(OUTSIDE_WARNING));
    if (scoring_window_warning) cat.calendar_warnings.insert(std::string(SCORING_WINDOW_WARNING));
    // A single-operator category: one operator behind every Y sent.
    if (tags && text_of(member(&category, "operator")) == "SO") {
        const std::string op = tags->operator_tag();
        std::unordered_set<std::string> names;
        for (const WorkingRow& row : out.rows) {
            if (annotation(row, "_sent_tag") == op)
                names.insert(std::string(text::trim(entry_as_text(entries, row.entry, Key::operator_name))));
        }
        if (names.size() > 1) out.problems.push_back("SO部門でY送信の実運用者が複数指定されています。");
    }
    // With one sent region required, every row of a numbering scope sends the same region.
    if (flag_true(member(exchange, "same_sent_region")) ||
        flag_true(member(member(&category, "regional"), "same_sent_region"))) {
        std::unordered_map<std::string, std::unordered_set<std::string>> sent_by_scope;
        bool many = false;
        for (const WorkingRow& row : out.rows) {
            const std::optional<std::string> sent = row.sent_region;
            if (!sent) continue;
            auto& values = sent_by_scope[annotation(row, "_sent_region_scope").value_or("region")];
            values.insert(annotation(row, "_postal_sent").value_or(*sent));
            many = many || values.size() > 1;
        }
        if (many)
            out.problems.push_back(
                "同じ番号体系で送信地域が複数あります。移動範囲の条件と送信番号を確認してください。");
    }
    // Every sent parent region (low bands) must be one and the same.
    if (const Document* parents = member(exchange, "parent_regions");
        parents != nullptr && !parents->empty()) {
        std::unordered_set<std::string> seen;
        for (const WorkingRow& row : out.rows) {
            const std::optional<std::string> parent = annotation(row, "_sent_parent");
            if (parent && !parent->empty()) seen.insert(*parent);
        }
        if (seen.size() > 1) out.problems.push_back("低域の送信地域と高域の市郡区の所在地が一致しません。");
    }
    // Timing over the windows; its summary lines, then the calendar warnings in order.
    {
        TimingResult timing = check_timing(category, windows, out.rows, entries, context);
        out.problems.insert(out.problems.end(), std::make_move_iterator(timing.problems.begin()),
                            std::make_move_iterator(timing.problems.end()));
        cat.timing_summary = std::move(timing.summary);
    }
    cat.timing_summary.insert(cat.timing_summary.end(), cat.calendar_warnings.begin(),
                              cat.calendar_warnings.end());
    if (const std::string claim = participation::claim_line(category, &context); !claim.empty())
        cat.timing_summary.push_back(claim);
    // Participation: the rows that count for timing, those the calendar keeps outside included.
    if (member(&category, "participation") != nullptr) {
        const auto in_period = static_cast<std::size_t>(std::count_if(
            out.rows.begin(), out.rows.end(), [](const WorkingRow& r) { return r.timing_scope; }));
        std::vector<std::string> found = participation::check(category, &context, in_period);
        out.problems.insert(out.problems.end(), found.begin(), found.end());
    }
    // CW preferred: an eligible CW contact drops the other contacts of its duplicate key.
    if (event["prefer"] == "cw") {
        const Document& eligible_all = rule["scoring"]["eligible"];
        for (WorkingRow& row : out.rows) {
            if (row.excluded_reason || row.event_error) continue;
            try {
                if (!matches(eligible_all, [&row](std::string_view f) { return row.field(f); }))
                    row.excluded_reason = reasons.not_eligible;
            } catch (const std::invalid_argument& e) {
                row.event_error = e.what();
                row.excluded_reason = reasons.unsettled;
            }
        }
        std::unordered_set<std::string> cw_keys;
        for (const WorkingRow& row : out.rows) {
            if (!row.excluded_reason && !row.event_error && row.duplicate_key &&
                trimmed_upper(row.mode.value_or("")) == "CW")
                cw_keys.insert(*row.duplicate_key);
        }
        for (WorkingRow& row : out.rows) {
            if (row.excluded_reason || !row.duplicate_key || trimmed_upper(row.mode.value_or("")) == "CW")
                continue;
            if (cw_keys.count(*row.duplicate_key)) row.excluded_reason = reasons.cw_preferred;
        }
    }
    // Highest preferred: per duplicate key the row with most points stays.
    if (event["prefer"] == "highest") regional::highest(rule, out.rows);
    out.category = std::move(cat);
    return out;
}

void finish(Score& result, const WorkingRows& rows, const std::optional<EventCategory>& category,
            std::vector<std::string> problems, const RowsSummary& gathered) {
    std::vector<std::string> summary = category ? category->timing_summary : std::vector<std::string>{};
    // A whole check log: a total of 0, or none with problems.
    if (category && category->whole_checklog) {
        result.problems.insert(result.problems.end(), std::make_move_iterator(problems.begin()),
                               std::make_move_iterator(problems.end()));
        if (!result.problems.empty()) {
            result.total.reset();
        } else {
            result.total = Decimal{};
            result.multi2 = Decimal(1);
        }
        return;
    }
    // The station factor, the regional and profile finishers, then the category's limits on bands,
    // calls and mode families.
    if (category) {
        const Document& c = category->category;
        if (category->station_factor) {
            result.multi2 = *category->station_factor;
            if (result.total) result.total = result.points * result.multi1 * *category->station_factor;
        }
        // The valid rows with their bands and the operated ones, as the steps gathered them; then the
        // valid rows' distinct calls where a minimum asks.
        const std::vector<std::size_t>& valid = gathered.valid;
        const std::vector<std::size_t>& operated = gathered.operated;
        const std::vector<std::string>& bands = gathered.bands;
        TextSet calls;
        const auto min_calls = c["min_calls"].get<std::int64_t>();
        if (min_calls > 0) {
            std::string call_scratch;
            for (const std::size_t i : valid) {
                const WorkingRow& row = rows[i];
                const std::string_view call = row.call ? std::string_view(*row.call) : std::string_view();
                calls.insert(detail::trimmed_upper_view(call_scratch, call));
            }
        }
        if (category->entries != nullptr)
            regional::finish(c, rows, valid, operated, *category->entries, problems);
        // The hooks append their notices to a copy of the category.
        EventCategory working = *category;
        profiles::finish(working, rows, result, problems);
        summary = std::move(working.timing_summary);
        const auto count = static_cast<std::int64_t>(bands.size());
        if (count < c["min_bands"].get<std::int64_t>() || count > c["max_bands"].get<std::int64_t>())
            problems.push_back("有効交信バンド数 " + std::to_string(count) + " は部門条件外です。");
        if (const Document* subsets = member(&c, "excluded_band_subsets")) {
            for (const Document& group : *subsets) {
                const bool within =
                    !bands.empty() && std::all_of(bands.begin(), bands.end(),
                                                  [&](const std::string& b) { return listed(&group, b); });
                if (within)
                    problems.push_back(
                        "このバンド構成だけでは選択した全帯種目に参加できません。HF・上位帯域などの該当種目を"
                        "確認してください。");
            }
        }
        if (static_cast<std::int64_t>(calls.size()) < min_calls)
            problems.push_back("有効相手局数 " + std::to_string(calls.size()) + " は最低 " +
                               std::to_string(min_calls) + " 局に届きません。");
        if (const Document* families = member(&c, "required_mode_families")) {
            std::unordered_set<std::string> present;
            for (std::size_t i = 0; i < rows.size() && i < result.rows.size(); ++i) {
                const WorkingRow& row = rows[i];
                if (!result.rows[i].points || row.excluded_reason || row.event_error) continue;
                if (row.mode_family && !row.mode_family->empty()) {
                    present.insert(*row.mode_family);
                } else if (!row.mode_family) {
                    if (const auto f = family(row.mode.value_or(""))) present.insert(std::string(*f));
                }
            }
            for (const Document& f : *families) {
                const std::string& name = f.get_ref<const std::string&>();
                if (present.count(name)) continue;
                problems.push_back(std::string("参加部門に必要な交信モードがありません: ") +
                                   (name == "phone" ? "電話"
                                    : name == "cw"  ? "電信"
                                                    : "デジタル"));
            }
        }
    }
    result.problems.insert(result.problems.end(), std::make_move_iterator(problems.begin()),
                           std::make_move_iterator(problems.end()));
    result.timing_summary = std::move(summary);
    if (!result.problems.empty()) result.total.reset();
}

}  // namespace kavlo::contest
