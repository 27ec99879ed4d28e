#pragma once
// The station the export and contest benchmarks share: 300,000 contacts of JE7QWX in 30 yearly files
// with the remarks, modes and QTH shapes those paths care about (carried-over blocks, RMKS2 sections,
// digital reports), the same bytes in every run; and the resident-memory probes (Linux).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace kavlo_bench {

namespace fs = std::filesystem;

constexpr int YEARS = 30;
constexpr int CONTACTS_PER_YEAR = 10000;

inline std::string yearly_file(int year, std::mt19937& rng) {
    static const char* const BANDS[] = {"1.9", "3.5", "7",  "10",  "14",  "18",
                                        "21",  "28",  "50", "144", "430", "1200"};
    static const char* const MODES[] = {"CW", "SSB", "FM", "FT8", "FT4", "RTTY", "AM", "USB", "FT8 JA"};
    static const char* const QTHS[] = {"",       "",    "Chiyoda-ku, Tokyo", "Osaka", "Sapporo", "Sendai",
                                       "PM95vq", "QM07"};
    static const char* const RMKS[] = {"",
                                       "",
                                       "BURO",
                                       "BURO BURO.R",
                                       "CARD.R 59 QSB",
                                       "thanks for the QSO",
                                       "LoTW.R <<RMKS2>> 7.010",
                                       "eQSL hQSL.R",
                                       "OP:Kei ADIF_EXTRA:{\"NAME\":\"Kei\"}"};
    std::string out = "\xEF\xBB\xBF";
    char buf[512];
    for (int i = 0; i < CONTACTS_PER_YEAR; ++i) {
        const int day_of_year = i * 365 / CONTACTS_PER_YEAR;
        const int month = day_of_year / 31 + 1, day = day_of_year % 28 + 1;
        const char* mode = MODES[rng() % 9];
        const bool digital = mode[0] == 'F' && mode[1] == 'T';
        const int n = std::snprintf(
            buf, sizeof buf,
            "%04d-%02d-%02d | %02d:%02d JST | %s | %s | J%c%d%c%c%c | %s | %s | %s | %s | %s | %s \\\\\r\n",
            year, month, day, static_cast<int>(rng() % 24), static_cast<int>(rng() % 60), BANDS[rng() % 12],
            mode, "AEFGHIJKLMNOPQRS"[rng() % 16], static_cast<int>(rng() % 10),
            'A' + static_cast<char>(rng() % 26), 'A' + static_cast<char>(rng() % 26),
            'A' + static_cast<char>(rng() % 26), digital ? "-12" : "599", digital ? "+03" : "579",
            QTHS[rng() % 8], rng() % 2 ? "Sendai" : "", RMKS[rng() % 9], rng() % 3 ? "100101" : "");
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// The data root with the 30 logs of JE7QWX, made once and removed at exit.
struct Station {
    fs::path root;
    std::vector<fs::path> logs;
    std::size_t bytes = 0;

    explicit Station(const std::string& prefix) {
        std::random_device rd;
        root = fs::temp_directory_path() / (prefix + std::to_string(rd()));
        fs::create_directories(root / "logbook");
        fs::create_directories(root / "output");
        std::mt19937 rng(42);
        for (int y = 1997; y < 1997 + YEARS; ++y) {
            const std::string data = yearly_file(y, rng);
            logs.push_back(root / "logbook" / (std::to_string(y) + "_JE7QWX_.txt"));
            std::ofstream(logs.back(), std::ios::binary) << data;
            bytes += data.size();
        }
    }
    ~Station() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// Resident memory in bytes from /proc/self/status ("VmHWM" peak, "VmRSS" now); 0 where unavailable.
inline std::size_t status_kb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stoul(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace kavlo_bench
