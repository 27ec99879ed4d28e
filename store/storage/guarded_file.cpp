#include "store/storage/guarded_file.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dir_walk.h"
#include "store/kit/dates.h"
#include "store/kit/diagnostics.h"
#include "store/storage/backup_retention.h"
#include "store/storage/batch_recovery.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/summed_pieces.h"
#include "store/storage/year_move.h"

#ifdef _WIN32
#include "store/kit/text.h"
#endif

namespace kavlo::store::storage {
using namespace kit;
using namespace logfile;
namespace fs = std::filesystem;

namespace {

std::atomic<const WriteSeam*> current_seam{nullptr};

// The journal recovery every entry into a log folder's lock runs unless a test swaps it out. Called
// directly, not registered from the journal modules, so that no program can leave it out.
void recover_year_moves(const fs::path& folder) {
    const fs::path name = folder.filename();
    if (name == AMATEUR_DIRNAME || name == FREE_RADIO_DIRNAME) year_move::recover_locked(folder);
}

void recover_batches(const fs::path& folder) {
    if (folder.filename() == AMATEUR_DIRNAME) batch_recovery::recover_locked(folder);
}

// The locks this thread holds, innermost last, by the tag their folder gives temporary names (empty
// when the folder's name makes none). A temporary file written while a lock is held carries its tag.
thread_local std::vector<std::string> held_tags;

// A folder name usable in a temporary name: letters, digits and "_" (logbook, logbook_flr, db, ...).
std::string tag_of(const fs::path& folder) {
    const std::string name = path_utf8(folder.filename());
    if (name.empty() || name.size() > 32) return {};
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return {};
    }
    return name;
}

// Removes the temporary files of `folder` (opened without following a link): every one, or with
// `tag` only those that carry it.
void remove_temps_in(const platform::Folder& folder, std::optional<std::string_view> tag = std::nullopt) {
    for (const platform::Entry& e : folder.entries()) {
        if (e.kind != platform::EntryKind::regular) continue;
        const std::optional<std::string_view> found = temp_name_tag(e.name);
        if (!found || (tag && *found != *tag)) continue;
        if (const std::error_code error = folder.remove_file(e.name)) {
            log_warning("一時ファイルを削除できません: " + path_utf8(folder.path() / utf8_path(e.name)) +
                        ": " + error.message());
        }
    }
}

// Under the folder's lock no writer of ours can own a temporary file in it, in its history/ or in the
// journal folders only its writers use: one that is there was left by a write that stopped (a crash,
// a kill). bak/ itself serves both log folders, so the lock of one removes there only the temporary
// files tagged with its own name; the other's may belong to a writer that holds the other lock right
// now. Only regular files of the exact name shapes go, and never anything behind a link.
// Housekeeping: it never stops the operation.
void remove_temp_files(const fs::path& folder) {
    const auto attempt = [](const std::function<void()>& work) {
        try {
            work();
        } catch (const std::exception& e) {
            log_warning(std::string("一時ファイルを削除できません: ") + e.what());
        }
    };
    attempt([&] {
        const std::optional<platform::Folder> opened = platform::Folder::open(folder);
        if (!opened) return;
        remove_temps_in(*opened);
        if (const std::optional<platform::Folder> history = opened->open_child("history"))
            remove_temps_in(*history);
    });
    const fs::path name = folder.filename();
    if (name != AMATEUR_DIRNAME && name != FREE_RADIO_DIRNAME) return;
    attempt([&] {
        const std::optional<platform::Folder> bak = platform::Folder::open(folder.parent_path() / "bak");
        if (!bak) return;
        const std::string tag = tag_of(folder);
        remove_temps_in(*bak, tag);
        if (const std::optional<platform::Folder> merged = bak->open_child("logbook_bak"))
            remove_temps_in(*merged, tag);
        std::vector<std::string> own = {path_utf8(year_move::folder(folder).filename())};
        if (name == AMATEUR_DIRNAME) own.emplace_back(batch_recovery::JOURNAL_FOLDER);
        for (const std::string& journals : own) {
            if (const std::optional<platform::Folder> f = bak->open_child(journals)) remove_temps_in(*f);
        }
    });
}

// bak/ holds the journals and backups of the log folders; behind a link they would act outside the
// data root.
void refuse_linked_bak(const fs::path& folder) {
    const fs::path name = folder.filename();
    if (name != AMATEUR_DIRNAME && name != FREE_RADIO_DIRNAME) return;
    std::error_code error;
    if (fs::symlink_status(folder.parent_path() / "bak", error).type() == fs::file_type::symlink)
        throw StorageError(std::string(LINKED_BAK_MESSAGE));
}

std::vector<std::pair<int, LockWork>> default_entry_work() {
    return {{LOCK_ENTRY_LINKED_BAK, refuse_linked_bak},
            {LOCK_ENTRY_TEMP_FILES, remove_temp_files},
            {LOCK_ENTRY_YEAR_MOVES, recover_year_moves},
            {LOCK_ENTRY_BATCHES, recover_batches}};
}

struct LockWorkRegistry {
    std::mutex mutex;
    std::vector<std::pair<int, LockWork>> entry = default_entry_work();
    LockWork after;
};

LockWorkRegistry& lock_work() {
    static LockWorkRegistry registry;
    return registry;
}

bool syncing() {
    const WriteSeam* seam = current_seam.load();
    return seam == nullptr || !seam->skip_sync;
}

void step(std::string_view name) {
    const WriteSeam* seam = current_seam.load();
    if (seam && seam->before_step) seam->before_step(name);
}

// Removes the temporary name when the write is left, whatever happened.
struct TempName {
    fs::path path;
    bool created = false;
    ~TempName() {
        if (!created) return;
        step("unlink");
        (void)platform::remove_file(path);
    }
};

// A folder flush after a new name came to be. The new name already stands, so a failure here must not
// report a done write as failed; it is logged.
void sync_folder(const fs::path& folder) {
    if (!syncing()) return;
    try {
        step("sync");
        platform::sync_directory(folder);
    } catch (const std::exception& e) {
        log_warning(std::string("フォルダーをディスクに書き出せません: ") + e.what());
    }
}

// Writes `data` to a new temporary file beside `destination`, forces it to disk and reads it back
// (StorageError `mismatch` when the bytes differ). Returns the file's identity, which its later
// names keep. Operating-system failures name the destination: the temporary name means nothing to
// the user.
void write_temp_bytes(TempName& temp, const fs::path& destination, std::string_view data, bool force) {
    const fs::path folder = temp.path.parent_path();
    try {
        fs::create_directories(folder);
        step("write");
        platform::File file = platform::File::create_new(temp.path);
        temp.created = true;
        file.write_all(data);
        if (force && syncing()) {
            step("sync");
            file.sync();
        }
        file.close();
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), path_utf8(destination));
    }
}

