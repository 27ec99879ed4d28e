#pragma once
// The KV log format: one contact per line, eleven fields joined by " | ", the time marked " JST", the
// line closed by two backslashes. Reading is lenient and never repairs: what cannot be interpreted
// becomes an issue, and every raw line is kept so that writers change only the lines they mean to.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/logfile/model.h"

namespace kavlo::store::logfile {

inline constexpr std::string_view TERMINATOR = "\\\\";
inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
inline constexpr std::string_view NOT_UTF8_MESSAGE =
    "UTF-8として読み込めません。文字コードを確認してください。";

// One problem line (issue) or one header/separator line (notice). line 0 is a whole-file problem.
struct Issue {
    int line = 0;
    std::string reason;
    std::string raw;  // the line without its ending, trimmed
    bool operator==(const Issue&) const = default;
};

// One line as a caller builds it (importers, converters, restore fallback).
struct ParsedLine {
    std::string raw;         // the line's text including its own ending
    std::optional<QSO> qso;  // absent for blank lines, notices and issues
};

// A parsed log file. All text lives in one buffer; lines and fields are offsets into it, so a parsed
// log costs little beyond its file size and reading fields copies nothing. A Log never changes once
// built, so copies share one parse (sessions taken from the search cache copy nothing), and a parse
// may share the very bytes another owner keeps (the search cache's snapshot).
class Log {
    struct Data;

  public:
    Log();
    // A log built from its parts, as the converters do.
    Log(const std::vector<ParsedLine>& lines, std::vector<Issue> issues, std::vector<Issue> notices, bool bom,
        std::string newline);

    // Builds a log line by line, for converters of large files that should not hold every line twice.
    class Builder {
      public:
        Builder(bool bom, std::string newline);
        // A hint: the lines and the bytes of raw text and fields still to come.
        void reserve(std::size_t lines, std::size_t bytes);
        void add(std::string_view raw, const QSO* qso);
        Log finish(std::vector<Issue> issues, std::vector<Issue> notices);

      private:
        std::shared_ptr<Data> data_;
        std::string text_;
    };

    std::size_t line_count() const { return d_->lines_.size(); }
    // index is 0-based; line numbers (1-based) are index + 1.
    std::string_view raw(std::size_t index) const {
        const LineEntry& e = d_->lines_[index];
        return d_->text_.substr(e.offset, e.length);
    }
    std::string_view ending(std::size_t index) const {
        const LineEntry& e = d_->lines_[index];
        return d_->text_.substr(e.offset + e.length - e.ending, e.ending);
    }
    bool has_qso(std::size_t index) const { return d_->lines_[index].record >= 0; }
    // One field of the line's record without copying; the line must hold a record.
    std::string_view field(std::size_t index, std::size_t f) const {
        const LineEntry& e = d_->lines_[index];
        if (e.wide) [[unlikely]]
            return wide_field(e.record, f);
        const Span& s = d_->fields_[static_cast<std::size_t>(e.record) * QSO_FIELD_COUNT + f];
        return d_->text_.substr(e.offset + s.offset, s.length);
    }
    QSO qso(std::size_t index) const;
    ParsedLine line(std::size_t index) const;
    const std::vector<Issue>& issues() const { return d_->issues_; }
    const std::vector<Issue>& notices() const { return d_->notices_; }
    bool bom() const { return d_->bom_; }
    const std::string& newline() const { return d_->newline_; }

    // (line number, record) for every line holding a record, in file order.
    std::vector<std::pair<int, QSO>> records() const;
    std::size_t record_count() const { return d_->fields_.size() / QSO_FIELD_COUNT; }
    // Line indexes (0-based) of the record lines, in file order.
    std::vector<std::size_t> record_indexes() const;

    // Bytes held, for the memory budget of the history reads.
    std::size_t memory_bytes() const;

