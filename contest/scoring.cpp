#include "contest/scoring.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "contest/calendar.h"
#include "contest/event_pipeline.h"
#include "contest/multiplier_sets.h"
#include "store/kit/text.h"

namespace kavlo::contest {
namespace {

namespace text = store::kit::text;

[[noreturn]] void fail(std::string message) { throw std::invalid_argument(std::move(message)); }

std::string upper(std::string_view s) { return text::to_upper(s); }

std::string trimmed_upper(std::string_view s) { return upper(text::trim(s)); }

ScoreRow failed_row(std::string reason) {
    ScoreRow row;
    row.reason = std::move(reason);
    return row;
}

bool is_group(const Document& node) {
    return node.is_object() && node.size() == 1 && (node.contains("all") || node.contains("any"));
}

bool evaluate(const Document& node, const FieldValues& values, int depth) {
    if (depth > MAX_CONDITION_DEPTH) fail("条件の入れ子は12段までです。");
    if (is_group(node)) {
        const bool all = node.contains("all");
        const Document& items = node.begin().value();
        if (!items.is_array()) fail("AND/ORの条件は配列です。");
        for (const Document& item : items) {
            if (evaluate(item, values, depth + 1) != all) return !all;
        }
        return all;
    }
    keys(node, {"field", "op", "value"}, "条件");
    const Document& field_node = node["field"];
    const Document& op_node = node["op"];
    if (!field_node.is_string() || !op_node.is_string() ||
        std::find(FIELDS.begin(), FIELDS.end(), field_node.get_ref<const std::string&>()) == FIELDS.end()) {
        fail("未対応の条件項目・比較方法です。");
    }
    const std::string& field = field_node.get_ref<const std::string&>();
    const std::string& op = op_node.get_ref<const std::string&>();
    const Document& wanted = node["value"];
    if (field == "length" || field == "digits_length") {
        const std::optional<std::string> exchange = values("exchange");
        if (!exchange) fail("判定情報が未設定です: " + field);
        const auto count =
            static_cast<std::int64_t>(text::length(field == "length" ? *exchange : digits(*exchange)));
        if (!wanted.is_number_integer()) fail("桁数条件は0以上の整数と数値比較で指定してください。");
        if (wanted.is_number_unsigned() &&
            wanted.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return op == "ne" || op == "le";
        }
        const auto n = wanted.get<std::int64_t>();
        if (op == "eq") return count == n;
        if (op == "ne") return count != n;
        if (op == "ge") return count >= n;
        if (op == "le") return count <= n;
        fail("桁数条件は0以上の整数と数値比較で指定してください。");
    }
    const std::optional<std::string> value = values(field);
    if (!value) fail("判定情報が未設定です: " + field);
    if (!wanted.is_string()) fail("文字条件は文字列と文字比較で指定してください。");
    const std::string have = upper(*value);
    const std::string want = upper(wanted.get_ref<const std::string&>());
    if (op == "eq") return have == want;
    if (op == "ne") return have != want;
    if (op == "starts") return have.starts_with(want);
    if (op == "in") {
        std::string_view rest = want;
        while (true) {
            const std::size_t comma = rest.find(',');
            if (text::trim(rest.substr(0, comma)) == have) return true;
            if (comma == std::string_view::npos) return false;
            rest.remove_prefix(comma + 1);
        }
    }
    fail("文字条件は文字列と文字比較で指定してください。");
}

}  // namespace

std::optional<std::string_view> family(std::string_view mode) {
    const std::string m = trimmed_upper(mode);
    for (std::string_view phone : {"SSB", "USB", "LSB", "FM", "AM"}) {
        if (m == phone) return "phone";
    }
    if (m == "CW") return "cw";
    for (std::string_view digital : {"RTTY", "PSK", "PSK31", "Q65", "MSK144", "JT65", "JT9", "MFSK", "SSTV",
                                     "DATA", "DIG", "DV", "D-STAR", "DSTAR", "DMR", "C4FM", "DIGITALVOICE"}) {
        if (m == digital) return "digital";
    }
    for (std::string_view part : {"FT8", "FT4", "FT2", "FREEDV"}) {
        if (m.find(part) != std::string::npos) return "digital";
    }
    return std::nullopt;
}

std::string digits(std::string_view s) {
    std::string_view run;
    std::size_t runs = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] < '0' || s[i] > '9') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        run = s.substr(start, i - start);
        ++runs;
    }
    if (runs != 1) fail("数字群を一つに特定できません: " + std::string(s));
    return std::string(run);
}

