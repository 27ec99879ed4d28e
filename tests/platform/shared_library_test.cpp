// Loading a library while the program runs: its functions can be called, and a library or symbol that
// is not there is a failure that names it.

#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using kavlo::platform::SharedLibrary;

TEST(SharedLibraryTest, CallsAFunctionOfTheLoadedLibrary) {
    const SharedLibrary maths("libm.so.6");
    auto* cosine = maths.function<double(double)>("cos");
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(maths.name(), "libm.so.6");
}

TEST(SharedLibraryTest, FailuresNameWhatIsMissing) {
    try {
        const SharedLibrary absent("libkavlo-no-such-library.so.1");
        FAIL() << "loaded a library that does not exist";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("libkavlo-no-such-library.so.1"), std::string::npos) << e.what();
    }
    const SharedLibrary maths("libm.so.6");
    try {
        (void)maths.symbol("kavlo_no_such_function");
        FAIL() << "found a symbol that does not exist";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("libm.so.6"), std::string::npos) << text;
        EXPECT_NE(text.find("kavlo_no_such_function"), std::string::npos) << text;
    }
}

}  // namespace
