/*
 * Runs server programs as child processes, reads each child's output up to the line that names its
 * port, and wraps child, port and URL scheme in one LoopbackServer. The certificates come from the
 * openssl command line, run at the first call of test_pki() and kept for later calls. Startup and
 * wait_for_line() consume the same output, and a line either of them passes over is gone, so tests
 * must wait for lines in the order they are printed.
 */
#include "tests/radio/loopback.h"

#include <stdexcept>
#include <vector>

#include "platform/process.h"
#include "tests/store/support/store_test_util.h"

namespace kavlo::test {

namespace fs = std::filesystem;

namespace {

// args must not be empty: its first element, the subcommand, names the failure in the exception.
void openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const platform::ProcessResult result = platform::run_process(argv, {}, std::chrono::seconds(60));
    if (result.exit_code != 0) throw std::runtime_error("openssl " + args.front() + " failed: " + result.err);
}

// A P-256 key and a certificate signed by the CA, with the given subjectAltName.
void server_certificate(const fs::path& dir, const std::string& name, const std::string& alt_name) {
    const fs::path ext = dir / (name + ".ext");
    spit(ext, "subjectAltName=" + alt_name + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             (dir / (name + ".key")).string(), "-out", (dir / (name + ".csr")).string(), "-subj",
             "/CN=" + name});
    // Signing does not copy extensions from the request by default, so the alternative name comes
    // in through -extfile. The CA's two files must already be in dir.
    openssl({"x509", "-req", "-in", (dir / (name + ".csr")).string(), "-CA", (dir / "ca.pem").string(),
             "-CAkey", (dir / "ca.key").string(), "-CAcreateserial", "-days", "2", "-extfile", ext.string(),
             "-out", (dir / (name + ".pem")).string()});
}

int read_port(Child& child, const std::string& prefix) {
    for (;;) {
        // The limit applies to each line, not to the whole wait.
        const std::optional<std::string> line = child.read_line(std::chrono::seconds(20));
        if (!line) throw std::runtime_error("the loopback server did not start");
        // "PORT 41234" or "ACCEPT 127.0.0.1:41234"
        if (line->starts_with(prefix)) return std::stoi(line->substr(line->find_last_of(": ") + 1));
    }
}

}  // namespace

const TestPki& test_pki() {
    // Static like pki, so the folder lasts as long as the paths handed out.
    static TempDir dir;
    static const TestPki pki = [] {
        const fs::path d = dir.path();
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                 (d / "ca.key").string(), "-out", (d / "ca.pem").string(), "-days", "2", "-subj",
                 "/CN=Kavlo Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"});
        server_certificate(d, "server", "IP:127.0.0.1");
        server_certificate(d, "elsewhere", "DNS:elsewhere.invalid");
        return TestPki{d / "ca.pem", d / "server.pem", d / "server.key", d / "elsewhere.pem",
                       d / "elsewhere.key"};
    }();
    return pki;
}

fs::path radio_data(const std::string& name) { return fs::path(KAVLO_TEST_DATA) / "radio" / "data" / name; }

LoopbackServer LoopbackServer::python(Kind kind) {
    std::vector<std::string> argv{test::python3(), radio_data("http_test_server.py").string()};
    if (kind == Kind::https) {
        const TestPki& pki = test_pki();
        argv.insert(argv.end(), {"--cert", pki.cert.string(), "--key", pki.key.string()});
    } else if (kind == Kind::tarpit) {
        argv.push_back("--tarpit");
    }
    Child child = Child::spawn(argv);
    const int port = read_port(child, "PORT ");
    return LoopbackServer(std::move(child), port, kind == Kind::http ? "http" : "https");
}

// The paths reach sh as $0, $1 and $2, not as script text, so spaces or quotes in them need no
// escaping. A relative cert or key would be looked up under folder, because cd runs first. Port 0
// lets the system choose a free one.
LoopbackServer LoopbackServer::s_server(const fs::path& folder, const fs::path& cert, const fs::path& key) {
    // -WWW serves paths relative to the working folder.
    Child child = Child::spawn(
        {"sh", "-c", "cd \"$0\" && exec openssl s_server -WWW -accept 127.0.0.1:0 -cert \"$1\" -key \"$2\"",
         folder.string(), cert.string(), key.string()});
    const int port = read_port(child, "ACCEPT");
    return LoopbackServer(std::move(child), port, "https");
}

bool LoopbackServer::wait_for_line(const std::string& line, std::chrono::milliseconds timeout) {
    // Fixed once, so other lines arriving meanwhile do not prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Less than a millisecond left is cut to 0 and counts as timed out.
        if (left.count() <= 0) return false;
        const std::optional<std::string> got = child_.read_line(left);
        if (!got) return false;
        if (*got == line) return true;
    }
}

// path needs its own leading slash; none is added.
std::string LoopbackServer::url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace kavlo::test
