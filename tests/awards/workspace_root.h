#pragma once
// The data root the award and party workspace is tested on, by its logic and by its dialog: two yearly
// logs of JE7QWX and one of JE7QWX/1, the shipped country table, a small location master (JCC cities
// 0101 to 0106) and a three-region AJA master.

#include <filesystem>
#include <string>

#include "tests/interchange/interchange_test_util.h"

namespace kavlo::test {

// A record line of the workspace's logs (DataRoot::write_log ends it): date, time, band, mode, call,
// remarks, JCC/JCG code.
inline std::string workspace_line(const std::string& date, const std::string& time, const std::string& band,
                                  const std::string& mode, const std::string& call,
                                  const std::string& remarks, const std::string& code) {
    return date + " | " + time + " JST | " + band + " | " + mode + " | " + call + " | 599 | 599 |  |  | " +
           remarks + " | " + code;
}

// Confirmed (CARD.R) unless noted: JA1BBB 0102 on 14 and JA1AAA 0101 at 2025-12-31 23:59 in 2025;
// JA1CCC 0101 at 2026-01-01 00:00, JA1DDD 0103 SSB "hmt" at 2026-09-17 23:59, JA1EEE 0104 at
// 2026-09-18 00:00, the unconfirmed 8J1RL/JE7QWX (no single base call) and JA1FFF on 21 in 2026;
// JA2GGG 0102 from JE7QWX/1.
class WorkspaceRoot : public DataRoot {
  public:
    WorkspaceRoot() : DataRoot(false) {
        namespace fs = std::filesystem;
        const auto& rec = workspace_line;
        log2025 = write_log("2025_JE7QWX_.txt",
                            {rec("2025-12-31", "23:59", "7", "CW", "JA1AAA", "CARD.R", "0101"),
                             rec("2025-06-01", "10:00", "14", "CW", "JA1BBB", "CARD.R", "0102")});
        log2026 = write_log("2026_JE7QWX_.txt",
                            {rec("2026-01-01", "00:00", "7", "CW", "JA1CCC", "CARD.R", "0101"),
                             rec("2026-09-17", "23:59", "7", "SSB", "JA1DDD", "CARD.R hmt", "0103"),
                             rec("2026-09-18", "00:00", "7", "CW", "JA1EEE", "CARD.R", "0104"),
                             rec("2026-03-01", "12:00", "7", "CW", "8J1RL/JE7QWX", "", "0105"),
                             rec("2026-03-02", "12:00", "21", "CW", "JA1FFF", "", "0106")});
        portable = write_log("2026_JE7QWX-1_.txt",
                             {rec("2026-05-05", "09:00", "7", "CW", "JA2GGG", "CARD.R", "0102")});
        const fs::path db = path() / "config" / "db";
        fs::create_directories(db);
        for (const char* name : {"cty.dat", "cty_meta.json", "country_history.json"})
            fs::copy_file(fs::path(KAVLO_TEST_DATA) / ".." / "assets" / "config" / "db" / name, db / name);
        std::string rows;
        for (const char* code : {"0101", "0102", "0103", "0104", "0105", "0106"}) {
            rows += std::string(rows.empty() ? "" : ",") + R"({"kind": "JCC", "code": ")" + code +
                    R"(", "source_code": ")" + code +
                    R"(", "name": "x", "verified_qth": "", "reference_qth": ""})";
        }
        spit(db / "locations.json", R"({"version": 1, "rows": [)" + rows + R"(], "spellings": {}})");
        spit(
            db / "aja_locations.json",
            R"({"schema": 1, "rows": [{"code": "0102", "name": "函館市", "prefecture": "北海道", "kind": "city"},
                          {"code": "0103", "name": "小樽市", "prefecture": "北海道", "kind": "city"},
                          {"code": "0104", "name": "旭川市", "prefecture": "北海道", "kind": "city"}]})");
    }

    std::filesystem::path log2025, log2026, portable;
};

}  // namespace kavlo::test
