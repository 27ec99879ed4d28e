#pragma once
// kavlo-tool subcommands register themselves here; each group lives in its own source file.
// Exit codes: 0 ok, 1 a StorageError or another refusal (message on stderr), 2 an InputError
// ("FIELD<TAB>MESSAGE" on stderr) or another invalid value, 64 wrong usage.

#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace kavlo::store::logfile {
struct QSO;
}

namespace kavlo::tool {

using Args = std::vector<std::string>;  // the arguments after the subcommand name
using Command = int (*)(const Args& args);

struct Registrar {
    Registrar(const char* name, const char* usage, Command command);
};

// Usage failure: prints the usage line and returns 64.
int usage_error(const char* name);
// Reads all of standard input.
std::string read_stdin();
// Reads a whole file as bytes; throws std::system_error.
std::string read_file(const std::string& path);
// Prints the value on standard output as the system's JSON files are written (indented, final newline).
void print_json(const nlohmann::ordered_json& value);
// Runs a command's work and turns its refusals into exit 1 with the message alone on stderr: a
// StorageError, a std::system_error and also a std::invalid_argument, which the store raises for a
// value it refuses (an InputError's field is not printed). Anything else goes on to main.
int reporting(const std::function<int()>& body);
// Prints the path of each file `save` writes. After a failure in the middle the files already written
// stay: their paths are printed before the failure goes on.
void print_saved(const std::function<std::vector<std::filesystem::path>()>& save);
// A contact from a JSON array of its eleven field values; std::invalid_argument (exit 2) otherwise.
store::logfile::QSO qso_from_json(const std::string& text);

}  // namespace kavlo::tool
