// A stand-in for Hamlib's rigctld, for the rigctld link's tests. A compiled program, so that it starts in
// milliseconds however slow the machine's interpreters are: the link gives a child only its connect
// window to answer.
//
// Takes rigctld's own options after "--" (pairs such as -m 1035, -r ttyA, -s 38400, -T, -t, -P, -C) and,
// before them, its behaviour:
//   --log FILE        append one JSON line per start ({"args": [...]}) and per answered request
//                     ({"served": n}) to FILE
//   --exit-unless P@S exit at once with status 2 unless the serial port is P and the speed S (as a
//                     radio that does not answer on that port or speed makes rigctld end)
//   --listen-after S  wait S seconds before listening (a slow start)
//   --answers A;B;..  the answers to successive "f" requests, the last one repeated; "SILENT" answers
//                     nothing, anything else is sent as one line
//   --hold N@FIFO     before answering the Nth "f" request, log {"holding": N} and wait until the test
//                     opens the named pipe FIFO for writing (the link has then handled every earlier
//                     answer, for it asks again only after it has)
//   --caps KIND       what the caps dump (-u) says of the model: "serial" (the default: an RS-232 rig
//                     without handshake), "hardware" (RS-232 with CTS/RTS), "none" (no port) or
//                     "unknown" (rigctld's "Unknown rig num" and exit status 2)
// It listens on the -T address (every interface when there is none) at the -t port, one client at a time.
// With -u it prints the caps dump and ends, logging {"caps": [...]} instead of a start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string log_path;

void log(const nlohmann::json& record) {
    if (log_path.empty()) return;
    std::ofstream(log_path, std::ios::app | std::ios::binary) << record.dump() << '\n';
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> own, rigctld;
    bool after_split = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!after_split && argument == "--") {
            after_split = true;
            continue;
        }
        (after_split ? rigctld : own).push_back(argument);
    }
    std::string exit_unless, answers_text = "14074000", caps = "serial", hold;
    double listen_after = 0;
    for (std::size_t i = 0; i + 1 < own.size(); i += 2) {
        if (own[i] == "--log")
            log_path = own[i + 1];
        else if (own[i] == "--exit-unless")
            exit_unless = own[i + 1];
        else if (own[i] == "--listen-after")
            listen_after = std::atof(own[i + 1].c_str());
        else if (own[i] == "--answers")
            answers_text = own[i + 1];
        else if (own[i] == "--caps")
            caps = own[i + 1];
        else if (own[i] == "--hold")
            hold = own[i + 1];
    }
    if (std::find(rigctld.begin(), rigctld.end(), "-u") != rigctld.end()) {
        log({{"caps", rigctld}});
        if (caps == "unknown") {
            std::fputs("Unknown rig num 99999, or initialization error.\nPlease check with --list option.\n",
                       stderr);
            return 2;
        }
        std::printf("Caps dump for model: 99999\nPort type:\t%s\n", caps == "none" ? "None" : "RS-232");
        if (caps != "none")
            std::printf("Serial speed: 4800..38400 bauds, 8N2 %s\n", caps == "hardware" ? "CTS/RTS" : "");
        return 0;
    }
    std::map<std::string, std::string> options;
    for (std::size_t i = 0; i + 1 < rigctld.size(); i += 2) options[rigctld[i]] = rigctld[i + 1];

    log({{"args", rigctld}});
    if (!exit_unless.empty() && exit_unless != options["-r"] + "@" + options["-s"]) return 2;
    if (listen_after > 0) std::this_thread::sleep_for(std::chrono::duration<double>(listen_after));
    const std::vector<std::string> answers = split(answers_text, ';');
    const std::size_t hold_at = hold.empty() ? 0 : static_cast<std::size_t>(std::atoi(hold.c_str()));
    const std::string hold_pipe = hold.empty() ? std::string() : hold.substr(hold.find('@') + 1);

    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(options["-t"].c_str())));
    const std::string host = options["-T"].empty() ? "0.0.0.0" : options["-T"];
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server, 4) != 0) {
        std::perror("fake rigctld");
        return 1;
    }
    std::size_t served = 0;
    for (;;) {
        const int client = ::accept(server, nullptr, nullptr);
        if (client < 0) continue;
        std::string pending;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::string::size_type end; (end = pending.find('\n')) != std::string::npos;) {
                std::string request = pending.substr(0, end);
                pending.erase(0, end + 1);
                while (!request.empty() && (request.back() == '\r' || request.back() == ' '))
                    request.pop_back();
                while (!request.empty() && request.front() == ' ') request.erase(0, 1);
                if (request != "f") continue;
                if (served + 1 == hold_at) {
                    log({{"holding", hold_at}});
                    // Opening a pipe for reading returns once a writer has opened it.
                    std::ifstream released(hold_pipe);
                }
                const std::string& answer = answers[std::min(served, answers.size() - 1)];
                ++served;
                log({{"served", served}});
                if (answer != "SILENT") send_all(client, answer + "\n");
            }
        }
        ::close(client);
    }
}