Stamp read_back_temp(const TempName& temp, std::string_view data, std::string_view mismatch) {
    const WriteSeam* seam = current_seam.load();
    if (seam && seam->after_temp_written) seam->after_temp_written(temp.path);
    std::optional<platform::File> back = platform::File::open_read(temp.path);
    if (!back || !back->holds(data)) throw StorageError(std::string(mismatch));
    return back->stamp();
}

// The slice a streamed write hands to the system at a time.
constexpr std::size_t STREAM_SLICE = 1 << 20;

Stamp write_temp(TempName& temp, const fs::path& destination, std::string_view data,
                 std::string_view mismatch) {
    write_temp_bytes(temp, destination, data, true);
    return read_back_temp(temp, data, mismatch);
}

// Tagged with the innermost lock this thread holds: only that lock's entry may remove it from a
// folder that serves several locks (bak/).
fs::path temp_beside(const fs::path& path) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string tag = held_tags.empty() || held_tags.back().empty() ? "" : held_tags.back() + "-";
    return folder / (".kavlo-" + tag + random_hex(16) + ".tmp");
}

// The check of a snapshot against the file, keeping the file open for the caller (nullopt when the
// file is missing, as expected). The bytes are compared piece by piece without a copy.
std::optional<platform::File> checked_open(const fs::path& path, const Snapshot& expected) {
    std::optional<platform::File> file = platform::File::open_read(path);
    if (!file) {
        if (platform::stamp_of(path)) throw ExternalChange("読み込み中にログの状態が変わりました。");
        if (expected.data) throw ExternalChange(std::string(CHANGED_MESSAGE));
        return file;
    }
    if (!expected.data) throw ExternalChange(std::string(CHANGED_MESSAGE));
    const Stamp before = file->stamp();
    if (const WriteSeam* seam = current_seam.load(); seam && seam->while_reading) seam->while_reading(path);
    const bool same = file->holds(*expected.data);
    if (file->stamp() != before) {
        throw ExternalChange("読み込み中にログが変更されました。再度読み込んでください。");
    }
    const std::optional<Stamp> by_name = platform::stamp_of(path);
    if (!by_name || *by_name != before) throw ExternalChange("読み込み中にログが置き換えられました。");
    if (!same) throw ExternalChange(std::string(CHANGED_MESSAGE));
    return file;
}

