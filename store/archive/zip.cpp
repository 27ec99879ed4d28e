/*
 * Opens a ZIP only after checking it whole, and builds new ZIPs in memory or adds one member to an
 * existing file. Both ways in, a path or a byte string, fill a heap-held State and pass it to
 * check, which reads the central directory by hand, compares it with the local headers and with
 * libzip's view, inflates each member once, and applies the name rules last. Later reads go
 * through the same State and the same stream routine, so size and CRC are tested again each time.
 * Structural faults travel inside as Unreadable and leave check as StorageError with the caller's
 * own prefix.
 */
#include "store/archive/zip.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "store/kit/errors.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"

namespace kavlo::store::archive {

using kit::StorageError;

namespace {

// ---- little-endian fields ---------------------------------------------------------------------

std::uint16_t u16(const char* p) {
    // Plain char may be signed, so the bytes are read as unsigned first; otherwise 0x80 would
    // become negative and its sign bits would spill over the other byte.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
// Each byte is widened to 32 unsigned bits before its shift, because a top byte of 0x80 or more
// shifted by 24 does not fit a signed int. The bytes 50 4B 03 04 give 0x04034b50, which is
// LOCAL_SIG.
std::uint32_t u32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
std::uint64_t u64(const char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
    // The low half goes first, so the output is little-endian and u32 reads the same value back.
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// Record signatures as u32 returns them; in the file each one starts with the letters "PK".
constexpr std::uint32_t LOCAL_SIG = 0x04034b50;
constexpr std::uint32_t CENTRAL_SIG = 0x02014b50;
constexpr std::uint32_t END_SIG = 0x06054b50;
constexpr std::uint32_t END64_SIG = 0x06064b50;
constexpr std::uint32_t END64_LOCATOR_SIG = 0x07064b50;
// The sizes of the fixed parts only. Comments, names and extra fields follow them, with lengths
// stored inside the fixed part.
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t CENTRAL_SIZE = 46;
constexpr std::size_t LOCAL_SIZE = 30;

// A declared size at or above this, more than RATIO times the compressed size, is taken as a bomb.
constexpr std::uint64_t BOMB_MIN_SIZE = 1024 * 1024;
// With both limits, 1,048,576 bytes from 5,242 compressed is refused (5,242 × 200 = 1,048,400),
// while from 5,243 it passes (1,048,600). Smaller members pass at any ratio.
constexpr std::uint64_t BOMB_RATIO = 200;

// The file type bits of a Unix mode: 0100644 masked gives 0100000, a regular file.
constexpr std::uint32_t UNIX_TYPE_MASK = 0170000;
constexpr std::uint32_t UNIX_REGULAR = 0100000;
constexpr std::uint32_t UNIX_FOLDER = 0040000;
constexpr std::uint32_t UNIX_SYMLINK = 0120000;

// A structural fault: shown after the caller's "cannot read" text.
struct Unreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A directory record with the extra facts that check needs; only the ZipEntry part is kept in the
// State.
struct RawEntry {
    ZipEntry entry;
    std::uint16_t flags = 0;
    // The upper half of the external attributes; a type of 0 in it is accepted as "not stated".
    std::uint32_t unix_mode = 0;
    // Counted from the start of the archive, and not range-checked until the local header is read.
    std::uint64_t local_offset = 0;
    // Only noted when the local headers are read. The verdict waits for the name stage, since
    // folders whose names are not checked are exempt.
    bool local_name_differs = false;
};

// ---- names ------------------------------------------------------------------------------------

bool is_device_name(std::string_view component) {
    // The name before the first dot, as Windows reads it ("CON.txt" is the console too).
    std::string stem(component.substr(0, component.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    // Device names match in any letter case. "nul .txt" is cut to "nul ", trimmed and raised to
    // "NUL", so it is refused.
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::set<std::string> plain = {"CON", "PRN", "AUX", "NUL"};
    if (plain.count(stem)) return true;
    // Exactly four characters with a digit from 1 to 9: "com1.log" matches, "COM0" and "COM10" do
    // not.
    return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}

// The normalised name, or the message that refuses it.
std::string check_name(std::string_view name, const ZipMessages& messages) {
    // Tested before everything else, so a name with a backslash gets its own message even when it
    // breaks other rules too.
    if (name.find('\\') != std::string_view::npos) throw StorageError(messages.windows_separator);
    // Always throws; the string return type only lets callers write "return refuse()".
    const auto refuse = [&]() -> std::string { throw StorageError(messages.invalid_path); };
    if (name.empty() || name.front() == '/' || !kit::text::valid_utf8(name)) return refuse();
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return refuse();
    }
    std::string out;
    std::size_t start = 0;
    // The bound includes name.size(), so a trailing slash yields one last empty part, which is
    // skipped. "a//./b.txt" becomes "a/b.txt" and "docs/" becomes "docs".
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        // ".." is refused and not resolved, so the result can never climb. A colon is refused
        // anywhere in a part, which covers drive letters and Windows stream names.
        if (part == ".." || part.find(':') != std::string_view::npos) return refuse();
        // Windows drops trailing dots and spaces, so "a.txt." would land on the same file as
        // "a.txt" without being seen as a duplicate.
        if (part.back() == '.' || part.back() == ' ' || is_device_name(part)) return refuse();
        if (!out.empty()) out += '/';
        out += part;
    }
    // Names made only of "." and slashes, such as "./", leave nothing to write to.
    if (out.empty()) return refuse();
    return out;
}

std::string replace_name(std::string text, std::string_view name) {
    // Replaces the first "{name}" only, 6 characters long; a text without it comes back unchanged.
    const auto at = text.find("{name}");
    if (at != std::string::npos) text.replace(at, 6, name);
    return text;
}

}  // namespace

// ---- the central directory, read by hand --------------------------------------------------------

// The archive's bytes: an open file, or the bytes of an archive just built in memory. It and
// ArchiveSource are members of CheckedZip::State, which the header declares, so they are not in the
// unnamed namespace: a member's type may not be local to one file.
struct ArchiveBytes {
    // Used only while in_memory is false; otherwise bytes holds the archive. Whoever fills this
    // must set size as well, since the readers take their bounds from it.
    platform::File file;
    std::string bytes;
    bool in_memory = false;
    std::uint64_t size = 0;

    // May return fewer bytes than asked near the end, and 0 at or past it; callers decide whether
    // a short read is a fault.
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t length) {
        if (!in_memory) return file.read_at(offset, buffer, length);
        if (offset >= bytes.size()) return 0;
        const std::size_t n = std::min<std::size_t>(length, bytes.size() - static_cast<std::size_t>(offset));
        std::memcpy(buffer, bytes.data() + offset, n);
        return n;
    }
};

namespace {

// Reads exact lengths or throws, so the parsers may index a returned string up to the length they
// asked for. It holds a reference, so the ArchiveBytes must outlive it.
class RawReader {
  public:
    explicit RawReader(ArchiveBytes& input) : file_(input), size_(input.size) {}

