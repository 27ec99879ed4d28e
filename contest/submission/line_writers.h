#pragma once
// The line writers of the submission's text files: lines in CP932, or in ASCII, UTF-8 or CP932 by the
// file's encoding, each ended by CR LF; a character the encoding cannot hold fails the whole file once
// every line is in, naming each such character once.

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/document_access.h"
#include "store/kit/text.h"

namespace kavlo::contest::writer_support {

namespace text = store::kit::text;
using detail::fail;

// Appends each line's CP932 form; a line with characters CP932 cannot hold is kept back, and the
// failure names every such character of the whole file once the last line is in.
class Cp932Writer {
  public:
    void line(std::string_view s) {
        if (bad_.empty() && text::append_cp932(out_, s)) {
            out_ += "\r\n";
            return;
        }
        collect(s);
    }
    // A line of the prefix and the columns joined by the separator: written in place when all of it is
    // ASCII (its own CP932 form), else through `scratch` as one line.
    void line(std::string_view prefix, std::span<const std::string_view> columns, std::string_view separator,
              std::string& scratch) {
        bool ascii = bad_.empty() && text::is_ascii(prefix) && text::is_ascii(separator);
        for (std::size_t k = 0; ascii && k < columns.size(); ++k) ascii = text::is_ascii(columns[k]);
        if (ascii) {
            out_ += prefix;
            for (std::size_t k = 0; k < columns.size(); ++k) {
                if (k) out_ += separator;
                out_ += columns[k];
            }
            out_ += "\r\n";
            return;
        }
        scratch.assign(prefix);
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (k) scratch += separator;
            scratch += columns[k];
        }
        line(scratch);
    }
    std::string finish() {
        if (bad_.empty()) return std::move(out_);
        std::string message = "選択した文字コードで出力できない文字があります: ";
        for (std::size_t i = 0; i < bad_.size(); ++i) message += (i ? ", '" : "'") + bad_[i] + "'";
        fail(message);
    }
    void reserve(std::size_t n) { out_.reserve(n); }

  private:
    void collect(std::string_view s) {
        if (text::cp932_encodable(s)) return;
        std::size_t pos = 0;
        while (pos < s.size()) {
            const std::size_t start = pos;
            text::next_code_point(s, pos);
            const std::string_view ch = s.substr(start, pos - start);
            if (!text::cp932_encodable(ch) && std::find(bad_.begin(), bad_.end(), ch) == bad_.end())
                bad_.emplace_back(ch);
        }
        // A line that fails as a whole never goes missing, even were no single character to blame.
        if (bad_.empty()) bad_.emplace_back(s);
    }
    std::string out_;
    std::vector<std::string> bad_;
};

// The lines of a text file, each ended by CR LF, in an encoding ("ascii", "utf-8" or "cp932"); a
// character the encoding cannot hold fails the whole file once every line is in, naming each such
// character once.
class LineWriter {
  public:
    explicit LineWriter(std::string_view encoding)
        : encoding_(encoding), cp932_file_(encoding == "cp932"), ascii_file_(encoding == "ascii") {
        if (encoding_ != "ascii" && encoding_ != "utf-8" && encoding_ != "cp932")
            fail("未対応の文字コードです: " + encoding_);
    }
    void reserve(std::size_t n) {
        if (cp932_file_) {
            cp932_.reserve(n);
        } else {
            out_.reserve(n);
        }
    }
    void line(std::string_view s) {
        if (cp932_file_) return cp932_.line(s);
        if (ascii_file_ && !text::is_ascii(s)) {
            for (std::size_t pos = 0; pos < s.size();) {
                const std::size_t start = pos;
                if (static_cast<unsigned char>(s[pos]) < 0x80) {
                    ++pos;
                    continue;
                }
                text::next_code_point(s, pos);
                const std::string_view ch = s.substr(start, pos - start);
                if (std::find(bad_.begin(), bad_.end(), ch) == bad_.end()) bad_.emplace_back(ch);
            }
        }
        out_.append(s).append("\r\n");
    }
    std::string finish() {
        if (cp932_file_) return cp932_.finish();
        if (bad_.empty()) return std::move(out_);
        std::string message = "選択した文字コードで出力できない文字があります: ";
        for (std::size_t i = 0; i < bad_.size(); ++i) message += (i ? ", '" : "'") + bad_[i] + "'";
        fail(message);
    }

  private:
    std::string encoding_;
    bool cp932_file_, ascii_file_;  // the encoding, told once
    std::string out_;
    std::vector<std::string> bad_;
    Cp932Writer cp932_;
};

}  // namespace kavlo::contest::writer_support