// What the file that a replace displaced held, when that is not `expected`. After an exchange the
// temporary name leads to that very file; after a plain rename the file kept open through it is all
// there is.
std::optional<std::string> displaced_bytes(const fs::path& exchanged_into,
                                           std::optional<platform::File>& held, std::string_view expected) {
    std::optional<platform::File> displaced =
        exchanged_into.empty() ? std::move(held) : platform::File::open_read(exchanged_into);
    if (!displaced || displaced->holds(expected)) return std::nullopt;
    return displaced->read_all();
}

#ifdef _WIN32
// "Local\Kavlo_" and the SHA-256 of the case-folded full path: one name per folder and logon session.
std::string mutex_name(const fs::path& given) {
    const std::u8string u8 = fs::weakly_canonical(given).u8string();
    const std::string folded = text::casefold(std::string(u8.begin(), u8.end()));
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(folded.data(), folded.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string name = "Local\\Kavlo_";
    for (unsigned int i = 0; i < length; ++i) {
        name += HEX[digest[i] >> 4];
        name += HEX[digest[i] & 15];
    }
    return name;
}
#else
std::string mutex_name(const fs::path&) { return {}; }
#endif

}  // namespace

// ---- Snapshot -----------------------------------------------------------------------------------

std::optional<Snapshot> Snapshot::read_unless(const fs::path& path, const Snapshot& known) {
    std::optional<platform::File> file = platform::File::open_read(path);
    if (!file) {
        if (platform::stamp_of(path)) throw ExternalChange("読み込み中にログの状態が変わりました。");
        if (!known.data) return std::nullopt;
        return Snapshot{};
    }
    const Stamp before = file->stamp();
    if (const WriteSeam* seam = current_seam.load(); seam && seam->while_reading) seam->while_reading(path);
    std::optional<std::string> bytes;
    if (!(known.data && known.stamp == before && file->holds(*known.data))) bytes = file->read_all();
    if (file->stamp() != before) {
        throw ExternalChange("読み込み中にログが変更されました。再度読み込んでください。");
    }
    const std::optional<Stamp> by_name = platform::stamp_of(path);
    if (!by_name || *by_name != before) throw ExternalChange("読み込み中にログが置き換えられました。");
    if (!bytes) return std::nullopt;
    return Snapshot{std::move(bytes), before};
}

