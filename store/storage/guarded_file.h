#pragma once
// Guarded file access: every file the system keeps is read with a Snapshot, written only through
// replace_bytes, and only under operation_lock of the folder its operation belongs to.
//
// Calling order of every write: Snapshot::read the file (keep the snapshot with what was parsed from
// it), build the new bytes, enter operation_lock of the folder, check the snapshot (and take the wanted
// backups), replace_bytes with the snapshot, leave the lock. A second write to the same file uses a
// fresh snapshot read after the first.

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/kit/shared_bytes.h"

namespace kavlo::store::storage {

// Pauses between the attempts of a replace that meets a transient refusal (four retries).
inline constexpr std::chrono::milliseconds REPLACE_RETRY_DELAYS[] = {
    std::chrono::milliseconds(50), std::chrono::milliseconds(100), std::chrono::milliseconds(200),
    std::chrono::milliseconds(400)};

inline constexpr std::string_view CHANGED_MESSAGE =
    "ファイルの内容が変更されています。再度読み込んでください。";
inline constexpr std::string_view APPEARED_MESSAGE = "保存先が新たに作成されました。再読込してください。";
inline constexpr std::string_view TEMP_MISMATCH_MESSAGE = "一時ファイルの照合に失敗しました。";
#ifdef _WIN32
inline constexpr std::string_view BUSY_MESSAGE = "別のKavloが保存中です。再度操作してください。";
#else
inline constexpr std::string_view BUSY_MESSAGE = "別のKavloが保存中です。";
#endif
inline constexpr std::string_view NO_MUTEX_MESSAGE = "保存用ミューテックスを作成できません。";
inline constexpr std::string_view LINKED_BAK_MESSAGE =
    "bakフォルダーがリンクです。データフォルダーの外へ書き込まないよう、保存・回復を中止しました。";

// A file's identity: device, file number, modification time in nanoseconds, size.
using Stamp = platform::FileStamp;

// A file's bytes as read, with its identity; both absent when the file did not exist. A snapshot with
// both absent is also the expectation that a file does not exist yet (replace_bytes then creates it).
// The bytes are shared read-only: copies of a snapshot (sessions, search hits, the search cache) hold
// one copy of the file between them.
struct Snapshot {
    kit::SharedBytes data;
    std::optional<Stamp> stamp;

    // Reads the whole file. ExternalChange when it changes or is replaced while it is read; other
    // operating-system failures pass through.
    static Snapshot read(const std::filesystem::path& path);
    // Reads the file as `read` does, unless it still is `known` (the same identity, by the open file
    // and by its name, and the same bytes): then nullopt, and nothing is copied. For readers that keep
    // what they read (the search cache): one comparison in place of a copy.
    static std::optional<Snapshot> read_unless(const std::filesystem::path& path, const Snapshot& known);
    // Reads the file again; ExternalChange when its bytes (or its existence) differ from `data`. Only
    // the bytes count: a file rewritten with the same bytes passes.
    void check(const std::filesystem::path& path) const;

