#pragma once
// The intent journal of a batch that replaces several amateur logs and writes result files (imports,
// QSL and JCC/JCG batches, deletion of searched contacts). Before the first file is replaced the
// journal records, for every log, the digest of the bytes the batch read and the complete new bytes,
// and for every result file its final bytes with the digests of every state it may pass through.
// An interrupted batch is rolled forward on the next entry into the logbook lock: each file gets its
// new bytes, provided it is still in a state the journal allows. Nothing is rolled back.
//
// Protocol of a batch, all under operation_lock of logbook: re-check every snapshot, back up every
// log, `create` the intent, replace each log against its snapshot (record it with the repository's
// record_write, keep what the replace displaced with keep_displaced), write the result files calling
// `allow` before each intermediate state, `finish`.
//
// Journals: bak/batch_recovery/"{32 hex}.pending.json", renamed "{32 hex}.done.json" when finished;
// one compact JSON line {"schema": 1, "kind", "logs": [{"path", "before", "after"}],
// "outputs": [{"path", "allowed", "after"}]} with SHA-256 digests in hex and images in Base64.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/storage/guarded_file.h"

namespace kavlo::store::storage {

class Repository;

namespace batch_recovery {

inline constexpr std::string_view JOURNAL_FOLDER = "batch_recovery";
// The kinds recovery accepts.
inline constexpr std::string_view KINDS[] = {"import", "qsl", "delete", "jccjcg"};

inline constexpr std::string_view MALFORMED_MESSAGE =
    "一括処理の回復記録が不正です。保全して確認してください: ";
inline constexpr std::string_view CONTRADICTED_MESSAGE =
    "一括処理後に原本または結果ファイルが外部変更されています。上書きせず停止しました。";
inline constexpr std::string_view LINKED_FOLDER_MESSAGE = "回復記録フォルダーがリンクです。";
inline constexpr std::string_view DONE_TAKEN_MESSAGE = "回復記録の完了先が既にあります。";
// create refuses, before it writes anything, a row that recovery would reject.
inline constexpr std::string_view BAD_TARGET_MESSAGE =
    "一括処理の対象にできないファイルです。回復記録を作成せず中止しました: ";
inline constexpr std::string_view BAD_LOG_IMAGE_MESSAGE =
    "一括処理後のログに解釈できない行があります。回復記録を作成せず中止しました: ";
inline constexpr std::string_view BAD_KIND_MESSAGE = "一括処理の種類が不正です。";

// One replaced log: its absolute path, the SHA-256 hex of the bytes the batch read (absent for a log
// that did not exist) and the complete new bytes in Base64.
struct LogRow {
    std::string path;
    std::optional<std::string> before;
    std::string after;
};

// One result file: its absolute path, the SHA-256 hex of every state it may be found in (absent for
// no file): its state when the journal was created, its final state, then intermediate states added
// by `allow`; and its complete final bytes in Base64.
struct OutputRow {
    std::string path;
    std::vector<std::optional<std::string>> allowed;
    std::string after;
};

struct Journal {
    int schema = 1;
    std::string kind;
    std::vector<LogRow> logs;
    std::vector<OutputRow> outputs;
};

// The journal in memory: the file, its content, and the snapshot of the file as last written.
class Intent {
  public:
    std::filesystem::path path;
    Journal data;
    Snapshot snapshot;
    // For a journal created from sourced targets: the new bytes of each log, parallel to data.logs
    // (whose `after` then stays empty), made again at every save instead of being held; and the
    // SHA-256 of the journal as its streamed write left it, in place of the snapshot's bytes.
    std::vector<ByteSource> images;
    std::optional<std::string> written_digest;

    // Writes `data` against `snapshot`, reads the new snapshot and forces the journal folder to disk.
    void save();
    // Adds the digest of each content to the allowed states of the output with that path (once) and
    // saves. std::invalid_argument for a path that is no output of the journal.
    void allow(const std::vector<std::pair<std::filesystem::path, std::string>>& contents);
    // The same with the SHA-256 digests (hex) of the contents, for a batch that knows every state its
    // result file will pass through and allows them all with one save instead of one per write.
    void allow_digests(const std::filesystem::path& output, const std::vector<std::string>& digests);
    // Forces the folders of every log and output to disk, checks that the journal is unchanged and
    // renames it to its done name (StorageError DONE_TAKEN_MESSAGE when that name exists).
    void finish();
};

// A log the batch replaces: its path, the snapshot the batch read it with, and its new bytes.
struct Target {
    std::filesystem::path path;
    Snapshot snapshot;
    std::string data;
};
// A log whose new bytes are made when they are needed, the same bytes at every call: for a batch whose
// new logs together would cost too much memory to hold (an import of a few hundred thousand contacts).
// The journal is then written as a stream, one log's bytes at a time.
struct SourcedTarget {
    std::filesystem::path path;
    Snapshot snapshot;
    ByteSource data;
};
using Outputs = std::vector<std::pair<std::filesystem::path, std::string>>;
// For an output, the SHA-256 digests (hex) of intermediate states it will pass through.
using States = std::vector<std::pair<std::filesystem::path, std::vector<std::string>>>;

// Writes a new pending journal for the batch and returns it. Every row must be one that recovery
// accepts (StorageError BAD_TARGET_MESSAGE or BAD_LOG_IMAGE_MESSAGE with the path, BAD_KIND_MESSAGE;
// nothing written); each log's snapshot is re-checked (ExternalChange); each output's current state
// is its first allowed state, its final state the second, then the `states` given for it: a batch
// that knows every state beforehand writes the journal, which holds every new log, once.
// std::invalid_argument for a state of a path that is no output.
Intent create(const Repository& repo, std::string_view kind, const std::vector<Target>& targets,
              const Outputs& outputs = {}, const States& states = {});
// The same for sourced targets: each log's bytes are made once for the check and once for the journal,
// and never all held at once.
Intent create(const Repository& repo, std::string_view kind, const std::vector<SourcedTarget>& targets,
              const Outputs& outputs = {}, const States& states = {});

// Rolls every pending journal of bak/batch_recovery beside the log folder (always logbook) forward, in
// name order; the first that fails stops the run with its failure. The caller holds the folder's lock.
// A backup kept of an outside change that a replace displaced is handed to note_recovery_displaced.
void recover_locked(const std::filesystem::path& log_folder);

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits; absent stays absent.
std::optional<std::string> digest(std::optional<std::string_view> bytes);
// Standard Base64.
std::string encode(std::string_view bytes);

// The journal's text: one compact JSON line with the keys in their fixed order.
std::string journal_text(const Journal& journal);
// The same text given to `sink` in pieces, the logs' new bytes taken from `images` (parallel to
// journal.logs) when it is not empty.
void write_journal(const Journal& journal, const std::vector<ByteSource>& images, const ByteSink& sink);

}  // namespace batch_recovery
}  // namespace kavlo::store::storage
