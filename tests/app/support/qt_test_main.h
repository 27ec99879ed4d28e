#pragma once
// The widget tests of a folder share one program: linking the widget stack once per folder rather than
// once per file is most of what their build costs. Each *_test.cpp still ends as a Qt Test file does,
// with QTEST_MAIN(Class), QTEST_GUILESS_MAIN(Class) or QTEST_APPLESS_MAIN(Class); this header, which
// the folder programs precompile ahead of every file (tests/CMakeLists.txt), turns that line into an
// entry of the program's list instead of a main() of its own. A file that needs a start of its own
// (another application class, a screen set up before the application) registers a function with
// KAVLO_QTEST_CUSTOM_MAIN(function), function being `int (int argc, char** argv)`.
//
// The program's main (qt_test_main.cpp) runs the entry named by its first argument, the file's name
// without its extension (`app_kit_tests guarded_test [Qt Test options and functions]`), alone in the
// process, which it leaves with that entry's result: CTest starts one process per file, so each file
// keeps its own application object, result, output and time limit.

#include <QtTest/QTest>

namespace kavlo::test {

using QtTestRun = int (*)(int argc, char** argv);

// Adds the run of the test file `source` (its __FILE__) to the program's list; returns true.
bool register_qt_test(const char* source, QtTestRun run);

}  // namespace kavlo::test

#define KAVLO_QTEST_JOIN_(a, b) a##b
#define KAVLO_QTEST_JOIN(a, b) KAVLO_QTEST_JOIN_(a, b)

// What Qt's QTEST_MAIN_WRAPPER puts into main(), in a function of the file's own (the counter keeps the
// names of two files apart where a unity build compiles them together).
#define KAVLO_QTEST_ENTRY_(id, TestObject, ...)                                   \
    static int KAVLO_QTEST_JOIN(kavlo_qtest_run_, id)(int argc, char** argv) {    \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();        \
        __VA_ARGS__                                                               \
        TestObject tc;                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                \
        return QTest::qExec(&tc, argc, argv);                                     \
    }                                                                             \
    [[maybe_unused]] static const bool KAVLO_QTEST_JOIN(kavlo_qtest_entry_, id) = \
        ::kavlo::test::register_qt_test(__FILE__, &KAVLO_QTEST_JOIN(kavlo_qtest_run_, id));
#define KAVLO_QTEST_ENTRY(TestObject, ...) KAVLO_QTEST_ENTRY_(__COUNTER__, TestObject, __VA_ARGS__)

#define KAVLO_QTEST_CUSTOM_MAIN_(id, function)                                    \
    [[maybe_unused]] static const bool KAVLO_QTEST_JOIN(kavlo_qtest_entry_, id) = \
        ::kavlo::test::register_qt_test(__FILE__, &function);
#define KAVLO_QTEST_CUSTOM_MAIN(function) KAVLO_QTEST_CUSTOM_MAIN_(__COUNTER__, function)

// The application each kind sets up is the one Qt's own macros would (QTEST_MAIN_SETUP follows the Qt
// modules the program links).
#undef QTEST_MAIN
#undef QTEST_GUILESS_MAIN
#undef QTEST_APPLESS_MAIN
#define QTEST_MAIN(TestObject) KAVLO_QTEST_ENTRY(TestObject, QTEST_MAIN_SETUP())
#define QTEST_GUILESS_MAIN(TestObject) KAVLO_QTEST_ENTRY(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
#define QTEST_APPLESS_MAIN(TestObject) KAVLO_QTEST_ENTRY(TestObject, )