    bool operator==(const Snapshot&) const = default;
};

// Reads the whole file as Snapshot::read does (the same checks and failures) into `bytes`, reusing its
// memory: for readers of many files in a row. The file's identity, or nullopt (and `bytes` emptied)
// when nothing exists at the path.
std::optional<Stamp> read_reusing(const std::filesystem::path& path, std::string& bytes);

// ---- operation_lock -----------------------------------------------------------------------------

// The writer lock of one folder as a scope: construction creates the folder when missing, takes the
// lock without waiting (StorageError BUSY_MESSAGE when another holder has it) and runs the entry work;
// destruction runs the after-operation work when the scope is left without a failure in flight, then
// releases the lock. The lock is not re-entrant: never take the lock of a folder already held. Several
// folders are taken in the order logbook, logbook_flr, config and released in reverse.
class OperationLock {
  public:
    explicit OperationLock(const std::filesystem::path& folder);
    ~OperationLock();
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
    platform::DirectoryLock lock_;
    int exceptions_at_entry_;
};

// Runs `body` under the folder's lock and returns its result.
template <class Body>
decltype(auto) operation_lock(const std::filesystem::path& folder, Body&& body) {
    OperationLock lock(folder);
    return std::forward<Body>(body)();
}

// Work run by the lock. Entry work runs inside the lock before the body, in ascending `order`; a
// failure stops the entry, the body does not run and the lock is released. Built in, at the orders
// below: on logbook and logbook_flr a bak/ that is a link is refused (LINKED_BAK_MESSAGE); temporary
// files that a stopped write left are removed (best effort) from the folder, its history/, the
// journal folders of a log folder and, in bak/, those tagged with the folder's name; on logbook and
// logbook_flr the year-move journals are finished, then on logbook the batch journals.
// After work runs after a body that ended without a failure (backup retention); it must not fail, and
// whatever it throws is swallowed. Both receive the locked folder as it was given, made absolute and
// lexically normal but with links not resolved, so that the data root is always the folder's parent
// as the caller named it.
inline constexpr int LOCK_ENTRY_LINKED_BAK = 2;
inline constexpr int LOCK_ENTRY_TEMP_FILES = 5;
inline constexpr int LOCK_ENTRY_YEAR_MOVES = 10;
inline constexpr int LOCK_ENTRY_BATCHES = 20;
using LockWork = std::function<void(const std::filesystem::path& folder)>;
// Puts `work` at `order`, in place of the work already there (the built-in recovery included); an
// empty work removes what is there.
void add_lock_entry_work(int order, LockWork work);
// Puts `work` in place of the built-in after work (backup_retention::after_operation); an empty work
// puts the built-in one back.
void set_lock_after_work(LockWork work);
// Puts back the built-in entry and after work (tests).
void clear_lock_work();

// ---- replace_bytes ------------------------------------------------------------------------------

// What a replace leaves to its caller once the file holds the new bytes.
struct Replaced {
    // The identity of the file as written: with the bytes written, the snapshot a read right after
    // the replace would have given. No second read is needed, and none can fail a done write.
    Stamp stamp;
    // What the replaced file held at the moment it was replaced when that was not the expected
    // snapshot's bytes: another program changed the file after the last check (the window cannot be
    // closed). Absent for a new file and when nothing changed. The caller keeps these bytes (a
    // backup) and tells the user, so that the other program's change never vanishes unseen.
    std::optional<std::string> displaced;
};

// Writes the whole file or nothing: temporary file, forced to disk, read back, snapshot re-checked,
// then a new file by hard link (or a no-replace rename where the file system has no links) or an
// atomic exchange (a rename where the system has none) with the old one, with brief retries; the
// folder is forced to disk afterwards. The caller holds operation_lock. Failures of the operating
// system name `path`, never the temporary name.
Replaced replace_bytes(const std::filesystem::path& path, std::string_view data, const Snapshot& expected);

// One file of replace_all: its new bytes and the snapshot it must still match.
struct Replacement {
    std::filesystem::path path;
    std::string_view data;
    const Snapshot& expected;
};

// replace_bytes of several files with one force to disk for all of them: every temporary file is
// written first, all are forced together, read back, and put in place one by one as replace_bytes
// does; each folder is forced once at the end. Each file ends whole, new or untouched; when one
// fails, the files before it already hold their new bytes, so a caller replacing a set keeps a
// journal that can finish it. The caller holds operation_lock.
std::vector<Replaced> replace_all(const std::vector<Replacement>& items);

// Creates `path` with `data`, never over an existing name (std::system_error errc::file_exists): the
// bytes are written to a temporary file, forced to disk and read back (StorageError
// `mismatch_message` when they differ), and only then does the file get its name, by a hard link,
// and the folder is forced to disk. So a name written here always holds the complete bytes, even
// after a crash (per-log backups, history copies).
void write_new_file(const std::filesystem::path& path, std::string_view data,
                    std::string_view mismatch_message = TEMP_MISMATCH_MESSAGE);

// A file's bytes produced piece by piece, for files too large to build in memory first: the source
// calls the sink with each piece in order.
using ByteSink = std::function<void(std::string_view piece)>;
using ByteSource = std::function<void(const ByteSink& sink)>;

// write_new_file with the bytes from `produce`, never all in memory: the read-back compares a sum of
// the bytes produced with that of the file read again. Returns the SHA-256 of the bytes (64 lower-case
// hex digits). A failure of `produce` passes through and leaves no file.
std::string write_new_file_streamed(const std::filesystem::path& path, const ByteSource& produce,
                                    std::string_view mismatch_message = TEMP_MISMATCH_MESSAGE);
// replace_bytes of a file that must not exist yet (an empty snapshot) with the bytes from `produce`,
// read back as write_new_file_streamed does: ExternalChange APPEARED_MESSAGE when the name is taken at
// the link. A failure of `produce` passes through and leaves no file.
void create_streamed(const std::filesystem::path& path, const ByteSource& produce);

// True for the exact names of the temporary files of replace_bytes and write_new_file: ".kavlo-",
// optionally a tag (the name of the folder whose lock the writer held: letters, digits, "_") and "-",
// 16 lower-case hexadecimal digits, ".tmp".
bool is_temp_name(std::string_view name);
// The tag of such a name ("" when it has none), or nullopt for any other name.
std::optional<std::string_view> temp_name_tag(std::string_view name);

// Removes from `folder` (opened without following a link) the temporary files tagged with the innermost
// folder lock this thread holds: only a writer holding that same lock makes such a name, so one found
// while the lock is held was left by a write that stopped. For result folders outside the locked one
// that a batch writes into under its lock. Nothing without a tagged lock; housekeeping, never throws.
void remove_own_temps(const std::filesystem::path& folder);

// `digits` random lower-case hexadecimal digits, for names that must not collide.
std::string random_hex(std::size_t digits);

// Test and benchmark seam. Each set function is called at its point of replace_bytes (or of the
// reads); an empty one does nothing. Install with ScopedWriteSeam; never installed in the program.
struct WriteSeam {
    // After the temporary file is written, forced to disk and closed, before it is read back.
    std::function<void(const std::filesystem::path& temp)> after_temp_written = {};
    // After the snapshot check, right before the hard link of a new file.
    std::function<void(const std::filesystem::path& destination)> before_link = {};
    // Right after the new bytes took the destination's name (link, rename or exchange).
    std::function<void(const std::filesystem::path& destination)> after_replace = {};
    // Returns the failure of the hard link in place of the real call (empty code: call it).
    std::function<std::error_code()> link_error = {};
    // Before each rename attempt (1 to 5) after its check; a non-empty code fails that attempt.
    std::function<std::error_code(int attempt)> rename_error = {};
    // Replaces the real pause between attempts.
    std::function<void(std::chrono::milliseconds)> pause = {};
    // Replaces by a plain rename, as where the system knows no exchange.
    bool no_exchange = false;
    // In Snapshot::read and Snapshot::check, after the file was opened and its identity taken, before
    // its bytes are read: a change made here is a change during the read.
    std::function<void(const std::filesystem::path& path)> while_reading = {};
    // Leaves out every forced write to disk (benchmarks only).
    bool skip_sync = false;
    // Right before each step of the system that a write takes: "write" (a temporary file is created
    // and filled), "sync" (a file or folder forced to disk), "link", "rename" (a rename or exchange)
    // and "unlink" (a temporary name removed). Crash tests stop the process here.
    std::function<void(std::string_view step)> before_step = {};
};

class ScopedWriteSeam {
  public:
    explicit ScopedWriteSeam(WriteSeam seam);
    ~ScopedWriteSeam();
    ScopedWriteSeam(const ScopedWriteSeam&) = delete;
    ScopedWriteSeam& operator=(const ScopedWriteSeam&) = delete;

  private:
    WriteSeam seam_;
    const WriteSeam* previous_;
};

}  // namespace kavlo::store::storage
