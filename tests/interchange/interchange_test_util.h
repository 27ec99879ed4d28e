#pragma once
// Data roots for the interchange tests: the fixture logbook copied into a fresh temporary root, and logs
// written line by line.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "interchange/adif_import.h"
#include "store/logfile/remarks_sections.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::test {

inline const std::filesystem::path INTERCHANGE_DATA =
    std::filesystem::path(KAVLO_TEST_DATA) / "interchange" / "data";

// A temporary data root; with `fixture` it holds a copy of data/root.
class DataRoot {
  public:
    explicit DataRoot(bool fixture = true) {
        std::filesystem::create_directories(dir_.path() / "logbook");
        if (fixture) {
            std::filesystem::copy(
                INTERCHANGE_DATA / "root", dir_.path(),
                std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        }
    }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path log(const std::string& name) const { return dir_.path() / "logbook" / name; }
    // Writes a log of record lines (the fields joined by " | " are given; " JST" and the two backslashes
    // are added) with a byte-order mark and CR LF endings.
    std::filesystem::path write_log(const std::string& name, const std::vector<std::string>& lines) const {
        std::string bytes = "\xEF\xBB\xBF";
        for (const std::string& line : lines) bytes += line + " \\\\\r\n";
        spit(log(name), bytes);
        return log(name);
    }

  private:
    TempDir dir_;
};

// A record line: date, time (without " JST"), band, mode, call and the remarks, other fields empty.
inline std::string line(const std::string& date, const std::string& time, const std::string& band = "7",
                        const std::string& mode = "CW", const std::string& call = "JA1ABC",
                        const std::string& remarks = "") {
    return date + " | " + time + " JST | " + band + " | " + mode + " | " + call + " | 599 | 599 |  |  | " +
           remarks + " | ";
}

// The remarks column of a contact taken from another program and edited since: what the ADIF import
// makes of a record with COMMENT `comment`, seconds in its TIME_ON and fields without a column of
// their own (the blocks "ADIF_TIME_ON:" and "ADIF_EXTRA:", the latter with a blank FREQ, a CQ zone
// and a QSL route, and with `notes` a NOTES field), then an RMKS2 section with `rmks2`.
inline std::string imported_remarks(const std::string& comment, const std::string& rmks2 = "1305M 7.045",
                                    const std::string& notes = "") {
    const auto tag = [](const std::string& name, const std::string& value) {
        return "<" + name + ":" + std::to_string(value.size()) + ">" + value;
    };
    const std::string adif = tag("QSO_DATE", "20260103") + tag("TIME_ON", "013045") + tag("CALL", "JA1ABC") +
                             tag("BAND", "40m") + tag("MODE", "CW") + tag("COMMENT", comment) +
                             tag("FREQ", " ") + tag("CQZ", "25") + tag("QSL_VIA", "BURO 55") +
                             (notes.empty() ? std::string() : tag("NOTES", notes)) + "<EOR>\n";
    const auto converted = kavlo::interchange::adif_import::convert(adif, "adi", "JE7QWX", false);
    const auto records = converted.log.records();
    if (records.size() != 1) throw std::logic_error("the ADIF record was not converted");
    return kavlo::store::logfile::remarks_sections::compose(records.front().second.remarks, rmks2);
}

}  // namespace kavlo::test
