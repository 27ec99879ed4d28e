// The text kit's hot paths: every log file is validated as UTF-8, split into lines and every field
// trimmed when it is read; exports measure CP932 widths field by field.
#include <benchmark/benchmark.h>

#include <string>

#include "store/kit/text.h"

namespace text = kavlo::store::kit::text;

namespace {

// A log of typical lines: mostly ASCII with some Japanese in the QTH and remarks columns.
std::string log_text(std::size_t lines) {
    // The three bytes of the UTF-8 byte order mark; BM_Cp932RoundTrip counts on them being there.
    std::string out = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < lines; ++i) {
        out += "2026-09-09 | 15:15 JST | 7 | CW | JE7QWX | 599 | 599 | ";
        // Every fourth line has a Japanese QTH, so 20,000 lines hold 5,000 of them; in the rest
        // the field is blank.
        out += (i % 4 == 0) ? "東京都千代田区" : "";
        out += " | Sendai | BURO.R QSL via bureau | 100101 \\\\\r\n";
    }
    return out;
}

std::string japanese_text(std::size_t chars) {
    // 34 characters in 102 bytes, as each takes three bytes in UTF-8. Whole samples are appended,
    // so the result can run past `chars`: 1,000 characters asked for give 30 samples, or 1,020.
    const std::string sample = "東京都千代田区丸の内一丁目、交信記録の備考欄にある日本語の文章です。";
    std::string out;
    while (text::length(out) < chars) out += sample;
    return out;
}

void BM_ValidUtf8Log(benchmark::State& state) {
    const std::string s = log_text(20000);
    // DoNotOptimize keeps the compiler from dropping a call whose result nobody reads.
    for (auto _ : state) benchmark::DoNotOptimize(text::valid_utf8(s));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ValidUtf8Log);

void BM_ValidUtf8Ascii(benchmark::State& state) {
    // 1 MiB without a single multi-byte sequence, the opposite extreme to BM_ValidUtf8Japanese.
    const std::string s(1 << 20, 'A');
    for (auto _ : state) benchmark::DoNotOptimize(text::valid_utf8(s));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ValidUtf8Ascii);

void BM_ValidUtf8Japanese(benchmark::State& state) {
    const std::string s = japanese_text(300000);
    for (auto _ : state) benchmark::DoNotOptimize(text::valid_utf8(s));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ValidUtf8Japanese);

void BM_SplitLines(benchmark::State& state) {
    const std::string s = log_text(20000);
    // The returned lines are built and freed in every iteration, so both costs are in the figure.
    for (auto _ : state) benchmark::DoNotOptimize(text::split_lines(s, true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_SplitLines);

void BM_TrimFields(benchmark::State& state) {
    const std::string fields[] = {" 2026-09-09 ", " 15:15 JST ", " 7 ", " CW ",
                                  " JE7QWX ",     " 599 ",       "  ",  " 東京都千代田区\u3000",
                                  " BURO.R ",     " 100101 "};
    for (auto _ : state) {
        for (const auto& f : fields) benchmark::DoNotOptimize(text::trim(f));
    }
    // Counts fields, not passes: each iteration trims ten.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(fields)));
}
BENCHMARK(BM_TrimFields);

void BM_NfkcUpperCallsign(benchmark::State& state) {
    // A lower-case call, a full-width one that NFKC folds to JA1ABC/P, and one already in its
    // final form. Folding comes first, so to_upper sees plain ASCII.
    const std::string calls[] = {"je7qwx", "ＪＡ１ＡＢＣ／Ｐ", "7J1ABC/1"};
    for (auto _ : state) {
        for (const auto& c : calls) benchmark::DoNotOptimize(text::to_upper(text::nfkc(c)));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(calls)));
}
BENCHMARK(BM_NfkcUpperCallsign);

void BM_Cp932Width(benchmark::State& state) {
    // Mixes the widths: a kanji takes two bytes in CP932, while ASCII and the half-width ｶ and ﾞ
    // take one each, though the latter are three bytes each in UTF-8.
    const std::string s = japanese_text(1000) + "JA1ABC ｶﾞ";
    for (auto _ : state) benchmark::DoNotOptimize(text::cp932_width(s));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Cp932Width);

void BM_Cp932RoundTrip(benchmark::State& state) {
    const std::string s = log_text(1000);
    // substr(3) drops the byte order mark, which CP932 cannot represent; the dereference needs a
    // conversion that succeeded. This direction runs once, untimed; the loop times only the way
    // back.
    const std::string bytes = *text::utf8_to_cp932(s.substr(3));
    for (auto _ : state) benchmark::DoNotOptimize(text::cp932_to_utf8(bytes));
    // Throughput here is in CP932 bytes, the input of the timed call, not in UTF-8 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Cp932RoundTrip);

}  // namespace

BENCHMARK_MAIN();
