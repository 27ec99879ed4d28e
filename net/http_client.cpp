/*
 * Performs an HTTP GET through a libcurl loaded at run time and turns the outcome into body bytes
 * or an exception. request_bytes merges the headers and hands the request to an Opener, by default
 * HttpsClient. Its open runs one transfer per redirect hop on a single handle; the callbacks fill
 * a Transfer, which open reads to choose between next hop, reply and error. request_bytes then
 * turns TransportError and non-2xx replies into InternetError. curl() has to succeed before a
 * handle or list exists, as their deleters use it too.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <memory>

#include "platform/shared_library.h"
#include "store/kit/dates.h"
#include "store/kit/text.h"

// The build names the library (net/CMakeLists.txt); the usual names where it does not.
#ifndef KAVLO_CURL_LIBRARY
#ifdef _WIN32
#define KAVLO_CURL_LIBRARY "libcurl.dll"
#else
#define KAVLO_CURL_LIBRARY "libcurl.so.4"
#endif
#endif

namespace kavlo::net {

namespace text = store::kit::text;
namespace dates = store::kit::dates;
using Clock = std::chrono::steady_clock;

namespace {

// The sizes are compared first because this form of std::equal takes its length from a alone and
// would read past a shorter b.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

std::optional<std::string> header_value(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) return value;
    }
    return std::nullopt;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// 300 and 304 are left out, so open returns them as final answers and request_bytes reports them
// as errors.
bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool has_scheme(std::string_view url, std::string_view scheme) {
    return text::ascii_lower(url.substr(0, scheme.size())) == scheme;
}

// Whole seconds of a Retry-After value; 0 for the HTTP-date form and anything else that is no integer.
std::int64_t retry_after_seconds(const std::optional<std::string>& value) {
    if (!value) return 0;
    std::string_view v = text::trim(*value);
    bool negative = false;
    // The sign is taken off by hand, as from_chars accepts no plus and, for an unsigned type, no
    // minus. "-30" is parsed as 30 and returned as -30.
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
        negative = v[0] == '-';
        v.remove_prefix(1);
    }
    if (!dates::is_digits(v)) return 0;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), magnitude);
    (void)end;
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // On overflow from_chars leaves magnitude at 0, so the range error must be mapped to the limit
    // here. 9223372036854775808 fits the unsigned type but not the signed one; the second test
    // catches it. Negating the limit cannot overflow.
    if (error == std::errc::result_out_of_range || magnitude > limit) magnitude = limit;
    const auto seconds = static_cast<std::int64_t>(magnitude);
    return negative ? -seconds : seconds;
}

// ---- the libcurl transport ----------------------------------------------------------------------

// libcurl, loaded on the first request: most runs of a program never go on the network, and the library
// with the TLS, compression and directory libraries under it would otherwise be mapped and bound at
// every start. Only the functions below are used; the header gives their types and constants.
struct CurlLibrary {
    // Must stay the first member: members are initialised in declaration order, and the pointers
    // below are looked up in it.
    platform::SharedLibrary library{KAVLO_CURL_LIBRARY};
    decltype(::curl_global_init)* global_init =
        library.function<decltype(::curl_global_init)>("curl_global_init");
    decltype(::curl_easy_init)* easy_init = library.function<decltype(::curl_easy_init)>("curl_easy_init");
    decltype(::curl_easy_setopt)* easy_setopt =
        library.function<decltype(::curl_easy_setopt)>("curl_easy_setopt");
    decltype(::curl_easy_perform)* easy_perform =
        library.function<decltype(::curl_easy_perform)>("curl_easy_perform");
    decltype(::curl_easy_getinfo)* easy_getinfo =
        library.function<decltype(::curl_easy_getinfo)>("curl_easy_getinfo");
    decltype(::curl_easy_cleanup)* easy_cleanup =
        library.function<decltype(::curl_easy_cleanup)>("curl_easy_cleanup");
    decltype(::curl_easy_strerror)* easy_strerror =
        library.function<decltype(::curl_easy_strerror)>("curl_easy_strerror");
    decltype(::curl_slist_append)* slist_append =
        library.function<decltype(::curl_slist_append)>("curl_slist_append");
    decltype(::curl_slist_free_all)* slist_free_all =
        library.function<decltype(::curl_slist_free_all)>("curl_slist_free_all");
};

// The loaded library, set up once (curl_global_init) for the process. A library that cannot be loaded or
// set up is reported the same way on every later request.
const CurlLibrary& curl() {
    struct Loaded {
        std::unique_ptr<CurlLibrary> api;
        std::string failure;
    };
    // Never destroyed: a worker left to end by itself at exit may still be in a transfer.
    static const Loaded& loaded = *[] {
        // This initialiser runs once, with other threads waiting for it. A failure is stored
        // rather than thrown, because an exception leaving it would make the next call load the
        // library again.
        auto* result = new Loaded;
        try {
            result->api = std::make_unique<CurlLibrary>();
        } catch (const std::exception& e) {
            result->failure =
                std::string("通信ライブラリ（") + KAVLO_CURL_LIBRARY + "）を読み込めません: " + e.what();
            return result;
        }
        if (result->api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            result->api.reset();
            result->failure = "libcurl を初期化できません";
        }
        return result;
    }();
    if (!loaded.api) throw std::runtime_error(loaded.failure);
    return *loaded.api;
}

// curl() does not throw here: a handle to clean up exists only after an earlier call of it
// succeeded.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};

// The state of one transfer (one hop of a redirect chain), shared with the callbacks.
struct Transfer {
    std::chrono::milliseconds timeout{};
    std::size_t body_limit = 0;
    std::size_t error_limit = 0;

    int status = 0;
    std::string reason;
    HttpHeaders headers;
    bool headers_done = false;
    std::string body;
    // Set when on_body stopped at its limit; tells open that the resulting CURLE_WRITE_ERROR was
    // intended.
    bool capped = false;
    bool connected = false;
    bool stalled = false;
    bool cancelled = false;
    const std::atomic<bool>* cancel = nullptr;
    Clock::time_point last_activity{};

    // Clears what one hop leaves behind. The limits, the timeout and the cancel pointer hold for
    // the whole chain, and on_connected renews last_activity before on_progress compares it.
    void reset() {
        status = 0;
        reason.clear();
        headers.clear();
        headers_done = false;
        body.clear();
        capped = false;
        connected = false;
        stalled = false;
    }
};

extern "C" {

static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.last_activity = Clock::now();
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim 1xx answer or the next one after a proxy's CONNECT.
        t.status = 0;
        t.reason.clear();
        t.headers.clear();
        t.headers_done = false;
        // "HTTP/1.1 404 Not Found" gives code "404" and reason "Not Found"; without a second space
        // the whole rest is the code. An unreadable code leaves status 0, so headers_done stays
        // false.
        const std::size_t code_at = line.find(' ');
        if (code_at != std::string_view::npos) {
            std::string_view rest = line.substr(code_at + 1);
            const std::size_t reason_at = rest.find(' ');
            const std::string_view code = rest.substr(0, reason_at);
            std::from_chars(code.data(), code.data() + code.size(), t.status);
            if (reason_at != std::string_view::npos)
                t.reason = std::string(text::trim(rest.substr(reason_at + 1)));
        }
    } else if (line.empty()) {
        // An interim answer such as 100 ends with a blank line too; headers_done has to wait for
        // that of the final answer.
        t.headers_done = t.status >= 200;
    } else {
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            t.headers.emplace_back(std::string(text::trim(line.substr(0, colon))),
                                   std::string(text::trim(line.substr(colon + 1))));
        }
    }
    return n;
}

static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.last_activity = Clock::now();
    const std::size_t limit = is_success(t.status) ? t.body_limit : t.error_limit;
    // min keeps the unsigned subtraction from wrapping. With a limit of 2000 and 1500 bytes held,
    // room is 500: of a block of 800 bytes, the first 500 are kept.
    const std::size_t room = limit - std::min(limit, t.body.size());
    if (n > room) {
        // Enough has been read; ending the transfer here keeps an endless answer from costing more.
        t.body.append(data, room);
        t.capped = true;
        // n is above 0 here, so returning 0 signals a short write and curl stops with
        // CURLE_WRITE_ERROR.
        return 0;
    }
    t.body.append(data, n);
    return n;
}

// libcurl calls this when the connection is ready and before the request goes out. It starts the
// silence clock, so connecting does not count against the wait for an answer.
static int on_connected(void* user, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    t.connected = true;
    t.last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// Called about once a second while idle: ends a transfer that was cancelled or has received nothing
// for the time-out.
static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    // Tested before connected, so that a cancel also ends a hop still connecting.
    if (t.cancel != nullptr && t.cancel->load()) {
        t.cancelled = true;
        return 1;
    }
    if (!t.connected) return 0;
    // Header lines and body blocks renew last_activity, so this limits silence, not the total
    // time: at 15 s, an answer sending a block every 10 s goes on.
    if (Clock::now() - t.last_activity > t.timeout) {
        t.stalled = true;
        return 1;
    }
    return 0;
}

}  // extern "C"

std::string failure_name(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "NameResolutionError";
        case CURLE_OPERATION_TIMEDOUT:
            return "TimeoutError";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_USE_SSL_FAILED:
            return "SSLError";
        default:
            return "ConnectionError";
    }
}

// A line break would start another header on the wire, and a NUL would cut the C string given to
// slist_append. The explicit length 3 keeps the NUL in the search set.
void check_header_text(std::string_view s) {
    if (s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw std::invalid_argument("HTTPヘッダーに改行を含めることはできません: " + std::string(s));
}

// curl_easy_setopt is variadic and converts nothing, so callers must pass the exact type the
// option expects, hence 1L and the casts. A refused option throws, so no transfer starts without
// it.
template <typename T>
void set(CURL* handle, CURLoption option, T value) {
    const CURLcode rc = curl().easy_setopt(handle, option, value);
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("libcurl の設定に失敗しました: ") + curl().easy_strerror(rc));
}

}  // namespace

void initialise() { (void)curl(); }

HttpsClient::HttpsClient(std::string ca_file) : ca_file_(std::move(ca_file)) {}

HttpReply HttpsClient::open(const HttpRequest& request, std::chrono::milliseconds timeout,
                            std::size_t body_limit, std::size_t error_limit) const {
    const CurlLibrary& api = curl();
    // Declared before easy, so it is destroyed after it: curl does not copy the list and needs it
    // while the handle is in use.
    std::unique_ptr<curl_slist, ListDeleter> header_list;
    for (const auto& [name, value] : request.headers) {
        check_header_text(name);
        check_header_text(value);
        // "Name;" sends an empty value; "Name:" would drop the header.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // slist_append returns the list's head, or null with the old list intact. Ownership
        // therefore moves only after the null test; a reset without the release would free nodes
        // still in use.
        curl_slist* grown = api.slist_append(header_list.get(), line.c_str());
        if (grown == nullptr) throw std::bad_alloc();
        (void)header_list.release();
        header_list.reset(grown);
    }

    std::unique_ptr<CURL, EasyDeleter> easy(api.easy_init());
    if (!easy) throw std::runtime_error("libcurl を初期化できません");
    CURL* h = easy.get();
    Transfer t;
    t.timeout = timeout;
    t.body_limit = body_limit;
    t.error_limit = error_limit;
    t.cancel = request.cancel;
    char error_text[CURL_ERROR_SIZE] = {};

    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_HTTPGET, 1L);
    set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_FOLLOWLOCATION, 0L);
    set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // The directory is cleared as well, because libcurl may have a built-in default whose
    // authorities would be accepted beside those of ca_file_.
    if (!ca_file_.empty()) {
        set(h, CURLOPT_CAINFO, ca_file_.c_str());
        set(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, timeout.count())));
    set(h, CURLOPT_HTTPHEADER, header_list.get());
    set(h, CURLOPT_ERRORBUFFER, error_text);
    set(h, CURLOPT_HEADERFUNCTION, on_header);
    set(h, CURLOPT_HEADERDATA, &t);
    set(h, CURLOPT_WRITEFUNCTION, on_body);
    set(h, CURLOPT_WRITEDATA, &t);
    set(h, CURLOPT_PREREQFUNCTION, on_connected);
    set(h, CURLOPT_PREREQDATA, &t);
    set(h, CURLOPT_NOPROGRESS, 0L);
    set(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    set(h, CURLOPT_XFERINFODATA, &t);

    std::string url = request.url;
    // hop counts the redirects already followed: at 0 to 4 another may follow, at 5 the redirect
    // answer itself is returned. The loop ends only by return or throw.
    for (int hop = 0;; ++hop) {
        t.reset();
        error_text[0] = '\0';
        set(h, CURLOPT_URL, url.c_str());
        const CURLcode rc = api.easy_perform(h);
        // A stop at the body limit counts as complete; the length of the body tells request_bytes
        // that it was too long.
        const bool complete = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.capped);

        // Tested before complete, so a redirect whose body broke off is still followed.
        if (t.headers_done && is_redirect(t.status)) {
            // Though told not to follow, curl reports the target as an absolute URL, or null
            // without a Location. The string belongs to the handle, so it is copied before the
            // next transfer.
            const char* next = nullptr;
            api.easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
            // Never from https to plain http (or anything else), and only so many hops.
            const bool allowed =
                next != nullptr && hop < MAX_REDIRECTS &&
                (has_scheme(next, "https://") || (has_scheme(next, "http://") && has_scheme(url, "http://")));
            if (allowed) {
                url = next;
                continue;
            }
        }
        if (complete) return HttpReply{t.status, t.reason, std::move(t.headers), std::move(t.body)};
        // An error answer whose body broke off is still that answer.
        if (t.headers_done && !is_success(t.status))
            return HttpReply{t.status, t.reason, std::move(t.headers), {}};
        // The flags are read before rc, which would only say that a callback aborted the transfer.
        if (t.cancelled) throw TransportError(TransportError::Kind::connection, "Cancelled", "中止しました");
        if (t.stalled) {
            throw TransportError(TransportError::Kind::timeout, "TimeoutError",
                                 seconds_text(timeout) + "秒間応答がありません");
        }
        const std::string detail = error_text[0] != '\0' ? error_text : api.easy_strerror(rc);
        // Of these, request_bytes converts only the default case to InternetError; the other two
        // groups are different exception types and pass through it.
        switch (rc) {
            case CURLE_URL_MALFORMAT:
            case CURLE_UNSUPPORTED_PROTOCOL:
                throw std::invalid_argument("URLが不正です: " + url + " (" + detail + ")");
            case CURLE_WEIRD_SERVER_REPLY:
            case CURLE_HTTP2:
            case CURLE_HTTP2_STREAM:
            case CURLE_BAD_CONTENT_ENCODING:
            case CURLE_TOO_MANY_REDIRECTS:
                throw std::runtime_error("HTTP応答が不正です: " + detail);
            default:
                throw TransportError(TransportError::Kind::connection, failure_name(rc), detail);
        }
    }
}

// ---- request_bytes ------------------------------------------------------------------------------

std::string seconds_text(std::chrono::milliseconds timeout) {
    const std::int64_t ms = timeout.count();
    std::string out = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        // Adding 1000 keeps leading zeros: for 15050 ms the remainder 50 gives "1050", then "050",
        // trimmed to "05", so the result is "15.05".
        std::string fraction = std::to_string(1000 + std::abs(ms % 1000)).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        out += "." + fraction;
    }
    return out;
}

std::string excerpt(std::string_view raw) {
    // The cut counts bytes and may split a character, so decoding comes after it. A NUL left in
    // would end the message early when read through what().
    std::string out = text::utf8_lossy(raw.substr(0, ERROR_BODY_BYTES));
    std::erase(out, '\0');
    return out;
}

std::string request_bytes(std::string_view url, std::string_view accept, const Opener* opener,
                          std::chrono::milliseconds timeout, const HttpHeaders& headers,
                          const std::atomic<bool>* cancel) {
    HttpRequest request{
        std::string(url), {{"User-Agent", std::string(USER_AGENT)}, {"Accept", std::string(accept)}}, cancel};
    for (const auto& [name, value] : headers) {
        // A caller's "accept" replaces the default value but keeps the spelling "Accept". Of a
        // name the caller gives twice, the last value stays.
        auto same = std::find_if(request.headers.begin(), request.headers.end(),
                                 [&](const auto& entry) { return same_name(entry.first, name); });
        if (same != request.headers.end()) {
            same->second = value;
        } else {
            request.headers.emplace_back(name, value);
        }
    }
    // Never destroyed: a worker left to end by itself at exit may still be using it.
    static const HttpsClient& default_client = *new HttpsClient;
    const Opener& transport = opener != nullptr ? *opener : default_client;
    const std::string where = "URL: " + request.url;

    HttpReply reply;
    try {
        // One byte beyond the maximum is requested, so that a body of exactly 2,000,000 bytes,
        // which is accepted, can be told from a longer one.
        reply = transport.open(request, timeout, MAX_BYTES + 1, ERROR_BODY_BYTES);
    } catch (const TransportError& failure) {
        // throw_with_nested attaches the exception being handled, so both throws must stay inside
        // this handler.
        const std::string cause = failure.name + ": " + failure.what();
        if (failure.kind == TransportError::Kind::timeout) {
            std::throw_with_nested(
                InternetError("タイムアウト（" + seconds_text(timeout) + "秒）\n" + where + "\n" + cause));
        }
        std::throw_with_nested(InternetError("通信エラー\n" + where + "\n" + cause));
    }

    if (!is_success(reply.status)) {
        // No body means that reading the error answer broke off; an empty body is shown as empty.
        const std::string body = reply.body ? excerpt(*reply.body) : "（応答本文を取得できません）";
        throw InternetError("HTTP " + std::to_string(reply.status) + " " + reply.reason + "\n" + where +
                                "\n種別: HTTPError\n応答: " + body,
                            reply.status, retry_after_seconds(header_value(reply.headers, "Retry-After")));
    }
    std::string body = reply.body ? std::move(*reply.body) : std::string();
    if (body.size() > MAX_BYTES) throw InternetError("応答サイズが上限2MBを超えました。\n" + where);
    return body;
}

}  // namespace kavlo::net
