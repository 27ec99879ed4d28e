#pragma once
// The licence look-up tests' fixtures: a location master whose names begin with the prefecture, canned
// service answers, and the loopback stand-in of the service (data/licence_server.py) on HTTPS with the
// test CA, answering by callsign from a cases file and logging every request it receives.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "batches/licence_lookup.h"
#include "tests/radio/loopback.h"
#include "tests/store/support/child_process.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::test {

inline nlohmann::ordered_json licence_master() {
    const auto row = [](const char* code, const char* name, const char* qth) {
        return nlohmann::ordered_json{{"kind", "JCC"}, {"code", code},       {"source_code", code},
                                      {"name", name},  {"verified_qth", ""}, {"reference_qth", qth}};
    };
    return {{"version", 1},
            {"rows",
             {
                 row("100101", "東京都千代田区", "Chiyoda-ku Tokyo Japan"),
                 row("1001", "東京都", ""),
                 row("1101", "神奈川県横浜市", "Yokohama-shi Kanagawa Japan"),
                 row("110101", "神奈川県横浜市鶴見区", "Tsurumi-ku Yokohama-shi Kanagawa Japan"),
                 row("1009", "東京都府中市", "Fuchu-shi Tokyo Japan"),
                 row("1099", "東京都府中市", "Fuchu-shi Tokyo Japan"),
                 row("0101", "北海道札幌市", "Sapporo-shi Hokkaido Japan"),
                 row("1202", "千葉県千葉市", "Chiba-shi Chiba Japan"),
             }}};
}

// One station record of an answer.
inline nlohmann::ordered_json station(const std::string& call, const std::string& address,
                                      const std::string& licensed = "令和2年4月1日",
                                      const std::string& valid = "令和7年3月31日まで") {
    return {{"listInfo", {{"name", call + "（固定）"}, {"tdfkCd", ""}}},
            {"detailInfo",
             {{"identificationSignals", call},
              {"radioEuipmentLocation", address},
              {"licenseDate", licensed},
              {"validTerms", valid}}}};
}

inline nlohmann::ordered_json answer(std::initializer_list<nlohmann::ordered_json> records) {
    nlohmann::ordered_json musen = nlohmann::ordered_json::array();
    for (const auto& r : records) musen.push_back(r);
    return {{"musenInformation", {{"totalCount", std::to_string(musen.size())}}}, {"musen", musen}};
}

class LicenceServer {
  public:
    LicenceServer() : child_(start(dir_.path() / "cases.json")) {
        for (;;) {
            const auto line = child_.read_line(std::chrono::seconds(20));
            if (!line) throw std::runtime_error("the licence server did not start");
            if (line->starts_with("PORT ")) {
                port_ = std::stoi(line->substr(5));
                break;
            }
        }
    }
    // MA -> case, as data/licence_server.py reads it.
    void cases(const nlohmann::ordered_json& cases) const { spit(dir_.path() / "cases.json", cases.dump()); }
    std::string api() const { return "https://127.0.0.1:" + std::to_string(port_) + "/musen/list"; }
    batches::LicenceService service() const {
        return batches::licence_service(api(), test_pki().ca.string());
    }
    // The server's process, the leader of a process group of its own.
    int pid() const { return child_.pid(); }
    // The next request the server logged; none when none arrives within `wait`.
    std::optional<nlohmann::json> next_request(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        const auto line = child_.read_line(wait);
        if (!line) return std::nullopt;
        return nlohmann::json::parse(*line);
    }

  private:
    static Child start(const std::filesystem::path& cases) {
        spit(cases, "{}");
        const TestPki& pki = test_pki();
        return Child::spawn(
            {"python3",
             (std::filesystem::path(KAVLO_TEST_DATA) / "batches" / "data" / "licence_server.py").string(),
             "--cert", pki.cert.string(), "--key", pki.key.string(), "--cases", cases.string()});
    }
    TempDir dir_;
    Child child_;
    int port_ = 0;
};

}  // namespace kavlo::test