std::optional<Stamp> read_reusing(const fs::path& path, std::string& bytes) {
    std::optional<platform::File> file = platform::File::open_read(path);
    if (!file) {
        if (platform::stamp_of(path)) throw ExternalChange("読み込み中にログの状態が変わりました。");
        bytes.clear();
        return std::nullopt;
    }
    const Stamp before = file->stamp();
    if (const WriteSeam* seam = current_seam.load(); seam && seam->while_reading) seam->while_reading(path);
    file->read_all_into(bytes);
    if (file->stamp() != before) {
        throw ExternalChange("読み込み中にログが変更されました。再度読み込んでください。");
    }
    const std::optional<Stamp> by_name = platform::stamp_of(path);
    if (!by_name || *by_name != before) throw ExternalChange("読み込み中にログが置き換えられました。");
    return before;
}

Snapshot Snapshot::read(const fs::path& path) {
    std::optional<Snapshot> read = read_unless(path, Snapshot{});
    return read ? std::move(*read) : Snapshot{};
}

void Snapshot::check(const fs::path& path) const { (void)checked_open(path, *this); }

// ---- operation_lock -----------------------------------------------------------------------------

OperationLock::OperationLock(const fs::path& folder) : exceptions_at_entry_(std::uncaught_exceptions()) {
    fs::create_directories(folder);
    // The folder as given: the work of the lock finds the data root as the folder's parent, and a
    // link under the root must never move that root elsewhere.
    folder_ = fs::absolute(folder).lexically_normal();
    if (!folder_.has_filename() && folder_.has_parent_path() && folder_ != folder_.root_path()) {
        folder_ = folder_.parent_path();
    }
    switch (lock_.try_lock(folder_, mutex_name(folder_))) {
        case platform::LockResult::acquired:
            break;
        case platform::LockResult::busy:
            throw StorageError(std::string(BUSY_MESSAGE));
        case platform::LockResult::no_mutex:
            throw StorageError(std::string(NO_MUTEX_MESSAGE));
    }
    std::vector<std::pair<int, LockWork>> entry;
    {
        LockWorkRegistry& registry = lock_work();
        std::lock_guard guard(registry.mutex);
        entry = registry.entry;
    }
    // A failed entry leaves the constructor by exception; the member lock_ is released on the way.
    held_tags.push_back(tag_of(folder_));
    try {
        for (const auto& [order, work] : entry) work(folder_);
    } catch (...) {
        held_tags.pop_back();
        throw;
    }
}

OperationLock::~OperationLock() {
    if (std::uncaught_exceptions() <= exceptions_at_entry_) {
        LockWork after;
        {
            LockWorkRegistry& registry = lock_work();
            std::lock_guard guard(registry.mutex);
            after = registry.after;
        }
        // Retention is called directly, not registered from its module, so that no program can
        // leave it out; a test may put other work in its place.
        // Housekeeping never turns a committed operation into a failure.
        best_effort(path_utf8(folder_) + ": 操作後の整理ができません", [&] {
            if (after) {
                after(folder_);
            } else {
                backup_retention::after_operation(folder_);
            }
        });
    }
    if (!held_tags.empty()) held_tags.pop_back();
    lock_.release();
}

void add_lock_entry_work(int order, LockWork work) {
    LockWorkRegistry& registry = lock_work();
    std::lock_guard guard(registry.mutex);
    auto at = std::lower_bound(registry.entry.begin(), registry.entry.end(), order,
                               [](const auto& item, int o) { return item.first < o; });
    if (at != registry.entry.end() && at->first == order) at = registry.entry.erase(at);
    if (work) registry.entry.insert(at, {order, std::move(work)});
}

void set_lock_after_work(LockWork work) {
    LockWorkRegistry& registry = lock_work();
    std::lock_guard guard(registry.mutex);
    registry.after = std::move(work);
}

void clear_lock_work() {
    LockWorkRegistry& registry = lock_work();
    std::lock_guard guard(registry.mutex);
    registry.entry = default_entry_work();
    registry.after = nullptr;
}

// ---- writing ------------------------------------------------------------------------------------

std::string random_hex(std::size_t digits) {
    std::string bytes((digits + 1) / 2, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) != 1) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "RAND_bytes");
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(digits);
    for (unsigned char b : bytes) {
        out += HEX[b >> 4];
        out += HEX[b & 15];
    }
    out.resize(digits);
    return out;
}

