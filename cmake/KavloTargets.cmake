# Compile settings shared by every target of our own.
function(kavlo_settings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(KAVLO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# LLVM's linker where it is installed: it links our sanitizer-built test programs in about a third of
# the time of the default one, and a full build links nearly two hundred programs.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" KAVLO_HAS_LLD)
if(KAVLO_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(KAVLO_SANITIZE AND KAVLO_TSAN)
  message(FATAL_ERROR "KAVLO_SANITIZE and KAVLO_TSAN cannot be combined; use two build folders")
endif()
if(KAVLO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # A test run starts these programs over a thousand times. Built as position-independent executables,
  # each start spent most of its time in the dynamic loader, applying millions of relocations to the
  # sanitizers' own static data (kavlo-tool: 2.7 million); at fixed addresses there is nothing to apply.
  # (ThreadSanitizer needs position-independent executables, so only here.)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(KAVLO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(KAVLO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KAVLO_FUZZ needs clang for libFuzzer: -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  # Coverage for the fuzzer in every library; the targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# kavlo_unity(TARGET): with KAVLO_UNITY, the target's files are compiled a few together, so that the
# headers they share (JSON, the store, Qt) are parsed once per group instead of once per file. For
# one-off builds (CI); a developer rebuilding one file wants the files apart. File-local names must
# therefore differ between the files of a target: a rule two files share lives in the folder's kit.
# Which files share a group shifts as files are added, so -DKAVLO_UNITY_BATCH_SIZE=0 (one group per
# target) shows every clash at once.
set(KAVLO_UNITY_BATCH_SIZE 8 CACHE STRING "Files per group of a unity build of the libraries and programs (0: all)")
function(kavlo_unity target)
  if(KAVLO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KAVLO_UNITY_BATCH_SIZE})
  endif()
endfunction()

# kavlo_library(NAME folder sources...): one static library per folder.
function(kavlo_library name)
  add_library(${name} STATIC ${ARGN})
  kavlo_settings(${name})
  kavlo_unity(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# kavlo_test(NAME [NO_MAIN] [NO_TOOL] sources... LIBS libs... [LABELS labels...] [COST seconds]): one
# GoogleTest program, registered with CTest. NO_MAIN: the program brings its own main(). NO_TOOL: its
# tests never run kavlo-tool, which is then neither named (KAVLO_TOOL_PATH) nor built before the
# program: a build of such programs alone (scripts/tsan) leaves out every library only the tool needs.
# COST: about how long each
# of its tests runs in the sanitizer build, for programs whose tests take minutes: ctest starts the
# costliest first, and a clean clone has no timings of an earlier run to go by, so without it such a
# test may be started last and run on alone.
function(kavlo_test name)
  cmake_parse_arguments(T "NO_MAIN;NO_TOOL" "COST" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  kavlo_settings(${name})
  if(KAVLO_UNITY_TESTS)
    # A test program's files parse the same heavy headers (GoogleTest, JSON, the store): compiled a few
    # together, they parse them once per group. For one-off builds (CI); a developer rebuilding one
    # test file wants the files apart.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest)
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE KAVLO_TEST_DATA="${PROJECT_SOURCE_DIR}/tests")
  if(NOT T_NO_TOOL)
    target_compile_definitions(${name} PRIVATE KAVLO_TOOL_PATH="$<TARGET_FILE:kavlo-tool>")
    add_dependencies(${name} kavlo-tool)
  endif()
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_COST)
    list(APPEND properties COST ${T_COST})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# kavlo_qt_tests(NAME TESTS files... LIBS libs... [PREFIX text] [SOURCES files...] [PRECOMPILED_FROM
# target]): one Qt Test program for the *_test.cpp files of a folder, run offscreen. Linking the widget
# stack once per folder rather than once per file is most of what these programs cost to build. Each
# file stays a test of its own: CTest runs `NAME <file name>` as <PREFIX><file name>, one process per
# file (its own application object, result and time limit; `ctest -R` picks files as before). The files
# end with QTEST_MAIN and its kin as usual: tests/app/support/qt_test_main.h, precompiled ahead of each
# of them, makes that line an entry of the program's list (see there). PRECOMPILED_FROM: a target whose
# precompiled header the program shares (it must list that header too); without it the program
# precompiles Qt Test and the header itself. SOURCES: helpers compiled into the program.
# Not a unity build: the files of a folder were written as programs of their own, and names they keep
# in an unnamed namespace (a `Desk`, a `Fixture`) repeat from file to file.
function(kavlo_qt_tests name)
  cmake_parse_arguments(T "" "PREFIX;PRECOMPILED_FROM" "TESTS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_TESTS} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  kavlo_settings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kavlo_qt_test_main)
  target_compile_definitions(${name} PRIVATE KAVLO_TEST_DATA="${PROJECT_SOURCE_DIR}/tests")
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/app/support/qt_test_main.h)
  elseif(T_PRECOMPILED_FROM)
    target_precompile_headers(${name} REUSE_FROM ${T_PRECOMPILED_FROM})
  else()
    target_precompile_headers(${name} PRIVATE <QtTest/QTest> ${PROJECT_SOURCE_DIR}/tests/app/support/qt_test_main.h)
  endif()
  # A test's moc output goes into its own source (#include "x_test.moc"), so the file AUTOMOC adds is
  # empty; loading the precompiled header for it would cost seconds for nothing.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
                              PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  foreach(src ${T_TESTS})
    get_filename_component(file ${src} NAME_WE)
    add_test(NAME ${T_PREFIX}${file} COMMAND ${name} ${file})
    set_tests_properties(${T_PREFIX}${file} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()

# The headers nearly every Qt source of ours parses, and which cost more to parse than the source
# itself: precompiled once per family of targets and reused (target_precompile_headers REUSE_FROM),
# never for the logic and store targets, which must not see Qt Widgets.
set(KAVLO_QT_PRECOMPILED
  <QtCore/QObject> <QtCore/QPointer> <QtCore/QString> <QtCore/QStringList> <QtCore/QTimer>
  <QtGui/QGuiApplication> <QtGui/QScreen>
  <QtWidgets/QApplication> <QtWidgets/QCheckBox> <QtWidgets/QComboBox> <QtWidgets/QDialog>
  <QtWidgets/QGroupBox> <QtWidgets/QHBoxLayout> <QtWidgets/QLabel> <QtWidgets/QLineEdit>
  <QtWidgets/QMainWindow> <QtWidgets/QMenu> <QtWidgets/QMessageBox> <QtWidgets/QPushButton>
  <QtWidgets/QScrollArea> <QtWidgets/QTableWidget> <QtWidgets/QVBoxLayout> <QtWidgets/QWidget>
  <nlohmann/json.hpp>
  <chrono> <filesystem> <functional> <memory> <optional> <string> <string_view> <vector>)
