// A libFuzzer target for one import reader, chosen by KAVLO_FUZZ_READER (adi, adx, csv_cp932,
// csv_utf8). Built only with clang and -DKAVLO_FUZZ=ON; run it with the import fixtures as the seed
// corpus, e.g. fuzz_import_adi -max_total_time=60 tests/interchange/data/import.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/interchange/import_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fault = kavlo::test::exercise(
        std::string_view(reinterpret_cast<const char*>(data), size), kavlo::test::Reader::KAVLO_FUZZ_READER);
    if (!fault.empty()) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
