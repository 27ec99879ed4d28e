#include "store/storage/batch_recovery.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "store/kit/dates.h"
#include "store/kit/json_text.h"
#include "store/logfile/kv_format.h"
#include "store/storage/digest.h"
#include "store/storage/repository.h"
#include "store/storage/year_move.h"

namespace kavlo::store::storage::batch_recovery {
using namespace kavlo::store::kit;
using namespace kavlo::store::logfile;
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

bool is_link(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::symlink;
}

bool is_hex_digest(const std::string& s) { return s.size() == 64 && dates::is_lower_hex(s); }

// `path` lies below `folder` (compared element by element, both already resolved).
bool is_within(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// The path rules of every row: absolute, no link, its own fully resolved form (no link on the way,
// nothing to normalise), and the text that names it holds nothing else.
bool plain_resolved_path(const std::string& text) {
    const fs::path path = utf8_path(text);
    if (!path.is_absolute() || is_link(path)) return false;
    return path_utf8(fs::weakly_canonical(path)) == text;
}

// `log_folder` is the folder as the repository names it (its data root is its parent); the paths of
// the rows have their links resolved.
bool log_path_accepted(const fs::path& log_folder, const std::string& text) {
    return plain_resolved_path(text) && text.ends_with(".txt") &&
           utf8_path(text).parent_path() == fs::weakly_canonical(log_folder);
}

// Result files never go where recovery would overwrite logs or settings.
bool output_path_accepted(const fs::path& log_folder, const std::string& text) {
    if (!plain_resolved_path(text) || !(text.ends_with(".json") || text.ends_with(".csv"))) return false;
    const fs::path path = utf8_path(text);
    const fs::path config = log_folder.parent_path() / "config";
    return !is_within(path, log_folder) && !is_within(path, fs::weakly_canonical(log_folder)) &&
           !is_within(path, config) && !is_within(path, fs::weakly_canonical(config));
}

bool known_kind(std::string_view kind) {
    return std::find(std::begin(KINDS), std::end(KINDS), kind) != std::end(KINDS);
}

bool has_exactly(const ordered_json& object, std::initializer_list<std::string_view> keys) {
    if (!object.is_object() || object.size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(),
                       [&](std::string_view key) { return object.contains(std::string(key)); });
}

// A file the journal will write, with its state as checked.
struct Row {
    fs::path file;
    std::string after;
    Snapshot current;
};

struct Malformed {};

std::optional<std::string> digest_field(const ordered_json& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string() || !is_hex_digest(value.get_ref<const std::string&>())) throw Malformed{};
    return value.get<std::string>();
}

std::string image_field(const ordered_json& value) {
    if (!value.is_string()) throw Malformed{};
    try {
        return *year_move::decoded(value.get<std::string>());
    } catch (const std::invalid_argument&) {
        throw Malformed{};
    }
}

// Reads and checks one journal; every file must be in an allowed state. Writes nothing.
std::vector<Row> checked_rows(const fs::path& log_folder, const fs::path& journal, const Snapshot& read,
                              Journal& data) {
    if (!read.data) throw Malformed{};
    ordered_json root;
    try {
        root = json_text::parse(*read.data);
    } catch (const std::invalid_argument&) {
        throw Malformed{};
    }
    if (!has_exactly(root, {"schema", "kind", "logs", "outputs"})) throw Malformed{};
    const ordered_json& schema = root["schema"];
    const ordered_json& kind = root["kind"];
    if (!schema.is_number_integer() || schema.get<std::int64_t>() != 1) throw Malformed{};
    if (!kind.is_string() || !known_kind(kind.get_ref<const std::string&>())) throw Malformed{};
    if (!root["logs"].is_array() || !root["outputs"].is_array()) throw Malformed{};
    data.kind = kind.get<std::string>();

    std::set<std::string> seen;
    std::vector<Row> rows;
    std::vector<std::vector<std::optional<std::string>>> allowed;
    for (const ordered_json& item : root["logs"]) {
        if (!has_exactly(item, {"path", "before", "after"}) || !item["path"].is_string()) throw Malformed{};
        const std::string& path = item["path"].get_ref<const std::string&>();
        if (!log_path_accepted(log_folder, path) || !seen.insert(path).second) throw Malformed{};
        std::string after = image_field(item["after"]);
        if (!parse(after).issues().empty()) throw Malformed{};  // InvalidLog for non-UTF-8 passes
        LogRow row{path, digest_field(item["before"]), item["after"].get<std::string>()};
        allowed.push_back({row.before, digest(after)});
        rows.push_back(Row{utf8_path(path), std::move(after), {}});
        data.logs.push_back(std::move(row));
    }
    for (const ordered_json& item : root["outputs"]) {
        if (!has_exactly(item, {"path", "allowed", "after"}) || !item["path"].is_string() ||
            !item["allowed"].is_array()) {
            throw Malformed{};
        }
        const std::string& path = item["path"].get_ref<const std::string&>();
        if (!output_path_accepted(log_folder, path) || !seen.insert(path).second) throw Malformed{};
        std::string after = image_field(item["after"]);
        OutputRow row{path, {}, item["after"].get<std::string>()};
        for (const ordered_json& d : item["allowed"]) row.allowed.push_back(digest_field(d));
        allowed.push_back(row.allowed);
        rows.push_back(Row{utf8_path(path), std::move(after), {}});
        data.outputs.push_back(std::move(row));
    }
    // The files are compared only with a journal that reads in full, so that a damaged journal is
    // always reported as such.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].current = Snapshot::read(rows[i].file);
        const std::optional<std::string> now = digest(rows[i].current.data);
        if (std::find(allowed[i].begin(), allowed[i].end(), now) == allowed[i].end()) {
            throw ExternalChange(std::string(CONTRADICTED_MESSAGE) + "\n" + path_utf8(rows[i].file) +
                                 "\n回復記録: " + path_utf8(journal));
        }
    }
    return rows;
}

