#pragma once
// ADIF files in the tag form (.adi, .adif) and the XML form (.adx) read strictly, and every record
// converted to a KV contact for the import plan. A structural fault refuses the whole file; a record
// that cannot be converted becomes an issue; every conversion that changes or moves information is a
// notice, and fields without a KV column travel in RMKS1 as "ADIF_EXTRA:". Times go from UTC to JST.
// Nothing read from the file decides an allocation: lengths are checked against the input first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interchange/adif_qsl.h"
#include "store/logfile/kv_format.h"

namespace kavlo::store::refdata::countries {
class Countries;
}

namespace kavlo::interchange::adif_import {

// ---- records as read ----------------------------------------------------------------------------

// Every record of one file: per record its fields in file order, each a name (tag names upper-cased;
// XML element names as written, APP and USERDEF named as the reader builds them) and the raw value.
// The values live in one buffer (for the tag form the file's own text), so a large file costs little
// more than its size.
class Records {
  public:
    struct Field {
        std::string_view name;
        std::string_view value;
    };

    std::size_t size() const { return starts_.size() - 1; }
    std::size_t field_count(std::size_t record) const { return starts_[record + 1] - starts_[record]; }
    Field field(std::size_t record, std::size_t k) const {
        const Entry& e = entries_[starts_[record] + k];
        return {names_[e.name], text().substr(e.offset, e.length)};
    }
    // The distinct field names of the file, and the name of one field as an index into them.
    std::size_t name_count() const { return names_.size(); }
    std::string_view name(std::size_t i) const { return names_[i]; }
    std::size_t name_index(std::size_t record, std::size_t k) const {
        return entries_[starts_[record] + k].name;
    }
    // The record as a list of (name, value) pairs.
    AdifFields fields(std::size_t record) const;
    // The record as one JSON object of its fields in order (", " and ": " between the parts).
    std::string json(std::size_t record) const;

