#pragma once
// One input through one import reader, as the mutation loop of the tests and the libFuzzer targets
// run it: the reader may refuse the file (InvalidLog) or convert it; anything else, or a converted
// value that could break a KV line, is a fault. Returns the fault's description, empty for none.

#include <string>
#include <string_view>

#include "interchange/adif_import.h"
#include "interchange/hamlog_import.h"
#include "store/kit/errors.h"

namespace kavlo::test {

enum class Reader { adi, adx, csv_cp932, csv_utf8 };

inline std::string line_breaker(const store::logfile::QSO& q) {
    for (std::size_t f = 0; f < store::logfile::QSO_FIELD_COUNT; ++f) {
        const std::string_view v = q[f];
        for (std::size_t i = 0; i < v.size(); ++i) {
            const auto c = static_cast<unsigned char>(v[i]);
            if (c < 0x20 || c == '|' || v.substr(i).starts_with("\xC2\x85") ||
                v.substr(i).starts_with("\xE2\x80\xA8") || v.substr(i).starts_with("\xE2\x80\xA9")) {
                return "a converted value holds a line break or separator: " + std::string(v);
            }
        }
    }
    return {};
}

inline std::string exercise(std::string_view data, Reader reader) {
    try {
        store::logfile::Log log;
        std::size_t expected_lines = 0;
        if (reader == Reader::adi || reader == Reader::adx) {
            auto c = interchange::adif_import::convert(
                std::string(data), reader == Reader::adi ? "adi" : "adx", "JE7QWX", false);
            expected_lines = c.records.size();
            log = std::move(c.log);
        } else {
            auto c = interchange::hamlog_import::convert(data,
                                                         reader == Reader::csv_cp932 ? "cp932" : "utf-8-sig");
            expected_lines = c.metadata["records"].size();
            log = std::move(c.log);
        }
        if (log.line_count() != expected_lines) return "one line per record expected";
        if (log.records().size() + log.issues().size() != expected_lines)
            return "a record neither converted nor an issue";
        for (const auto& [line, qso] : log.records()) {
            if (std::string fault = line_breaker(qso); !fault.empty()) return fault;
        }
        return {};
    } catch (const store::kit::InvalidLog&) {
        return {};
    } catch (const std::exception& e) {
        return std::string("unexpected exception: ") + e.what();
    }
}

}  // namespace kavlo::test
