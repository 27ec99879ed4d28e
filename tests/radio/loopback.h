#pragma once
// Servers on 127.0.0.1 for the radio tests: a test certificate authority made for this run, the
// Python HTTP(S) server of data/http_test_server.py and `openssl s_server -WWW`. Each server runs in a
// process group of its own and is killed when its object goes.

#include <filesystem>
#include <string>

#include "tests/store/support/child_process.h"

namespace kavlo::test {

// A CA and two server certificates it signed: one for the address 127.0.0.1, one for another name.
struct TestPki {
    std::filesystem::path ca;
    std::filesystem::path cert;
    std::filesystem::path key;
    std::filesystem::path wrong_name_cert;
    std::filesystem::path wrong_name_key;
};

// Made once per test program in a temporary folder.
const TestPki& test_pki();

std::filesystem::path radio_data(const std::string& name);

class LoopbackServer {
  public:
    enum class Kind { https, http, tarpit };
    // The Python server; `kind` tarpit accepts connections and never answers.
    static LoopbackServer python(Kind kind = Kind::https);
    // `openssl s_server -WWW` serving the files under `folder`, with the given certificate.
    static LoopbackServer s_server(const std::filesystem::path& folder, const std::filesystem::path& cert,
                                   const std::filesystem::path& key);

    int port() const { return port_; }
    // Waits until the Python server prints `line` (as "STALLED" once a /stall-headers request has
    // arrived); false after `timeout`.
    bool wait_for_line(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // "https://127.0.0.1:{port}{path}" (http:// for a plain server).
    std::string url(const std::string& path) const;

  private:
    LoopbackServer(Child child, int port, std::string scheme)
        : child_(std::move(child)), port_(port), scheme_(std::move(scheme)) {}
    Child child_;
    int port_;
    std::string scheme_;
};

}  // namespace kavlo::test
