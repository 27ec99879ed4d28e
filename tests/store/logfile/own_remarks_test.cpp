// The operator's own remarks: RMKS1 without the blocks the imports carried over and without sections.

#include "store/logfile/own_remarks.h"

#include <gtest/gtest.h>

namespace {

using kavlo::store::logfile::own_remarks;

TEST(OwnRemarks, LeavesOutCarriedBlocksAndSections) {
    const struct {
        const char* remarks;
        const char* own;
    } cases[] = {
        {"599 03 BURO", "599 03 BURO"},
        {R"(03 ADIF_EXTRA:{"FREQ":" "})", "03"},
        {R"(03 ADIF_TIME_ON:013045UTC ADIF_EXTRA:{"CQZ":"25"} <<RMKS2>> 1305M)", "03"},
        {"OP:Kei 12 ADIF_TIME_ON:013045UTC note <<RMKS2>> x", "OP:Kei 12 note"},
        {R"(ADIF_TIME_ON:013045UTC HAMLOG_EXTRA:{"Freq":"7"})", ""},
        {"12 <<RMKS2>> 34 ADIF_EXTRA:{}", "12"},
        // Texts that only look like the seconds block stay.
        {"xADIF_TIME_ON:013045UTC ADIF_TIME_ON:01304UTC ADIF_TIME_ON:013045UTCx",
         "xADIF_TIME_ON:013045UTC ADIF_TIME_ON:01304UTC ADIF_TIME_ON:013045UTCx"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(own_remarks(c.remarks), c.own) << c.remarks;
}

}  // namespace
