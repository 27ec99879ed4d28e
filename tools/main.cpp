#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "platform/files.h"
#include "platform/process.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/refdata/bundled_sync.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

struct Entry {
    const char* usage;
    Command command;
};

std::map<std::string, Entry>& registry() {
    static std::map<std::string, Entry> commands;
    return commands;
}

int output_written(int status) {
    // A full disk or a closed file behind standard output must not pass for a whole result.
    std::cout.flush();
    if (std::cout) return status;
    std::cerr << "標準出力に書き込めませんでした。出力は途中で切れています。\n";
    return status == 0 ? 1 : status;
}

}  // namespace

Registrar::Registrar(const char* name, const char* usage, Command command) {
    registry()[name] = Entry{usage, command};
}

int usage_error(const char* name) {
    auto it = registry().find(name);
    std::cerr << "usage: kavlo-tool " << (it != registry().end() ? it->second.usage : name) << "\n";
    return 64;
}

std::string read_stdin() {
    std::ostringstream buffer;
    buffer << std::cin.rdbuf();
    return buffer.str();
}

int reporting(const std::function<int()>& body) {
    try {
        return body();
    } catch (const store::kit::StorageError& e) {
        std::cerr << e.what() << "\n";
    } catch (const std::invalid_argument& e) {
        std::cerr << e.what() << "\n";
    } catch (const std::system_error& e) {
        std::cerr << e.what() << "\n";
    }
    return 1;
}

std::string read_file(const std::string& path) {
    // One read into a string sized from the file (a snapshot's shared bytes would have to be copied
    // out again). Anything but a regular file is refused as the store's reader refuses it.
    std::optional<platform::File> file = platform::File::open_read(store::kit::utf8_path(path));
    if (!file) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), path);
    return file->read_all();
}

void print_json(const nlohmann::ordered_json& value) {
    std::cout << store::kit::json_text::dump(value, store::kit::json_text::INDENTED_NEWLINE);
}

}  // namespace kavlo::tool

int main(int argc, char** argv) {
    using namespace kavlo;
    platform::keep_freed_memory_on_large_pages();
    std::ios::sync_with_stdio(false);
    auto& commands = tool::registry();
    // The shipped data (_internal/config/...) comes from a program folder: the one this build makes
    // unless --program names another. The tool itself lives outside any program folder.
    std::filesystem::path program = KAVLO_DIST_DIR;
    int first = 1;
    if (argc >= 3 && std::string_view(argv[1]) == "--program") {
        program = store::kit::utf8_path(argv[2]);
        first = 3;
    }
    if (argc <= first || commands.find(argv[first]) == commands.end()) {
        std::cerr << "usage: kavlo-tool [--program DIR] COMMAND ...  (DIR: the program folder whose shipped "
                     "data is read; by default the build's own)\n";
        for (const auto& [name, entry] : commands) std::cerr << "  kavlo-tool " << entry.usage << "\n";
        return 64;
    }
    const store::refdata::bundled_sync::ScopedShippedRoot shipped(
        store::refdata::bundled_sync::shipped_root(program));
    tool::Args args(argv + first + 1, argv + argc);
    try {
        return tool::output_written(commands[argv[first]].command(args));
    } catch (const store::kit::InputError& e) {
        std::cerr << e.field << "\t" << e.what() << "\n";
        return 2;
    } catch (const store::kit::StorageError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    } catch (const std::invalid_argument& e) {
        std::cerr << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