    std::string read(std::uint64_t offset, std::size_t length) {
        // Written as a subtraction so that a huge offset from the archive cannot wrap round. With
        // size 100, offset 90 and length 20, 20 > 10 is refused.
        if (offset > size_ || length > size_ - offset)
            throw Unreadable("ZIPの構造が壊れています（範囲外の参照）。");
        std::string out(length, '\0');
        if (file_.read_at(offset, out.data(), length) != length)
            throw Unreadable("ZIPの構造が壊れています（ファイルが途中で終わっています）。");
        return out;
    }
    std::uint64_t size() const { return size_; }

  private:
    ArchiveBytes& file_;
    std::uint64_t size_;
};

// What the end record claims, still unchecked; read_directory tests the range and the count.
struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t declared_entries = 0;
};

Directory find_directory(RawReader& raw) {
    if (raw.size() < END_SIZE) throw Unreadable("ZIPファイルではありません。");
    // The end record may be followed by a comment of up to 65,535 bytes, so it must start within
    // the last 65,557 bytes.
    const std::uint64_t window = std::min<std::uint64_t>(raw.size(), END_SIZE + 0xFFFF);
    const std::string tail = raw.read(raw.size() - window, static_cast<std::size_t>(window));
    std::optional<std::size_t> at;
    // Searches backwards, so the match nearest the end wins. The decrement comes before the body,
    // so the first place tried is tail.size() - 22; for a 22-byte file that is 0.
    for (std::size_t i = tail.size() - END_SIZE + 1; i-- > 0;) {
        // The signature alone could be chance bytes inside a comment, so the comment length stored
        // there must also fit in what is left of the file.
        if (u32(tail.data() + i) == END_SIG && i + END_SIZE + u16(tail.data() + i + 20) <= tail.size()) {
            at = i;
            break;
        }
    }
    if (!at) throw Unreadable("ZIPファイルではありません。");
    const char* end = tail.data() + *at;
    // Both disk numbers must be 0, because offsets are taken within this one file.
    if (u16(end + 4) != 0 || u16(end + 6) != 0) throw Unreadable("分割ZIPには対応していません。");
    Directory dir{u32(end + 16), u32(end + 12), u16(end + 10)};
    const std::uint64_t end_offset = raw.size() - window + *at;
    // A field filled with ones means the real value may be in the ZIP64 end record. Its 20-byte
    // locator sits directly before the ordinary end record; without a locator the narrow values
    // stand.
    const bool wide = u16(end + 10) == 0xFFFF || u32(end + 12) == 0xFFFFFFFF || u32(end + 16) == 0xFFFFFFFF;
    if (wide && end_offset >= 20) {
        const std::string locator = raw.read(end_offset - 20, 20);
        if (u32(locator.data()) == END64_LOCATOR_SIG) {
            const std::string end64 = raw.read(u64(locator.data() + 8), 56);
            if (u32(end64.data()) != END64_SIG) throw Unreadable("ZIP64の終端レコードが壊れています。");
            dir = Directory{u64(end64.data() + 48), u64(end64.data() + 40), u64(end64.data() + 32)};
        }
    }
    return dir;
}

// Walks the central directory record by record: the count is what the directory holds, whatever its
// end record claims. Stops as soon as the count passes the limit.
std::vector<RawEntry> read_directory(RawReader& raw, const ZipRules& rules, const ZipMessages& messages) {
    const Directory dir = find_directory(raw);
    // Once this holds, offset plus size cannot overflow or pass the end of the file, and the walk
    // below relies on that.
    if (dir.offset > raw.size() || dir.size > raw.size() - dir.offset)
        throw Unreadable("ZIPの中央ディレクトリが壊れています。");
    std::vector<RawEntry> entries;
    std::uint64_t pos = dir.offset;
    const std::uint64_t stop = dir.offset + dir.size;
    while (pos < stop) {
        // Tested while records remain, so exactly max_entries members are accepted and one more is
        // refused before it is read.
        if (entries.size() >= rules.max_entries) throw StorageError(messages.too_many_entries);
        if (stop - pos < CENTRAL_SIZE) throw Unreadable("ZIPの中央ディレクトリが壊れています。");
        const std::string head = raw.read(pos, CENTRAL_SIZE);
        const char* h = head.data();
        if (u32(h) != CENTRAL_SIG) throw Unreadable("ZIPの中央ディレクトリが壊れています。");
        const std::size_t name_len = u16(h + 28), extra_len = u16(h + 30), comment_len = u16(h + 32);
        // The variable parts must end inside the directory, not merely inside the file; this also
        // keeps stop - pos from wrapping when pos moves on.
        if (stop - pos < CENTRAL_SIZE + name_len + extra_len + comment_len)
            throw Unreadable("ZIPの中央ディレクトリが壊れています。");
        RawEntry e;
        e.entry.name = raw.read(pos + CENTRAL_SIZE, name_len);
        const std::string extra = raw.read(pos + CENTRAL_SIZE + name_len, extra_len);
        e.flags = u16(h + 8);
        e.entry.method = u16(h + 10);
        e.entry.crc = u32(h + 16);
        e.entry.compressed_size = u32(h + 20);
        e.entry.size = u32(h + 24);
        e.local_offset = u32(h + 42);
        e.unix_mode = u32(h + 38) >> 16;
        // ZIP64 sizes and offset, in this order, for the fields that overflowed.
        for (std::size_t x = 0; x + 4 <= extra.size();) {
            const std::uint16_t id = u16(extra.data() + x), len = u16(extra.data() + x + 2);
            // A block that overruns the extra field ends the scan quietly. Fields still waiting
            // for a ZIP64 value then keep 0xFFFFFFFF and face the later checks as they are.
            if (x + 4 + len > extra.size()) break;
            if (id == 0x0001) {
                const char* p = extra.data() + x + 4;
                std::size_t left = len;
                // Takes the next 8 bytes only for a field that is all ones. If size and offset
                // are, but the compressed size is 1,000, the first 8 bytes are the size and the
                // next 8 the offset.
                const auto take = [&](std::uint64_t& field) {
                    if (field != 0xFFFFFFFF) return;
                    if (left < 8) throw Unreadable("ZIP64の拡張情報が壊れています。");
                    field = u64(p);
                    p += 8;
                    left -= 8;
                };
                take(e.entry.size);
                take(e.entry.compressed_size);
                take(e.local_offset);
            }
            x += 4 + len;
        }
        e.entry.folder = !e.entry.name.empty() && e.entry.name.back() == '/';
        // The position in the directory, which doubles as libzip's index for the member; check
        // confirms this by comparing names.
        e.entry.index = static_cast<std::uint32_t>(entries.size());
        entries.push_back(std::move(e));
        pos += CENTRAL_SIZE + name_len + extra_len + comment_len;
    }
    // The count must match the end record, except when that says 0xFFFF, the marker for "see
    // ZIP64".
    if (entries.size() != dir.declared_entries && dir.declared_entries != 0xFFFF)
        throw Unreadable("ZIPの中央ディレクトリのファイル数が終端レコードと一致しません。");
    return entries;
}

// ---- libzip over our own open file ---------------------------------------------------------------

}  // namespace

// What libzip reads through source_callback.
struct ArchiveSource {
    // Points into the same State that holds this struct, so it owns nothing and needs no release.
    ArchiveBytes* file = nullptr;
    std::uint64_t size = 0;
    std::uint64_t pos = 0;
    zip_error_t error{};
};

namespace {

// Answers libzip's requests from the ArchiveSource given as userdata, whose pos is the read
// position. The library may call it until the archive is discarded, so that struct must stay at
// one address until then.
zip_int64_t source_callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<ArchiveSource*>(userdata);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            s->pos = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // The position is capped at the size first, so a position past the end gives 0 bytes
            // left and not a wrapped, huge number.
            const std::uint64_t left = s->size - std::min(s->pos, s->size);
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, left));
            // The caller is a C library, so a read failure is turned into an error code here
            // instead of passing through it as an exception.
            try {
                const std::size_t n = s->file->read_at(s->pos, static_cast<char*>(data), want);
                s->pos += n;
                return static_cast<zip_int64_t>(n);
            } catch (const std::system_error& e) {
                zip_error_set(&s->error, ZIP_ER_READ, e.code().value());
                return -1;
            }
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = s->size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error, data, len);
        // Nothing to free: the State owns both the bytes and this struct.
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t to = zip_source_seek_compute_offset(s->pos, s->size, data, len, &s->error);
            if (to < 0) return -1;
            s->pos = static_cast<std::uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(s->pos);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                  ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

