// kavlo-tool import-read: what the import readers make of one ADIF, ADX or HAMLOG CSV file, as the
// import preview would see it, without any log or data root being touched.

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interchange/adif_import.h"
#include "interchange/hamlog_import.h"
#include "interchange/importing.h"
#include "platform/files.h"
#include "platform/process.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/refdata/countries.h"
#include "store/refdata/locations.h"
#include "store/storage/repository.h"
#include "tools/tool.h"

namespace kavlo::tool {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Standard output written on a thread of its own, piece by piece in the order given. For a large text
// the system's copy of each piece into the file's pages costs about as much as making it: here the
// next pieces are made meanwhile. At most a few pieces wait, and the buffer of a written piece comes
// back for a later one, so the text reuses memory already touched instead of fresh pages.
class BackgroundOutput {
  public:
    BackgroundOutput() {
        try {
            thread_.emplace([this] { run(); });
        } catch (const std::system_error&) {
            // No thread to be had: each piece is written when it is given.
        }
    }
    // Whatever was given is written before the output goes, also when a failure cut the text short.
    ~BackgroundOutput() { finish(); }
    BackgroundOutput(const BackgroundOutput&) = delete;
    BackgroundOutput& operator=(const BackgroundOutput&) = delete;

    // An empty buffer to fill: one whose text was written when there is one, with its room.
    std::string buffer() {
        std::string text = spare();
        text.clear();
        return text;
    }
    // Writes the bytes [from, to) of `text`.
    void put(std::string text, std::size_t from = 0, std::size_t to = std::string::npos) {
        Piece piece{std::move(text), from, to};
        if (!thread_) {
            write(piece);
            return;
        }
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return waiting_.size() < MOST_WAITING; });
            waiting_.push_back(std::move(piece));
        }
        given_.notify_one();
    }
    // Returns once everything given is written.
    void finish() {
        if (!thread_) return;
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        given_.notify_one();
        thread_.reset();
    }

  private:
    static constexpr std::size_t MOST_WAITING = 8;
    static constexpr std::size_t MOST_SPARE = 48;
    struct Piece {
        std::string text;
        std::size_t from = 0, to = std::string::npos;
    };
    static void write(const Piece& piece) {
        const std::size_t to = std::min(piece.to, piece.text.size());
        if (piece.from < to)
            std::cout.write(piece.text.data() + piece.from, static_cast<std::streamsize>(to - piece.from));
    }
    std::string spare() {
        const std::lock_guard lock(mutex_);
        if (spare_.empty()) return {};
        std::string text = std::move(spare_.back());
        spare_.pop_back();
        return text;
    }
    void run() {
        for (;;) {
            Piece piece;
            {
                std::unique_lock lock(mutex_);
                given_.wait(lock, [&] { return done_ || !waiting_.empty(); });
                if (waiting_.empty()) return;
                piece = std::move(waiting_.front());
                waiting_.pop_front();
            }
            room_.notify_one();
            write(piece);
            const std::lock_guard lock(mutex_);
            if (spare_.size() < MOST_SPARE) spare_.push_back(std::move(piece.text));
        }
    }

    std::mutex mutex_;
    std::condition_variable given_, room_;
    std::deque<Piece> waiting_;
    std::vector<std::string> spare_;
    bool done_ = false;
    std::optional<std::jthread> thread_;  // last: joined before the rest goes
};

std::string lower_extension(const std::string& path) {
    return store::kit::text::ascii_lower(store::kit::path_utf8(store::kit::utf8_path(path).extension()));
}

