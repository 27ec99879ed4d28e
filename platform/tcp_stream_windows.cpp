// Windows implementation of platform/tcp_stream.h, with Winsock 2 (winsock2.h brings windows.h after it).
#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <system_error>

#include "platform/tcp_stream.h"
#include "platform/windows_support.h"

namespace kavlo::platform {

namespace {

using Clock = std::chrono::steady_clock;
// The longest single select while dialling; a set abandon flag is noticed after about this time at
// the latest.
constexpr std::chrono::milliseconds STEP{50};

// Winsock is started once for the whole program and left running until it ends.
void start_winsock() {
    // The initialiser of a static local runs once even when several threads arrive together. Its
    // result is kept, so after a failed start each later call throws the same error without trying
    // again. WSAStartup returns its code directly; WSAGetLastError cannot be used before it has
    // succeeded.
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) throw NetworkError("OSError", std::system_category().message(started));
}

// Winsock reports its own WSA codes rather than errno values; they are mapped here to kind names
// that callers can compare on either system.
std::string error_kind(int code) {
    switch (code) {
        case WSAECONNREFUSED:
            return "ConnectionRefusedError";
        case WSAETIMEDOUT:
            return "TimeoutError";
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAENETRESET:
            return "ConnectionResetError";
        default:
            return "OSError";
    }
}

[[noreturn]] void fail(int code) {
    throw NetworkError(error_kind(code), std::system_category().message(code));
}

SOCKET as_socket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

// Owns the getaddrinfo result, so that the list is freed also when connect leaves by an exception.
struct AddressList {
    addrinfo* list = nullptr;
    ~AddressList() {
        if (list != nullptr) freeaddrinfo(list);
    }
};

// Splits milliseconds into seconds and microseconds: 1500 ms becomes {1, 500000}. A negative wait
// becomes 0, with which select only checks and returns.
timeval as_timeval(std::chrono::milliseconds wait) {
    const auto ms = std::max<std::int64_t>(0, wait.count());
    return timeval{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
}

// FIONBIO takes the opposite sense: 1 switches blocking off, 0 switches it on.
bool set_blocking(SOCKET s, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &non_blocking) == 0;
}

}  // namespace

TcpStream::~TcpStream() { close(); }

TcpStream TcpStream::connect(const std::string& host, int port, std::chrono::milliseconds timeout,
                             const std::atomic<bool>& abandon) {
    start_winsock();
    // The look-up below counts against this deadline too, although it cannot be interrupted by it.
    const Clock::time_point deadline = Clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    AddressList addresses;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses.list); rc != 0)
        throw NetworkError("NameResolutionError", std::system_category().message(rc));
    // Replaced by the failure of each address in turn, so the last one tried decides the error; it
    // remains a time-out when the list is empty.
    int last_error = WSAETIMEDOUT;
    for (const addrinfo* a = addresses.list; a != nullptr; a = a->ai_next) {
        // Not inheritable, so a child program cannot hold the connection open after this one
        // closes it. The overlapped flag is needed for the send time-out set below to work on a
        // socket made by WSASocketW.
        const SOCKET s = WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            last_error = WSAGetLastError();
            continue;
        }
        // Takes ownership at once: when this address is given up or an exception leaves, the
        // destructor closes the socket.
        TcpStream stream(static_cast<std::intptr_t>(s));
        if (!set_blocking(s, false)) fail(WSAGetLastError());
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
            // WSAEWOULDBLOCK is the normal answer of a non-blocking connect that is under way;
            // other codes mean this address has failed already.
            if (WSAGetLastError() != WSAEWOULDBLOCK) {
                last_error = WSAGetLastError();
                continue;
            }
            // Writable: connected; in the exception set: refused or unreachable (SO_ERROR says which).
            int result = WSAETIMEDOUT;
            while (!abandon.load() && Clock::now() < deadline) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                // Built anew in each pass, because select overwrites the sets with the sockets
                // that are ready.
                fd_set writable, failed;
                FD_ZERO(&writable);
                FD_ZERO(&failed);
                FD_SET(s, &writable);
                FD_SET(s, &failed);
                timeval wait = as_timeval(std::min(left, STEP));
                // Winsock ignores the first argument, which POSIX systems use for the highest
                // descriptor plus one.
                const int n = ::select(0, nullptr, &writable, &failed, &wait);
                if (n == SOCKET_ERROR) {
                    result = WSAGetLastError();
                    break;
                }
                if (n > 0) {
                    // Success is assumed once select reports the socket, and taken back below if
                    // it is in the exception set.
                    result = 0;
                    int size = sizeof result;
                    if (FD_ISSET(s, &failed) &&
                        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &size) != 0)
                        result = WSAGetLastError();
                    // A socket in the exception set has failed even if SO_ERROR gives 0; without
                    // this it would be returned as connected.
                    if (FD_ISSET(s, &failed) && result == 0) result = WSAECONNREFUSED;
                    break;
                }
            }
            if (result != 0) {
                last_error = result;
                // The time is shared by all addresses, so none is tried after the deadline or once
                // abandoned. Otherwise a refused address leads on to the next.
                if (abandon.load() || Clock::now() >= deadline) break;
                continue;
            }
        }
        // Blocking from here: receives wait in select, sends are short and bounded by a send time-out.
        if (!set_blocking(s, true)) fail(WSAGetLastError());
        // Winsock takes this time-out as a DWORD of milliseconds, not as a timeval. It applies to
        // each send call.
        const DWORD send_limit_ms = 10'000;
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_limit_ms),
                     sizeof send_limit_ms);
        return stream;
    }
    if (last_error == WSAETIMEDOUT) throw NetworkError("TimeoutError", "接続がタイムアウトしました");
    fail(last_error);
}