void recover_one(const fs::path& log_folder, const fs::path& journal) {
    const std::string malformed = std::string(MALFORMED_MESSAGE) + path_utf8(journal);
    if (is_link(journal)) throw StorageError(malformed);
    Intent intent;
    intent.path = journal;
    intent.snapshot = Snapshot::read(journal);
    std::vector<Row> rows;
    try {
        rows = checked_rows(log_folder, journal, intent.snapshot, intent.data);
    } catch (const Malformed&) {
        throw StorageError(malformed);
    }
    for (const Row& row : rows) {
        intent.snapshot.check(journal);
        if (row.current.data != row.after) {
            const Replaced replaced = replace_bytes(row.file, row.after, row.current);
            if (auto kept = keep_displaced(Repository(log_folder.parent_path()), row.file, replaced))
                note_recovery_displaced(*kept);
        } else {
            row.current.check(row.file);
        }
        year_move::sync_directory(row.file.parent_path());
    }
    intent.finish();
    // A write of the run that was stopped may have left its temporary file beside a result file; a QSL
    // run's folder lies in the results folder where its text reports were written under the same lock.
    std::set<fs::path> folders;
    for (const OutputRow& row : intent.data.outputs) {
        const fs::path folder = utf8_path(row.path).parent_path();
        folders.insert(folder);
        if (intent.data.kind == "qsl") folders.insert(folder.parent_path());
    }
    for (const fs::path& folder : folders) remove_own_temps(folder);
}

}  // namespace

// ---- digests and text -----------------------------------------------------------------------------

std::optional<std::string> digest(std::optional<std::string_view> bytes) {
    if (!bytes) return std::nullopt;
    return storage::digest::sha256_hex(*bytes);
}

std::string encode(std::string_view bytes) { return *year_move::encoded(bytes); }

namespace {

// Standard Base64 of bytes that come in pieces: whole groups of three go out at once, the rest waits
// for the next piece, so that the text is that of the bytes joined.
class Base64Pieces {
  public:
    explicit Base64Pieces(const ByteSink& sink) : sink_(sink) {}
    void add(std::string_view piece) {
        while (!held_.empty() && held_.size() < 3 && !piece.empty()) {
            held_ += piece.front();
            piece.remove_prefix(1);
        }
        if (held_.size() == 3) {
            sink_(digest::base64(held_));
            held_.clear();
        }
        const std::size_t whole = piece.size() / 3 * 3;
        if (whole > 0) sink_(digest::base64(piece.substr(0, whole)));
        held_.append(piece.substr(whole));
    }
    void finish() {
        if (!held_.empty()) sink_(digest::base64(held_));
        held_.clear();
    }

  private:
    const ByteSink& sink_;
    std::string held_;
};

}  // namespace

