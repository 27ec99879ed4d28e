/*
 * Writes a contest log as JARL electronic log text, R1.0 or R2.1: a summary sheet followed by a
 * log sheet. jarl() matches the draft values to the selected rows and hands them to write_jarl(),
 * which checks fields and score, settles the order of bands and lines, writes the summary and then
 * makes one line per contact. Rows, drafts, score rows, time stamps and band indexes are parallel
 * lists read by the same row index; `order` alone says where a row lands. The line loop reuses one
 * set of buffers, so column views hold only until the next contact.
 */
#include "contest/submission/jarl_log.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "contest/rules/calendar.h"
#include "contest/scoring/base_call.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/submission/clubs.h"
#include "contest/submission/line_writers.h"
#include "contest/submission/submission_plan.h"
#include "contest/submission/writer_support.h"

namespace kavlo::contest {
namespace {

using namespace writer_support;

// ---- JARL ---------------------------------------------------------------------------------------

// A buffer for the keys of a row: the key, and a text it is made from.
struct KeyScratch {
    std::string key, text;
};

// The rows, taken in `order`, that bring a key no row before them brought, where `keys(i, scratch,
// add)` makes each key of row i in `scratch.key` and calls add(scratch.key).
template <typename Keys>
std::vector<char> first_bringers(const std::vector<std::size_t>& order, Keys&& keys) {
    // Indexed by row number, not by position in `order`, so `order` must hold each number from 0
    // to its size minus 1 once.
    std::vector<char> brings(order.size(), 0);
    std::unordered_set<std::string> seen;
    KeyScratch scratch;
    for (const std::size_t i : order) {
        keys(i, scratch, [&](const std::string& key) {
            // A row with several keys is marked as soon as one of them is new. The set stores its
            // own copy, which lets `keys` overwrite scratch.key for the next one.
            if (seen.insert(key).second) brings[i] = 1;
        });
    }
    return brings;
}

// What the event pipeline adds to an evidence row; a schema-1 row has no multiplier values and no
// category judgement.
const RowList<std::string>& multiplier_values(const ScoreRow& row) { return row.multiplier_values; }
// A row without a judgement counts as not eligible.
bool eligible(const ScoreRow& row) { return row.eligible.value_or(false); }

// A line's multiplier: a view of the score's text, or its values joined by "/" in `made`.
std::string_view jarl_multiplier(const ScoreRow& evidence, std::string& made) {
    const RowList<std::string>& values = multiplier_values(evidence);
    // The value list wins over the plain text; a row with neither gives an empty view, which
    // callers take as no multiplier.
    if (values.empty()) return evidence.multi ? std::string_view(*evidence.multi) : std::string_view();
    // The returned view points into `made` and is void once that buffer is filled for another row.
    // Values "12" and "A" give "12/A".
    made.clear();
    for (std::size_t k = 0; k < values.size(); ++k) made.append(k ? "/" : "").append(values[k]);
    return made;
}

// The value goes in as it is, without escaping. The 5 in the reserve covers the brackets and the
// slash: "<", ">", "</" and ">".
std::string tag(std::string_view name, std::string_view value) {
    std::string line;
    line.reserve(name.size() * 2 + value.size() + 5);
    line.append("<").append(name).append(">").append(value).append("</").append(name).append(">");
    return line;
}

// The working band and mode of a contact: the event's aliases and band choice applied.
struct Working {
    std::string band;
    std::string mode;
};

// Band order: the event's window bands first in their order, then by MHz, then bands that are no
// number, by text.
struct BandRank {
    int group = 0;
    std::size_t window = 0;
    Decimal mhz;
    std::string text;
    // The default comparison goes member by member in the order declared, so moving a member
    // changes the sort. `text` comes last and parts bands of equal frequency, such as "1200" and
    // "1.2G".
    auto operator<=>(const BandRank&) const = default;
};

// Group 0 is a window band, group 1 a band with a readable frequency, group 2 the rest. A window
// band returns early with its place in the list, whatever its frequency.
BandRank band_rank(std::string_view band, const std::vector<std::string>& window_bands) {
    BandRank rank;
    rank.text = std::string(band);
    const auto w = std::find(window_bands.begin(), window_bands.end(), band);
    if (w != window_bands.end()) {
        rank.window = static_cast<std::size_t>(w - window_bands.begin());
        return rank;
    }
    std::string upper = text::ascii_upper(band);
    int scale = 0;
    // GHz bands are brought to MHz by a decimal shift of three places: "2.4GHz" becomes "2.4" and
    // then 2400. A bare number is taken as MHz already, so "430" and "430MHz" rank by the same
    // value.
    if (upper.ends_with("GHZ")) {
        upper.resize(upper.size() - 3);
        scale = 3;
    } else if (upper.ends_with("G")) {
        upper.resize(upper.size() - 1);
        scale = 3;
    } else if (upper.ends_with("MHZ")) {
        upper.resize(upper.size() - 3);
    }
    const std::optional<Decimal> value = Decimal::parse(upper);
    if (value) {
        rank.group = 1;
        rank.mhz = value->scaled(scale);
    } else {
        rank.group = 2;
    }
    return rank;
}

std::vector<std::string> window_bands(const Document& rule) {
    // Collects each band once, at its first appearance across the windows. A rule without windows
    // gives an empty list, and band_rank then goes by frequency alone.
    std::vector<std::string> out;
    const Document* windows = member(event_of(rule), "windows");
    if (windows == nullptr || !windows->is_array()) return out;
    for (const Document& window : *windows) {
        const Document* bands = member(&window, "bands");
        if (bands == nullptr || !bands->is_array()) continue;
        for (const Document& band : *bands) {
            if (band.is_string() && std::find(out.begin(), out.end(), band.get<std::string>()) == out.end())
                out.push_back(band.get<std::string>());
        }
    }
    return out;
}

std::string band_label(const Document& rule, std::string_view band) {
    const Document* label = member(member(submission_of(rule), "band_labels"), band);
    // A band without a text label in the rule is shown under its own name.
    return label != nullptr && label->is_string() ? label->get<std::string>() : std::string(band);
}

std::string with_unit(std::string label) {
    // "7" becomes "7MHz", while "1.2G" stays as it is.
    if (!label.ends_with("G") && !label.ends_with("GHz") && !label.ends_with("MHz")) label += "MHz";
    return label;
}

// The columns of a JARL line that read no score, in the order they are checked.
struct JarlTexts {
    // write_jarl unpacks these members by position, and they share one type, so a changed order
    // would swap columns without a compile error. The views point into the row, the draft,
    // JarlTextBuffers, the band text or a literal, and must be used before the next call refills
    // the buffers.
    std::string_view date, time, band, mode, call, rst_sent, sent, rst_received, received;
};
constexpr std::size_t JARL_TEXTS = 9;

// What those columns follow: the rule, and the sheet's zone and sideband rule.
struct JarlTextRules {
    const Document& rule;
    std::string id;
    bool number_required = true, ssb = false, utc = false;
};

// The buffers the made columns are kept in, reused from line to line.
struct JarlTextBuffers {
    char date_text[16] = {}, time_text[8] = {};
    // The pairs hold sent at 0 and received at 1; both sides appear on the same line and cannot
    // share a string.
    std::string mode_made, call, rst_made[2], number_made[2];
};

// The score-free columns of a contact at the JST minute `stamp`, whose working band's column
// `band_text()` gives.
template <class BandText>
JarlTexts jarl_texts(const JarlTextRules& r, ContactClock& contact_clock,
                     store::kit::dates::LocalMicros stamp, const LogRow& row, std::string_view working_mode,
                     const DraftValues* v, JarlTextBuffers& b, BandText&& band_text) {
    JarlTexts t;
    // Date and time are taken from one clock reading, so they change together when UTC is asked
    // for: 08:30 JST on the 2nd is 23:30 UTC on the 1st.
    const ContactClock::Clock clock = contact_clock.clock(stamp, r.utc);
    t.date = sheet_date(b.date_text, clock.year, clock.month, clock.day, '-');
    t.time =
        sheet_time(b.time_text, static_cast<unsigned>(clock.hour), static_cast<unsigned>(clock.minute), ":");
    t.band = band_text();
    t.mode = row_token(working_mode, "モード", b.mode_made);
    // Matches USB and LSB in upper or lower case, nothing longer or shorter.
    const auto is_sideband = [](std::string_view m) {
        return m.size() == 3 && (m[0] == 'U' || m[0] == 'u' || m[0] == 'L' || m[0] == 'l') &&
               (m[1] == 'S' || m[1] == 's') && (m[2] == 'B' || m[2] == 'b');
    };
    // The literal lives for the whole run, so the view needs no buffer.
    if (r.ssb && is_sideband(t.mode)) t.mode = "SSB";
    b.call = station_call(row.field(QsoField::call));
    t.call = b.call;
    const auto rst = [&](DraftName key, std::string_view fallback, std::string_view label,
                         std::string& made) {
        const std::optional<std::string_view> given = draft_text(v, key, label);
        // A draft text that is present replaces the logged one, even if it is empty; the log is
        // used just when the draft has none.
        return row_token(given ? *given : fallback, label, made);
    };
    // The log's sent and received fields stand in for the signal reports here. The contest numbers
    // further down come from the draft alone and have no such fallback.
    t.rst_sent = rst(draft_names::rst_sent, row.field(QsoField::sent), "送信RST", b.rst_made[0]);
    t.rst_received = rst(draft_names::rst_received, row.field(QsoField::received), "受信RST", b.rst_made[1]);
    const auto number = [&](DraftName key, std::string_view label, std::string_view name_label,
                            std::string& made) -> std::string_view {
        // In this contest a name takes the place of the number. It goes through clean() instead of
        // row_token(), and write_jarl parts the columns of this rule with tabs.
        if (r.id == "qso_party") {
            made = clean(draft_text(v, key, name_label).value_or(""), name_label, true);
            return made;
        }
        return row_token(draft_text(v, key, label).value_or(""), label, made, r.number_required);
    };
    t.sent = number(draft_names::sent, "送信番号", "送信名", b.number_made[0]);
    t.received = number(draft_names::received, "受信番号", "受信名", b.number_made[1]);
    return t;
}

}  // namespace

namespace writer_support {

// `values` must have one entry per selected row, in the order of selection.rows, because it is
// read by row index. Input that breaks a rule ends in fail() with a message for the user; the
// field checks come before the writer is created, though a few column checks can still stop the
// run midway through the lines.
std::string write_jarl(const Selection& selection, const Document& rule, const RowDrafts& values,
                       const Score& score, const Fields& fields, std::string_view version,
                       const std::vector<std::string>& tx_ids, const std::optional<std::string>& own_call) {
    if (version != "R1.0" && version != "R2.1") fail("未対応のJARL電子ログ形式です。");
    const bool r1 = version == "R1.0";
    const std::string id = rule_id(rule);
    const std::string profile = profile_of(rule);
    const Document* regional = regional_of(rule);
    const Document* event = event_of(rule);

    // Checks before writing.
    std::map<std::string, std::string, std::less<>> summary;
    // These seven fields are required for both versions. They are cleaned once here, and the later
    // steps read the results from `summary`.
    for (std::string_view key : {"contest", "category", "name", "address", "power", "signature", "date"})
        summary[std::string(key)] = clean(field(fields, key), key, true);
    if (!flag_true(member(&fields, "oath"))) fail("宣誓文を確認してチェックしてください。");
    const std::optional<Decimal> power = Decimal::parse(summary["power"]);
    const std::optional<std::chrono::year_month_day> oath_date = calendar_date(summary["date"]);
    // Power may be 0 and up to 100,000,000 inclusive. Past this check `power` and `oath_date` are
    // known to hold values, which the summary relies on when it dereferences them.
    if (!power || power->sign() < 0 || *power > Decimal(100'000'000) || !oath_date)
        fail("最大電力または宣誓日が不正です。");
    const Document* zone_field = member(&fields, "zone");
    // A missing zone means JST; one that is present must be exactly JST or UTC, so an empty text
    // is refused.
    const std::string zone = zone_field != nullptr ? text_of(zone_field) : std::string("JST");
    if (zone != "JST" && zone != "UTC") fail("時刻基準を選択してください。");
    const bool fd = is_set(member(&fields, "fd"));
    const bool jarl_fd = text_of(member(event, "station_factor")) == "jarl_fd";
    // The FDCOEFF line prints score.multi2, so an FD entry needs the rule's second multiplier
    // switched on, unless the event applies the jarl_fd station factor itself.
    if (fd && text_of(member(member(&rule, "multi2"), "kind")) == "off" && !jarl_fd)
        fail("FDの局種係数を段階4の第二マルチで設定してください。");
    // Rules with the jarl_fd station factor are exempt from the need for a place of operation and
    // a power supply.
    if (fd && !jarl_fd &&
        (clean(field(fields, "opplace"), "opplace").empty() ||
         clean(field(fields, "powersupply"), "powersupply").empty()))
        fail("FDでは運用地・使用電源を入力してください（同住所・商用電源も記載できます）。");
    const bool multiop = is_set(member(&fields, "multiop"));
    if (multiop && clean(field(fields, "multioplist"), "multioplist").empty())
        fail("マルチオペの運用者一覧を入力してください。");
    const std::string club_number = clubs::number(clean(field(fields, "clubnumber"), "clubnumber"), true);

    const std::vector<LogRow>& rows = selection.rows;
    // The working band and mode of every row: the event's aliases and band choice; the lookup trims
    // and upper-cases them first, also for a rule without an event section.
    static const Document NO_EVENT = Document::object();
    const bool with_event = event != nullptr && event->is_object();
    // Sized once and then left alone: `bands` and the band index below hold views into these
    // strings, which would dangle if the list were changed after that.
    std::vector<Working> working_of(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::optional<std::string_view> chosen =
            with_event ? draft_text(values[i], draft_names::contest_band, "提出用バンド") : std::nullopt;
        auto [band, mode] = working_values(with_event ? *event : NO_EVENT, rows[i].field(QsoField::band),
                                           rows[i].field(QsoField::mode), chosen.value_or(""));
        working_of[i] = {std::move(band), std::move(mode)};
    }
    const auto working = [&working_of](std::size_t i) -> const Working& { return working_of[i]; };

    const Document* sort_field = member(&fields, "sort_band_time");
    if (sort_field != nullptr && !sort_field->is_boolean()) fail("ログのバンド順設定が不正です。");
    // The user's choice wins; the rule's default applies when the field is absent.
    const bool sort_bands =
        sort_field != nullptr ? sort_field->get<bool>() : submission_band_sort_default(rule);

    if (!score.total) fail(std::string(NO_TOTAL_MESSAGE));
    // score.rows is read by row index from here on, so a score made for a different number of rows
    // is refused. The check above it lets TOTALSCORE dereference the total.
    if (score.rows.size() != rows.size()) fail(std::string(NO_TOTAL_MESSAGE));
    if (!tx_ids.empty()) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // With transmitter series in use each row must name a listed one, duplicates and
            // out-of-category rows included. Messages number the rows from 1 in the order of the
            // selection, not of the output.
            const Value* tx = draft_value(values[i], draft_names::tx);
            const auto* s = tx != nullptr ? std::get_if<std::string>(tx) : nullptr;
            if (s == nullptr || std::find(tx_ids.begin(), tx_ids.end(), *s) == tx_ids.end())
                fail(std::to_string(i + 1) +
                     "行目の送信波系列を確認してください。対象外・重複行も系列を省略できません。");
        }
    }