bool matches(const Document& condition, const FieldValues& values) { return evaluate(condition, values, 0); }

// ---- the schema-1 engine -------------------------------------------------------------------------

struct ScoreSteps::Engine {
    struct Extraction {
        const Document* when = nullptr;  // registered rules only
        std::string source;
        std::string kind;
        std::size_t start = 0;
        std::size_t length = 0;
    };
    struct Band {
        std::string name;
        Decimal points;
        std::unordered_set<std::string> tokens;
    };

    Document rule;  // the engine's own copy; the pointers below point into it
    Decimal phone, cw, digital;
    std::vector<std::pair<const Document*, Decimal>> conditions;
    bool duplicates = false, by_mode = false;
    std::string multi1_kind;
    bool per_band = false;
    Extraction plain;
    std::vector<Extraction> registered;
    std::string multi2_kind;
    Decimal multi2_value;
    const Document* multi2_condition = nullptr;
    bool band_sum = false;

    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> counted;
    std::vector<Band> bands;
    std::unordered_map<std::string, std::size_t> band_index;
    std::unordered_set<std::string> qualifying_bands;
    std::int64_t qualifying = 0;
    Score score;
    std::size_t next = 0;

    explicit Engine(Document validated) : rule(std::move(validated)) {
        const Document& points = rule["points"];
        phone = decimal(points["phone"]);
        cw = decimal(points["cw"]);
        digital = decimal(points["digital"]);
        for (const Document& entry : rule["conditions"])
            conditions.emplace_back(&entry["when"], decimal(entry["points"]));
        duplicates = rule["duplicate"]["enabled"].get<bool>();
        by_mode = rule["duplicate"]["by_mode"].get<bool>();
        const Document& m1 = rule["multi1"];
        multi1_kind = m1["kind"].get<std::string>();
        per_band = m1["per_band"].get<bool>();
        plain = {nullptr, "exchange", multi1_kind, m1["start"].get<std::size_t>(),
                 m1["length"].get<std::size_t>()};
        if (multi1_kind == "registered") {
            for (const Document& r : m1["rules"]) {
                registered.push_back({&r["when"], r["source"].get<std::string>(),
                                      r["kind"].get<std::string>(), r["start"].get<std::size_t>(),
                                      r["length"].get<std::size_t>()});
            }
        }
        const Document& m2 = rule["multi2"];
        multi2_kind = m2["kind"].get<std::string>();
        multi2_value = decimal(m2["value"]);
        multi2_condition = &m2["condition"];
        band_sum = rule["formula"] == "band_sum";
    }

    // The working copy's values that scoring reads.
    struct Work {
        std::string call, band, mode, exchange;
        std::optional<std::string> area, prefix, country, continent;
        std::optional<std::string> field(std::string_view name) const {
            if (name == "mode") return mode;
            if (name == "band") return band;
            if (name == "call") return call;
            if (name == "exchange") return exchange;
            if (name == "area") return area;
            if (name == "prefix") return prefix;
            if (name == "country") return country;
            if (name == "continent") return continent;
            return std::nullopt;
        }
    };

    static Work working_copy(const Entries& entries, std::size_t i) {
        Work w;
        w.exchange = trimmed_upper(value_text(entries.get(i, Key::exchange)).value_or(""));
        const auto required = [&](Key key, std::string_view name) {
            const ValueView v = entries.get(i, key);
            if (v.kind != ValueView::Kind::text || text::trim(v.text).empty()) {
                fail(std::string(name) + "が未設定です。");
            }
            return trimmed_upper(v.text);
        };
        w.call = required(Key::call, "call");
        w.band = required(Key::band, "band");
        w.mode = required(Key::mode, "mode");
        w.area = value_text(entries.get(i, Key::area));
        w.prefix = value_text(entries.get(i, Key::prefix));
        w.country = value_text(entries.get(i, Key::country));
        w.continent = value_text(entries.get(i, Key::continent));
        if (w.continent) {
            w.continent = trimmed_upper(*w.continent);
            static constexpr std::string_view CONTINENTS[] = {"AF", "AN", "AS", "EU", "NA", "OC", "SA"};
            if (std::find(std::begin(CONTINENTS), std::end(CONTINENTS), *w.continent) ==
                std::end(CONTINENTS)) {
                fail("大陸はAF/AN/AS/EU/NA/OC/SAで指定してください。");
            }
        }
        return w;
    }

