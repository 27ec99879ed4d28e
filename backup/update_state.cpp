#include "backup/update_state.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/process.h"
#include "store/kit/dates.h"
#include "store/kit/json_text.h"

namespace kavlo::backup {

namespace fs = std::filesystem;

namespace {

fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::weakly_canonical(fs::absolute(path), error);
    return error ? fs::absolute(path) : result;
}

bool read_whole(const fs::path& path, std::string& out) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

bool remove_path(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    return !error;
}

bool exists_at(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::int64_t updater_pid(const Lock& lock) {
    const auto it = lock.find("updater_pid");
    if (it == lock.end() || !it->is_number_integer()) return 0;
    return it->get<std::int64_t>();
}

}  // namespace

fs::path lock_path(const fs::path& data_root) { return resolved(data_root) / "bak" / LOCK_NAME; }

std::optional<Lock> read_lock(const fs::path& data_root) {
    std::string bytes;
    if (!read_whole(lock_path(data_root), bytes)) return std::nullopt;
    try {
        Lock lock = store::kit::json_text::parse(bytes);
        if (!lock.is_object()) return std::nullopt;
        const auto format = lock.find("format");
        if (format == lock.end() || !format->is_string() || format->get<std::string>() != LOCK_FORMAT) {
            return std::nullopt;
        }
        return lock;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool remove_lock(const fs::path& data_root, const std::optional<std::string>& token) {
    const fs::path path = lock_path(data_root);
    if (token) {
        const std::optional<Lock> lock = read_lock(data_root);
        if (lock) {
            const auto own = lock->find("token");
            if (own == lock->end() || !own->is_string() || own->get<std::string>() != *token) return false;
        }
    }
    return remove_path(path);
}

LockStatus lock_status(const fs::path& data_root, std::chrono::seconds grace,
                       std::chrono::system_clock::time_point now) {
    const std::optional<Lock> lock = read_lock(data_root);
    if (!lock) {
        const fs::path path = lock_path(data_root);
        if (exists_at(path)) remove_path(path);
        return {LockState::none, std::nullopt};
    }
    const std::int64_t pid = updater_pid(*lock);
    if (platform::process_alive(pid)) return {LockState::active, lock};
    if (pid == 0) {
        const auto created = lock->find("created_utc");
        std::optional<std::chrono::system_clock::time_point> when;
        if (created != lock->end() && created->is_string())
            when = parse_utc_time(created->get<std::string>());
        // A time in the future keeps the lock active until the grace after it.
        if (when && now - *when <= grace) return {LockState::active, lock};
    }
    const auto own = lock->find("token");
    if (own != lock->end() && own->is_string()) {
        remove_lock(data_root, own->get<std::string>());
    } else {
        remove_path(lock_path(data_root));
    }
    return {LockState::stale, lock};
}

std::vector<fs::path> cleanup_stale_rollbacks(const fs::path& data_root) {
    std::vector<fs::path> removed;
    if (lock_status(data_root).state == LockState::active) return removed;
    const fs::path parent = resolved(data_root).parent_path();
    std::error_code error;
    fs::directory_iterator it(parent, error);
    if (error) return removed;
    std::vector<fs::path> candidates;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(ROLLBACK_PREFIX, 0) != 0) continue;
        std::error_code kind_error;
        if (entry.is_symlink(kind_error) || !entry.is_directory(kind_error)) continue;
        if (exists_at(entry.path() / KEEP_ROLLBACK_MARKER)) continue;
        candidates.push_back(entry.path());
    }
    for (const fs::path& folder : candidates) {
        std::error_code remove_error;
        fs::remove_all(folder, remove_error);
        if (!remove_error) removed.push_back(folder);
    }
    return removed;
}

std::optional<std::chrono::system_clock::time_point> parse_utc_time(std::string_view text) {
    const auto moment = store::kit::dates::iso_moment_with_offset(text);
    if (!moment) return std::nullopt;
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(*moment);
}

}  // namespace kavlo::backup