std::optional<std::string_view> temp_name_tag(std::string_view name) {
    constexpr std::string_view LEAD = ".kavlo-", END = ".tmp";
    constexpr std::size_t HEX = 16;
    if (name.size() < LEAD.size() + HEX + END.size() || !name.starts_with(LEAD) || !name.ends_with(END))
        return std::nullopt;
    const std::string_view middle = name.substr(LEAD.size(), name.size() - LEAD.size() - END.size());
    if (!dates::is_lower_hex(middle.substr(middle.size() - HEX))) return std::nullopt;
    if (middle.size() == HEX) return std::string_view();
    // "{tag}-{hex}"
    const std::string_view tag = middle.substr(0, middle.size() - HEX - 1);
    if (middle[middle.size() - HEX - 1] != '-' || tag.empty() || tag.size() > 32) return std::nullopt;
    for (const char c : tag) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return std::nullopt;
    }
    return tag;
}

bool is_temp_name(std::string_view name) { return temp_name_tag(name).has_value(); }

void remove_own_temps(const fs::path& folder) {
    if (held_tags.empty() || held_tags.back().empty()) return;
    try {
        if (const std::optional<platform::Folder> opened = platform::Folder::open(folder))
            remove_temps_in(*opened, held_tags.back());
    } catch (const std::exception& e) {
        log_warning(std::string("一時ファイルを削除できません: ") + e.what());
    }
}

namespace {

// The new name for a complete temporary file, never over an existing name: a hard link, or without
// hard links (FAT, exFAT) a rename that refuses an existing name.
std::error_code link_new(const fs::path& temp, const fs::path& path) {
    const WriteSeam* seam = current_seam.load();
    if (seam && seam->before_link) seam->before_link(path);
    std::error_code error = seam && seam->link_error ? seam->link_error() : std::error_code();
    if (!error) {
        step("link");
        error = platform::hard_link(temp, path);
    }
    if (error && platform::links_unsupported(error)) error = platform::rename_no_replace(temp, path);
    return error;
}

fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// `sync` false: the caller forces the folder once after several replaces.
void after_replace(const fs::path& path, bool sync = true) {
    const WriteSeam* seam = current_seam.load();
    if (seam && seam->after_replace) seam->after_replace(path);
    if (sync) sync_folder(folder_of(path));
}

}  // namespace

void write_new_file(const fs::path& path, std::string_view data, std::string_view mismatch_message) {
    TempName temp{temp_beside(path)};
    (void)write_temp(temp, path, data, mismatch_message);
    if (const std::error_code error = link_new(temp.path, path))
        throw std::system_error(error, path_utf8(path));
    after_replace(path);
}

namespace {

// SHA-256 over pieces.
class Sha256 {
  public:
    Sha256() : context_(EVP_MD_CTX_new()) {
        if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) fail();
    }
    ~Sha256() { EVP_MD_CTX_free(context_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(std::string_view piece) {
        if (EVP_DigestUpdate(context_, piece.data(), piece.size()) != 1) fail();
    }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_, digest, &length) != 1) fail();
        static constexpr char HEX[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            out += HEX[digest[i] >> 4];
            out += HEX[digest[i] & 15];
        }
        return out;
    }

  private:
    [[noreturn]] static void fail() {
        throw std::system_error(std::make_error_code(std::errc::io_error), "SHA-256");
    }
    EVP_MD_CTX* context_;
};

