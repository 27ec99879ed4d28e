#pragma once
// kavlo-tool as the interchange tests run it: the program built beside them and one call of a command.

#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "tests/interchange/interchange_test_util.h"

namespace kavlo::test {

// `kavlo-tool {command} {args}`.
inline platform::ProcessResult tool(std::string_view command, std::vector<std::string> args) {
    args.insert(args.begin(), {TOOL, std::string(command)});
    return platform::run_process(args);
}

// `kavlo-tool {command} {data root} {args}`.
inline platform::ProcessResult tool(std::string_view command, const DataRoot& root,
                                    std::vector<std::string> args) {
    args.insert(args.begin(), root.path().string());
    return tool(command, std::move(args));
}

}  // namespace kavlo::test