void write_journal(const Journal& journal, const std::vector<ByteSource>& images, const ByteSink& sink) {
    // Written as the compact dump of the tree would be, without the tree: the images are most of the
    // journal, and a tree would hold a second and a third copy of them.
    std::string out;
    const auto flush = [&] {
        sink(out);
        out.clear();
    };
    // Base64 needs no escapes: a held image goes to the sink as it is, between its quotes.
    const auto base64_text = [&](const std::string& text) {
        out += '"';
        flush();
        sink(text);
        out += '"';
    };
    const auto digest_text = [&](const std::optional<std::string>& d) {
        if (d) {
            json_text::append_quoted(out, *d);
        } else {
            out += "null";
        }
    };
    out += "{\"schema\": ";
    out += std::to_string(journal.schema);
    out += ", \"kind\": ";
    json_text::append_quoted(out, journal.kind);
    out += ", \"logs\": [";
    for (std::size_t i = 0; i < journal.logs.size(); ++i) {
        const LogRow& row = journal.logs[i];
        out += i == 0 ? "{\"path\": " : ", {\"path\": ";
        json_text::append_quoted(out, row.path);
        out += ", \"before\": ";
        digest_text(row.before);
        out += ", \"after\": ";
        if (images.empty()) {
            base64_text(row.after);
        } else {
            out += '"';
            flush();
            Base64Pieces encoded(sink);
            images[i]([&](std::string_view piece) { encoded.add(piece); });
            encoded.finish();
            out += '"';
        }
        out += '}';
    }
    out += "], \"outputs\": [";
    for (std::size_t i = 0; i < journal.outputs.size(); ++i) {
        const OutputRow& row = journal.outputs[i];
        out += i == 0 ? "{\"path\": " : ", {\"path\": ";
        json_text::append_quoted(out, row.path);
        out += ", \"allowed\": [";
        for (std::size_t k = 0; k < row.allowed.size(); ++k) {
            if (k > 0) out += ", ";
            digest_text(row.allowed[k]);
        }
        out += "], \"after\": ";
        base64_text(row.after);
        out += '}';
    }
    out += "]}";
    flush();
}

std::string journal_text(const Journal& journal) {
    std::size_t size = 256;
    for (const LogRow& row : journal.logs) size += row.path.size() + row.after.size() + 128;
    for (const OutputRow& row : journal.outputs)
        size += row.path.size() + row.after.size() + 70 * row.allowed.size() + 64;
    std::string out;
    out.reserve(size);
    write_journal(journal, {}, [&](std::string_view piece) { out.append(piece); });
    return out;
}

// ---- Intent ---------------------------------------------------------------------------------------

namespace {

// The journal's bytes now, when they still are those its streamed write left (`digest`): read a stretch
// at a time and compared by their digest, so that the check never holds them all.
bool still_written(const fs::path& path, const std::string& digest) {
    std::optional<platform::File> file = platform::File::open_read(path);
    if (!file) return false;
    digest::Sha256Pieces read;
    std::vector<char> buffer(1 << 20);
    while (const std::size_t n = file->read_some(buffer.data(), buffer.size())) read.add({buffer.data(), n});
    return read.hex() == digest;
}

}  // namespace

void Intent::save() {
    if (!images.empty() && !snapshot.stamp && !written_digest) {
        // The first write of a journal whose logs are made on demand: streamed, never whole in memory.
        written_digest =
            write_new_file_streamed(path, [&](const ByteSink& sink) { write_journal(data, images, sink); });
        year_move::sync_directory(path.parent_path());
        return;
    }
    if (written_digest) {
        // A later save (rare: an allowance after a failure) replaces the streamed journal as a whole,
        // against its bytes as they were written.
        if (!still_written(path, *written_digest)) throw ExternalChange(std::string(CHANGED_MESSAGE));
        snapshot = Snapshot::read(path);
        written_digest.reset();
    }
    std::string text;
    if (images.empty()) {
        text = journal_text(data);
    } else {
        write_journal(data, images, [&](std::string_view piece) { text.append(piece); });
    }
    const Replaced replaced = replace_bytes(path, text, snapshot);
    // What was written and its identity are what a read now would give.
    snapshot = Snapshot{std::move(text), replaced.stamp};
    year_move::sync_directory(path.parent_path());
}

namespace {

OutputRow& output_row(Journal& data, const fs::path& output) {
    const std::string text = path_utf8(output);
    const auto row = std::find_if(data.outputs.begin(), data.outputs.end(),
                                  [&](const OutputRow& r) { return r.path == text; });
    if (row == data.outputs.end()) throw std::invalid_argument("no result file of this batch: " + text);
    return *row;
}

void add_allowed(OutputRow& row, const std::optional<std::string>& d) {
    if (std::find(row.allowed.begin(), row.allowed.end(), d) == row.allowed.end()) row.allowed.push_back(d);
}

}  // namespace

void Intent::allow(const std::vector<std::pair<fs::path, std::string>>& contents) {
    for (const auto& [output, bytes] : contents) add_allowed(output_row(data, output), digest(bytes));
    save();
}

void Intent::allow_digests(const fs::path& output, const std::vector<std::string>& digests) {
    OutputRow& row = output_row(data, output);
    for (const std::string& d : digests) add_allowed(row, d);
    save();
}