    std::string token(const Work& w, const Extraction& x) const {
        const std::optional<std::string> source = w.field(x.source);
        if (!source || text::trim(*source).empty()) fail("マルチ抽出元が空欄です: " + x.source);
        std::string value = trimmed_upper(*source);
        if (x.kind == "digits") return digits(value);
        if (x.kind == "slice") {
            const std::u32string chars = text::to_u32(value);
            if (chars.size() < x.start + x.length) fail("抽出位置がナンバーの範囲を超えます。");
            return text::from_u32(std::u32string_view(chars).substr(x.start, x.length));
        }
        return value;
    }

    void entry(const Entries& entries, std::size_t i) {
        const Work w = working_copy(entries, i);
        const FieldValues values = [&w](std::string_view field) { return w.field(field); };
        const std::optional<std::string_view> fam = family(w.mode);
        if (!fam) fail("未分類のモード: " + w.mode);
        std::string duplicate_key = w.call + '\x1f' + w.band + '\x1f' + (by_mode ? w.mode : std::string());
        const bool duplicate = duplicates && seen.count(duplicate_key) > 0;

        ScoreRow row;
        Decimal points = *fam == "phone" ? phone : *fam == "cw" ? cw : digital;
        row.reason = "通常点";
        if (duplicate) {
            points = Decimal{};
            row.reason = "重複";
        } else {
            for (std::size_t n = 0; n < conditions.size(); ++n) {
                if (matches(*conditions[n].first, values)) {
                    points = conditions[n].second;
                    row.reason = "条件 " + std::to_string(n + 1);
                    break;
                }
            }
        }

        std::optional<std::string> tok;
        if (points.sign() > 0 && multi1_kind != "off") {
            const Extraction* x = &plain;
            if (multi1_kind == "registered") {
                x = nullptr;
                for (std::size_t n = 0; n < registered.size(); ++n) {
                    if (matches(*registered[n].when, values)) {
                        x = &registered[n];
                        row.reason += " / マルチ抽出 " + std::to_string(n + 1);
                        break;
                    }
                }
                if (x == nullptr) fail("一致するマルチ抽出ルールがありません。");
            }
            tok = token(w, *x);
        }
        const bool qualifies = points.sign() > 0 && (multi2_kind == "bands" || multi2_kind == "qsos") &&
                               matches(*multi2_condition, values);

        // Everything that may fail is done; the sum is formed before any state changes.
        const auto band_it = band_index.find(w.band);
        const Decimal subtotal =
            (band_it == band_index.end() ? Decimal{} : bands[band_it->second].points) + points;

        seen.insert(std::move(duplicate_key));
        std::size_t b = 0;
        if (band_it == band_index.end()) {
            b = bands.size();
            band_index.emplace(w.band, b);
            bands.push_back({w.band, Decimal{}, {}});
        } else {
            b = band_it->second;
        }
        bands[b].points = subtotal;
        if (tok) {
            std::string key = (per_band ? w.band : std::string()) + '\x1f' + *tok;
            row.multiplier_judgement = counted.insert(std::move(key)).second ? "新規" : "既出";
            bands[b].tokens.insert(*tok);
        }
        if (qualifies) {
            qualifying_bands.insert(w.band);
            ++qualifying;
        }
        row.points = points;
        row.multi = std::move(tok);
        score.rows.push_back(std::move(row));
    }

    void finish() {
        Decimal points;
        Decimal base;
        for (const Band& band : bands) {
            points += band.points;
            if (band_sum) {
                base += multi1_kind == "off" ? band.points
                                             : band.points * static_cast<std::int64_t>(band.tokens.size());
            }
        }
        score.points = points;
        score.multi1 = multi1_kind == "off" ? 1 : static_cast<std::int64_t>(counted.size());
        if (multi2_kind == "off") {
            score.multi2 = Decimal(1);
        } else if (multi2_kind == "fixed") {
            score.multi2 = multi2_value;
        } else if (multi2_kind == "bands") {
            score.multi2 = Decimal(static_cast<std::int64_t>(qualifying_bands.size()));
        } else {
            score.multi2 = Decimal(qualifying);
        }
        if (!band_sum) base = points * score.multi1;
        if (score.problems.empty()) score.total = base * score.multi2;
    }
};