// Prints {"format", "records", "issues", "notices"} for the file. Lines are record numbers for ADIF and
// the physical line on which a row ends for CSV.
int import_read(const Args& args) {
    if (args.empty()) return usage_error("import-read");
    std::string file, own, encoding = "cp932", timezone, root;
    bool override_station = false;
    int century = 2000;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--override-station") {
            override_station = true;
            continue;
        }
        if (!a.starts_with("--")) {
            if (!file.empty()) return usage_error("import-read");
            file = a;
            continue;
        }
        if (i + 1 == args.size()) return usage_error("import-read");
        const std::string& value = args[++i];
        if (a == "--own") {
            own = value;
        } else if (a == "--encoding") {
            encoding = value;
        } else if (a == "--timezone") {
            timezone = value;
        } else if (a == "--century") {
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), century);
            if (ec != std::errc() || ptr != value.data() + value.size()) return usage_error("import-read");
        } else if (a == "--root") {
            root = value;
        } else {
            return usage_error("import-read");
        }
    }
    if (file.empty()) return usage_error("import-read");

    const std::string ext = lower_extension(file);
    const std::string format = ext == ".adi" || ext == ".adif" ? "adi"
                               : ext == ".adx"                 ? "adx"
                               : ext == ".csv"                 ? "csv"
                                                               : "";
    // A file refused whole (StorageError, system error) reaches main, which prints it and exits 1; an
    // unusable CSV choice exits 2 there.
    if (format.empty())
        throw store::kit::StorageError("ADI、ADIF、ADX、HAMLOG CSVのファイルを指定してください。");
    // Location assist: both reference tables of the data root.
    std::optional<store::refdata::countries::Countries> countries;
    std::optional<ordered_json> locations;
    if (!root.empty()) {
        countries.emplace(store::refdata::countries::load(store::kit::utf8_path(root)));
        locations.emplace(store::refdata::locations::load(store::kit::utf8_path(root)));
    }
    const auto* c = countries ? &*countries : nullptr;
    const auto* l = locations ? &*locations : nullptr;

    // The layout is the compact JSON of {"format", "records", "issues", "notices"}. Records are
    // written as they are made, in pieces: a tree of 300,000 contacts would cost many times the file.
    // A large file's text is hundreds of megabytes: a reader through a pipe takes it in larger pieces.
    platform::widen_output_pipe();
    BackgroundOutput output;
    std::string out = "{\"format\": ";
    store::kit::json_text::append_quoted(out, format);
    out += ", \"records\": [";
    bool first = true;
    const auto flush = [&](std::size_t at_least) {
        if (out.size() < at_least || out.empty()) return;
        output.put(std::move(out));
        out = output.buffer();
    };
    const auto record = [&](int line, const auto& field_of) {
        out += first ? "[" : ", [";
        first = false;
        out += std::to_string(line);
        out += ", [";
        for (std::size_t f = 0; f < store::logfile::QSO_FIELD_COUNT; ++f) {
            if (f > 0) out += ", ";
            store::kit::json_text::append_quoted(out, field_of(f));
        }
        out += "]]";
        flush(1 << 20);
    };
    // [line, reason] pairs; a notice's reason is one of few texts, kept once. The notices are kept in
    // the parts they came in: a rendered block's own list is taken over as it is, instead of being
    // copied into one list that grows (and is moved to fresh memory) on the thread that takes blocks.
    using Notices = std::vector<std::pair<int, std::uint32_t>>;
    std::vector<std::pair<int, std::string>> issues;
    std::vector<Notices> notices(1);
    std::vector<std::string> reasons;
    std::unordered_map<std::string, std::uint32_t> reason_index;
    const auto notice = [&](int line, std::string_view reason) {
        auto it = reason_index.find(std::string(reason));
        if (it == reason_index.end()) {
            it = reason_index.emplace(std::string(reason), static_cast<std::uint32_t>(reasons.size())).first;
            reasons.emplace_back(reason);
        }
        notices.back().emplace_back(line, it->second);
    };
    if (format == "csv") {
        const std::string bytes = read_file(file);
        auto converted = interchange::hamlog_import::convert(bytes, encoding, timezone, century, l, c);
        std::vector<int> lines;
        for (const auto& r : converted.metadata["records"]) lines.push_back(r["line_end"].get<int>());
        const auto line_of = [&](int number) {
            return number > 0 && static_cast<std::size_t>(number) <= lines.size() ? lines[number - 1]
                                                                                  : number;
        };
        const store::logfile::Log& log = converted.log;
        for (const std::size_t index : log.record_indexes())
            record(lines[index], [&](std::size_t f) { return log.field(index, f); });
        for (const auto& i : log.issues()) issues.emplace_back(line_of(i.line), i.reason);
        for (const auto& n : log.notices()) notice(line_of(n.line), n.reason);
    } else {
        // The contacts are rendered side by side as they are converted and printed in record order:
        // neither the contacts nor the records' JSON text are collected.
        const auto render = [](int number, const store::logfile::QSO& q, std::string& text) {
            namespace json_text = store::kit::json_text;
            // ", [" number ", [" and the quoted fields joined by ", ", then "]]", written in one piece
            // in room for the longest it can be, then appended as far as it was written. The room is
            // the helper thread's own, kept from contact to contact: the text grows by what was written
            // instead of being filled for the longest form first. The reader refused a file that is not
            // UTF-8 and the conversion adds only UTF-8: the fields are not checked again.
            const std::string* fields[store::logfile::QSO_FIELD_COUNT];
            std::size_t size = 3 + 11 + 3 + 2 + 2 * (store::logfile::QSO_FIELD_COUNT - 1);
            for (std::size_t f = 0; f < store::logfile::QSO_FIELD_COUNT; ++f) {
                fields[f] = &q[f];
                size += json_text::most_quoted_size(fields[f]->size());
            }
            thread_local std::string room;
            if (room.size() < size) room.resize(std::max(size, 2 * room.size()));
            char* p = room.data();
            const auto put = [&](std::string_view piece) {
                std::memcpy(p, piece.data(), piece.size());
                p += piece.size();
            };
            put(", [");
            p = std::to_chars(p, p + 11, number).ptr;
            put(", [");
            for (std::size_t f = 0; f < store::logfile::QSO_FIELD_COUNT; ++f) {
                if (f > 0) put(", ");
                p = json_text::write_quoted(p, *fields[f]);
            }
            put("]]");
            text.append(room.data(), static_cast<std::size_t>(p - room.data()));
        };
        const auto take = [&](interchange::adif_import::RenderedBlock& block) {
            // Each rendered contact begins with ", ": the first one's is left out.
            std::size_t from = 0;
            if (first && !block.text.empty()) {
                from = 2;
                first = false;
            }
            if (block.text.size() - from >= (1 << 16)) {
                // Written as it is; the block is filled next in a buffer already written.
                flush(0);
                output.put(std::move(block.text), from);
                block.text = output.buffer();
            } else {
                out.append(block.text, from);
                flush(1 << 20);
            }
            for (auto& [number, reason] : block.issues) issues.emplace_back(number, std::move(reason));
            std::vector<std::uint32_t> global(block.reasons.size());
            for (std::size_t r = 0; r < block.reasons.size(); ++r) {
                auto it = reason_index.find(block.reasons[r]);
                if (it == reason_index.end()) {
                    it = reason_index.emplace(block.reasons[r], static_cast<std::uint32_t>(reasons.size()))
                             .first;
                    reasons.push_back(block.reasons[r]);
                }
                global[r] = it->second;
            }
            for (auto& [number, reason] : block.notices) reason = global[reason];
            if (!block.notices.empty()) notices.push_back(std::move(block.notices));
        };
        // The file is mapped, not copied: its bytes are what the records refer to.
        std::optional<platform::File> source = platform::File::open_read(store::kit::utf8_path(file));
        if (!source)
            throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), file);
        platform::File::Mapping mapped = source->map_all();
        source.reset();
        // The pages of each stretch of the file leave the process's memory once it is converted.
        const auto done_with = [&mapped](std::string_view part) { mapped.release(part); };
        (void)interchange::adif_import::convert_rendered(mapped.bytes, std::move(mapped.owner), format, own,
                                                         override_station, render, take, c, l, done_with);
    }
    out += "], \"issues\": [";
    for (std::size_t i = 0; i < issues.size(); ++i) {
        out += i == 0 ? "[" : ", [";
        out += std::to_string(issues[i].first);
        out += ", ";
        store::kit::json_text::append_quoted(out, issues[i].second);
        out += ']';
        flush(1 << 20);
    }
    out += "], \"notices\": [";
    // Each distinct reason is quoted once: a large file has millions of notices and a dozen reasons.
    std::vector<std::string> quoted(reasons.size());
    for (std::size_t r = 0; r < reasons.size(); ++r) {
        quoted[r] = ", ";
        store::kit::json_text::append_quoted(quoted[r], reasons[r]);
        quoted[r] += ']';
    }
    // A large file has millions of notices after its last record.
    bool first_notice = true;
    for (const Notices& part : notices) {
        for (const auto& [line, reason_number] : part) {
            out += first_notice ? "[" : ", [";
            first_notice = false;
            char digits[11];
            out.append(digits, std::to_chars(digits, digits + sizeof digits, line).ptr);
            out += quoted[reason_number];
            flush(1 << 20);
        }
    }
    out += "]}\n";
    flush(0);
    output.finish();
    std::cout.flush();
    return 0;
}