std::string error_text(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text ? text : "unknown error";
}

// Faults of the member data itself, as opposed to the file or the library failing to read.
bool is_data_fault(int code) {
    return code == ZIP_ER_CRC || code == ZIP_ER_COMPRESSED_DATA || code == ZIP_ER_INCONS ||
           code == ZIP_ER_EOF || code == ZIP_ER_ZLIB;
}

}  // namespace

// ---- the checked archive ------------------------------------------------------------------------

struct CheckedZip::State {
    ArchiveBytes file;
    ArchiveSource source;
    zip_t* zip = nullptr;
    std::vector<ZipEntry> entries;
    ZipMessages messages;  // a copy: reads may come long after the caller's texts are gone

    // Runs before the members are destroyed, so libzip can still call back into source and file
    // while it lets go of the archive.
    ~State() {
        if (zip) zip_discard(zip);
    }

    [[noreturn]] void unreadable(const std::string& text) const {
        throw StorageError(messages.unreadable + text);
    }

    // Inflates one member piece by piece into sink, counting and summing as it goes. A fault can
    // surface after pieces were delivered, so a caller must drop what it has received when this
    // throws. Each piece points into a buffer that the next round overwrites.
    void stream(const ZipEntry& entry, const std::function<void(std::string_view)>& sink) const {
        zip_file_t* member = zip_fopen_index(zip, entry.index, 0);
        if (!member) {
            zip_error_t* error = zip_get_error(zip);
            if (is_data_fault(zip_error_code_zip(error))) throw StorageError(messages.verify_failed);
            unreadable(error_text(error));
        }
        struct Closer {
            zip_file_t* f;
            ~Closer() { zip_fclose(f); }
        } closer{member};
        std::array<char, 65536> buffer;
        std::uint64_t total = 0;
        uLong crc = crc32(0, nullptr, 0);
        for (;;) {
            // Never inflate past the declared size: one byte more is already a fault.
            const std::uint64_t room = entry.size - total + 1;
            const auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), room));
            const zip_int64_t n = zip_fread(member, buffer.data(), want);
            if (n < 0) {
                zip_error_t* error = zip_file_get_error(member);
                if (is_data_fault(zip_error_code_zip(error))) throw StorageError(messages.verify_failed);
                unreadable(error_text(error));
            }
            if (n == 0) break;
            total += static_cast<std::uint64_t>(n);
            if (total > entry.size) throw StorageError(messages.verify_failed);
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
            sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        }
        // Catches data that ends early as well as a wrong checksum; an empty member must have size
        // 0 and CRC 0.
        if (total != entry.size || static_cast<std::uint32_t>(crc) != entry.crc)
            throw StorageError(messages.verify_failed);
    }
};