// A 64-bit sum of a byte stream, the same however the stream is cut into pieces: the read-back check
// of a streamed file compares the sum of each piece produced with that of the same bytes read again. It
// finds any damage of the written copy, at a few times the speed of a cryptographic digest over files
// of a hundred megabytes; it guards against faults, not against a forger.
class ReadBackSum {
  public:
    void add(std::string_view piece) {
        const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
        std::size_t n = piece.size();
        length_ += n;
        if (held_ > 0) {
            const std::size_t take = std::min(n, BLOCK - held_);
            std::memcpy(block_ + held_, p, take);
            held_ += take;
            p += take;
            n -= take;
            if (held_ < BLOCK) return;
            mix_block(block_);
            held_ = 0;
        }
        for (; n >= BLOCK; p += BLOCK, n -= BLOCK) mix_block(p);
        std::memcpy(block_, p, n);
        held_ = n;
    }
    std::uint64_t value() const {
        std::uint64_t h = rotate(lanes_[0], 1) + rotate(lanes_[1], 7) + rotate(lanes_[2], 12) +
                          rotate(lanes_[3], 18) + length_ * PRIME_5;
        for (std::size_t i = 0; i < held_; ++i) h = rotate(h ^ (block_[i] * PRIME_5), 11) * PRIME_1;
        h ^= h >> 33;
        h *= PRIME_2;
        h ^= h >> 29;
        return h ^ (h >> 32);
    }

  private:
    static constexpr std::size_t BLOCK = 32;
    static constexpr std::uint64_t PRIME_1 = 0x9E3779B185EBCA87ULL, PRIME_2 = 0xC2B2AE3D27D4EB4FULL,
                                   PRIME_5 = 0x27D4EB2F165667C5ULL;
    static std::uint64_t rotate(std::uint64_t v, int by) { return (v << by) | (v >> (64 - by)); }
    void mix_block(const unsigned char* p) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            std::uint64_t word;
            std::memcpy(&word, p + lane * 8, 8);
            lanes_[lane] = rotate(lanes_[lane] + word * PRIME_2, 31) * PRIME_1;
        }
    }
    std::uint64_t lanes_[4] = {PRIME_1 + PRIME_2, PRIME_2, 0, 0 - PRIME_1};
    std::uint64_t length_ = 0;
    unsigned char block_[BLOCK] = {};
    std::size_t held_ = 0;
};

// The sum of one piece, as the read-back works it out again.
std::uint64_t sum_of_piece(std::string_view piece) {
    ReadBackSum sum;
    sum.add(piece);
    return sum.value();
}

// A piece as written, with the sum its producer worked out.
struct WrittenPiece {
    std::size_t length = 0;
    std::uint64_t sum = 0;
};

// True when `file` holds exactly the pieces, each read again at its place and its sum compared.
bool reads_back(platform::File& file, const std::vector<WrittenPiece>& pieces, std::size_t largest) {
    std::vector<char> buffer(std::max<std::size_t>(largest, 1));
    std::uint64_t offset = 0;
    for (const WrittenPiece& piece : pieces) {
        std::size_t got = 0;
        while (got < piece.length) {
            const std::size_t more = file.read_at(offset + got, buffer.data() + got, piece.length - got);
            if (more == 0) break;
            got += more;
        }
        if (got != piece.length || sum_of_piece({buffer.data(), got}) != piece.sum) return false;
        offset += piece.length;
    }
    // Nothing behind the last piece.
    char beyond = 0;
    return file.read_at(offset, &beyond, 1) == 0;
}

