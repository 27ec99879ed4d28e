// The main() of a folder's widget test program: runs the one test file named by the first argument.

#include "tests/app/support/qt_test_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include <QtCore/QCoreApplication>
#include <QtCore/QThreadPool>
#include <latch>

extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace kavlo::test {
namespace {

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer (scripts/tsan): Qt's global thread pool runs nothing of ours, only Qt Gui's
// parallel span fills while a window paints. Qt hands each fill to a pool thread and waits for it on
// its own semaphore, which the sanitizer cannot see where Qt is not built with it, so every fill would
// be reported as a race between Qt's allocation of the job in the painting thread and its deletion in
// the pool. The pool gets its threads here, kept for the whole run, and the sanitizer ignores what
// those threads read and write (their synchronisation still counts) until the application goes: a
// thread must not end with its accesses ignored, and the application's end stops the pool.
constexpr int QT_DRAWING_THREADS = 2;
bool qt_drawing_pool_unwatched = false;

void watch_qt_drawing_pool_again() {
    if (!std::exchange(qt_drawing_pool_unwatched, false)) return;
    // The jobs wait (still ignored) until every one has been handed to the pool, so that what Qt
    // frees in the pool threads afterwards is seen to come after what it allocated here; then each
    // waits for the others, so that no thread takes two.
    static std::latch handed_over(1);
    static std::latch ended(QT_DRAWING_THREADS);
    for (int i = 0; i < QT_DRAWING_THREADS; ++i) {
        QThreadPool::globalInstance()->start([] {
            handed_over.wait();
            __tsan_ignore_thread_end();
            ended.arrive_and_wait();
        });
    }
    handed_over.count_down();
    ended.wait();
}

void unwatch_qt_drawing_pool() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(QT_DRAWING_THREADS);
    pool->setExpiryTimeout(-1);  // never replaced by threads started elsewhere
    // Each job waits for the others, so that the pool starts a thread for each.
    static std::latch started(QT_DRAWING_THREADS);
    for (int i = 0; i < QT_DRAWING_THREADS; ++i) {
        QThreadPool::globalInstance()->start([] {
            __tsan_ignore_thread_begin();
            started.arrive_and_wait();
        });
    }
    started.wait();
    qt_drawing_pool_unwatched = true;
    // Run while the application goes, before it stops the pool (a test without one: at the end).
    qAddPostRoutine(watch_qt_drawing_pool_again);
}
#endif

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
#if defined(__SANITIZE_THREAD__)
        kavlo::test::unwatch_qt_drawing_pool();
#endif
        // Qt Test sees the program's own name and the arguments after the file's name, as it would in
        // a program of the file alone.
        std::vector<char*> rest{argv[0]};
        rest.insert(rest.end(), argv + 2, argv + argc);
        rest.push_back(nullptr);
#if defined(__SANITIZE_THREAD__)
        const int result = entry.run(argc - 1, rest.data());
        kavlo::test::watch_qt_drawing_pool_again();
        return result;
#else
        return entry.run(argc - 1, rest.data());
#endif
    }
    std::fprintf(stderr, "%s: no test file %s; test files:\n", argv[0], argv[1]);
    kavlo::test::print_qt_test_names(stderr);
    return 2;
}