CheckedZip::CheckedZip(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because State is complete only in this file, and destroying the unique_ptr needs
// that. A move hands over the pointer alone, so the addresses given to libzip stay valid; the
// moved-from object has no State and must not be read.
CheckedZip::CheckedZip(CheckedZip&&) noexcept = default;
CheckedZip& CheckedZip::operator=(CheckedZip&&) noexcept = default;
CheckedZip::~CheckedZip() = default;

const std::vector<ZipEntry>& CheckedZip::entries() const { return state_->entries; }

// The entry must come from this archive's entries(), since its index, size and CRC are used as
// they stand.
void CheckedZip::read(const ZipEntry& entry, const std::function<void(std::string_view)>& sink) const {
    state_->stream(entry, sink);
}

std::string CheckedZip::read(const ZipEntry& entry) const {
    std::string out;
    // The declared size can be reserved at once because check has held the sum of all sizes to
    // max_total_size.
    out.reserve(static_cast<std::size_t>(entry.size));
    state_->stream(entry, [&](std::string_view piece) { out.append(piece); });
    return out;
}

CheckedZip CheckedZip::open(const std::filesystem::path& path, const ZipRules& rules,
                            const ZipMessages& messages) {
    auto state = std::make_unique<State>();
    try {
        std::error_code ec;
        // With the error code form a failed query gives false, so a folder, a missing path and an
        // unreadable one all report "not found".
        if (!std::filesystem::is_regular_file(path, ec)) throw StorageError(messages.not_found);
        auto file = platform::File::open_read(path);
        if (!file) throw StorageError(messages.not_found);
        state->file.file = std::move(*file);
        state->file.size = state->file.file.stamp().size;
    } catch (const std::system_error& e) {
        throw StorageError(messages.unreadable + e.what());
    }
    return check(std::move(state), rules, messages);
}

CheckedZip CheckedZip::open_bytes(std::string bytes, const ZipRules& rules, const ZipMessages& messages) {
    auto state = std::make_unique<State>();
    state->file.bytes = std::move(bytes);
    state->file.in_memory = true;
    // Taken from the moved-to string; the parameter no longer holds the bytes.
    state->file.size = state->file.bytes.size();
    return check(std::move(state), rules, messages);
}

// Runs the stages from cheap to costly: directory figures, flags and methods, local headers,
// libzip's view, full inflation, then names. The order also decides which message wins when an
// archive has several faults, so moving a stage changes what users see.
CheckedZip CheckedZip::check(std::unique_ptr<State> state, const ZipRules& rules,
                             const ZipMessages& messages) {
    // Set first, because stream takes its texts from the State and not from the parameter.
    state->messages = messages;
    std::vector<RawEntry> raw_entries;
    try {
        RawReader raw(state->file);

        // Count and sizes, from the central directory alone.
        raw_entries = read_directory(raw, rules, messages);
        std::uint64_t total = 0;
        for (const RawEntry& e : raw_entries) {
            total += e.entry.size;
            if (total > rules.max_total_size) throw StorageError(messages.too_large);
        }
        for (const RawEntry& e : raw_entries) {
            // The division keeps the product below from overflowing. A compressed size of 0 with a
            // megabyte declared is refused too, since any such size exceeds 0.
            if (e.entry.size >= BOMB_MIN_SIZE && e.entry.compressed_size <= UINT64_MAX / BOMB_RATIO &&
                e.entry.size > e.entry.compressed_size * BOMB_RATIO)
                throw StorageError(messages.too_large);
        }
        // Encryption, before any member's data is touched.
        for (const RawEntry& e : raw_entries) {
            // Bit 0 of the flags marks an encrypted member. The local header has its own copy,
            // tested separately below.
            if (e.flags & 1u) throw StorageError(messages.encrypted);
        }
        for (const RawEntry& e : raw_entries) {
            // Only stored and deflated members pass, so what can be opened does not depend on
            // which other methods libzip was built with.
            if (e.entry.method != ZIP_CM_STORE && e.entry.method != ZIP_CM_DEFLATE)
                throw Unreadable("未対応の圧縮方式です（" + std::to_string(e.entry.method) + "）。");
        }
        // Each member's local header: it must be where the directory says, unencrypted, and carry the
        // same name (a reader that trusts the local name would otherwise see another file).
        for (RawEntry& e : raw_entries) {
            const std::string local = raw.read(e.local_offset, LOCAL_SIZE);
            if (u32(local.data()) != LOCAL_SIG) throw Unreadable("ZIPのローカルヘッダーが壊れています。");
            if (u16(local.data() + 6) & 1u) throw StorageError(messages.encrypted);
            const std::size_t name_len = u16(local.data() + 26);
            e.local_name_differs = raw.read(e.local_offset + LOCAL_SIZE, name_len) != e.entry.name;
        }

        // The library reads the same open file.
        state->source.file = &state->file;
        state->source.size = raw.size();
        zip_error_init(&state->source.error);
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_function_create(&source_callback, &state->source, &error);
        if (!source) throw Unreadable(error_text(&error));
        state->zip = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!state->zip) {
            // libzip takes over the source only when opening succeeds; on failure it is still ours
            // to free.
            zip_source_free(source);
            throw Unreadable(error_text(&error));
        }
        // From here on two independent readings of the directory must agree, first in count and
        // then name by name, so that index i means the same member in both.
        if (zip_get_num_entries(state->zip, 0) != static_cast<zip_int64_t>(raw_entries.size()))
            throw Unreadable("ZIPの中央ディレクトリのファイル数が一致しません。");
        for (const RawEntry& e : raw_entries) {
            // The library's name ends at a NUL: a name holding one (or another control character, which
            // the name rule refuses anyway) is an invalid path, not a directory that disagrees.
            const bool named = !e.entry.folder || rules.check_folder_names;
            for (const char c : e.entry.name) {
                const auto b = static_cast<unsigned char>(c);
                if (b == 0 || (named && (b < 0x20 || b == 0x7F))) throw StorageError(messages.invalid_path);
            }
            // Raw mode returns the stored bytes without character set conversion, which makes the
            // byte comparison meaningful.
            const char* name = zip_get_name(state->zip, e.entry.index, ZIP_FL_ENC_RAW);
            if (!name || e.entry.name != name) throw Unreadable("ZIPの中央ディレクトリが一致しません。");
            state->entries.push_back(e.entry);
        }

        // Every member's data: inflated no further than declared, its CRC good.
        for (const ZipEntry& entry : state->entries) state->stream(entry, [](std::string_view) {});

        // Names, types and duplicates, entry by entry in archive order.
        std::set<std::string> seen;
        // state->entries was filled in the same order as raw_entries, so one index serves both.
        // The entry is taken by reference because its normalised name is filled in here.
        for (std::size_t i = 0; i < raw_entries.size(); ++i) {
            const RawEntry& e = raw_entries[i];
            ZipEntry& entry = state->entries[i];
            const std::uint32_t type = e.unix_mode & UNIX_TYPE_MASK;
            const bool named = !entry.folder || rules.check_folder_names;
            if (named) {
                entry.normalised = check_name(entry.name, messages);
                if (e.local_name_differs) throw StorageError(messages.invalid_path);
            }
            if (type == UNIX_SYMLINK) throw StorageError(messages.symlink);
            // Devices, pipes and sockets are refused. A folder type is accepted only when the name
            // ends in a slash, so mode and name cannot tell different stories.
            if (type != 0 && type != UNIX_REGULAR && !(entry.folder && type == UNIX_FOLDER))
                throw StorageError(messages.invalid_path);
            // Folders outside the name rules still had their type checked above, but they get no
            // normalised name, take no part in the duplicate test and reach neither hook.
            if (!named) continue;
            // This hook sees a member before it can be refused as a duplicate, the later one only
            // members that passed. Both find the normalised name already set, and an exception
            // from either stops the opening.
            if (rules.before_duplicates) rules.before_duplicates(entry);
            // Windows and macOS take names that differ only in case or composition as one file.
            if (!seen.insert(kit::text::casefold(kit::text::nfc(entry.normalised))).second)
                throw StorageError(replace_name(messages.duplicate, entry.normalised));
            if (rules.after_duplicates) rules.after_duplicates(entry);
        }
    } catch (const Unreadable& e) {
        throw StorageError(messages.unreadable + e.what());
    } catch (const std::system_error& e) {
        throw StorageError(messages.unreadable + e.what());
    }
    return CheckedZip(std::move(state));
}

