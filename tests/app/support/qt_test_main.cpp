// The main() of a folder's widget test program: runs the one test file named by the first argument.

#include "tests/app/support/qt_test_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavlo::test {
namespace {

struct QtTestEntry {
    std::string name;
    QtTestRun run;
};

// Filled while the program's files are initialised, before main(); a function's static so that it
// exists before the first file registers, whatever the order of the files.
std::vector<QtTestEntry>& qt_test_entries() {
    static std::vector<QtTestEntry> entries;
    return entries;
}

// "/src/tests/app/kit/guarded_test.cpp" -> "guarded_test".
std::string qt_test_name_of(std::string_view source) {
    if (const auto slash = source.find_last_of("/\\"); slash != std::string_view::npos)
        source.remove_prefix(slash + 1);
    if (const auto dot = source.rfind('.'); dot != std::string_view::npos)
        source.remove_suffix(source.size() - dot);
    return std::string(source);
}

void print_qt_test_names(std::FILE* to) {
    for (const QtTestEntry& entry : qt_test_entries()) std::fprintf(to, "  %s\n", entry.name.c_str());
}

}  // namespace

bool register_qt_test(const char* source, QtTestRun run) {
    std::string name = qt_test_name_of(source);
    for (const QtTestEntry& entry : qt_test_entries()) {
        if (entry.name == name) {
            // Two test classes in one file, or two files of one name in one program: neither could be
            // run alone by its name.
            std::fprintf(stderr, "%s: registered twice\n", name.c_str());
            std::abort();
        }
    }
    qt_test_entries().push_back({std::move(name), run});
    return true;
}

}  // namespace kavlo::test

int main(int argc, char** argv) {
    using kavlo::test::qt_test_entries;
    if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
        kavlo::test::print_qt_test_names(stdout);
        return 0;
    }
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s TEST_FILE [Qt Test arguments]\ntest files:\n", argv[0]);
        kavlo::test::print_qt_test_names(stderr);
        return 2;
    }
    for (const auto& entry : qt_test_entries()) {
        if (entry.name != argv[1]) continue;
        // Qt Test sees the program's own name and the arguments after the file's name, as it would in
        // a program of the file alone.
        std::vector<char*> rest{argv[0]};
        rest.insert(rest.end(), argv + 2, argv + argc);
        rest.push_back(nullptr);
        return entry.run(argc - 1, rest.data());
    }
    std::fprintf(stderr, "%s: no test file %s; test files:\n", argv[0], argv[1]);
    kavlo::test::print_qt_test_names(stderr);
    return 2;
}
