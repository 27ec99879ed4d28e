#pragma once
// kavlo-tool subcommands register themselves here; each group lives in its own source file.
// Exit codes: 0 ok, 1 a StorageError (message on stderr), 2 an InputError ("FIELD<TAB>MESSAGE" on
// stderr) or another invalid value, 64 wrong usage.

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
// A contact from a JSON array of its eleven field values; std::invalid_argument (exit 2) otherwise.
store::logfile::QSO qso_from_json(const std::string& text);

}  // namespace kavlo::tool
