#pragma once
// A plain TCP client connection for the telnet-like spot nodes: a dial with a time-out that a flag can
// abandon, sends of whole texts, receives with a time-out, and a shutdown that another thread may call
// to end a waiting receive at once. POSIX sockets in tcp_stream_posix.cpp, Winsock in tcp_stream_windows.cpp.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/handle_owner.h"

namespace kavlo::platform {

// A failure of the network. `kind` is a short, stable name of the failure's kind
// ("NameResolutionError", "ConnectionRefusedError", "TimeoutError", "ConnectionResetError", "OSError");
// the text is the system's own description.
class NetworkError : public std::runtime_error {
  public:
    NetworkError(std::string kind, const std::string& text)
        : std::runtime_error(text), kind(std::move(kind)) {}
    std::string kind;
};

class TcpStream : public HandleOwner<TcpStream> {
  public:
    TcpStream() = default;
    TcpStream(TcpStream&& other) noexcept = default;
    TcpStream& operator=(TcpStream&& other) noexcept = default;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream();

    // Resolves `host` and connects to the first address that answers within `timeout` (each address
    // gets what is left of it). The wait for the connection ends early, as a "TimeoutError", once
    // `abandon` is set; the name look-up itself cannot be cut short. NetworkError on failure.
    static TcpStream connect(const std::string& host, int port, std::chrono::milliseconds timeout,
                             const std::atomic<bool>& abandon);

    // Sends every byte; NetworkError on failure.
    void send_all(std::string_view data);
    // Up to `limit` bytes, or none after `timeout` without data. An empty text means the peer closed
    // its side in order (or shutdown was called). NetworkError on failure.
    std::optional<std::string> receive(std::size_t limit, std::chrono::milliseconds timeout);
    // Shuts both directions down, so that a receive waiting in another thread returns at once. Errors
    // are ignored. Safe to call while another thread receives, never concurrently with close.
    void shutdown() noexcept;
    // Closes the descriptor; errors are ignored.
    void close() noexcept;
    bool is_open() const { return handle_ != INVALID; }
    // The local port of the connection (tests match it against what a server saw).
    int local_port() const;

  private:
    friend class HandleOwner<TcpStream>;
    explicit TcpStream(std::intptr_t handle) : HandleOwner(handle) {}
    void close_handle() noexcept { close(); }
};

// A TCP port on 127.0.0.1 that was free a moment ago: bound with port 0, read back and released, for a
// child program to listen on. Another program may take it in between. NetworkError on failure.
int free_loopback_port();

// Names the calling thread as the system shows it (at most 15 bytes are kept). Errors are ignored.
void set_current_thread_name(const char* name) noexcept;

}  // namespace kavlo::platform
