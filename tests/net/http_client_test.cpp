#include "net/http_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/radio/loopback.h"
#include "tests/store/support/store_test_util.h"

namespace net = kavlo::net;
using kavlo::test::LoopbackServer;
using namespace std::chrono_literals;

namespace {

// Copies what the tests need out of the exception, which is gone once its handler ends. A missing
// status means the failure is not reported as an HTTP error answer; retry_after is 0 when no
// usable number was sent.
struct Failure {
    std::string text;
    std::optional<int> status;
    std::int64_t retry_after = 0;
    std::vector<std::string> lines;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
        out.push_back(text.substr(start, at - start));
    }
    // The rest after the last newline is added even when empty, so text without a newline gives
    // one entry and "a\n" gives "a" and "".
    out.push_back(text.substr(start));
    return out;
}

// Only InternetError is caught. Another exception type passes through and fails the test by
// itself, and a call that throws nothing is recorded as a failure.
template <class F>
Failure internet_failure(F&& f) {
    try {
        f();
    } catch (const net::InternetError& e) {
        return Failure{e.what(), e.status, e.retry_after, lines_of(e.what())};
    }
    ADD_FAILURE() << "no InternetError";
    return {};
}

const net::HttpsClient& trusting_client() {
    // Built on first use and kept until the program ends, so the pointer that get hands to
    // request_bytes stays valid.
    static const net::HttpsClient client(kavlo::test::test_pki().ca.string());
    return client;
}

std::string get(const std::string& url, std::chrono::milliseconds timeout = 10s,
                const net::HttpHeaders& headers = {}, std::string_view accept = "*/*") {
    return net::request_bytes(url, accept, &trusting_client(), timeout, headers);
}

// One HTTPS server for the suite; the handlers that stall run in threads of their own.
class RequestBytes : public ::testing::Test {
  protected:
    // The optional lets the server start with the suite instead of during static initialisation,
    // and reset ends it after the last test.
    static void SetUpTestSuite() { server_.emplace(LoopbackServer::python()); }
    static void TearDownTestSuite() { server_.reset(); }
    static std::string url(const std::string& path) { return server_->url(path); }
    static std::optional<LoopbackServer> server_;
};
std::optional<LoopbackServer> RequestBytes::server_;

TEST_F(RequestBytes, CapsTheBodyAtTwoMillionBytes) {
    // The cap is inclusive: 2,000,000 bytes pass and one more is refused. The refusal has no
    // status although the server did answer, since the size is not an HTTP error.
    EXPECT_EQ(get(url("/bytes/2000000")).size(), 2'000'000u);
    EXPECT_EQ(get(url("/bytes/0")), "");
    for (const std::string path : {"/bytes/2000001", "/endless"}) {
        const Failure f = internet_failure([&] { get(url(path)); });
        EXPECT_EQ(f.text, "応答サイズが上限2MBを超えました。\nURL: " + url(path)) << path;
        EXPECT_EQ(f.status, std::nullopt);
        EXPECT_EQ(f.retry_after, 0);
    }
}

TEST_F(RequestBytes, ErrorAnswersCarryStatusRetryAfterAndTheStartOfTheBody) {
    struct Case {
        std::string path;
        int status;
        std::int64_t retry_after;
        std::string first_line;
    };
    // Only a whole number of seconds counts as a delay. A date or 1.5 gives 0, as does a missing
    // header, while -5 is passed on with its sign.
    const std::vector<Case> cases = {
        {"/status/429?retry=120", 429, 120, "HTTP 429 Too Many Requests"},
        {"/status/503?retry=Wed,%2021%20Oct%202015%2007:28:00%20GMT", 503, 0, "HTTP 503 Service Unavailable"},
        {"/status/503?retry=-5", 503, -5, "HTTP 503 Service Unavailable"},
        {"/status/503?retry=1.5", 503, 0, "HTTP 503 Service Unavailable"},
        {"/status/404", 404, 0, "HTTP 404 Not Found"},
    };
    for (const Case& c : cases) {
        const Failure f = internet_failure([&] { get(url(c.path)); });
        EXPECT_EQ(f.status, c.status) << c.path;
        EXPECT_EQ(f.retry_after, c.retry_after) << c.path;
        const std::string code = std::to_string(c.status);
        // An HTTP error is always worded in this order here: status line, URL, kind, start of the
        // body.
        EXPECT_EQ(f.lines, (std::vector<std::string>{c.first_line, "URL: " + url(c.path), "種別: HTTPError",
                                                     "応答: error body " + code}))
            << c.path;
    }
}

