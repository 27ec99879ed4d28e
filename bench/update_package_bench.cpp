// A 300 MB update package (half text, half incompressible bytes, 150 files) and the installation it
// makes. Yardsticks, measured in the same run: Info-ZIP's `unzip -tq` of the package plus `sha256sum`
// of its unpacked files, and `sha256sum` of the installed files. Aims: inspect_update (archive checks,
// signature, every member's digest) within 2x of the first (counter per_unzip_and_sha256sum);
// installation_matches within 1.5x of the second (counter per_sha256sum).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backup/update_package.h"
#include "backup/update_signature.h"
#include "platform/process.h"
#include "store/archive/zip.h"
#include "store/storage/batch_recovery.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int FILES = 150;
// Must stay a multiple of 8, because the random fill copies 8 bytes at a time up to this size. 150
// files of 2 MiB give 300 MiB.
constexpr std::size_t FILE_SIZE = 2 * 1024 * 1024;

// Builds the package and the installed tree and times both yardsticks, all in the constructor.
// Members initialise in declaration order, so dir must stay ahead of the three paths made from it.
struct Fixture {
    fs::path dir = fs::temp_directory_path() / "kavlo-update-package-bench";
    fs::path zip = dir / "Kavlo_bench.zip";
    fs::path unpacked = dir / "unpacked";
    fs::path installed = dir / "installed";
    std::vector<std::string> file_list;  // unpacked file paths
    std::vector<std::string> installed_list;
    kavlo::backup::KeyPair key = kavlo::backup::make_key_pair();
    // Filled by BM_inspect_update and read by BM_installation_matches.
    kavlo::backup::UpdateInfo info;
    // Both yardsticks are in seconds, the best of three runs, and divide the benchmarks' mean
    // times.
    double unzip_and_sha = 0;
    double sha_installed = 0;

    Fixture() {
        // Leftovers of an interrupted run would otherwise mix with the new files.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The fixed seed gives the same file contents on every run, so results stay comparable.
        std::mt19937_64 random(42);
        // The manifest is put together as JSON text: opened here, one name and digest added per
        // file in the loop, then closed with two braces.
        std::string manifest =
            "{\"format\": \"Kavlo versionup package\", \"format_version\": 1, \"product\": "
            "\"Kavlo\", \"version\": \"1.23\", \"managed_roots\": [\"kavlo.exe\", "
            "\"_internal\"], \"files\": {";
        kavlo::store::archive::ZipWriter writer(0, 6);
        for (int i = 0; i < FILES; ++i) {
            std::string bytes(FILE_SIZE, '\0');
            // Even indices get random bytes and odd ones text, 75 files of each.
            if (i % 2 == 0) {
                for (std::size_t k = 0; k < bytes.size(); k += 8) {
                    const std::uint64_t r = random();
                    std::memcpy(bytes.data() + k, &r, 8);
                }
            } else {
                // Log-like text: compressible, but far from the ratio the reader takes for a bomb.
                static const char* const WORDS[] = {"2026-12-15 ", "JA1ABC ", "7 ",      "CW ",
                                                    "599 ",        "Tokyo\n", "JH3XYZ ", "14 ",
                                                    "FT8 ",        "-10 ",    "Osaka\n", "21:04 "};
                std::size_t k = 0;
                // The inner loop checks the size too, so the last word is cut off exactly at the
                // end of the buffer.
                while (k < bytes.size()) {
                    const char* word = WORDS[random() % 12];
                    for (const char* c = word; *c && k < bytes.size(); ++c) bytes[k++] = *c;
                }
            }
            // The names fall under the manifest's managed_roots: index 0 is kavlo.exe, index 1 is
            // _internal/lib1.bin.
            const std::string name = i == 0 ? "kavlo.exe" : "_internal/lib" + std::to_string(i) + ".bin";
            manifest += std::string(i ? ", " : "") + "\"" + name + "\": \"" +
                        *kavlo::store::storage::batch_recovery::digest(std::string_view(bytes)) + "\"";
            // Both trees get the same bytes. Each temporary stream closes at the end of its
            // statement, so the files are complete before anything is timed.
            for (const fs::path& root : {unpacked, installed}) {
                fs::create_directories((root / name).parent_path());
                std::ofstream(root / name, std::ios::binary) << bytes;
            }
            file_list.push_back((unpacked / name).string());
            installed_list.push_back((installed / name).string());
            // The buffer is moved away here, so the digest and the two file copies have to come
            // before this.
            writer.add("Kavlo/" + name, std::move(bytes));
        }
        manifest += "}}";
        writer.add("Kavlo/meta/versionup.json", manifest);
        // The signature covers the exact manifest text added above, so the text must not change
        // between the two calls. The key pair is new in each run, and its public half goes to
        // inspect_update.
        writer.add("Kavlo/meta/versionup.json.sig", kavlo::backup::sign_message(manifest, key.private_pem));
        std::ofstream(zip, std::ios::binary) << writer.finish();
        fs::create_directories(installed / "meta");
        // The installed tree carries the manifest too, but installed_list leaves it out, so the
        // yardstick hashes only the 150 files.
        std::ofstream(installed / "meta" / "versionup.json", std::ios::binary) << manifest;

        // Taking the fastest of three runs reduces the effect of a cold file cache and of other
        // load.
        const auto seconds = [](auto&& f) {
            double best = 1e9;
            for (int i = 0; i < 3; ++i) {
                const auto start = Clock::now();
                f();
                best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
            }
            return best;
        };
        // All paths go to one sha256sum process, so process start-up is paid once and not per
        // file.
        std::vector<std::string> sha = {"sha256sum"};
        sha.insert(sha.end(), file_list.begin(), file_list.end());
        unzip_and_sha = seconds([&] {
            kavlo::platform::run_process({"unzip", "-tq", zip.string()}, {}, std::chrono::minutes(10));
            kavlo::platform::run_process(sha, {}, std::chrono::minutes(10));
        });
        std::vector<std::string> sha_inst = {"sha256sum"};
        sha_inst.insert(sha_inst.end(), installed_list.begin(), installed_list.end());
        sha_installed =
            seconds([&] { kavlo::platform::run_process(sha_inst, {}, std::chrono::minutes(10)); });
    }
    ~Fixture() { fs::remove_all(dir); }
};

// Built on the first call and shared by both benchmarks; the directory is removed when the program
// ends.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_inspect_update(benchmark::State& state) {
    // The first call does the whole set-up, so it stays ahead of the timed loop.
    Fixture& f = fixture();
    double total = 0;
    for (auto _ : state) {
        // Timed by hand because the counter needs the sum in seconds.
        const auto start = Clock::now();
        f.info = kavlo::backup::inspect_update(f.zip, {f.key.public_pem});
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Mean seconds per iteration over the yardstick: 6 s in 3 iterations against a 1 s yardstick
    // gives 2.0.
    state.counters["per_unzip_and_sha256sum"] =
        total / static_cast<double>(state.iterations()) / f.unzip_and_sha;
}
BENCHMARK(BM_inspect_update)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_installation_matches(benchmark::State& state) {
    Fixture& f = fixture();
    // When a filter selects this benchmark alone, info is still empty, so it is read here, outside
    // the timing.
    if (f.info.files.empty()) f.info = kavlo::backup::inspect_update(f.zip, {f.key.public_pem});
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // A mismatch marks the run as an error, so its time is not taken for a valid result.
        if (!kavlo::backup::installation_matches(f.info, f.installed)) state.SkipWithError("no match");
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["per_sha256sum"] = total / static_cast<double>(state.iterations()) / f.sha_installed;
}
BENCHMARK(BM_installation_matches)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
