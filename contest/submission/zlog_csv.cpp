#include "contest/submission/zlog_csv.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <unordered_set>

#include "contest/submission/writer_support.h"
#include "store/kit/csv.h"
#include "store/logfile/own_remarks.h"

namespace kavlo::contest {
namespace {

using namespace writer_support;

// What a zLog row reads of the submission fields. The settings' own refusals come first.
struct ZlogSettings {
    std::string zone, power_code, op;
    bool split = false, memo = true;
};

// A positive decimal number in plain notation, the digits after the point as entered ("7.010" stays,
// "1e3" gives "1000", "007" gives "7"); nullopt for anything else.
std::optional<std::string> plain_positive(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::string digits;
    std::int64_t exponent = 0;
    std::size_t pos = 0;
    bool point = false;
    for (; pos < s.size(); ++pos) {
        const char c = s[pos];
        if (c >= '0' && c <= '9') {
            digits += c;
            if (point) --exponent;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits.empty()) return std::nullopt;
    if (pos < s.size()) {
        if (s[pos] != 'e' && s[pos] != 'E') return std::nullopt;
        const std::string_view power = s.substr(pos + 1);
        std::size_t k = 0;
        const bool negative = !power.empty() && power[0] == '-';
        if (!power.empty() && (power[0] == '-' || power[0] == '+')) k = 1;
        if (k == power.size() || power.size() - k > 4) return std::nullopt;
        std::int64_t e = 0;
        for (; k < power.size(); ++k) {
            if (power[k] < '0' || power[k] > '9') return std::nullopt;
            e = e * 10 + (power[k] - '0');
        }
        exponent += negative ? -e : e;
    }
    if (digits.find_first_not_of('0') == std::string::npos) return std::nullopt;
    // A frequency of more digits than any band needs is no frequency.
    if (exponent > 64 || exponent < -64) return std::nullopt;
    std::string whole, fraction;
    if (exponent >= 0) {
        whole = digits + std::string(static_cast<std::size_t>(exponent), '0');
    } else {
        const auto places = static_cast<std::size_t>(-exponent);
        if (places >= digits.size()) {
            whole = "0";
            fraction = std::string(places - digits.size(), '0') + digits;
        } else {
            whole = digits.substr(0, digits.size() - places);
            fraction = digits.substr(digits.size() - places);
        }
    }
    const std::size_t lead = whole.find_first_not_of('0');
    whole = lead == std::string::npos ? "0" : whole.substr(lead);
    return fraction.empty() ? whole : whole + "." + fraction;
}

// A report as zLog's integer: an optional sign and digits within 32 bits, written plainly.
std::optional<std::string> report_integer(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::size_t lead = s.find_first_not_of('0');
    const std::string_view digits = lead == std::string_view::npos ? std::string_view("0") : s.substr(lead);
    if (digits.size() > 10) return std::nullopt;
    const std::int64_t magnitude = std::stoll(std::string(digits));
    if (magnitude > (negative ? 2147483648LL : 2147483647LL)) return std::nullopt;
    return (negative && magnitude != 0 ? "-" : "") + std::string(digits);
}

// One cell of a zLog row: a text written quoted (its quotes doubled, a comma before all but the first),
// or a run of fixed cells written as it is, quotes and commas included.
struct ZlogCell {
    std::string_view text;
    bool fixed = false;
};

// Appends one row as the kit's full-quoting CSV writer writes it: room for the longest form is made
// once, and the cells are copied in.
void append_zlog_row(std::string& out, std::span<const ZlogCell> cells) {
    std::size_t bound = 0;
    for (const ZlogCell& cell : cells) bound += cell.fixed ? cell.text.size() : 2 * cell.text.size() + 3;
    const std::size_t start = out.size();
    out.resize(start + bound);
    char* at = out.data() + start;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::string_view text = cells[c].text;
        if (cells[c].fixed) {
            at = std::copy(text.begin(), text.end(), at);
            continue;
        }
        if (c != 0) *at++ = ',';
        *at++ = '"';
        for (const char ch : text) {
            *at++ = ch;
            if (ch == '"') *at++ = '"';
        }
        *at++ = '"';
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
}

// A number text the way plain_positive and report_integer give it back unchanged: digits without a
// leading zero (the frequencies and reports of nearly every row).
bool plain_digits(std::string_view s) {
    return !s.empty() && s.front() != '0' && s.size() <= 9 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ZlogSettings zlog_settings(const Fields& fields) {
    ZlogSettings s;
    const Document* zone_field = member(&fields, "zone");
    s.zone = zone_field != nullptr && !zone_field->is_null() ? text_of(zone_field) : "JST";
    s.split = flag_true(member(&fields, "split_power"));
    s.power_code = text_of(member(&fields, "power_code"));
    const bool code_ok =
        s.power_code == "P" || s.power_code == "L" || s.power_code == "M" || s.power_code == "H";
    if ((s.zone != "JST" && s.zone != "UTC") || (!s.split && !code_ok))
        fail("zLogの時刻基準と電力コードを指定してください。");
    const Document* memo_field = member(&fields, "memo");
    s.memo = !(memo_field != nullptr && memo_field->is_boolean() && !memo_field->get<bool>());
    const Document* operator_field = member(&fields, "operator");
    s.op = operator_field != nullptr ? clean(*operator_field, "運用者") : std::string();
    return s;
}

// Texts of a few bytes (a band, a mode) compared in line: the library's comparison calls memcmp, which
// for such texts costs more than the comparison itself.
bool same_short_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k] != b[k]) return false;
    }
    return true;
}