void Intent::finish() {
    std::vector<fs::path> folders;
    const auto add = [&](const std::string& file) {
        const fs::path parent = utf8_path(file).parent_path();
        if (std::find(folders.begin(), folders.end(), parent) == folders.end()) folders.push_back(parent);
    };
    for (const LogRow& row : data.logs) add(row.path);
    for (const OutputRow& row : data.outputs) add(row.path);
    for (const fs::path& f : folders) year_move::sync_directory(f);
    if (written_digest) {
        if (!still_written(path, *written_digest)) throw ExternalChange(std::string(CHANGED_MESSAGE));
    } else {
        snapshot.check(path);
    }
    year_move::mark_done(path, DONE_TAKEN_MESSAGE);
    year_move::sync_directory(path.parent_path());
}

// ---- create and recovery --------------------------------------------------------------------------

namespace {

// create for both kinds of target: `image(i)` gives the new bytes of targets[i] (made when called).
template <class Targets, class Image>
Intent create_intent(const Repository& repo, std::string_view kind, const Targets& targets,
                     const Image& image, const Outputs& outputs, const States& states, bool sourced) {
    if (!known_kind(kind)) throw StorageError(std::string(BAD_KIND_MESSAGE));
    // Recovery's rules first: a journal it would refuse could never finish and would block every
    // write into logbook.
    const fs::path& log_folder = repo.book;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string text = path_utf8(targets[i].path);
        if (!log_path_accepted(log_folder, text) || !seen.insert(text).second) {
            throw StorageError(std::string(BAD_TARGET_MESSAGE) + text);
        }
        bool readable = true;
        try {
            readable = parse(image(i)).issues().empty();
        } catch (const InvalidLog&) {
            readable = false;
        }
        if (!readable) throw InvalidLog(std::string(BAD_LOG_IMAGE_MESSAGE) + text);
    }
    for (const auto& [output, bytes] : outputs) {
        const std::string text = path_utf8(output);
        if (!output_path_accepted(log_folder, text) || !seen.insert(text).second) {
            throw StorageError(std::string(BAD_TARGET_MESSAGE) + text);
        }
    }

    Journal data;
    data.kind = std::string(kind);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        targets[i].snapshot.check(targets[i].path);
        data.logs.push_back(LogRow{path_utf8(targets[i].path), digest(targets[i].snapshot.data),
                                   sourced ? std::string() : encode(image(i))});
    }
    for (const auto& [output, bytes] : outputs) {
        const Snapshot current = Snapshot::read(output);
        data.outputs.push_back(
            OutputRow{path_utf8(output), {digest(current.data), digest(bytes)}, encode(bytes)});
    }
    for (const auto& [output, digests] : states) {
        OutputRow& row = output_row(data, output);
        for (const std::string& d : digests) add_allowed(row, d);
    }

    const fs::path journals = repo.bak / JOURNAL_FOLDER;
    if (is_link(journals)) throw StorageError(std::string(LINKED_FOLDER_MESSAGE));
    std::error_code error;
    if (!fs::is_directory(journals, error)) {
        fs::create_directories(journals);
        year_move::sync_directory(journals.parent_path());
    }
    Intent intent;
    intent.path = journals / utf8_path(year_move::new_journal_id() + std::string(year_move::PENDING_END));
    intent.data = std::move(data);
    return intent;
}

}  // namespace

Intent create(const Repository& repo, std::string_view kind, const std::vector<Target>& targets,
              const Outputs& outputs, const States& states) {
    Intent intent = create_intent(
        repo, kind, targets, [&](std::size_t i) -> const std::string& { return targets[i].data; }, outputs,
        states, false);
    intent.save();
    return intent;
}

Intent create(const Repository& repo, std::string_view kind, const std::vector<SourcedTarget>& targets,
              const Outputs& outputs, const States& states) {
    const auto made = [&](std::size_t i) {
        std::string bytes;
        targets[i].data([&](std::string_view piece) { bytes.append(piece); });
        return bytes;
    };
    Intent intent = create_intent(repo, kind, targets, made, outputs, states, true);
    for (const SourcedTarget& t : targets) intent.images.push_back(t.data);
    intent.save();
    return intent;
}

void recover_locked(const fs::path& log_folder) {
    // The journals lie in the data root the folder was named under, never in the parent of where a
    // link leads.
    const fs::path journals = log_folder.parent_path() / "bak" / JOURNAL_FOLDER;
    if (is_link(journals)) throw StorageError(std::string(LINKED_FOLDER_MESSAGE));
    std::error_code error;
    const fs::file_status status = fs::symlink_status(journals, error);
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none) return;
    for (const fs::path& journal : year_move::pending_journals(journals)) recover_one(log_folder, journal);
}

}  // namespace kavlo::store::storage::batch_recovery