// kavlo-tool import: the preview text of importing FILE into the logs of ROOT, or with --commit the
// import itself (the conversions and any section lines taken as confirmed) and the report's path.
// --hold-after N stops after the N-th replaced log, prints "held N" and waits for standard input to
// close: the crash tests kill it there.
int import_command(const Args& args) {
    std::string root, file, own;
    bool commit = false;
    std::size_t hold_after = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--commit") {
            commit = true;
        } else if ((a == "--own" || a == "--hold-after") && i + 1 < args.size()) {
            const std::string& value = args[++i];
            if (a == "--own") {
                own = value;
                continue;
            }
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), hold_after);
            if (ec != std::errc() || ptr != value.data() + value.size()) return usage_error("import");
        } else if (a.starts_with("--")) {
            return usage_error("import");
        } else if (root.empty()) {
            root = a;
        } else if (file.empty()) {
            file = a;
        } else {
            return usage_error("import");
        }
    }
    if (file.empty()) return usage_error("import");
    store::storage::Repository repo(store::kit::utf8_path(root));
    return reporting([&] {
        try {
            interchange::importing::ImportPlan plan = interchange::importing::prepare(repo, file, own);
            if (!commit) {
                // Written as it is made: a large file's preview runs to hundreds of megabytes.
                interchange::importing::write_preview(plan, [](std::string_view piece) {
                    std::cout.write(piece.data(), static_cast<std::streamsize>(piece.size()));
                });
                std::cout << "\n";
                return 0;
            }
            const auto hold = [&](std::size_t saved) {
                if (saved != hold_after) return;
                std::cout << "held " << saved << std::endl;
                (void)read_stdin();
            };
            const auto done = interchange::importing::commit(repo, plan, true, true, hold);
            std::cout << store::kit::path_utf8(done.report) << "\n";
            return 0;
        } catch (const interchange::importing::ImportFailure& e) {
            // A failure once writing had begun also names the report of what was done.
            std::cerr << e.what() << "\n結果: " << store::kit::path_utf8(e.report) << "\n";
            return 1;
        }
    });
}