struct ScoreSteps::Extended {
    Document rule;  // with the calendar applied
    bool with_event = false;
    std::optional<SetSteps> steps;
    std::vector<std::string> problems;
    std::optional<EventCategory> category;
};

ScoreSteps::ScoreSteps(const Document& rule, const Entries& entries, const Document* context)
    : entries_(&entries), context_(context) {
    // Checked where it stands, so that no unchecked tree is ever copied; the failure waits for the
    // first step, where callers expect it.
    try {
        validate_working(rule);
    } catch (const std::invalid_argument& e) {
        failure_ = e.what();
        return;
    }
    rule_ = std::make_unique<Document>(rule);
}
ScoreSteps::~ScoreSteps() = default;
ScoreSteps::ScoreSteps(ScoreSteps&&) noexcept = default;
ScoreSteps& ScoreSteps::operator=(ScoreSteps&&) noexcept = default;

std::variant<std::size_t, Score> ScoreSteps::step() {
    if (done_) throw std::logic_error("the scoring run has ended");
    if (!engine_ && !extended_) {
        if (failure_) fail(*failure_);
        Document checked = std::move(*rule_);
        rule_.reset();
        if (checked["schema"] == 2) {
            extended_ = std::make_unique<Extended>();
            Extended& x = *extended_;
            std::optional<Document> calendar = working_rule(checked, context_);
            x.rule = calendar ? std::move(*calendar) : std::move(checked);
            x.with_event = x.rule.contains("event");
            if (x.with_event) {
                Prepared prepared = prepare(x.rule, *entries_, context_);
                x.problems = std::move(prepared.problems);
                x.category = std::move(prepared.category);
                x.steps.emplace(x.rule, std::move(prepared.rows), true);
            } else {
                std::vector<WorkingRow> rows;
                rows.reserve(entries_->size());
                for (std::size_t i = 0; i < entries_->size(); ++i) rows.push_back(working_row(*entries_, i));
                x.steps.emplace(x.rule, std::move(rows), false);
            }
        } else {
            engine_ = std::make_unique<Engine>(std::move(checked));
            engine_->score.rows.reserve(entries_->size());
        }
    }
    if (extended_) {
        Extended& x = *extended_;
        auto result = x.steps->step();
        if (std::holds_alternative<std::size_t>(result)) return result;
        Score& done = std::get<Score>(result);
        if (x.with_event) {
            try {
                finish(done, x.steps->rows(), x.category, x.problems);
            } catch (const std::overflow_error&) {
                fail(std::string(SCORE_OVERFLOW_MESSAGE));
            }
        }
        done_ = true;
        extended_.reset();
        return result;
    }
    Engine& e = *engine_;
    const std::size_t total = entries_->size();
    while (e.next < total) {
        const std::size_t i = e.next++;
        try {
            e.entry(*entries_, i);
        } catch (const std::invalid_argument& failure) {
            e.score.rows.push_back(failed_row(failure.what()));
            e.score.problems.push_back(std::to_string(i + 1) + "行目: " + failure.what());
        } catch (const std::overflow_error&) {
            e.score.rows.push_back(failed_row(std::string(SCORE_OVERFLOW_MESSAGE)));
            e.score.problems.push_back(std::to_string(i + 1) +
                                       "行目: " + std::string(SCORE_OVERFLOW_MESSAGE));
        }
        if (e.next % STEP == 0) return e.next;
    }
    try {
        e.finish();
    } catch (const std::overflow_error&) {
        fail(std::string(SCORE_OVERFLOW_MESSAGE));
    }
    done_ = true;
    Score result = std::move(e.score);
    engine_.reset();
    return result;
}

ScoreSteps score_steps(const Document& rule, const Entries& entries, const Document* context) {
    return ScoreSteps(rule, entries, context);
}

Score score(const Document& rule, const Entries& entries, const Document* context) {
    ScoreSteps steps(rule, entries, context);
    while (true) {
        auto result = steps.step();
        if (Score* done = std::get_if<Score>(&result)) return std::move(*done);
    }
}

Score manual_score(const Entries& entries) {
    Score s;
    s.rows.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        s.rows.push_back(failed_row("手動モード"));
        s.rows.back().points = Decimal{};
    }
    s.multi2 = Decimal(1);
    s.total = Decimal{};
    return s;
}

}  // namespace kavlo::contest
