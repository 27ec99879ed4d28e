// The updater's staged installation of a 300 MB package (text and incompressible members): unpacking
// from the checked archive, the staged tree's verification, the swap into a fake installation and the
// installed tree's verification, against `unzip -q` of the same ZIP plus `sha256sum` of its files.
// Aim: within 3x of that.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "backup/update_package.h"
#include "backup/update_signature.h"
#include "platform/process.h"
#include "updater/staged_install.h"

namespace fs = std::filesystem;
using namespace kavlo;

namespace {

// Measures a signed package's installation against a plain unzip of the same ZIP. package() builds
// the input once: it writes a file tree, packs it, signs the ZIP with a fresh key pair and keeps
// only the paths and the public key. Each iteration of StagedInstall then lays down a small old
// installation, times the updater's steps from opening the package to removing the staging folder,
// and times the shell's unzip and hashing of the same file. The two sums become the counters, and
// the temporary folder goes last.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Package {
    fs::path folder;
    fs::path zip;
    backup::TrustedKeys keys;
};

// The lambda behind the function-local static runs on the first call only. StagedInstall calls
// this before its loop, so building the package stays out of both timings.
const Package& package() {
    static const Package made = [] {
        Package p;
        char pattern[] = "/tmp/kavlo-stage-bench-XXXXXX";
        p.folder = ::mkdtemp(pattern);
        const fs::path tree = p.folder / "tree";
        // The fixed seed gives the same noise in every run.
        std::mt19937_64 random(42);
        std::string noise(8 << 20, '\0');
        // 150 MB of text in 1,500 files and 150 MB of noise in 19 files.
        std::string text;
        while (text.size() < (100 << 10))
            text += "2026-12-15,09:00,7,CW,JA1ABC,599,599,東京都,神奈川県,QSL済 ";
        // The loop overshoots by part of a row; this cuts the text to exactly 102,400 bytes,
        // counted in bytes and not in characters.
        text.resize(100 << 10);
        // i % 30 spreads the files over 30 folders of 50 each, and the number appended to the text
        // makes every file's content differ.
        for (int i = 0; i < 1500; ++i)
            write(tree / "_internal" / ("d" + std::to_string(i % 30)) / ("t" + std::to_string(i) + ".txt"),
                  text + std::to_string(i));
        for (int i = 0; i < 19; ++i) {
            // 8 << 20 is a multiple of 8, so the last copy ends exactly at the buffer's end. The
            // buffer is refilled for each file, so the members do not repeat one another.
            for (std::size_t j = 0; j < noise.size(); j += 8) {
                const auto v = random();
                std::memcpy(noise.data() + j, &v, 8);
            }
            write(tree / "_internal" / "bin" / ("b" + std::to_string(i) + ".bin"), noise);
        }
        write(tree / "kavlo.exe", "#!/bin/sh\nexit 0\n");
        write(tree / "exec" / "KavloUpdater.exe", "updater");
        write(tree / "meta" / "BUILD_INFO.json", "{}");
        write(tree / "docs" / "guide.txt", "guide");
        const fs::path raw = p.folder / "raw.zip";
        platform::run_process({"python3", KAVLO_MAKE_PACKAGE, tree.string(), raw.string(), "1.23"}, {},
                              std::chrono::minutes(10));
        const backup::KeyPair key = backup::make_key_pair();
        write(p.folder / "key.pem", key.private_pem);
        p.keys = {key.public_pem};
        p.zip = p.folder / "package.zip";
        platform::run_process(
            {KAVLO_TOOL_PATH, "sign-package", (p.folder / "key.pem").string(), raw.string(), p.zip.string()},
            {}, std::chrono::minutes(10));
        fs::remove_all(tree);
        return p;
    }();
    return made;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void StagedInstall(benchmark::State& state) {
    const Package& p = package();
    double ours = 0, reference = 0;
    for (auto _ : state) {
        const fs::path parent = p.folder / "run";
        // The previous iteration left the new version installed here; each swap has to start from
        // the old one.
        fs::remove_all(parent);
        write(parent / "Kavlo" / "kavlo.exe", "old");
        fs::create_directories(parent / "Kavlo" / "_internal");

        auto start = std::chrono::steady_clock::now();
        {
            const backup::CheckedUpdate update = backup::open_update(p.zip, p.keys);
            const fs::path staging = updater::make_staging_folder(parent / "Kavlo");
            const fs::path staged = updater::_extract_verified(update, staging);
            // The installed tree's check is handed over as a callback, so it runs as part of the
            // swap and its time counts.
            updater::_apply_staged(
                staged, parent / "Kavlo", update.info.managed_roots,
                [&] { updater::_verify_tree(update.info, parent / "Kavlo", updater::INSTALLED_LABEL); },
                update.info.remove_roots, {"bench", staging});
            fs::remove_all(staging);
        }
        // `update` went out of scope with the block above, so its cleanup is timed too.
        ours += seconds_since(start);

        const fs::path unzipped = p.folder / "unzipped";
        fs::remove_all(unzipped);
        start = std::chrono::steady_clock::now();
        // && starts the hashing only after a successful unzip; -print0 with -0 keeps file names
        // whole whatever they contain.
        platform::run_process(
            {"sh", "-c",
             "unzip -q '" + p.zip.string() + "' -d '" + unzipped.string() + "' && cd '" + unzipped.string() +
                 "' && find . -type f -print0 | xargs -0 sha256sum > /dev/null"},
            {}, std::chrono::minutes(10));
        reference += seconds_since(start);
        fs::remove_all(unzipped);
    }
    state.counters["staged_s"] = ours / static_cast<double>(state.iterations());
    state.counters["unzip_sha256sum_s"] = reference / static_cast<double>(state.iterations());
    // A ratio of sums, not a mean of ratios: 6 s against 3 s over two iterations gives 3 s, 1.5 s
    // and 2.
    state.counters["ratio"] = ours / reference;
    std::error_code ignored;
    fs::remove_all(p.folder, ignored);
}
BENCHMARK(StagedInstall)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
