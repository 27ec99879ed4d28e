#include "store/storage/guarded_file.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "store/storage/backup_retention.h"
#include "store/storage/batch_recovery.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/year_move.h"

#ifdef _WIN32
#include <openssl/evp.h>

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

std::vector<std::pair<int, LockWork>> default_entry_work() {
    return {{LOCK_ENTRY_YEAR_MOVES, recover_year_moves}, {LOCK_ENTRY_BATCHES, recover_batches}};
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

// Removes the temporary name when the replace is left, whatever happened.
struct TempName {
    fs::path path;
    bool created = false;
    ~TempName() {
        if (created) (void)platform::remove_file(path);
    }
};

std::string read_back(const fs::path& path) {
    std::optional<platform::File> file = platform::File::open_read(path);
    if (!file) throw StorageError(std::string(TEMP_MISMATCH_MESSAGE));
    return file->read_all();
}

#ifdef _WIN32
// "Local\Kavlo_" and the SHA-256 of the case-folded full path: one name per folder and logon session.
std::string mutex_name(const fs::path& folder) {
    const std::u8string u8 = folder.u8string();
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

Snapshot Snapshot::read(const fs::path& path) {
    std::optional<platform::File> file = platform::File::open_read(path);
    if (!file) {
        if (platform::stamp_of(path)) throw ExternalChange("読み込み中にログの状態が変わりました。");
        return {};
    }
    const Stamp before = file->stamp();
    std::string bytes = file->read_all();
    if (file->stamp() != before) {
        throw ExternalChange("読み込み中にログが変更されました。再度読み込んでください。");
    }
    const std::optional<Stamp> by_name = platform::stamp_of(path);
    if (!by_name || *by_name != before) throw ExternalChange("読み込み中にログが置き換えられました。");
    return Snapshot{std::move(bytes), before};
}

void Snapshot::check(const fs::path& path) const {
    if (read(path).data != data) throw ExternalChange(std::string(CHANGED_MESSAGE));
}

// ---- operation_lock -----------------------------------------------------------------------------

OperationLock::OperationLock(const fs::path& folder) : exceptions_at_entry_(std::uncaught_exceptions()) {
    fs::create_directories(folder);
    folder_ = fs::weakly_canonical(fs::absolute(folder));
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
    for (const auto& [order, work] : entry) work(folder_);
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
        try {
            if (after) {
                after(folder_);
            } else {
                backup_retention::after_operation(folder_);
            }
        } catch (...) {
            // Housekeeping never turns a committed operation into a failure.
        }
    }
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

void write_new_file(const fs::path& path, std::string_view data) {
    platform::File file = platform::File::create_new(path);
    try {
        file.write_all(data);
        if (syncing()) file.sync();
        file.close();
    } catch (...) {
        // A half-written file must not stand under a name that promises a complete copy.
        file = platform::File();
        (void)platform::remove_file(path);
        throw;
    }
}

void replace_bytes(const fs::path& path, std::string_view data, const Snapshot& expected) {
    const WriteSeam* seam = current_seam.load();
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    fs::create_directories(folder);

    TempName temp{folder / (".kavlo-" + random_hex(16) + ".tmp")};
    {
        platform::File file = platform::File::create_new(temp.path);
        temp.created = true;
        file.write_all(data);
        if (syncing()) file.sync();
        file.close();
    }
    if (seam && seam->after_temp_written) seam->after_temp_written(temp.path);
    if (read_back(temp.path) != data) throw StorageError(std::string(TEMP_MISMATCH_MESSAGE));

    expected.check(path);

    if (!expected.data) {
        if (seam && seam->before_link) seam->before_link(path);
        std::error_code error = seam && seam->link_error ? seam->link_error() : std::error_code();
        if (!error) error = platform::hard_link(temp.path, path);
        // Without hard links (FAT, exFAT) a rename that refuses an existing name keeps the promise.
        if (error && platform::links_unsupported(error)) error = platform::rename_no_replace(temp.path, path);
        if (error == std::errc::file_exists) throw ExternalChange(std::string(APPEARED_MESSAGE));
        if (error) throw std::system_error(error, path.string());
        return;
    }

    constexpr int ATTEMPTS = static_cast<int>(std::size(REPLACE_RETRY_DELAYS)) + 1;
    for (int attempt = 1;; ++attempt) {
        expected.check(path);
        std::error_code error = seam && seam->rename_error ? seam->rename_error(attempt) : std::error_code();
        if (!error) error = platform::rename_replace(temp.path, path);
        if (!error) return;
        if (attempt == ATTEMPTS || !platform::is_transient_replace_error(error)) {
            throw std::system_error(error, path.string());
        }
        const std::chrono::milliseconds delay = REPLACE_RETRY_DELAYS[attempt - 1];
        if (seam && seam->pause) {
            seam->pause(delay);
        } else {
            std::this_thread::sleep_for(delay);
        }
    }
}

ScopedWriteSeam::ScopedWriteSeam(WriteSeam seam) : seam_(std::move(seam)), previous_(current_seam.load()) {
    current_seam.store(&seam_);
}

ScopedWriteSeam::~ScopedWriteSeam() { current_seam.store(previous_); }

}  // namespace kavlo::store::storage