void TcpStream::send_all(std::string_view data) {
    const SOCKET s = as_socket(handle_);
    while (!data.empty()) {
        // The length is an int in Winsock, so large texts go out in pieces of at most 1 MiB: 2.5
        // MiB takes at least three calls, each with its own time-out.
        const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
        const int n = ::send(s, data.data(), chunk, 0);
        if (n == SOCKET_ERROR) {
            const int code = WSAGetLastError();
            if (code == WSAETIMEDOUT) throw NetworkError("TimeoutError", "送信がタイムアウトしました");
            fail(code);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::optional<std::string> TcpStream::receive(std::size_t limit, std::chrono::milliseconds timeout) {
    const SOCKET s = as_socket(handle_);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval wait = as_timeval(timeout);
    const int n = ::select(0, &readable, nullptr, nullptr, &wait);
    if (n == SOCKET_ERROR) fail(WSAGetLastError());
    // No data in time gives no value, unlike the empty text below for a connection that was
    // closed.
    if (n == 0) return std::nullopt;
    std::string out(limit, '\0');
    // One call returns at most 1 MiB even for a larger limit; callers must accept fewer bytes than
    // they asked for.
    const int got = ::recv(s, out.data(), static_cast<int>(std::min<std::size_t>(limit, 1 << 20)), 0);
    if (got == SOCKET_ERROR) {
        const int code = WSAGetLastError();
        // After our own shutdown (another thread's stop) the socket reads as closed in order.
        if (code == WSAESHUTDOWN) return std::string();
        if (code == WSAEWOULDBLOCK) return std::nullopt;
        fail(code);
    }
    out.resize(static_cast<std::size_t>(got));
    return out;
}

void TcpStream::shutdown() noexcept {
    // The socket is only shut down, not closed, so its handle stays valid for the thread that is
    // still in receive.
    if (handle_ != INVALID) ::shutdown(as_socket(handle_), SD_BOTH);
}

void TcpStream::close() noexcept {
    if (handle_ != INVALID) {
        ::closesocket(as_socket(handle_));
        // Makes further calls of close and shutdown do nothing, the destructor's close included.
        handle_ = INVALID;
    }
}

int TcpStream::local_port() const {
    sockaddr_storage address{};
    int size = sizeof address;
    // A failed query, as on a closed stream, gives 0 instead of an exception.
    if (::getsockname(as_socket(handle_), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

int free_loopback_port() {
    // May be the first use of the network in the program, as no connect need come before it.
    start_winsock();
    const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) fail(WSAGetLastError());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int size = sizeof address;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // Read before closesocket, which can replace the thread's last error.
        const int code = WSAGetLastError();
        ::closesocket(s);
        fail(code);
    }
    ::closesocket(s);
    return ntohs(address.sin_port);
}

void set_current_thread_name(const char* name) noexcept {
    // SetThreadDescription exists from Windows 10 1607 on; looked up so that older systems still start.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // kernel32 is loaded in every Windows process, and this call adds no reference to it, so there
    // is nothing to release.
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
    if (set == nullptr) return;
    // wide builds a string and may throw; an exception leaving this noexcept function would end
    // the program.
    try {
        set(GetCurrentThread(), wide(std::string_view(name).substr(0, 15)).c_str());
    } catch (...) {
        // Out of memory for a thread's name: it keeps none.
    }
}

}  // namespace kavlo::platform

#endif
