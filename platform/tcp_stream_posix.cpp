/*
 * Dials, reads and writes a TCP connection through one descriptor kept in handle_. The dial runs
 * non-blocking, so that it can watch a deadline and the abandon flag, and then turns the socket to
 * blocking for the rest of its life. From then on receives wait in poll and sends are limited by a
 * socket time-out. System errors become NetworkError through fail(), which takes its kind from the
 * errno value. Shutdown leaves the descriptor in place for a receive still using it, and close
 * then gives it up.
 */
#ifndef _WIN32

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/tcp_stream.h"

namespace kavlo::platform {

namespace {

using Clock = std::chrono::steady_clock;
// The longest single wait while dialling, and so about how long a set abandon flag can go
// unnoticed.
constexpr std::chrono::milliseconds STEP{50};

std::string error_kind(int code) {
    switch (code) {
        case ECONNREFUSED:
            return "ConnectionRefusedError";
        case ETIMEDOUT:
            return "TimeoutError";
        case ECONNRESET:
        case ECONNABORTED:
            return "ConnectionResetError";
        case EPIPE:
            return "BrokenPipeError";
        default:
            return "OSError";
    }
}

[[noreturn]] void fail(int code) {
    throw NetworkError(error_kind(code), std::system_category().message(code));
}

// Frees the getaddrinfo result on each way out of connect, exceptions included.
struct AddressList {
    addrinfo* list = nullptr;
    ~AddressList() {
        if (list != nullptr) freeaddrinfo(list);
    }
};

// A negative time-out would make poll wait without end, so it becomes 0, a mere check. The upper
// bound keeps the value within int: 5,000,000 ms is cut to 1,000,000.
int poll_timeout(std::chrono::milliseconds timeout) {
    return static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(timeout.count(), 1'000'000)));
}

}  // namespace

TcpStream::~TcpStream() { close(); }

TcpStream TcpStream::connect(const std::string& host, int port, std::chrono::milliseconds timeout,
                             const std::atomic<bool>& abandon) {
    // Taken before the name look-up, so a slow look-up uses up time of the connection attempts.
    const Clock::time_point deadline = Clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    AddressList addresses;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses.list);
    if (rc != 0) {
        // Only EAI_SYSTEM leaves its reason in errno; the other codes are getaddrinfo's own
        // numbers and need gai_strerror.
        if (rc == EAI_SYSTEM) fail(errno);
        throw NetworkError("NameResolutionError", gai_strerror(rc));
    }
    // Holds the failure of the latest address tried, which is the one reported when none connects.
    // The starting value covers an empty list.
    int last_error = ETIMEDOUT;
    for (const addrinfo* a = addresses.list; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        // From here the object owns fd, so a continue, break or throw below closes it before the
        // next address is tried.
        TcpStream stream(fd);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                last_error = errno;
                continue;
            }
            // Stays ETIMEDOUT when the loop ends by the deadline or the flag, which is how
            // abandoning comes out as a TimeoutError.
            int result = ETIMEDOUT;
            while (!abandon.load() && Clock::now() < deadline) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                pollfd p{fd, POLLOUT, 0};
                // With 120 ms left the waits are about 50, 50 and 20 ms; the flag and the clock
                // are looked at between them.
                const int n = ::poll(&p, 1, poll_timeout(std::min(left, STEP)));
                if (n < 0 && errno != EINTR) {
                    result = errno;
                    break;
                }
                if (n > 0) {
                    // Readiness alone does not mean connected: SO_ERROR gives 0 for success or the
                    // errno of the failed attempt.
                    socklen_t size = sizeof result;
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) result = errno;
                    break;
                }
            }
            if (result != 0) {
                last_error = result;
                if (abandon.load() || Clock::now() >= deadline) break;
                continue;
            }
        }
        // Blocking from here: receives wait in poll, sends are short and bounded by a send time-out.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) fail(errno);
        // Ten seconds for each send call, not for a whole text.
        timeval send_limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        return stream;
    }
    if (last_error == ETIMEDOUT) throw NetworkError("TimeoutError", "接続がタイムアウトしました");
    fail(last_error);
}

void TcpStream::send_all(std::string_view data) {
    const int fd = static_cast<int>(handle_);
    while (!data.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which ends the process by default; this way it is an EPIPE error.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                throw NetworkError("TimeoutError", "送信がタイムアウトしました");
            fail(errno);
        }
        // send may take only part of the data; the loop goes on with the rest. After an exception
        // an unknown part may already be on its way.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::optional<std::string> TcpStream::receive(std::size_t limit, std::chrono::milliseconds timeout) {
    const int fd = static_cast<int>(handle_);
    pollfd p{fd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, poll_timeout(timeout));
    } while (n < 0 && errno == EINTR);
    if (n < 0) fail(errno);
    if (n == 0) return std::nullopt;
    // The limit must be above 0: a read of 0 bytes yields an empty text, which callers take for a
    // closed connection.
    std::string out(limit, '\0');
    ssize_t got;
    do {
        got = ::recv(fd, out.data(), limit, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
        fail(errno);
    }
    out.resize(static_cast<std::size_t>(got));
    return out;
}

void TcpStream::shutdown() noexcept {
    // handle_ is kept, so the descriptor number cannot be given to another file while a receive
    // still uses it.
    if (handle_ != INVALID) ::shutdown(static_cast<int>(handle_), SHUT_RDWR);
}

void TcpStream::close() noexcept {
    if (handle_ != INVALID) {
        ::close(static_cast<int>(handle_));
        // Marks the stream as closed, so that a second call, such as the destructor's, does not
        // close a number the system has since reused.
        handle_ = INVALID;
    }
}

int TcpStream::local_port() const {
    // Large enough for either address family; ss_family then tells which form was filled in. The
    // result is 0 when there is no port to give.
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // Saved first, because close may overwrite errno.
        const int code = errno;
        ::close(fd);
        fail(code);
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

void set_current_thread_name(const char* name) noexcept {
    // Linux refuses names longer than 15 bytes plus the terminating zero instead of cutting them,
    // so "receiver-thread-7" is passed as "receiver-thread". The zeroed array supplies the
    // terminator.
    char shortened[16] = {};
    for (std::size_t i = 0; i < sizeof shortened - 1 && name[i] != '\0'; ++i) shortened[i] = name[i];
    pthread_setname_np(pthread_self(), shortened);
}

}  // namespace kavlo::platform

#endif