TEST_F(RequestBytes, ErrorBodiesAreCutCleanedOrReplaced) {
    // 2000 bytes of the body: NULs gone, undecodable bytes shown as U+FFFD.
    const Failure garbled = internet_failure([&] { get(url("/error-body")); });
    ASSERT_EQ(garbled.lines.size(), 4u);
    // The cut counts raw bytes before cleaning. The letters nul take 3, the two kanji 6 and the
    // z's 1987, together 1996; the other 4 are the dropped NULs and the undecodable bytes.
    EXPECT_EQ(garbled.lines[3], "応答: nul\uFFFD\uFFFD東京" + std::string(1987, 'z'));

    const Failure cut = internet_failure([&] { get(url("/error-cut")); });
    // Failing to read the body must not hide the answer itself: the status is kept and a fixed
    // text takes the body's place.
    EXPECT_EQ(cut.status, 503);
    EXPECT_EQ(cut.lines.back(), "応答: （応答本文を取得できません）");
}

TEST_F(RequestBytes, StalledAnswersTimeOutPerStep) {
    for (const std::string path : {"/stall", "/stall-headers"}) {
        // Caught here rather than through internet_failure because the nested TransportError can
        // only be rethrown from the live exception, and Failure does not keep it.
        try {
            get(url(path), 1s);
            ADD_FAILURE() << "no failure for " << path;
        } catch (const net::InternetError& e) {
            const std::vector<std::string> lines = lines_of(e.what());
            ASSERT_EQ(lines.size(), 3u) << e.what();
            EXPECT_EQ(lines[0], "タイムアウト（1秒）");
            EXPECT_EQ(lines[1], "URL: " + url(path));
            EXPECT_TRUE(lines[2].starts_with("TimeoutError: ")) << lines[2];
            EXPECT_EQ(e.status, std::nullopt);
            // The network failure stays attached.
            EXPECT_THROW(std::rethrow_if_nested(e), net::TransportError);
        }
    }
}

TEST_F(RequestBytes, FollowsAtMostFiveRedirectsAndNeverToPlainHttp) {
    // Five hops arrive. On the sixth, or on a hop that leaves HTTPS, the redirect is not followed
    // and its own 302 becomes the error.
    EXPECT_EQ(get(url("/redirect/5")), "arrived");
    for (const std::string path : {"/redirect/6", "/to-http"}) {
        const Failure f = internet_failure([&] { get(url(path)); });
        EXPECT_EQ(f.status, 302) << path;
        EXPECT_EQ(f.lines.front(), "HTTP 302 Found") << path;
    }
}

TEST_F(RequestBytes, ReturnsACompressedBodyUnchanged) {
    // The result is compared with the gzip file's own bytes, so decoding in the client would break
    // this. It fits the next test, where no Accept-Encoding is sent.
    EXPECT_EQ(get(url("/file/hello.txt.gz")),
              kavlo::test::slurp(kavlo::test::radio_data("hello.txt.gz")).value());
}

