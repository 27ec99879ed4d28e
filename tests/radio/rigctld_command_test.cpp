// The rigctld command line, the reading of its answers and the search for the program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "radio/hamlib_link.h"

namespace kavlo::radio {
namespace {

namespace fs = std::filesystem;

TEST(RigctldCommand, ArgumentsInOrderListeningOnLoopbackOnly) {
    // The whole list is compared, so the order of the arguments, and the absence of others, is
    // part of what is checked.
    EXPECT_EQ(rigctld_command("C:\\Hamlib\\bin\\rigctld.exe", 3073, "COM5", 38400, 45123),
              (std::vector<std::string>{"C:\\Hamlib\\bin\\rigctld.exe", "-m", "3073", "-r", "COM5", "-s",
                                        "38400", "-T", "127.0.0.1", "-t", "45123", "-P", "NONE", "-C",
                                        "dtr_state=OFF,rts_state=OFF"}));
    // dtr_off leaves out only the rts_state part, while untouched leaves out -C with its value, so
    // that rigctld gets no word about either line.
    EXPECT_EQ(rigctld_command("rigctld", 1035, "COM5", 38400, 45123, RigctldLines::dtr_off),
              (std::vector<std::string>{"rigctld", "-m", "1035", "-r", "COM5", "-s", "38400", "-T",
                                        "127.0.0.1", "-t", "45123", "-P", "NONE", "-C", "dtr_state=OFF"}));
    EXPECT_EQ(rigctld_command("rigctld", 1, "COM5", 38400, 45123, RigctldLines::untouched),
              (std::vector<std::string>{"rigctld", "-m", "1", "-r", "COM5", "-s", "38400", "-T", "127.0.0.1",
                                        "-t", "45123", "-P", "NONE"}));
}

TEST(RigctldCommand, CapsDump) {
    struct Case {
        std::string name;
        std::string dump;
        int exit_code;
        bool known, serial, hardware_handshake;
    };
    // Only the "Unknown rig num" answer with exit code 2 makes a model unknown. When the option is
    // refused or nothing can be read, the model still counts as known and serial, without
    // handshake. Otherwise the port type decides on serial, and CTS/RTS in the speed line on the
    // handshake.
    const std::vector<Case> cases = {
        {"hardware handshake",
         "Model name:\tFT-991\nPort type:\tRS-232\nSerial speed: 4800..38400 bauds, 8N2 CTS/RTS\n", 0, true,
         true, true},
        {"no handshake", "Port type:\tRS-232\nSerial speed: 4800..115200 bauds, 8N1 \n", 0, true, true,
         false},
        {"no port", "Model name:\tDummy\nPort type:\tNone\n", 0, true, false, false},
        {"network", "Port type:\tNetwork link\n", 0, true, false, false},
        {"unknown number", "Unknown rig num 1051, or initialization error.\n", 2, false, true, false},
        {"a rigctld without -u", "rigctld: invalid option -- 'u'\n", 1, true, true, false},
        {"nothing readable", "", 0, true, true, false},
    };
    for (const Case& c : cases) {
        // Three checks share one row, so the trace names the row whichever of them fails.
        SCOPED_TRACE(c.name);
        const RigctldModel model = read_rigctld_model(c.dump, c.exit_code);
        EXPECT_EQ(model.known, c.known);
        EXPECT_EQ(model.serial, c.serial);
        EXPECT_EQ(model.hardware_handshake, c.hardware_handshake);
    }
    EXPECT_EQ(unknown_model_message(1051),
              "Hamlibの無線機番号1051は、このrigctldでは使用できません。Hamlibを更新するか、無線機番号を確認"
              "してください。");
}

TEST(RigctldCommand, AnswerLines) {
    // Apart from outer white space the whole line has to be a number, so "14074000 Hz" is refused,
    // and so are nan and inf, which the usual C conversions accept. The literal with \xff is split
    // because the digits after it would otherwise be read as part of the escape.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"14074000", 14'074'000},
        {" 7074000.5\r", 7'074'000.5},
        {"0", 0},
        {"\xff"
         "14074000\x80",
         14'074'000},  // bytes that are not ASCII are dropped
        {"-5", -5},    // a number; the first answer's check refuses it
        {"RPRT -5", std::nullopt},
        {"", std::nullopt},
        {"14074000 Hz", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(rigctld_number(line), expected);
    }
}

// The search: the configured file, then "rigctld" anywhere on the search path before "rigctld.exe".
TEST(RigctldCommand, FindRigctld) {
    // The clock count gives each run its own folder, so files left by an earlier run cannot be
    // found by this one.
    const fs::path folder =
        fs::temp_directory_path() /
        ("kavlo_find_rigctld_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(folder / "a");
    fs::create_directories(folder / "b");
    // Writes a stub and gives its owner all rights, execute included, which a file fresh from
    // ofstream does not have.
    const auto program = [](const fs::path& path) {
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
        return path.string();
    };
    const std::string exe = program(folder / "a" / "rigctld.exe");
    const char* saved = std::getenv("PATH");
    // Copied before PATH is changed, because setenv may invalidate the pointer that getenv
    // returned.
    const std::string old_path = saved != nullptr ? saved : "";
    ::setenv("PATH", ((folder / "a").string() + ":" + (folder / "b").string()).c_str(), 1);

    // Only a/rigctld.exe exists so far, so the second name is what matches.
    EXPECT_EQ(find_rigctld(""), exe);
    // A configured file that does not exist does not end the search; the search path is still
    // tried.
    EXPECT_EQ(find_rigctld((folder / "missing").string()), exe);
    const std::string configured = program(folder / "my rigctld");
    EXPECT_EQ(find_rigctld(configured), configured);
    // Folder b comes after a on the path, yet its plain rigctld must now win over a/rigctld.exe:
    // the name counts before the folder.
    const std::string plain = program(folder / "b" / "rigctld");
    EXPECT_EQ(find_rigctld(""), plain);
    ::setenv("PATH", (folder / "nothing").string().c_str(), 1);
    EXPECT_EQ(find_rigctld(""), "");

    ::setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace kavlo::radio
