#pragma once
// ZIP archives, written and read safely. The writer builds an archive in memory: deflated members in
// the order given, one member time for all, no folder entries. The reader opens an archive that came
// from outside and checks all of it (structure, sizes, encryption, names, every member's data) before
// any member is handed out; members are then read from that same open file, never re-opened by name.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::store::archive {

// ---- writing ----------------------------------------------------------------------------------

class ZipWriter {
  public:
    // `member_time` is the time every member carries (shown in the computer's local time, as ZIP
    // tools do); `level` the deflate level, 1 to 9.
    explicit ZipWriter(std::time_t member_time, int level = 9);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Appends a member named `name` ("/"-separated) holding `bytes`.
    void add(std::string name, std::string bytes);
    // The finished archive. The writer is empty afterwards.
    std::string finish();

  private:
    struct Member {
        std::string name;
        std::string bytes;
    };
    std::time_t time_;
    int level_;
    std::vector<Member> members_;
};

// Adds one deflated member at the end of the archive file at `path` (an archive of one's own, such as a
// package being signed); the other members are copied as they are stored, and the file is replaced
// once the new one is complete. StorageError "ZIPを作成できません: …" when the library cannot do it.
void add_member_to_file(const std::filesystem::path& path, const std::string& name, const std::string& bytes,
                        std::time_t member_time);

// ---- reading ----------------------------------------------------------------------------------

// The texts a reader's caller shows; each fault of the archive raises kit::StorageError with one.
// "{name}" in `duplicate` is replaced by the member's name; `unreadable` is followed by the error text.
struct ZipMessages {
    std::string not_found;
    std::string too_many_entries;
    std::string too_large;
    std::string encrypted;
    std::string verify_failed;
    std::string windows_separator;
    std::string invalid_path;
    std::string symlink;  // a member that is a symbolic link
    std::string duplicate;
    std::string unreadable;
};
// The texts of the full backup and of the update package.
const ZipMessages& backup_zip_messages();
const ZipMessages& update_zip_messages();

struct ZipEntry {
    std::string name;        // as stored in the central directory
    std::string normalised;  // "/"-separated, empty and "." components dropped
    bool folder = false;     // the stored name ends in "/"
    std::uint64_t size = 0;  // declared uncompressed size
    std::uint64_t compressed_size = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    std::uint32_t index = 0;  // position in the central directory
};

struct ZipRules {
    std::uint64_t max_entries = 20000;
    std::uint64_t max_total_size = 2147483648ull;  // declared uncompressed bytes, all members together
    // Folder entries are counted; their names are checked only when this is set.
    bool check_folder_names = false;
    // A caller's own check of an entry whose name is safe, run before and after the duplicate check;
    // it throws kit::StorageError to refuse.
    std::function<void(const ZipEntry&)> before_duplicates;
    std::function<void(const ZipEntry&)> after_duplicates;
};

// An archive that passed every check. Reads of members come from the file that was checked.
class CheckedZip {
  public:
    // Opens and checks the archive at `path`; raises kit::StorageError with the texts of `messages`.
    static CheckedZip open(const std::filesystem::path& path, const ZipRules& rules,
                           const ZipMessages& messages);
    // The same checks over an archive held in memory (one just built, before it is written).
    static CheckedZip open_bytes(std::string bytes, const ZipRules& rules, const ZipMessages& messages);
    CheckedZip(CheckedZip&&) noexcept;
    CheckedZip& operator=(CheckedZip&&) noexcept;
    ~CheckedZip();

    const std::vector<ZipEntry>& entries() const;
    // Streams a member's bytes to `sink` in pieces, checking again that they match the declared size
    // and CRC (verify_failed otherwise).
    void read(const ZipEntry& entry, const std::function<void(std::string_view)>& sink) const;
    // The member's bytes in one string.
    std::string read(const ZipEntry& entry) const;

    struct State;

  private:
    explicit CheckedZip(std::unique_ptr<State> state);
    static CheckedZip check(std::unique_ptr<State> state, const ZipRules& rules, const ZipMessages& messages);
    std::unique_ptr<State> state_;
};

// The name rule alone, for names that come from elsewhere (a manifest's paths): the normalised name,
// or StorageError with the messages' windows_separator or invalid_path text.
std::string safe_member_name(std::string_view name, const ZipMessages& messages);

}  // namespace kavlo::store::archive
