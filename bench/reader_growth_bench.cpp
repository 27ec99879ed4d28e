// Readers fed a few megabytes of what a damaged or hostile file holds, generated here, each at
// doubling sizes: an ADI and an ADX file with one contact whose comment repeats the prefixes of the
// carried-over remarks blocks ("ADIF_EXTRA:{" that never closes, "ADIF_TIME_ON:" without its time),
// a JSON document that is one object of very many keys (read leniently, and strictly as the contest
// rules, templates and rule packs are read), and a callsign blacklist of many entries.
// Aim: every reader linear, twice the input in at most about 2.2 times the time; the counters give
// the input's size. The fitted complexity is printed after each family.
// The import cases are measured one family at a time, each in a process of its own, e.g.
// --benchmark_filter='BM_ImportRemarksPrefixes/.*/1/0$'. One import of a megabyte comment asks for
// some twenty megabytes in blocks of one to four megabytes; glibc's malloc hands such blocks out
// from fresh mapped pages until a larger block has been freed, and then from its warm heap. Run
// after a family of larger sizes, a smaller size is served warm and looks ten to thirty times
// cheaper than the same size run on its own, so the whole product in one run shows a false step at
// its largest size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "interchange/adif_import.h"
#include "store/kit/json_text.h"
#include "store/refdata/blacklist.h"

namespace {

namespace fs = std::filesystem;
namespace adif_import = kavlo::interchange::adif_import;
namespace json_text = kavlo::store::kit::json_text;
namespace blacklist = kavlo::store::refdata::blacklist;

// A comment of about `bytes` bytes: the prefix's pattern again and again.
std::string comment(std::size_t bytes, bool unclosed_blocks) {
    const std::string unit = unclosed_blocks ? "memo ADIF_EXTRA:{ " : "memo ADIF_TIME_ON: ";
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
}

std::string adi_file(const std::string& remarks) {
    std::string out = "Kavlo bench\r\n<ADIF_VER:5>3.1.4 <EOH>\r\n";
    out += "<CALL:6>JA1ABC <QSO_DATE:8>20240102 <TIME_ON:4>1234 <BAND:3>40m <MODE:2>CW ";
    out += "<RST_SENT:3>599 <RST_RCVD:3>599 <COMMENT:" + std::to_string(remarks.size()) + ">" + remarks;
    out += " <EOR>\r\n";
    return out;
}

std::string adx_file(const std::string& remarks) {
    std::string out = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                      "\n<ADX><HEADER><ADIF_VER>3.1.4</ADIF_VER></HEADER><RECORDS><RECORD>"
                      "<CALL>JA1ABC</CALL><QSO_DATE>20240102</QSO_DATE><TIME_ON>1234</TIME_ON>"
                      "<BAND>40m</BAND><MODE>CW</MODE><RST_SENT>599</RST_SENT><RST_RCVD>599</RST_RCVD>"
                      "<COMMENT>";
    out += remarks;
    out += "</COMMENT></RECORD></RECORDS></ADX>\n";
    return out;
}

// range(0): KiB of the comment; range(1): 0 for never-closed EXTRA blocks, 1 for bare time prefixes;
// range(2): 0 for ADI, 1 for ADX.
void BM_ImportRemarksPrefixes(benchmark::State& state) {
    const std::string remarks = comment(static_cast<std::size_t>(state.range(0)) << 10, state.range(1) == 0);
    const bool adx = state.range(2) == 1;
    const std::string bytes = adx ? adx_file(remarks) : adi_file(remarks);
    for (auto _ : state) {
        auto conversion = adif_import::convert(bytes, adx ? "adx" : "adi", "JA1XYZ", false);
        benchmark::DoNotOptimize(conversion);
    }
    state.SetComplexityN(state.range(0));
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ImportRemarksPrefixes)
    ->ArgsProduct({{128, 256, 512, 1024, 2048}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// One object of range(0) thousand keys, about 11.5 bytes each (320,000 keys: 3.7 MB).
std::string many_keys(std::size_t keys) {
    std::string out = "{";
    for (std::size_t i = 0; i < keys; ++i) {
        if (i > 0) out += ",";
        out += "\"k" + std::to_string(1000000 + i) + "\":0";
    }
    out += "}";
    return out;
}

// range(1): 0 for the lenient reading, 1 for the strict one that refuses repeated keys.
void BM_JsonObjectOfManyKeys(benchmark::State& state) {
    const std::string text = many_keys(static_cast<std::size_t>(state.range(0)) * 1000);
    const auto keys = state.range(1) == 1 ? json_text::Keys::refuse_repeats : json_text::Keys::last_wins;
    for (auto _ : state) {
        auto value = json_text::parse(text, keys);
        benchmark::DoNotOptimize(value);
    }
    state.SetComplexityN(state.range(0));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_JsonObjectOfManyKeys)
    ->ArgsProduct({{40, 80, 160, 320, 640}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// A data root whose blacklist holds range(0) thousand distinct calls.
void BM_BlacklistLoad(benchmark::State& state) {
    const fs::path root =
        fs::temp_directory_path() / ("kavlo-blacklist-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "config");
    const std::size_t entries = static_cast<std::size_t>(state.range(0)) * 1000;
    std::string text = "{\n  \"version\": 1,\n  \"entries\": [";
    for (std::size_t i = 0; i < entries; ++i) {
        char call[16];
        std::snprintf(call, sizeof call, "J%c%zu%c%c%c", 'A' + static_cast<char>(i % 26), i / 17576 % 10,
                      'A' + static_cast<char>(i / 676 % 26), 'A' + static_cast<char>(i / 26 % 26),
                      'A' + static_cast<char>(i % 26));
        if (i > 0) text += ",";
        text += "\n    {\n      \"call\": \"" + std::string(call) +
                "\",\n      \"memo\": \"\",\n"
                "      \"portable\": false\n    }";
    }
    text += "\n  ]\n}";
    std::ofstream(root / "config" / "blacklist.json", std::ios::binary) << text;
    for (auto _ : state) {
        blacklist::Blacklist list(root);
        benchmark::DoNotOptimize(list.entries.data());
    }
    state.SetComplexityN(state.range(0));
    state.counters["bytes"] = static_cast<double>(text.size());
    fs::remove_all(root);
}
BENCHMARK(BM_BlacklistLoad)
    ->Arg(10)
    ->Arg(20)
    ->Arg(40)
    ->Arg(80)
    ->Arg(160)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
