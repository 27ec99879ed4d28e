#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>

#include "store/kit/errors.h"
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

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kavlo::tool

int main(int argc, char** argv) {
    using namespace kavlo;
    std::ios::sync_with_stdio(false);
    auto& commands = tool::registry();
    if (argc < 2 || commands.find(argv[1]) == commands.end()) {
        std::cerr << "usage:\n";
        for (const auto& [name, entry] : commands) std::cerr << "  kavlo-tool " << entry.usage << "\n";
        return 64;
    }
    tool::Args args(argv + 2, argv + argc);
    try {
        return commands[argv[1]].command(args);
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
