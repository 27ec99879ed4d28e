/*
 * Runs a program directly behind the Elevator interface and builds Windows command lines from
 * argument lists. The runner puts the program in front of its arguments, hands them to run_process
 * and maps the outcome, including a failure to start, to an ElevatedResult instead of an
 * exception. The quoting function is plain string work that needs no Windows call; the Windows
 * process start and the elevated run both use it.
 */
#include "platform/elevation.h"

#include <system_error>

#include "platform/process.h"

namespace kavlo::platform {

namespace {

class Unelevated final : public Elevator {
  public:
    ElevatedResult run(const ElevatedRequest& request) override {
        std::vector<std::string> argv{request.program.string()};
        argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());
        ElevatedResult result;
        try {
            const ProcessResult done =
                run_process(argv, {}, request.timeout, request.working_folder.string());
            if (done.timed_out) {
                result.outcome = ElevatedResult::Outcome::timed_out;
                // The same code the elevated Windows run reports after a time-out, so callers see
                // one convention.
                result.exit_code = 124;
            } else {
                result.outcome = ElevatedResult::Outcome::finished;
                result.exit_code = done.exit_code;
            }
        } catch (const std::system_error& failure) {
            result.outcome = ElevatedResult::Outcome::failed;
            result.error_code = failure.code().value();
        }
        return result;
    }
};

}  // namespace

std::unique_ptr<Elevator> unelevated_runner() { return std::make_unique<Unelevated>(); }

std::string windows_command_line(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += ' ';
        // An empty argument must be quoted as well, or it would vanish from the line.
        if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += argument;
            continue;
        }
        line += '"';
        std::size_t backslashes = 0;
        for (const char c : argument) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes mean themselves except before a quote, where each one needs a partner.
            line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    return line;
}

}  // namespace kavlo::platform
