#pragma once
// Data roots for the interchange tests: the fixture logbook copied into a fresh temporary root, and logs
// written line by line.

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace kavlo::test