  private:
    friend class RecordBuilder;
    // Offsets fit 32 bits: the readers refuse larger texts, as a parsed log does.
    struct Entry {
        std::uint32_t name;
        std::uint32_t length;
        std::uint32_t offset;
    };
    // The values' text: the records' own, or bytes that `owner_` keeps alive (a mapped file).
    std::string_view text() const { return owner_ ? view_ : std::string_view(text_); }
    std::string text_;
    std::shared_ptr<const void> owner_;
    std::string_view view_;
    std::vector<std::string> names_;
    std::vector<Entry> entries_;
    std::vector<std::size_t> starts_{0};
};

// The tag form: InvalidLog with the reader's message for encoding and structure faults.
Records read_adi(std::string bytes);
// The same over bytes that `owner` keeps alive: the records refer to them and share the owner.
Records read_adi(std::string_view bytes, std::shared_ptr<const void> owner);
// The XML form: InvalidLog likewise; a document type or entity declaration anywhere in the text is
// refused before the text reaches the parser.
Records read_adx(std::string_view bytes);

// ---- conversion ---------------------------------------------------------------------------------

// The notices of a conversion with every distinct (reason, detail) held once: a large file meets the
// same few notices on every record, and a text per notice would cost several times the file.
struct NoticeTable {
    std::vector<std::pair<std::string, std::string>> texts;  // (reason, detail), distinct
    std::vector<std::pair<int, std::uint32_t>> notices;      // (record number, index into texts), in order
};

struct Conversion {
    // One line per record in record order: the record as JSON text and, when converted, its QSO. Issue
    // and notice lines are record numbers from 1 (0: the whole file); a notice's raw is its detail.
    store::logfile::Log log;
    Records records;
    // With `compact_notices`: the notices, which the log then does not hold.
    std::optional<NoticeTable> notice_table;
};

// `form` is "adi" or "adx"; `own` the own callsign as the station check gave it. The reference tables
// are given only with location assist on. Raises only the readers' InvalidLog. Without
// `record_text` a converted record's line is left empty (an issue still carries its record's JSON):
// for callers that keep the records themselves, which then need not pay for a second copy of them.
Conversion convert(std::string bytes, std::string_view form, std::string_view own, bool override_station,
                   const store::refdata::countries::Countries* countries = nullptr,
                   const nlohmann::ordered_json* locations = nullptr, bool record_text = true);
// The same over bytes that `owner` keeps alive (a snapshot's shared bytes): the records refer to them
// instead of a copy. With `compact_notices` the notices go into the conversion's notice_table.
Conversion convert(std::string_view bytes, std::shared_ptr<const void> owner, std::string_view form,
                   std::string_view own, bool override_station,
                   const store::refdata::countries::Countries* countries = nullptr,
                   const nlohmann::ordered_json* locations = nullptr, bool record_text = true,
                   bool compact_notices = false);

// The conversion for a caller that keeps `bytes` itself and reads the records again when it needs
// them (each_adi_record): the tag form is converted straight from `bytes`, stretch by stretch once
// its whole structure is checked, and `records` is left empty, so no table of the records' fields is
// held beside the contacts; the XML form keeps its records. Record lines are left empty (an issue
// still carries its record's JSON) and the notices go into notice_table. The result is what `convert`
// with `record_text` off and `compact_notices` on gives, and it does not refer to `bytes`.
Conversion convert_from_bytes(std::string_view bytes, std::string_view form, std::string_view own,
                              bool override_station,
                              const store::refdata::countries::Countries* countries = nullptr,
                              const nlohmann::ordered_json* locations = nullptr);
// The records of the tag form in `bytes`, a text the reader accepted, read again in order: `each` gets
// every record's fields as Records holds them.
void each_adi_record(std::string_view bytes,
                     const std::function<void(std::span<const Records::Field> fields)>& each);

// The notice on the whole file (record 0) that every conversion begins with.
inline constexpr std::string_view FILE_NOTICE =
    "ADIFはUTCからJSTへ変換します。未使用項目はRMKSへ保持します。";

// The same conversion for a reader that renders every contact into text once: blocks of records are
// converted and rendered and handed on in record order, so that nothing is collected but the text. The
// tag form has its whole structure checked before anything is converted, then its blocks are converted
// straight from `bytes` (no table of the records' fields) on a few helper threads. `render` (on a
// helper thread for the tag form, for the contacts of one block in record order) appends the contact
// numbered `number` (from 1) to `text`; `take` gets each block on the calling thread in record order,
// the first time for the whole file's notice alone (record 0, FILE_NOTICE). A notice keeps no detail
// text. `owner` keeps `bytes` alive (a mapped file) to the end. `done_with`, when given, is told on the
// calling thread of each part of `bytes` (the tag form) that nothing reads any more. Returns the number
// of records; raises the readers' InvalidLog before `take` is called.
struct RenderedBlock {
    std::string text;                                    // the block's contacts as `render` wrote them
    std::vector<std::pair<int, std::string>> issues;     // (record number, reason) of unconverted records
    std::vector<std::pair<int, std::uint32_t>> notices;  // (record number, index into reasons), in order
    std::vector<std::string> reasons;                    // the block's distinct notice reasons
};
std::size_t convert_rendered(
    std::string_view bytes, std::shared_ptr<const void> owner, std::string_view form, std::string_view own,
    bool override_station,
    const std::function<void(int number, const store::logfile::QSO& qso, std::string& text)>& render,
    const std::function<void(RenderedBlock& block)>& take,
    const store::refdata::countries::Countries* countries = nullptr,
    const nlohmann::ordered_json* locations = nullptr,
    const std::function<void(std::string_view part)>& done_with = {});

// ---- the log form -------------------------------------------------------------------------------

// Makes a value fit one KV line: "|" becomes "｜"; CR, LF and TAB become the two-character texts
// "\r", "\n" and "\t"; the other line boundaries that are no control characters (U+0085, U+2028,
// U+2029) become "\u0085", "\u2028" and "\u2029", so that no outside value can split a contact.
struct LogForm {
    bool changed = false;
    bool refused = false;  // a character below U+0020 remains
};
LogForm to_log_form(std::string& value);

// A value of the file on its way into the remarks: section markers and malformed carried-over prefixes
// become ordinary text (remarks_sections::neutralise_outside), so that another program's text never
// changes the structure of a record. When something changed, `detail` is "{field}: " and the changes
// joined by ", ", for a notice NEUTRALISED_NOTICE; else it is left empty.
inline constexpr std::string_view NEUTRALISED_NOTICE =
    "RMKSの予約文字列（区切り記号・引継ぎ項目名）を通常の文字へ置換します。";
std::string outside_remarks_text(std::string_view value, std::string_view field, std::string& detail);
// False when the value surely needs no neutralising (no "<<" and no "_"): most values, without a copy.
inline bool may_hold_structure(std::string_view value) {
    return value.find("<<") != std::string_view::npos || value.find('_') != std::string_view::npos;
}

// The digital report rule of the importers: for a mode containing FT8, FT4, FT2 or FREEDV a report
// "0", "00", "-00" or "+0" becomes "+00". True when the report changed.
bool digital_report(std::string_view mode, std::string& report);

// True when `word` is one of the white-space separated words of the text, compared case-insensitively.
bool has_word(std::string_view text, std::string_view word);

}  // namespace kavlo::interchange::adif_import
