#pragma once
// The data root of the JCC/JCG batch tests: the shipped country table and a small location master
// (a county with two towns, a town of another county, a name shared by two rows), and log lines.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/storage/repository.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::test {

inline nlohmann::ordered_json location(const char* kind, const char* code, const char* source,
                                       const char* name, const char* qth) {
    return {{"kind", kind}, {"code", code},       {"source_code", source},
            {"name", name}, {"verified_qth", ""}, {"reference_qth", qth}};
}

inline nlohmann::ordered_json batch_master() {
    return {{"version", 1},
            {"rows",
             {
                 location("JCC", "100101", "100101", "千代田区", "Chiyoda-ku Tokyo Japan"),
                 location("JCC", "0101", "0101", "札幌市", "Sapporo-shi Hokkaido Japan"),
                 location("JCG", "01001", "01001A", "甲町", "Ko machi Ina gun Hokkaido Japan"),
                 location("JCG", "01001", "01001B", "乙村", "Otsu mura Ina gun Hokkaido Japan"),
                 location("JCG", "01002", "01002A", "丙町", "Hei machi Kita gun Hokkaido Japan"),
                 location("JCC", "1202", "1202", "甲市", "Ko-shi Chiba Japan"),
                 location("JCC", "1101", "1101", "横浜市", "Yokohama-shi Kanagawa Japan"),
                 location("JCC", "1009", "1009", "府中市", "Fuchu-shi Tokyo Japan"),
                 location("JCC", "3505", "3505", "府中市", "Fuchu-shi Hiroshima Japan"),
                 location("JCC", "2101", "2101", "岐阜市", "Gifu-shi Gifu Japan"),
             }}};
}

// A data root with the shipped country table and the fixture master.
class BatchRoot {
  public:
    BatchRoot() {
        const std::filesystem::path shipped =
            std::filesystem::path(KAVLO_TEST_DATA) / ".." / "assets" / "config" / "db";
        std::filesystem::create_directories(db());
        for (const char* name : {"cty.dat", "cty_meta.json", "country_history.json"})
            std::filesystem::copy_file(shipped / name, db() / name);
        spit(db() / "locations.json", batch_master().dump());
        std::filesystem::create_directories(path() / "logbook");
    }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path db() const { return dir_.path() / "config" / "db"; }
    std::filesystem::path log(const std::string& name) const { return dir_.path() / "logbook" / name; }
    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        spit(log(name), bytes);
        return log(name);
    }

  private:
    TempDir dir_;
};

// A record line with its ending: date, time, call, HIS QTH, remarks, code.
inline std::string qso_line(const std::string& date, const std::string& time, const std::string& call,
                            const std::string& his_qth, const std::string& remarks, const std::string& code,
                            const std::string& ending = "\r\n") {
    return date + " | " + time + " JST | 7 | CW | " + call + " | 599 | 599 | " + his_qth + " | Sendai | " +
           remarks + " | " + code + " \\\\" + ending;
}

}  // namespace kavlo::test
