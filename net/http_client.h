#pragma once
// The one HTTP GET of the application: a fixed browser-like request, a body capped at two million bytes,
// a time-out per network step, and every network failure turned into InternetError, whose text is the
// complete multi-line diagnostic shown to the user. Stateless; called from worker threads only.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavlo::net {

inline constexpr std::string_view USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/155.0.0.0 Safari/537.36";
// The largest body accepted, in bytes (decimal, not 2 MiB).
inline constexpr std::size_t MAX_BYTES = 2'000'000;
// How much of an error answer's body is read for the diagnostic.
inline constexpr std::size_t ERROR_BODY_BYTES = 2000;
inline constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{15'000};
// Redirects followed per request; a further one is reported as the HTTP answer it is.
inline constexpr int MAX_REDIRECTS = 5;

// Header names compare without regard to case; the first of a name wins on the wire.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A failed request. The text is the message, several lines separated by line feeds.
class InternetError : public std::runtime_error {
  public:
    explicit InternetError(const std::string& message, std::optional<int> status = std::nullopt,
                           std::int64_t retry_after = 0)
        : std::runtime_error(message), status(status), retry_after(retry_after) {}
    // The code of an HTTP error answer; none for every other failure.
    std::optional<int> status;
    // Whole seconds of the error answer's Retry-After; 0 when absent, not a whole number, or no HTTP
    // error. A negative number is passed on unchanged.
    std::int64_t retry_after;
};

struct HttpRequest {
    std::string url;
    HttpHeaders headers;
    // Set by another thread to abort the request (a stopping worker); none: never aborted.
    const std::atomic<bool>* cancel = nullptr;
};

// The final answer as a transport delivers it.
struct HttpReply {
    int status = 0;
    std::string reason;
    HttpHeaders headers;
    // At most the limit asked for; none when an error answer's body could not be read.
    std::optional<std::string> body;
};

// A failure of the network itself: name look-up, connection, sending or receiving.
class TransportError : public std::runtime_error {
  public:
    enum class Kind { timeout, connection };
    // `name`: a short, stable name of the failure's kind; `text`: its own description.
    TransportError(Kind kind, std::string name, const std::string& text)
        : std::runtime_error(text), kind(kind), name(std::move(name)) {}
    Kind kind;
    std::string name;
};

// The transport of request_bytes. Performs one GET and returns the final answer, reading at most
// `body_limit` bytes of a 2xx body and `error_limit` bytes of any other. A time-out applies to each
// blocking step (connecting included). Network failures are TransportError: `timeout` while waiting
// for the answer or its body, `connection` for everything else (a time-out while connecting and an
// abort through the request's `cancel` flag included).
// A malformed URL is std::invalid_argument, an answer that breaks the protocol std::runtime_error.
class Opener {
  public:
    virtual ~Opener() = default;
    virtual HttpReply open(const HttpRequest& request, std::chrono::milliseconds timeout,
                           std::size_t body_limit, std::size_t error_limit) const = 0;
};

// The default transport: libcurl over HTTP/1.1. Certificates and host names are always checked; only
// http and https are spoken; redirects are followed up to MAX_REDIRECTS and never from https to
// anything else. No content coding is asked for, so a body arrives as the server sent it. A set
// `cancel` flag ends the transfer within about a second ("Cancelled").
class HttpsClient : public Opener {
  public:
    // `ca_file`: a PEM file of the only certificate authorities to trust; empty: the system's store.
    explicit HttpsClient(std::string ca_file = {});
    HttpReply open(const HttpRequest& request, std::chrono::milliseconds timeout, std::size_t body_limit,
                   std::size_t error_limit) const override;

  private:
    std::string ca_file_;
};

// Loads libcurl (by its soname, on first use: programs that never go on the network do not map it) and
// sets it up, and the TLS library under it, once per process; every request does it first. The TLS
// library cleans itself up at the end of the program, before whatever was set up ahead of it: an owner of
// request threads that lives to the end (a function-local static) calls this before it is constructed,
// so that it stops and joins its threads while the TLS library is still whole. Throws
// std::runtime_error when libcurl cannot be loaded ("通信ライブラリ（libcurl.so.4）を読み込めません: "
// and the system's reason) or set up; every later call throws the same.
void initialise();

// GET of `url` with "User-Agent" USER_AGENT and "Accept" `accept`, the caller's `headers` over both;
// the body exactly as received. InternetError for error answers (4xx, 5xx, redirects not followed),
// bodies over MAX_BYTES, time-outs and communication failures; the network failure stays attached as
// the nested exception. Other failures (malformed URL, broken protocol) pass through unchanged.
// `opener`: the transport; none for the default HttpsClient. `cancel`: see HttpRequest.
std::string request_bytes(std::string_view url, std::string_view accept = "*/*",
                          const Opener* opener = nullptr, std::chrono::milliseconds timeout = DEFAULT_TIMEOUT,
                          const HttpHeaders& headers = {}, const std::atomic<bool>* cancel = nullptr);

// The first 2000 bytes of `raw` as UTF-8, every undecodable part replaced by U+FFFD, NULs removed.
std::string excerpt(std::string_view raw);

// "15" for 15 s, "0.5" for 500 ms: the time-out as the messages show it.
std::string seconds_text(std::chrono::milliseconds timeout);

}  // namespace kavlo::net