// Gives other code the very name rule used on opened archives, with the same errors, so both
// accept and normalise names alike.
std::string safe_member_name(std::string_view name, const ZipMessages& messages) {
    return check_name(name, messages);
}

const ZipMessages& backup_zip_messages() {
    // The texts are matched to the fields by position, so they must keep the order of the struct's
    // declaration. The last one is a prefix that the cause is appended to.
    static const ZipMessages messages{
        "全体バックアップZIPが見つかりません。",
        "ZIP内のファイル数が多すぎます。",
        "ZIPの展開後サイズが大きすぎます。",
        "暗号化ZIPには対応していません。",
        "ZIPの検証に失敗しました。",
        "ZIP内にWindows区切り文字を使った不正なパスがあります。",
        "ZIP内に不正なパスがあります。",
        "ZIP内に不正なパスがあります。",
        "ZIP内に同名ファイルが重複しています: {name}",
        "ZIPを読み込めません: ",
    };
    return messages;
}

// Differs from the backup set in more than wording: symbolic links get a message of their own
// here, where the backup set repeats the invalid path text.
const ZipMessages& update_zip_messages() {
    static const ZipMessages messages{
        "更新ZIPが見つかりません。",
        "更新ZIP内のファイル数が多すぎます。",
        "更新ZIPの展開後サイズが大きすぎます。",
        "暗号化ZIPには対応していません。",
        "更新ZIPの検証に失敗しました。",
        "更新ZIP内にWindows区切り文字を使った不正なパスがあります。",
        "更新ZIP内に不正なパスがあります。",
        "更新ZIPにシンボリックリンクは使用できません。",
        "更新ZIP内に同名ファイルが重複しています: {name}",
        "更新ZIPを読み込めません: ",
    };
    return messages;
}