// The temporary file filled from `produce`, forced to disk and read back against the sums of what was
// produced (StorageError `mismatch` when they differ). With `digest`, the SHA-256 of the bytes produced
// goes there. Returns the file's identity. `produce` is handed both sinks: pieces without a sum, and
// pieces with the sum their producer worked out (sum_of_piece).
//
// The bytes go out a slice of at most a mebibyte at a time, small pieces without a sum gathered into
// one: each slice is summed and then written while it is still in the processor's cache. A piece that
// comes with its sum was summed where it was made, so that this thread only writes it. The read-back
// goes over the same pieces and compares each one's sum.
using BothSinks = std::function<void(const ByteSink&, const SummedSink&)>;
Stamp write_temp_streamed(TempName& temp, const fs::path& destination, const BothSinks& produce,
                          std::string_view mismatch, std::string* digest = nullptr) {
    constexpr std::size_t SLICE = STREAM_SLICE;
    std::optional<Sha256> sha;
    if (digest) sha.emplace();
    // Each piece as written.
    std::vector<WrittenPiece> pieces;
    std::size_t largest = 0;
    const auto named = [&](const std::system_error& e) {
        return std::system_error(e.code(), path_utf8(destination));
    };
    try {
        fs::create_directories(temp.path.parent_path());
        step("write");
        platform::File file = platform::File::create_new(temp.path);
        temp.created = true;
        std::string gathered;
        gathered.reserve(SLICE);
        const auto put = [&](std::string_view bytes, std::uint64_t sum) {
            pieces.push_back(WrittenPiece{bytes.size(), sum});
            largest = std::max(largest, bytes.size());
            if (sha) sha->add(bytes);
            for (std::size_t at = 0; at < bytes.size(); at += SLICE) file.write_all(bytes.substr(at, SLICE));
        };
        const auto flush = [&] {
            if (gathered.empty()) return;
            put(gathered, sum_of_piece(gathered));
            gathered.clear();
        };
        const ByteSink sink = [&](std::string_view piece) {
            if (gathered.size() + piece.size() > SLICE) flush();
            if (piece.size() < SLICE) {
                gathered.append(piece);
                return;
            }
            for (std::size_t at = 0; at < piece.size(); at += SLICE) {
                const std::string_view slice = piece.substr(at, SLICE);
                put(slice, sum_of_piece(slice));
            }
        };
        const SummedSink summed = [&](std::string_view piece, std::uint64_t sum) {
            flush();
            if (!piece.empty()) put(piece, sum);
        };
        produce(sink, summed);
        flush();
        if (syncing()) {
            step("sync");
            file.sync();
        }
        file.close();
    } catch (const std::system_error& e) {
        throw named(e);
    }
    if (const WriteSeam* seam = current_seam.load(); seam && seam->after_temp_written)
        seam->after_temp_written(temp.path);
    std::optional<platform::File> back = platform::File::open_read(temp.path);
    if (!back || !reads_back(*back, pieces, largest)) throw StorageError(std::string(mismatch));
    if (digest) *digest = sha->hex();
    return back->stamp();
}

// Only the pieces without a sum.
BothSinks plain_pieces(const ByteSource& produce) {
    return [&produce](const ByteSink& sink, const SummedSink&) { produce(sink); };
}

void create_written(const fs::path& path, const BothSinks& produce) {
    TempName temp{temp_beside(path)};
    (void)write_temp_streamed(temp, path, produce, TEMP_MISMATCH_MESSAGE);
    Snapshot{}.check(path);
    const std::error_code error = link_new(temp.path, path);
    if (error == std::errc::file_exists) throw ExternalChange(std::string(APPEARED_MESSAGE));
    if (error) throw std::system_error(error, path_utf8(path));
    after_replace(path);
}

}  // namespace

std::uint64_t piece_sum(std::string_view piece) { return sum_of_piece(piece); }

std::string write_new_file_streamed(const fs::path& path, const ByteSource& produce,
                                    std::string_view mismatch_message) {
    TempName temp{temp_beside(path)};
    std::string digest;
    (void)write_temp_streamed(temp, path, plain_pieces(produce), mismatch_message, &digest);
    if (const std::error_code error = link_new(temp.path, path))
        throw std::system_error(error, path_utf8(path));
    after_replace(path);
    return digest;
}

void create_streamed(const fs::path& path, const ByteSource& produce) {
    create_written(path, plain_pieces(produce));
}

void create_streamed_summed(const fs::path& path, const SummedSource& produce) {
    create_written(path, [&produce](const ByteSink&, const SummedSink& summed) { produce(summed); });
}