const Registrar IMPORT(
    "import",
    "import ROOT FILE [--own CALL] [--commit] [--hold-after N]\n"
    "      without --commit prints the preview of importing FILE (.txt, .adi, .adif, .adx, "
    ".csv) into\n"
    "      the logs of CALL under ROOT; with --commit imports it (conversions and section lines "
    "taken as\n"
    "      confirmed) and prints the report's path. --hold-after N stops after the N-th "
    "replaced log,\n"
    "      prints \"held N\" and waits for standard input to close (crash tests). Failures "
    "on stderr, exit 1.",
    import_command);

const Registrar IMPORT_READ(
    "import-read",
    "import-read FILE [--own CALL] [--override-station] [--encoding cp932|utf-8-sig] [--timezone JST|UTC]\n"
    "      [--century 2000|1900] [--root ROOT]\n"
    "      reads FILE as the import would (.adi/.adif: ADIF tag form, .adx: ADIF XML, .csv: HAMLOG CSV) and "
    "prints\n"
    "      one JSON object {\"format\": \"adi\"|\"adx\"|\"csv\", \"records\": [[line, [the eleven fields]], "
    "...],\n"
    "      \"issues\": [[line, reason], ...], \"notices\": [[line, reason], ...]}; a line is the record "
    "number "
    "for ADIF\n"
    "      and the physical line on which the row ends for CSV (0: the whole file). --own is the own "
    "callsign "
    "the\n"
    "      ADIF station is compared with (--override-station takes every record for it); --encoding, "
    "--timezone\n"
    "      (for times without J/U) and --century (of two-digit years) are the CSV choices; --root turns the "
    "location\n"
    "      assist on with that data root's country and location tables. A file refused whole prints the "
    "message\n"
    "      on stderr and exits 1; an unusable CSV choice exits 2.",
    import_read);

}  // namespace
}  // namespace kavlo::tool