// ---- writing ----------------------------------------------------------------------------------

ZipWriter::ZipWriter(std::time_t member_time, int level) : time_(member_time), level_(level) {
    // Level 0 is refused because libzip reads it as "use the default", not as a level.
    if (level < 1 || level > 9) throw std::invalid_argument("deflate level out of range");
}

ZipWriter::~ZipWriter() = default;

// Only stores the member. The name is not checked here, and a repeated name shows up later as a
// failure in finish.
void ZipWriter::add(std::string name, std::string bytes) {
    members_.push_back({std::move(name), std::move(bytes)});
}

std::string ZipWriter::finish() {
    // The members move into a local that lives to the end of the function, because libzip borrows
    // their bytes until zip_close. The writer is left empty even if this fails, so a second call
    // returns an empty archive.
    std::vector<Member> members = std::move(members_);
    members_.clear();
    if (members.empty()) {
        // The library writes nothing for an empty archive; an empty ZIP is its end record alone.
        std::string out;
        put32(out, END_SIG);
        // Four signature bytes and 18 zeros make the 22-byte end record: no entries, no directory,
        // no comment.
        out.append(END_SIZE - 4, '\0');
        return out;
    }
    zip_error_t error;
    zip_error_init(&error);
    const auto fail = [](const std::string& what) -> std::string {
        throw StorageError("ZIPを作成できません: " + what);
    };
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) return fail(error_text(&error));
    zip_source_keep(buffer);  // the finished bytes are read from it after the archive is closed
    struct Release {
        zip_source_t* s;
        ~Release() { zip_source_free(s); }
    } release{buffer};
    zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!zip) return fail(error_text(&error));
    for (const Member& m : members) {
        zip_source_t* data = zip_source_buffer(zip, m.bytes.data(), m.bytes.size(), 0);
        // On success the archive owns the data source; on failure it does not, hence the separate
        // free below.
        const zip_int64_t index = data ? zip_file_add(zip, m.name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (data) zip_source_free(data);
            // The text is copied before zip_discard, which frees the error it comes from.
            const std::string text = error_text(zip_get_error(zip));
            zip_discard(zip);
            return fail(text);
        }
        const auto i = static_cast<zip_uint64_t>(index);
        // Every member gets the constructor's time, so the time of the run does not enter the
        // archive.
        if (zip_set_file_compression(zip, i, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level_)) != 0 ||
            zip_file_set_mtime(zip, i, time_, 0) != 0) {
            const std::string text = error_text(zip_get_error(zip));
            zip_discard(zip);
            return fail(text);
        }
    }
    // The compression and writing happen in this call. When it fails the archive stays open, so it
    // still has to be discarded.
    if (zip_close(zip) != 0) {
        const std::string text = error_text(zip_get_error(zip));
        zip_discard(zip);
        return fail(text);
    }
    zip_stat_t st;
    if (zip_source_open(buffer) != 0) return fail(error_text(zip_source_error(buffer)));
    std::string out;
    // The size only saves reallocations; if it is not available, the loop below still collects
    // every byte.
    if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) out.reserve(st.size);
    std::array<char, 65536> chunk;
    for (;;) {
        const zip_int64_t n = zip_source_read(buffer, chunk.data(), chunk.size());
        if (n < 0) {
            zip_source_close(buffer);
            return fail(error_text(zip_source_error(buffer)));
        }
        if (n == 0) break;
        out.append(chunk.data(), static_cast<std::size_t>(n));
    }
    zip_source_close(buffer);
    return out;
}

