#pragma once
// The toolkit-free core of the spot tools: the Spot record every source produces and every window
// consumes, the syntax of callsign and JCC/JCG conditions, alert matching with a bounded memory of
// spots already alerted, the process-wide gate that spaces out polls of the domestic feed, and the
// parsers of the domestic XML document and of the "DX de" lines of cluster and RBN nodes.
// Nothing here starts a thread or touches a widget.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "net/http_client.h"

namespace kavlo::radio {

inline constexpr std::string_view SOURCE_LOCAL = "国内";
inline constexpr std::string_view SOURCE_RBN = "RBN";

// The domestic spot document. Its host is this build's setting; only HTTPS is ever used for it.
inline constexpr std::string_view LOCAL_URL = "https://spots.example.jp/xml/All100.xml";
inline constexpr std::string_view LOCAL_ACCEPT = "application/xml,text/xml";
// The shortest spacing of domestic polls.
inline constexpr std::chrono::seconds MIN_INTERVAL{300};
// Spots taken from one domestic document; later ones are ignored.
inline constexpr std::size_t MAX_LOCAL_SPOTS = 1000;
// Keys an alert memory keeps; the oldest goes first.
inline constexpr std::size_t MAX_SEEN = 20'000;

// The duplicate key: (source, ident) when ident is set, else (source, stamp, call, freq, mode) with
// ident empty. Stamps share one format, so they compare correctly as text.
struct SpotKey {
    std::string source;
    std::string ident;
    std::string stamp;
    std::string call;
    std::string freq;
    std::string mode;
    bool operator==(const SpotKey&) const = default;
    auto operator<=>(const SpotKey&) const = default;
};

struct SpotKeyHash {
    std::size_t operator()(const SpotKey& key) const noexcept;
};

struct Spot {
    std::string source;  // SOURCE_LOCAL or SOURCE_RBN (every telnet node)
    std::string ident;   // the domestic spot's ID attribute; empty for telnet spots
    std::string stamp;   // UTC, "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00"
    std::string call;    // upper case, a valid callsign token
    std::string freq;    // kHz as plain decimal text, digits as the source gave them
    std::string mode;
    std::string code;  // JCC/JCG, upper case (domestic only)
    std::string qth;   // place name (domestic only)
    std::string reporter;
    std::string comment;

    SpotKey key() const;
    bool operator==(const Spot&) const = default;
};

enum class TokenKind { call, code };

// "code": 4 digits, 6 digits, or 5 digits with an optional letter A-Z. "call": groups of A-Z and 0-9
// joined by single "/", with at least one letter and one digit. Callers upper-case first.
bool valid_token(std::string_view token, TokenKind kind);
// A condition field's text as conditions: NFKC, upper case, split at ",", white space removed, empty
// and repeated entries dropped. std::invalid_argument naming the entries that are no token of `kind`.
std::vector<std::string> parse_conditions(std::string_view typed, TokenKind kind);
// A JCC/JCG condition against a spot's code (trimmed and upper-cased here): equal, or a five-digit gun
// condition and the code of one of its towns (the five digits and a letter).
bool region_matches(std::string_view wanted, std::string_view actual);
// A callsign condition matches the call, or without "/" its base call (JX1XXX matches JX1XXX/P, not
// KH0/JX1XXX); a code condition matches domestic spots only.
bool matches(const Spot& spot, const std::vector<std::string>& calls, const std::vector<std::string>& codes);

// The alert conditions of one window and its memory of alerted spots. GUI thread only.
class MonitorState {
  public:
    std::vector<std::string> calls;
    std::vector<std::string> codes;

    void set_filters(std::vector<std::string> new_calls, std::vector<std::string> new_codes);
    // The spots that meet a condition, in order.
    std::vector<Spot> matching(const std::vector<Spot>& spots) const;
    // The spots whose key was not seen before, in order, each key recorded (a key repeated within the
    // batch passes once); beyond MAX_SEEN keys the earliest is forgotten.
    std::vector<Spot> fresh(const std::vector<Spot>& spots);
    // The remembered keys, earliest first.
    const std::deque<SpotKey>& seen() const { return order_; }

  private:
    std::deque<SpotKey> order_;
    std::unordered_set<SpotKey, SpotKeyHash> keys_;
};

// The spacing of domestic polls, shared by every polling worker of the process (POLL_GATE), so that
// reopening a window never polls sooner than allowed. All members are safe on any thread.
class PollGate {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // `clock`: the monotonic clock; the steady clock when empty.
    explicit PollGate(Clock clock = {});

    // True, and the next poll MIN_INTERVAL away, when no poll is due to wait; else false, unchanged.
    bool claim();
    bool claim(std::chrono::steady_clock::time_point now);
    // Seconds until the next poll may start, never below 0.
    double remaining() const;
    // One more failure: the next poll waits at least max(300 s x 2^min(failures, 4), min(retry_after,
    // one day)) from now, and never less than already set.
    void failed(std::int64_t retry_after = 0);
    void succeeded();
    int failures() const;

  private:
    Clock clock_;
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point next_at_{};
    int failures_ = 0;
};

extern PollGate& POLL_GATE;

// The frequency rule of both parsers: "," removed, trimmed, read as a decimal number, written back as
// plain decimal text with the digits given ("7,074.0" -> "7074.0", "1.5e3" -> "1500").
// std::invalid_argument "周波数が不正です: {text}" for no number, "周波数が不正です" for zero, a negative or
// an infinite value.
std::string frequency_text(std::string_view value);

// Fetches `url` (HTTPS only) with request_bytes and parses it. InternetError, or the parser's
// std::invalid_argument. `cancel`: aborts the request when set (see HttpRequest).
std::vector<Spot> fetch_local(const net::Opener* opener = nullptr, std::string_view url = LOCAL_URL,
                              std::chrono::milliseconds timeout = net::DEFAULT_TIMEOUT,
                              const std::atomic<bool>* cancel = nullptr);
// The domestic XML document as spots, in document order, at most MAX_LOCAL_SPOTS. Shift_JIS (as CP932)
// and UTF-8 only; entity declarations and DTDs are refused before any expansion; any failure
// (std::invalid_argument with the reason) discards the whole document.
std::vector<Spot> parse_local(std::string_view raw);
// One "DX de" line of a telnet node as a spot, or none when the line holds no acceptable spot (a bad
// frequency included). The time of day is placed on the UTC date nearest to `now`.
std::optional<Spot> parse_rbn(std::string_view line,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace kavlo::radio