const ZlogBand* zlog_band(std::string_view band) {
    const auto found = std::find_if(ZLOG_BANDS.begin(), ZLOG_BANDS.end(),
                                    [&](const ZlogBand& b) { return same_short_text(b.band, band); });
    return found == ZLOG_BANDS.end() ? nullptr : &*found;
}

// zLog's band of a band text and whether a mode is zLog's, for rows that mostly repeat the band and
// mode of the row before: the entry found last is tried first.
class ZlogLookup {
  public:
    const ZlogBand* band(std::string_view band) {
        if (last_band_ != nullptr && same_short_text(last_band_->band, band)) return last_band_;
        const ZlogBand* found = zlog_band(band);
        if (found != nullptr) last_band_ = found;
        return found;
    }

    bool mode(std::string_view mode) {
        if (same_short_text(ZLOG_MODES[last_mode_], mode)) return true;
        for (std::size_t m = 0; m < ZLOG_MODES.size(); ++m) {
            if (same_short_text(ZLOG_MODES[m], mode)) {
                last_mode_ = m;
                return true;
            }
        }
        return false;
    }

  private:
    const ZlogBand* last_band_ = nullptr;
    std::size_t last_mode_ = 0;
};

// What is kept from row to row: the band and mode found last in zLog's lists, the text of the last
// points, the buffers of made cells and the multiplier keys of the rows before.
struct ZlogRowState {
    ZlogLookup lookup;
    ContactClock contact_clock;
    std::string sent_made, received_made, frequency_made, memo_made, rst_made[2], points_text, key;
    std::optional<Decimal> points_of_text;
    std::unordered_set<std::string> seen;
};

