// The spot parsers: a whole domestic document at the size cap (CP932, the first 1,000 of its spots
// read, the rest only checked), and "DX de" lines as a busy telnet node sends them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "radio/cluster_monitor.h"
#include "store/kit/text.h"

namespace radio = kavlo::radio;
namespace text = kavlo::store::kit::text;

namespace {

// A Shift_JIS document of exactly `size` bytes: spots with Japanese place names and messages.
std::string local_document(std::size_t size) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<List>\n";
    const std::string tail = "</List>\n";
    // The loop has no end condition: it stops only at the break, when the next spot would no
    // longer fit.
    for (int i = 0;; ++i) {
        // The remainders keep the digit counts fixed: minutes run from 10 to 59 and the frequency
        // from 7,010.0 to 7,099.0.
        const std::string spot =
            "  <Spot ID=\"" + std::to_string(i) +
            "\">\n    <Date>2025/01/01</Date>\n    <Time>00:" + std::to_string(10 + i % 50) +
            ":00</Time>\n    <TimeZone>+9:00</TimeZone>\n    <Freq>7,0" + std::to_string(10 + i % 90) +
            ".0</Freq>\n    <Mode>FT8</Mode>\n    <SpotStation>\n      <CallSign>JA" +
            std::to_string(i % 10) +
            "ABC</CallSign>\n      <QthID>13001A</QthID>\n      <QthName1>東京都</QthName1>\n"
            "      <QthName2>千代田区</QthName2>\n      <QthName3>丸の内①</QthName3>\n    </SpotStation>\n"
            "    <ReportStation>\n      <CallSign>JH1YYY</CallSign>\n    </ReportStation>\n"
            "    <Message>ＣＱ 強力に入感しています。59 で応答あり～</Message>\n  </Spot>\n";
        // Encoded before it is measured, because the size limit counts CP932 bytes, where a kanji
        // takes two bytes instead of the three of UTF-8.
        const std::string encoded = text::utf8_to_cp932(spot).value();
        // The closing tag is counted in, so the unsigned padding length below cannot wrap,
        // provided `size` holds at least the header and the tail.
        if (doc.size() + encoded.size() + tail.size() > size) break;
        doc += encoded;
    }
    // Pad with white space to the exact size.
    doc += std::string(size - doc.size() - tail.size(), ' ');
    return doc + tail;
}

void BM_ParseLocal2MB(benchmark::State& state) {
    const std::string doc = local_document(kavlo::net::MAX_BYTES);
    // Checked before timing starts, so a document off the cap is never measured.
    if (doc.size() != kavlo::net::MAX_BYTES) throw std::logic_error("document size");
    for (auto _ : state) {
        const std::vector<radio::Spot> spots = radio::parse_local(doc);
        // Getting exactly the cap shows that the document holds enough spots to reach it.
        if (spots.size() != radio::MAX_LOCAL_SPOTS) throw std::logic_error("spot count");
        benchmark::DoNotOptimize(spots.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseLocal2MB)->Unit(benchmark::kMillisecond);

void BM_ParseRbn200kLines(benchmark::State& state) {
    std::vector<std::string> lines;
    const char* modes[] = {"CW 18 dB 24 WPM CQ", "FT8 -12 dB", "RTTY 9 dB 45 BPS CQ", "FT4 -3 dB"};
    // The lines are built outside the timed loop, so only parsing is measured.
    for (int i = 0; i < 200'000; ++i) {
        // For i = 13 this gives "DX de K3TTT-#:  7013.5  JA3XYZ", then "FT8 -12 dB" and "1330Z";
        // hours below 10 get a leading zero, as in "0530Z" for i = 5.
        lines.push_back("DX de K" + std::to_string(i % 10) + "TTT-#:  " + std::to_string(7000 + i % 3000) +
                        ".5  JA" + std::to_string(i % 10) + "XYZ       " + modes[i % 4] + "      " +
                        (i % 24 < 10 ? "0" : "") + std::to_string(i % 24) + "30Z");
    }
    // Taken once, so every line in every run is parsed against the same moment.
    const auto now = std::chrono::system_clock::now();
    for (auto _ : state) {
        std::size_t found = 0;
        for (const std::string& line : lines) found += radio::parse_rbn(line, now).has_value();
        // One refused line fails the run, since rejecting lines early could otherwise pass for
        // speed.
        if (found != lines.size()) throw std::logic_error("line count");
        benchmark::DoNotOptimize(found);
    }
    // One item is one line, so the report gives lines per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_ParseRbn200kLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
