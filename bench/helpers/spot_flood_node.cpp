// A telnet node on 127.0.0.1 that floods its one client with "DX de" spot lines at a fixed rate, for
// the spot windows' flood benchmark. A program of its own, so that its work and memory are not the
// measured program's, as with a real node.
//
//   spot_flood_node RATE SECONDS
//
// Prints "PORT n", accepts one connection, sends a login prompt and, once the login line has come,
// "LOGIN", then RATE lines a second (paced every 10 ms, catching up when the client was slow to read)
// until SECONDS have passed or the client closes. Ends with "SENT lines seconds", after which it waits
// at most 10 s for the client to close. Every wait is bounded: it never outlives the run by much.
// Every 997th line is a spot of JA1ABC (the call the benchmark's target-alert window watches).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Band {
    int low;  // kHz
    int ft8;
};
constexpr Band BANDS[] = {{7000, 7074}, {14000, 14074}, {21000, 21074}, {28000, 28074}};

std::string two(int v) { return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)}; }

// Line k: 250,000 distinct calls, a third of them FT8 or FT4, the four bands the benchmark shows.
void append_line(std::string& out, long k, const std::string& hhmm) {
    const Band& band = BANDS[k % 4];
    const long c = k * 7919 % 250'000;
    std::string call;
    if (k % 997 == 0) {
        call = "JA1ABC";
    } else {
        call = c % 3 == 0 ? "JA" : "K";
        call += static_cast<char>('0' + c % 10);
        call += static_cast<char>('A' + c / 10 % 26);
        call += static_cast<char>('A' + c / 260 % 26);
        call += static_cast<char>('A' + c / 6760 % 26);
    }
    out += "DX de K";
    out += std::to_string(k % 40);
    out += "SKM-#:  ";
    if (k % 3 == 0) {
        out += std::to_string(band.ft8) + "." + std::to_string(k % 10);
        out += "  " + call + "      " + (k % 2 == 0 ? "FT8 -12 dB" : "FT4 -3 dB");
    } else {
        out += std::to_string(band.low + 10 + k % 180) + "." + std::to_string(k % 10);
        out += "  " + call + "      CW 18 dB 24 WPM CQ";
    }
    out += "      " + hhmm + "Z\r\n";
}

std::string utc_hhmm() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    return two(parts.tm_hour) + two(parts.tm_min);
}

bool wait_readable(int fd, int millis) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, millis) > 0;
}

// Sends all of `data`; false once the client has gone.
bool send_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: spot_flood_node RATE SECONDS\n");
        return 2;
    }
    const long rate = std::atol(argv[1]);
    const double seconds = std::atof(argv[2]);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("PORT %d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    if (!wait_readable(listener, 60'000)) return 1;
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) return 1;
    ::close(listener);
    if (!send_all(client, "Please enter your call: ")) return 1;
    std::string login;
    char byte = 0;
    while (login.find('\n') == std::string::npos) {
        if (!wait_readable(client, 30'000) || ::recv(client, &byte, 1, 0) != 1) return 1;
        login += byte;
    }
    std::printf("LOGIN\n");
    std::fflush(stdout);

    const Clock::time_point began = Clock::now();
    long sent = 0;
    std::string chunk;
    bool open = true;
    for (;;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
        if (elapsed >= seconds) break;
        const long due = static_cast<long>(elapsed * static_cast<double>(rate));
        if (due > sent) {
            const std::string hhmm = utc_hhmm();
            chunk.clear();
            for (; sent < due; ++sent) append_line(chunk, sent, hhmm);
            if (!send_all(client, chunk)) {
                open = false;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf("SENT %ld %.3f\n", sent, took);
    std::fflush(stdout);
    // Whatever the client still sends is read and dropped until it closes.
    char sink[4096];
    while (open && wait_readable(client, 10'000) && ::recv(client, sink, sizeof sink, 0) > 0) {
    }
    ::close(client);
    return 0;
}