  private:
    friend Log parse(std::shared_ptr<const std::string> data);
    friend Log parse_appended(const Log& base, std::shared_ptr<const std::string> data);
    friend class Parser;
    // A field within the text: from the start of its line's entry, which is where a record's fields
    // nearly always lie. A record whose fields reach beyond 64 KiB of that start keeps them in
    // wide_ instead (the line's `wide`), its spans in fields_ unused.
    struct Span {
        std::uint16_t offset;
        std::uint16_t length;
    };
    struct WideSpan {
        std::uint32_t offset;  // from the start of the text
        std::uint32_t length;
    };
    struct WideFields {
        std::int32_t record;
        std::array<WideSpan, QSO_FIELD_COUNT> spans;
    };
    struct LineEntry {
        std::uint32_t offset;
        std::uint32_t length;  // raw length including the ending
        std::int32_t record;   // index into fields_ / 11, or -1
        std::uint8_t ending;   // bytes of the ending
        bool wide = false;     // the record's fields are in wide_
    };
    struct Data {
        std::shared_ptr<const std::string> owner_;  // keeps text_ alive
        std::string_view text_;
        std::vector<LineEntry> lines_;
        std::vector<Span> fields_;      // QSO_FIELD_COUNT spans per record
        std::vector<WideFields> wide_;  // by record, ascending
        std::vector<Issue> issues_;
        std::vector<Issue> notices_;
        bool bom_ = false;
        std::string newline_ = "\r\n";
    };
    std::shared_ptr<const Data> d_;  // never null

    std::string_view wide_field(std::int32_t record, std::size_t f) const;
    // Adds a record's spans (from the start of the text) for the line `entry`, the last one of `log`.
    static void add_record(Data& log, LineEntry& entry, const std::array<WideSpan, QSO_FIELD_COUNT>& spans);

    // Parses `owner`'s bytes into `log`, which holds no lines, fields or notes yet.
    static void parse_into(Data& log, std::shared_ptr<const std::string> owner);
    // Reads the lines of log.text_ from `pos`, the start of line number `number_of_line` + 1, to the
    // end, adding them to `log`.
    static void parse_lines(Data& log, std::size_t pos, int number_of_line);
};

// Parses log bytes. InvalidLog with NOT_UTF8_MESSAGE when they are not UTF-8; never fails for a line.
Log parse(std::string data);
// The same for bytes that another owner shares: the log keeps them alive and copies nothing.
Log parse(std::shared_ptr<const std::string> data);

// The parse of bytes that are `base`'s bytes with lines appended (appended_bytes), the same as parse
// gives, at the cost of the new lines: the lines before base's last one are taken over, the rest read.
// Bytes that do not begin with base's are parsed whole.
Log parse_appended(const Log& base, std::shared_ptr<const std::string> data);

// Parses one log after another as parse does, into memory that is reused: the lines and fields of the
// last parse are taken again once no copy of that Log is held any more, so that a reader that looks at
// each file once in turn allocates nothing after its largest file.
class Parser {
  public:
    Log parse(std::shared_ptr<const std::string> data);
    // Lets go of the last parse's bytes when no Log of it is held any more, so that their owner may
    // reuse them.
    void release();

  private:
    std::shared_ptr<Log::Data> last_;
};

// The record line (no ending): validates the record in place by its `rules` (amateur or free-radio;
// the report tolerance counts only for amateur records); InputError passes through.
std::string serialize_qso(QSO& qso, bool allow_nonstandard_rst = false);

// The bytes of a file after one record line is appended. `existing` is absent for a missing file;
// `newline` is the existing file's newline (Log::newline of its parse).
std::string appended_bytes(std::optional<std::string_view> existing, std::string_view newline,
                           std::string_view line);

// The bytes of a log with some lines replaced or removed: line number -> new record line (replace,
// keeping the old line's ending) or nullopt (remove with its ending). Every other line keeps its bytes.
std::string rewritten_bytes(const Log& log, const std::map<int, std::optional<std::string>>& changes);

}  // namespace kavlo::store::logfile