// Adds one deflated member to a ZIP that must already exist. The name is not checked here, and one
// already present makes it fail. libzip writes its changes on closing, so a failure before then
// leaves the file as it was.
void add_member_to_file(const std::filesystem::path& path, const std::string& name, const std::string& bytes,
                        std::time_t member_time) {
    // Always throws, so the code after each call to it is never reached with a null or discarded
    // archive.
    const auto fail = [](const std::string& what) { throw StorageError("ZIPを作成できません: " + what); };
    int code = 0;
    // This call reports failure through a plain code, which is wrapped in a zip_error_t below just
    // to get its text.
    zip_t* zip = zip_open(kit::path_utf8(path).c_str(), 0, &code);
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string text = error_text(&error);
        zip_error_fini(&error);
        fail(text);
    }
    // The bytes are borrowed, not copied; the caller's string outlives the zip_close in this
    // function.
    zip_source_t* data = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = data ? zip_file_add(zip, name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
        if (data) zip_source_free(data);
        const std::string text = error_text(zip_get_error(zip));
        zip_discard(zip);
        fail(text);
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // Evaluated left to right, so the archive is closed only once both settings are in place.
    // Whichever step fails, the archive is still open and the discard below applies.
    if (zip_set_file_compression(zip, i, ZIP_CM_DEFLATE, 9) != 0 ||
        zip_file_set_mtime(zip, i, member_time, 0) != 0 || zip_close(zip) != 0) {
        const std::string text = error_text(zip_get_error(zip));
        zip_discard(zip);
        fail(text);
    }
}

}  // namespace kavlo::store::archive