    // The order of bands, then of lines.
    const std::vector<std::string> windows = window_bands(rule);
    std::vector<std::string_view> bands;  // distinct, in order of first appearance
    std::vector<std::uint32_t> row_band(rows.size());
    {
        std::unordered_map<std::string_view, std::uint32_t> band_index;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string_view band = working(i).band;
            // Gives each distinct band a small index. Rows on "7", "14", "7" give bands {"7",
            // "14"} and row_band {0, 1, 0}; the per-band lists below use this index.
            const auto [it, added] = band_index.try_emplace(band, static_cast<std::uint32_t>(bands.size()));
            if (added) bands.push_back(band);
            row_band[i] = it->second;
        }
    }
    std::vector<std::size_t> band_order(bands.size());  // position of each band in the output
    {
        std::vector<std::size_t> by(bands.size());
        for (std::size_t b = 0; b < bands.size(); ++b) by[b] = b;
        if (sort_bands) {
            std::vector<BandRank> ranks;
            for (std::string_view band : bands) ranks.push_back(band_rank(band, windows));
            std::stable_sort(by.begin(), by.end(),
                             [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });
        }
        // `by` goes from output place to band, band_order the other way. Bands "21", "3.5", "7"
        // without window bands sort to by = {1, 2, 0}, so band_order = {2, 0, 1}. Without sorting,
        // bands stay in order of appearance.
        for (std::size_t k = 0; k < by.size(); ++k) band_order[by[k]] = k;
    }
    ContactClock contact_clock;
    // Worked out once per row, as both the sort and the date and time columns read them.
    std::vector<store::kit::dates::LocalMicros> stamps(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        stamps[i] = contact_clock.stamp(rows[i].field(QsoField::date), rows[i].field(QsoField::time));
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) order[i] = i;
    if (sort_bands) {
        // Lines go by band place and then by time; the stable sort keeps contacts of the same
        // minute in log order. With sorting off the lines stay in log order, and time plays no
        // part.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (band_order[row_band[a]] != band_order[row_band[b]])
                return band_order[row_band[a]] < band_order[row_band[b]];
            return stamps[a] < stamps[b];
        });
    }

    const bool outside_checklog = flag_true(member(regional, "outside_category_checklog"));
    const auto outside = [&](std::size_t i) {
        // Compares the scorer's reason word for word, so the two texts must change together. The
        // result decides both what the R1.0 summary leaves out and which lines get an X.
        return outside_checklog && score.rows[i].reason == "参加部門のバンド・モード対象外";
    };

    Cp932Writer out;
    // An estimate to save reallocations, not a limit: 64 bytes a line and 4096 for the summary.
    out.reserve(rows.size() * 64 + 4096);
    out.line("<SUMMARYSHEET VERSION=" + std::string(version) + ">");
    out.line(tag("CONTESTNAME", summary["contest"]));
    out.line(tag("CATEGORYCODE", summary["category"]));
    if (r1) out.line(tag("CATEGORYNAME", clean(field(fields, "categoryname"), "categoryname")));
    std::string callsign = store::logfile::validate_station(own_call       ? *own_call
                                                            : rows.empty() ? std::string()
                                                                           : rows.front().own(),
                                                            "");
    // The suffix goes before a slash: "CALL/3" becomes "CALL-2/3". Without a slash find() gives
    // npos, min() turns that into the length, and "-2" lands at the end. It is added after
    // validate_station, which therefore sees the plain callsign.
    if (flag_true(member(&fields, "_hyogo_second")))
        callsign.insert(std::min(callsign.find('/'), callsign.size()), "-2");
    out.line(tag("CALLSIGN", callsign));
    if (r1) {
        std::vector<std::size_t> summary_bands(bands.size());
        // Inverts band_order, so that the SCORE lines come in the same band order as the log.
        for (std::size_t b = 0; b < bands.size(); ++b) summary_bands[band_order[b]] = b;
        std::vector<std::size_t> counts(bands.size());
        std::vector<Decimal> points(bands.size());
        std::vector<std::unordered_set<std::string_view>> multis(bands.size());
        // The profiles "kyoto" and "nara" count the sets' tokens ("nara": only its "tail" set).
        std::vector<std::set<MultiplierToken>> set_tokens(bands.size());
        std::size_t counted = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (outside(i)) continue;
            const std::size_t b = row_band[i];
            // A row that is not outside the category counts as a contact even if it scored
            // nothing; missing points add zero.
            ++counts[b];
            ++counted;
            points[b] += score.rows[i].points.value_or(Decimal{});
            if (score.rows[i].multi) multis[b].insert(*score.rows[i].multi);
            for (const MultiplierToken& t : score.rows[i].multiplier_tokens) {
                if (profile == "kyoto" || (profile == "nara" && t.set == "tail")) set_tokens[b].insert(t);
            }
        }
        for (const std::size_t b : summary_bands) {
            const std::string label = with_unit(token(band_label(rule, bands[b]), "バンド"));
            // The three numbers are contacts, points and distinct multipliers: 10 contacts worth
            // 12 points with 5 multipliers on "7" give <SCORE BAND=7MHz>10,12,5</SCORE>.
            out.line("<SCORE BAND=" + label + ">" + std::to_string(counts[b]) + "," + numeric(points[b]) +
                     "," +
                     std::to_string(profile == "kyoto" || profile == "nara" ? set_tokens[b].size()
                                                                            : multis[b].size()) +
                     "</SCORE>");
        }
        // A schema-2 rule has multi1 off and still counts multipliers, hence the separate test.
        // The total takes points and multipliers from the score instead of adding up the band
        // lines, which need not sum to it: a multiplier met on two bands stands in both lines.
        const bool multi_counts =
            schema_two(rule) || text_of(member(member(&rule, "multi1"), "kind")) != "off";
        out.line("<SCORE BAND=TOTAL>" + std::to_string(counted) + "," + numeric(score.points) + "," +
                 std::to_string(multi_counts ? score.multi1 : 0) + "</SCORE>");
    }
    // A non-empty completion text takes the place of the numeric total.
    out.line(tag("TOTALSCORE", score.ajd_completion && !score.ajd_completion->empty()
                                   ? *score.ajd_completion
                                   : numeric(*score.total)));
    out.line(tag("ADDRESS", summary["address"]));
    out.line(tag("NAME", summary["name"]));
    out.line(tag("POWER", numeric(*power)));
    if (fd) out.line(tag("FDCOEFF", numeric(score.multi2)));
    // The order of this list is the order of the lines in the file; the version's own fields
    // follow the shared ones, and empty ones are skipped. AGE belongs to R2.1 in general and to
    // R1.0 for one contest alone.
    std::vector<std::pair<std::string_view, std::string_view>> optional = {{"OPCALLSIGN", "opcall"},
                                                                           {"TEL", "tel"},
                                                                           {"EMAIL", "email"},
                                                                           {"OPPLACE", "opplace"},
                                                                           {"POWERSUPPLY", "powersupply"},
                                                                           {"COMMENTS", "comments"},
                                                                           {"MULTIOPLIST", "multioplist"}};
    if (r1) {
        optional.insert(optional.end(), {{"LICENSECLASS", "licenseclass"},
                                         {"POWERTYPE", "powertype"},
                                         {"EQUIPMENT", "equipment"},
                                         {"REGCLUBNAME", "clubname"}});
        if (id == "jarl_world_wide_rtty") optional.emplace_back("AGE", "age");
    } else {
        optional.insert(optional.end(), {{"LICENSEDATE", "licensedate"}, {"AGE", "age"}});
    }
    for (const auto& [name, key] : optional) {
        std::string value = clean(field(fields, key), key);
        if (value.empty()) continue;
        if (key == "licensedate" && !calendar_date(value)) fail("免許年月日はYYYY-MM-DDです。");
        // That contest also accepts the word YOUTH; otherwise an age has to pass as an integer.
        if (key == "age" && !(id == "jarl_world_wide_rtty" && value == "YOUTH"))
            value = integer(Document(value), "年齢");
        out.line(tag(name, value));
    }
    if (!club_number.empty()) out.line(tag("REGCLUBNUMBER", club_number));
    out.line(tag("OATH", OATH));
    out.line(tag("DATE", std::to_string(static_cast<int>(oath_date->year())) + "年" +
                             two(static_cast<unsigned>(oath_date->month())) + "月" +
                             two(static_cast<unsigned>(oath_date->day())) + "日"));
    out.line(tag("SIGNATURE", summary["signature"]));
    out.line("</SUMMARYSHEET>");
    out.line("<LOGSHEET TYPE=\"Kavlo\">");

    // The layout: later matches replace earlier ones.
    enum class Layout { standard, ja0_serial, joined, nara };
    // A subset of JOINED_IDS: the two kcj contests join their numbers as well but keep the
    // standard header. Header and layout are chosen apart, so a new contest may need an entry in
    // both sets.
    static const std::set<std::string, std::less<>> RCV_IDS = {"miyazaki", "all_hyogo", "kcwa_cw", "shizuoka",
                                                               "hiroshima_was"};
    static const std::set<std::string, std::less<>> JOINED_IDS = {
        "kcj", "kcj-topband", "miyazaki", "all_hyogo", "kcwa_cw", "shizuoka", "hiroshima_was"};
    std::string header = "DATE (" + zone + ") TIME BAND MODE CALLSIGN SENTNo RCVDNo Mlt Pts";
    Layout layout = Layout::standard;
    if (profile == "ja0_serial") {
        header = "DATE (" + zone + ") TIME CALLSIGN SENTNo RCVDNo Mlt BAND MODE Pts";
        layout = Layout::ja0_serial;
    }
    if (RCV_IDS.count(id)) header = "DATE (" + zone + ") TIME BAND MODE CALLSIGN SENTNo RCVNo MULTI PTS";
    if (JOINED_IDS.count(id)) layout = Layout::joined;
    if (profile == "nara") {
        header = "DATE (" + zone + ") TIME BAND MODE CALLSIGN SENTNo RCVNo Multi1 Multi2 PTS";
        if (multiop) header += " Op.";
        layout = Layout::nara;
    }
    // The header's extra titles must be added in the order the line loop adds the columns:
    // operator, own callsign, transmitter series.
    const bool mycall = id == "iburi_hidaka";
    if (mycall) header += " MYCALL";
    if (!tx_ids.empty()) header += " TX";
    out.line(header);

    const std::string separator = id == "qso_party" ? "\t" : " ";
    const std::string exchange_kind = text_of(member(member(event, "exchange"), "kind"));
    // For these exchanges, and whenever transmitter series are used, USB and LSB are both written
    // as SSB.
    const bool ssb =
        exchange_kind == "jarl_region_power" || exchange_kind == "jarl_band_power" || !tx_ids.empty();
    const bool per_band = flag_true(member(member(&rule, "multi1"), "per_band"));
    const std::string category_code = summary["category"];
    const std::string checklog_text = checklog_code(rule);
    // These two contests accept a contact without a number.
    const bool number_required = id != "miyazaki" && id != "all_hyogo";
    // From here on this name hides the function two() used above for the date.
    const bool two = schema_two(rule);
    // Whether each line shows its multiplier, decided in line order before the lines are made: the
    // first line of a multiplier (on its band when per band), and for a schema-2 rule, whose multi1 is
    // off and says nothing of the sets, a line that brings any (set, scope, token) new to the log.
    const std::vector<char> fresh =
        first_bringers(order, [&](std::size_t i, KeyScratch& scratch, const auto& add) {
            const ScoreRow& evidence = score.rows[i];
            const std::string_view multiplier = jarl_multiplier(evidence, scratch.text);
            std::string& key = scratch.key;
            // A row whose multiplier text is empty brings nothing, whether or not it has tokens.
            if (multiplier.empty()) return;
            if (two && !evidence.multiplier_tokens.empty()) {
                for (const MultiplierToken& t : evidence.multiplier_tokens) {
                    put_token_key(key, t);
                    add(key);
                }
                return;
            }
            const auto band = static_cast<std::uint32_t>(per_band ? row_band[i] : 0);
            // The band index takes a fixed number of bytes, so it cannot run into the multiplier
            // text. Multiplier "12" on bands 0 and 1 makes two keys when counted per band;
            // otherwise the index is 0 for both and the second line shows "-".
            key.assign(1, 'M').append(reinterpret_cast<const char*>(&band), sizeof band).append(multiplier);
            add(key);
        });
    // What is kept from line to line: each band's column, made when its first line is written, the
    // text of the last points, and the buffers the made columns are kept in.
    struct LineState {
        std::vector<std::optional<std::string>> band_texts;
        JarlTextBuffers buffers;
        std::vector<std::string_view> columns;
        std::string line, sent_joined, received_joined, nara_multi1, nara_multi2, operator_name, own_column,
            tx_column, multiplier_made, pts_text;
        std::optional<Decimal> pts_of_text;
    };
    const JarlTextRules text_rules{rule, id, number_required, ssb, zone == "UTC"};
    LineState state;
    state.band_texts.resize(bands.size());
    for (const std::size_t i : order) {
        const LogRow& row = rows[i];
        const DraftValues* v = values[i];
        const ScoreRow& evidence = score.rows[i];
        const auto [date, time, band, mode, call, rst_sent, sent, rst_received, received] =
            jarl_texts(text_rules, contact_clock, stamps[i], row, working(i).mode, v, state.buffers,
                       [&]() -> std::string_view {
                           std::optional<std::string>& band_text = state.band_texts[row_band[i]];
                           if (!band_text) band_text = token(band_label(rule, working(i).band), "バンド");
                           return *band_text;
                       });

        // The multiplier, written where it shows first (its values joined by "/").
        std::string shown_multiplier = "-";
        // Repeated multipliers and rows without one keep the "-", so the column is never empty and
        // the ones after it do not shift.
        if (fresh[i]) {
            const std::string_view multiplier = jarl_multiplier(evidence, state.multiplier_made);
            std::string joined;
            for (std::size_t k = 0; k < multiplier.size(); ++k) {
                // " / " shrinks to "/", so "A / B" becomes "A/B" and stays one column in a line
                // parted by spaces. The step of 2 and the loop's own step pass the three
                // characters.
                if (multiplier.compare(k, 3, " / ") == 0) {
                    joined += '/';
                    k += 2;
                } else {
                    joined += multiplier[k];
                }
            }
            shown_multiplier = token(joined, "マルチ");
        }
        // Lines mostly share their points: the text of the last one is kept.
        const Decimal points_of_row = evidence.points.value_or(Decimal{});
        if (!state.pts_of_text || *state.pts_of_text != points_of_row) {
            state.pts_text = numeric(points_of_row);
            state.pts_of_text = points_of_row;
        }
        const std::string_view pts = state.pts_text;

        // The columns are views of this row's texts; the joined and extra ones are kept in their own
        // strings, reused from row to row.
        std::vector<std::string_view>& columns = state.columns;
        columns.clear();
        columns.push_back(date);
        columns.push_back(time);
        // Report and number become one word, 599 and 001 giving 599001. Must run before the
        // columns are filled, since they take views of these two strings.
        const auto joined_numbers = [&] {
            state.sent_joined.assign(rst_sent).append(sent);
            state.received_joined.assign(rst_received).append(received);
        };
        switch (layout) {
            case Layout::standard:
                columns.insert(columns.end(), {band, mode, call, rst_sent, sent, rst_received, received,
                                               shown_multiplier, pts});
                break;
            case Layout::ja0_serial:
                joined_numbers();
                columns.insert(columns.end(), {call, state.sent_joined, state.received_joined,
                                               shown_multiplier, band, mode, pts});
                break;
            case Layout::joined:
                joined_numbers();
                columns.insert(columns.end(), {band, mode, call, state.sent_joined, state.received_joined,
                                               shown_multiplier, pts});
                break;
            case Layout::nara: {
                // Duplicates show their multipliers too, while other rows that are not eligible
                // show "-" twice. This layout ignores `fresh`, so a multiplier is repeated on each
                // judged line.
                const bool judged = eligible(evidence) || evidence.reason == "重複";
                state.nara_multi1 = "-";
                state.nara_multi2 = "-";
                if (judged) {
                    // The first multiplier is the last character of the base callsign, the second
                    // the first two characters of the received number: "1234" gives "12". Both are
                    // cut in UTF-32, so whole characters are counted, not bytes.
                    const std::u32string base = text::to_u32(base_call(row.field(QsoField::call)));
                    state.nara_multi1 = text::from_u32(base.substr(base.size() - 1));
                    const std::u32string number_chars = text::to_u32(received);
                    state.nara_multi2 = text::from_u32(number_chars.substr(0, 2));
                }
                joined_numbers();
                columns.insert(columns.end(), {band, mode, call, state.sent_joined, state.received_joined,
                                               state.nara_multi1, state.nara_multi2, pts});
                if (multiop) {
                    state.operator_name =
                        token(draft_text(v, draft_names::operator_name, "実運用者").value_or(""), "実運用者");
                    columns.push_back(state.operator_name);
                }
                break;
            }
        }
        if (mycall) {
            state.own_column = station_call(row.own());
            columns.push_back(state.own_column);
        }
        if (!tx_ids.empty()) {
            state.tx_column = token(draft_text(v, draft_names::tx, "送信波系列").value_or(""), "送信波系列");
            // The earlier check saw the raw draft value; this one looks at the text as it will be
            // written.
            if (std::find(tx_ids.begin(), tx_ids.end(), state.tx_column) == tx_ids.end())
                fail(std::to_string(i + 1) +
                     "行目の送信波系列を確認してください。対象外・重複行も系列を省略できません。");
            columns.push_back(state.tx_column);
        }

        const Value* mark = draft_value(v, draft_names::checklog);
        // Only a true boolean in the draft counts as a mark; a value of another type is ignored.
        const bool marked = mark != nullptr && std::holds_alternative<bool>(*mark) && std::get<bool>(*mark);
        const bool checklog_line =
            id != "shizuoka" && (marked || outside(i)) && category_code != checklog_text;
        // A line is set apart with "X " when the user marked it or it lies outside the category.
        // If the whole entry is already a checklog the prefix is left out, as it is for shizuoka.
        out.line(checklog_line ? "X " : "", columns, separator, state.line);
    }
    out.line("</LOGSHEET>");
    return out.finish();
}

}  // namespace writer_support

std::string jarl(const Selection& selection, const Document& rule, const Draft& draft, const Score& score,
                 const Fields& fields, std::string_view version, const std::vector<std::string>& tx_ids,
                 const std::optional<std::string>& own_call) {
    // A named local, so that the index is still there while write_jarl reads the row drafts made
    // from it.
    DraftIndex lookup(draft);
    return write_jarl(selection, rule, row_drafts(selection, lookup), score, fields, version, tx_ids,
                      own_call);
}

}  // namespace kavlo::contest