namespace {

// Puts a temporary file that holds the new bytes (identity `stamp`) in the place of `path`, after
// checking that the file still is `expected`.
Replaced place_temp(const TempName& temp, const Stamp& stamp, const fs::path& path, const Snapshot& expected,
                    bool sync_folder_after) {
    const WriteSeam* seam = current_seam.load();

    if (!expected.data) {
        expected.check(path);
        const std::error_code error = link_new(temp.path, path);
        if (error == std::errc::file_exists) throw ExternalChange(std::string(APPEARED_MESSAGE));
        if (error) throw std::system_error(error, path_utf8(path));
        after_replace(path, sync_folder_after);
        return Replaced{stamp, std::nullopt};
    }

    constexpr int ATTEMPTS = static_cast<int>(std::size(REPLACE_RETRY_DELAYS)) + 1;
    for (int attempt = 1;; ++attempt) {
        // The replaced file stays open through the replace, so that whatever reaches it after this
        // check is still seen afterwards.
        std::optional<platform::File> held = checked_open(path, expected);
        std::error_code error = seam && seam->rename_error ? seam->rename_error(attempt) : std::error_code();
        bool exchanged = false;
        if (!error) {
            // An exchange leaves the replaced file under the temporary name: even a file that another
            // program put in place after the check is caught.
            step("rename");
            error = seam && seam->no_exchange ? std::make_error_code(std::errc::function_not_supported)
                                              : platform::exchange(temp.path, path);
            exchanged = !error;
            if (error &&
                (platform::exchange_unsupported(error) || error == std::errc::no_such_file_or_directory)) {
                error = platform::rename_replace(temp.path, path);
            }
        }
        if (!error) {
            after_replace(path, sync_folder_after);
            std::optional<std::string> displaced;
            try {
                displaced = displaced_bytes(exchanged ? temp.path : fs::path(), held, *expected.data);
            } catch (const std::exception& e) {
                log_warning(std::string("置き換えたファイルを確認できません: ") + e.what());
            }
            return Replaced{stamp, std::move(displaced)};
        }
        if (attempt == ATTEMPTS || !platform::is_transient_replace_error(error)) {
            throw std::system_error(error, path_utf8(path));
        }
        const std::chrono::milliseconds delay = REPLACE_RETRY_DELAYS[attempt - 1];
        if (seam && seam->pause) {
            seam->pause(delay);
        } else {
            std::this_thread::sleep_for(delay);
        }
    }
}

}  // namespace

Replaced replace_bytes(const fs::path& path, std::string_view data, const Snapshot& expected) {
    TempName temp{temp_beside(path)};
    const Stamp stamp = write_temp(temp, path, data, TEMP_MISMATCH_MESSAGE);
    return place_temp(temp, stamp, path, expected, true);
}

std::vector<Replaced> replace_all(const std::vector<Replacement>& items) {
    std::deque<TempName> temps;  // never moved: each removes its file when it goes
    for (const Replacement& item : items) {
        temps.emplace_back(temp_beside(item.path));
        write_temp_bytes(temps.back(), item.path, item.data, false);
    }
    if (syncing() && !temps.empty()) {
        std::vector<fs::path> written;
        written.reserve(temps.size());
        for (const TempName& temp : temps) written.push_back(temp.path);
        step("sync");
        try {
            platform::sync_files(written);
        } catch (const std::system_error& e) {
            throw std::system_error(e.code(), path_utf8(items.front().path));
        }
    }
    std::vector<Stamp> stamps;
    stamps.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        stamps.push_back(read_back_temp(temps[i], items[i].data, TEMP_MISMATCH_MESSAGE));
    std::vector<Replaced> done;
    done.reserve(items.size());
    std::vector<fs::path> folders;
    for (std::size_t i = 0; i < items.size(); ++i) {
        done.push_back(place_temp(temps[i], stamps[i], items[i].path, items[i].expected, false));
        const fs::path folder = folder_of(items[i].path);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    for (const fs::path& folder : folders) sync_folder(folder);
    return done;
}

ScopedWriteSeam::ScopedWriteSeam(WriteSeam seam) : seam_(std::move(seam)), previous_(current_seam.load()) {
    current_seam.store(&seam_);
}

ScopedWriteSeam::~ScopedWriteSeam() { current_seam.store(previous_); }

}  // namespace kavlo::store::storage