TEST_F(RequestBytes, SendsTheFixedHeadersWithTheCallersOnTop) {
    const std::string plain = get(url("/echo"), 10s, {}, "application/json");
    EXPECT_NE(plain.find("User-Agent: " + std::string(net::USER_AGENT) + "\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("Accept: application/json\n"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("Accept-Encoding"), std::string::npos) << plain;

    // Header names are compared without case, so the lower-case "accept" and "user-agent" replace
    // the fixed ones instead of being sent beside them. That is why the default values must be
    // absent from the echo. Referer has no fixed counterpart and is added.
    const std::string custom =
        get(url("/echo"), 10s,
            {{"accept", "text/plain"}, {"user-agent", "KavloTest"}, {"Referer", "https://ref.test/"}});
    EXPECT_NE(custom.find("Accept: text/plain\n"), std::string::npos) << custom;
    EXPECT_EQ(custom.find("*/*"), std::string::npos) << custom;
    EXPECT_NE(custom.find("User-Agent: KavloTest\n"), std::string::npos) << custom;
    EXPECT_EQ(custom.find("Mozilla"), std::string::npos) << custom;
    EXPECT_NE(custom.find("Referer: https://ref.test/\n"), std::string::npos) << custom;

    // A line break inside a value would start a new header line, so it is rejected as a bad
    // argument and not worded as a network error.
    EXPECT_THROW(get(url("/echo"), 10s, {{"X-Test", "a\r\nInjected: yes"}}), std::invalid_argument);
}

TEST_F(RequestBytes, CertificatesAreAlwaysChecked) {
    // The system's authorities do not know the test CA.
    const Failure unknown =
        internet_failure([&] { net::request_bytes(url("/bytes/3"), "*/*", nullptr, 10s); });
    EXPECT_EQ(unknown.lines.front(), "通信エラー");
    EXPECT_TRUE(unknown.lines.back().starts_with("SSLError: ")) << unknown.text;

    // A certificate of the trusted CA for another name.
    kavlo::test::TempDir www;
    const auto& pki = kavlo::test::test_pki();
    // The same CA signs this certificate, so the chain is accepted and only the host name check
    // can refuse it. The directory is declared before the server and therefore outlives it.
    const LoopbackServer other =
        LoopbackServer::s_server(www.path(), pki.wrong_name_cert, pki.wrong_name_key);
    const Failure wrong_name = internet_failure([&] { get(other.url("/x")); });
    EXPECT_EQ(wrong_name.lines.front(), "通信エラー");
    EXPECT_TRUE(wrong_name.lines.back().starts_with("SSLError: ")) << wrong_name.text;
}

}  // namespace

TEST(RequestBytesFailures, UnreachableServersAreCommunicationErrors) {
    const std::string refused = "https://127.0.0.1:1/xml";
    const Failure f = internet_failure([&] { get(refused); });
    EXPECT_EQ(f.lines.size(), 3u);
    EXPECT_EQ(f.lines[0], "通信エラー");
    EXPECT_EQ(f.lines[1], "URL: " + refused);
    EXPECT_EQ(f.status, std::nullopt);

    // A time-out while connecting (no TLS answer) is a communication error too.
    const LoopbackServer tarpit = LoopbackServer::python(LoopbackServer::Kind::tarpit);
    // Compare StalledAnswersTimeOutPerStep: there the connection stands and the first line names
    // the time-out, here it is the general communication error and the time-out shows only in the
    // last line.
    const Failure slow = internet_failure([&] { get(tarpit.url("/"), 1s); });
    EXPECT_EQ(slow.lines.front(), "通信エラー");
    EXPECT_TRUE(slow.lines.back().starts_with("TimeoutError: ")) << slow.text;
}

TEST(RequestBytesFailures, NonNetworkFailuresPassThrough) {
    // An unsupported scheme or an unclosed IPv6 bracket is the caller's mistake, so it surfaces as
    // invalid_argument, which code catching InternetError does not see.
    for (const std::string url : {"ftp://127.0.0.1:1/x", "file:///etc/hostname", "https://[::1"}) {
        EXPECT_THROW(get(url), std::invalid_argument) << url;
    }
}

TEST(RequestBytesPlain, PlainHttpIsSpokenWhereAskedFor) {
    const LoopbackServer server = LoopbackServer::python(LoopbackServer::Kind::http);
    // Plain HTTP works when the URL itself asks for it, even with the HTTPS client; what is
    // refused is being redirected to it.
    EXPECT_EQ(get(server.url("/bytes/3")), "xxx");
}

// A replacement transport is used as given, and its failures are worded like the default one's.
TEST(RequestBytesOpener, ReplacementTransportsAndTheDefaultTimeOut) {
    struct Stalling : net::Opener {
        // Mutable because open is const. It records the time-out that request_bytes passes on,
        // which is how the default of 15 seconds becomes visible when the call gives none.
        mutable std::chrono::milliseconds seen{};
        net::HttpReply open(const net::HttpRequest&, std::chrono::milliseconds timeout, std::size_t,
                            std::size_t) const override {
            seen = timeout;
            throw net::TransportError(net::TransportError::Kind::timeout, "TimeoutError", "read timed out");
        }
    } stalling;
    const Failure f = internet_failure([&] { net::request_bytes("https://spots.test/x", "*/*", &stalling); });
    EXPECT_EQ(stalling.seen, 15s);
    EXPECT_EQ(f.text, "タイムアウト（15秒）\nURL: https://spots.test/x\nTimeoutError: read timed out");

    struct Unreadable : net::Opener {
        net::HttpReply open(const net::HttpRequest&, std::chrono::milliseconds, std::size_t,
                            std::size_t) const override {
            // A missing body in the reply means that it could not be read. The lower-case header
            // name and the blanks around 30 show that the lookup ignores case and the number is
            // trimmed.
            return net::HttpReply{500, "Internal Server Error", {{"retry-after", " 30 "}}, std::nullopt};
        }
    } unreadable;
    const Failure e =
        internet_failure([&] { net::request_bytes("https://spots.test/y", "*/*", &unreadable); });
    EXPECT_EQ(e.text,
              "HTTP 500 Internal Server Error\nURL: https://spots.test/y\n種別: HTTPError\n応答: "
              "（応答本文を取得できません）");
    EXPECT_EQ(e.retry_after, 30);

    // Whole seconds are printed without a decimal point and fractions without trailing zeros, as
    // the time-out messages need.
    EXPECT_EQ(net::seconds_text(500ms), "0.5");
    EXPECT_EQ(net::seconds_text(1250ms), "1.25");
    EXPECT_EQ(net::seconds_text(15s), "15");
}