// Appends row i, its cells checked in their order and its refusals raised in turn (the points are
// checked before the call is read).
void zlog_row(ZlogRowState& state, const ZlogSettings& settings, const std::vector<LogRow>& rows,
              const RowDrafts& drafts, const Score& score, std::size_t i, bool per_band, bool two,
              std::string& out) {
    auto& [lookup, contact_clock, sent_made, received_made, frequency_made, memo_made, rst_made, points_text,
           key, points_of_text, seen] = state;
    const LogRow& row = rows[i];
    const DraftValues* v = drafts[i];
    const ScoreRow& evidence = score.rows[i];
    // Only bands and modes zLog knows exactly (the mode trimmed, its case as logged).
    const std::string_view band = row.field(QsoField::band);
    const ZlogBand* zband = lookup.band(band);
    if (zband == nullptr) fail("zLogに正確に対応しないBANDです: " + std::string(band));
    const std::string_view mode = text::trim(row.field(QsoField::mode));
    if (!lookup.mode(mode)) fail("zLogに正確に対応しないMODEです: " + std::string(mode));
    // With the power split off, the sent number ends in the power letter P, L, M or H.
    std::string_view sent =
        row_token(draft_text(v, draft_names::sent, "送信番号").value_or(""), "送信番号", sent_made);
    char power_letter[1];
    std::string_view power = settings.power_code;
    if (settings.split) {
        const char last = sent.empty() ? '\0' : sent.back();
        if (sent.size() < 2 || (last != 'P' && last != 'L' && last != 'M' && last != 'H'))
            fail("電力コード分離には送信番号末尾のP/L/M/Hが必要です。");
        power_letter[0] = last;
        power = std::string_view(power_letter, 1);
        sent.remove_suffix(1);
    }
    const std::string_view received =
        row_token(draft_text(v, draft_names::received, "受信番号").value_or(""), "受信番号", received_made);
    // The contact's JST date and time, 9 hours back in a UTC file.
    const ContactClock::Clock clock = contact_clock.clock(row, settings.zone == "UTC");
    char date_text[16], time_text[12];
    const std::string_view date = sheet_date(date_text, clock.year, clock.month, clock.day, '/');
    const std::string_view time = sheet_time(time_text, static_cast<unsigned>(clock.hour),
                                             static_cast<unsigned>(clock.minute), ":", ":00");
    // zLog cuts a memo at the two characters \n, and takes no control character.
    std::string_view remarks;
    if (settings.memo) {
        // The operator's remarks only: no section and no field another program's file carried in.
        memo_made = store::logfile::own_remarks(row.field(QsoField::remarks));
        remarks = memo_made;
        if (remarks.find("\\n") != std::string_view::npos)
            fail("RMKSに文字列 \\n があり、zLogが改行として切り詰めます。メモ引継ぎをOFFにしてください。");
        if (std::any_of(remarks.begin(), remarks.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            fail("RMKSに制御文字があります。");
    }
    // TX is 0 or 1, 0 when not given.
    const Value* tx_value = draft_value(v, draft_names::tx);
    std::string_view tx = "0";
    if (tx_value != nullptr) {
        const auto* s = std::get_if<std::string>(tx_value);
        if (s == nullptr) fail("TXは0または1です。");
        if (!s->empty()) tx = *s;
    }
    if (tx != "0" && tx != "1") fail("TXは0または1です。");
    // The frequency: empty, or a decimal above 0 written without exponent.
    std::string_view frequency = draft_text(v, draft_names::frequency, "周波数").value_or("");
    if (!plain_digits(frequency)) {
        frequency_made = clean(frequency, "周波数");
        if (!frequency_made.empty()) {
            std::optional<std::string> plain = plain_positive(frequency_made);
            if (!plain) fail("周波数が不正です。");
            frequency_made = std::move(*plain);
        }
        frequency = frequency_made;
    }
    // Reports are 32-bit integers in zLog, written without "+" or leading zeros.
    const auto report = [&](DraftName name, QsoField logged, std::string& made) -> std::string_view {
        const std::optional<std::string_view> given = draft_text(v, name, "RST");
        const std::string_view text = row_token(given ? *given : row.field(logged), "RST", made);
        if (plain_digits(text)) return text;
        std::optional<std::string> number = report_integer(text);
        if (!number) fail("zLogのRSTは整数に変換できる必要があります。");
        made = std::move(*number);
        return made;
    };
    const std::string_view rst_sent = report(draft_names::rst_sent, QsoField::sent, rst_made[0]);
    const std::string_view rst_received = report(draft_names::rst_received, QsoField::received, rst_made[1]);
    // The points. Rows mostly share them: the text of the last one is kept.
    if (!evidence.points || !points_of_text || *points_of_text != *evidence.points) {
        points_text = evidence.points && evidence.points->is_integer() && evidence.points->sign() >= 0
                          ? evidence.points->to_string()
                          : integer(evidence.points ? Document(evidence.points->to_string()) : Document(""),
                                    "交信得点");
        points_of_text = evidence.points;
    }
    const std::string call = station_call(row.field(QsoField::call));
    char serial_text[24];
    const std::string_view serial(
        serial_text,
        static_cast<std::size_t>(std::to_chars(serial_text, serial_text + sizeof serial_text, i + 1).ptr -
                                 serial_text));
    // Whether the row brings a new multiplier, the first of each (zLog band when per band,
    // multiplier). multi1.per_band says nothing of a schema-2 rule's sets: such a row brings a new one
    // when any of its (set, scope, token) is new to the log.
    bool brings = false;
    if (two && !evidence.multiplier_tokens.empty()) {
        for (const MultiplierToken& t : evidence.multiplier_tokens) {
            put_token_key(key, t);
            brings = seen.insert(key).second || brings;
        }
    } else if (evidence.multi && !evidence.multi->empty()) {
        key.assign(1, 'M');
        if (per_band) key.append(zband->zlog);
        key.append("\t").append(*evidence.multi);
        brings = seen.insert(key).second;
    }
    const ZlogCell cells[] = {
        {date},
        {time},
        {settings.zone},
        {call},
        {rst_sent},
        {sent},
        {rst_received},
        {received},
        {serial},
        {mode},
        {zband->zlog},
        {power},
        {evidence.multi ? std::string_view(*evidence.multi) : std::string_view()},
        {R"(,"")", true},  // Multi2
        {brings ? "True" : "False"},
        {R"(,"False")", true},  // NewMulti2
        {points_text},
        {settings.op},
        {remarks},
        {R"(,"False")", true},  // CQ
        {evidence.reason == "重複" ? "True" : "False"},
        {R"(,"0")", true},  // Reserve
        {tx},
        {R"(,"0","0","0")", true},  // Power2, Reserve2, Reserve3
        {frequency},
        // QsyViolation, PCName, Forced, QslState, Invalid, Area, RBN Verified
        {R"(,"False","","False","0","False","","False")"
         "\r\n",
         true},
    };
    append_zlog_row(out, cells);
}

}  // namespace

namespace writer_support {

Written write_zlog(const Selection& selection, const Document& rule, const RowDrafts& drafts,
                   const Score& score, const Fields& fields) {
    const ZlogSettings settings = zlog_settings(fields);
    const bool per_band = flag_true(member(member(&rule, "multi1"), "per_band"));
    const bool two = schema_two(rule);
    const std::vector<LogRow>& rows = selection.rows;
    if (score.rows.size() != rows.size()) fail("採点結果と交信の数が一致しません。再計算してください。");
    std::string out = "\xEF\xBB\xBF";
    // 34 quoted cells come to well over 160 bytes a row.
    out.reserve(rows.size() * 256 + 512);
    const std::vector<std::string> header(ZLOG_HEADER.begin(), ZLOG_HEADER.end());
    store::kit::csv::append_quoted(out, header);
    // A row that is refused ends the file: the rows after it are never written.
    ZlogRowState state;
    for (std::size_t i = 0; i < rows.size(); ++i)
        zlog_row(state, settings, rows, drafts, score, i, per_band, two, out);
    Written written{std::move(out), {}};
    if (!settings.split)
        written.warnings.emplace_back(
            "送信番号は全文をNrSentへ出力します。zLog定義で $P "
            "を追加する場合は電力コード分離を選択してください。");
    written.warnings.emplace_back(
        "zLog側で対象コンテストと自局を設定し、再計算してください。第二マルチ・地域・QSL等の専用フラグは未設"
        "定です。");
    return written;
}

}  // namespace writer_support

Written zlog(const Selection& selection, const Document& rule, const Draft& draft, const Score& score,
             const Fields& fields) {
    DraftIndex lookup(draft);
    return write_zlog(selection, rule, row_drafts(selection, lookup), score, fields);
}

}  // namespace kavlo::contest
