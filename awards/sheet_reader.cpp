/*
 * Reads one named sheet of an Excel workbook, .xlsx or .xls, into a Grid of cell texts. For a
 * package, read_package goes from the workbook part through the relationships to the sheet's part,
 * loads shared strings and styles, and only then parses the cells, which refer to both by index.
 * An .xls has its container checked by CompoundFile before FreeXL opens it. Dates come out as
 * YYYY-MM-DD in both formats. Trouble with a workbook's content is reported as
 * std::invalid_argument, with storage errors converted on the way.
 */
#include "awards/sheet_reader.h"

#include <freexl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "store/archive/zip.h"
#include "store/kit/errors.h"
#include "store/kit/text.h"
#include "store/kit/xml.h"
#include "store/storage/guarded_file.h"

namespace kavlo::awards::sheet_reader {
namespace {

namespace fs = std::filesystem;
namespace xml = store::kit::xml;
namespace text = store::kit::text;

// Marked noreturn so that callers can use it as the last word of a check and go on with the value
// they tested.
[[noreturn]] void unreadable(std::string_view why) {
    throw std::invalid_argument("ブックを読めません（" + std::string(why) + "）。");
}

const store::archive::ZipMessages& workbook_messages() {
    // The texts are matched to the members of ZipMessages by position, so their order must follow
    // that struct. Being static, the object outlives the archives it is handed to.
    static const store::archive::ZipMessages messages{
        "ブックが見つかりません。",
        "ブックの中のファイル数が多すぎます。",
        "ブックの展開後サイズが大きすぎます。",
        "暗号化されたブックには対応していません。",
        "ブックの検証に失敗しました（ファイルが壊れています）。",
        "ブックの中に不正なパスがあります。",
        "ブックの中に不正なパスがあります。",
        "ブックの中に不正なパスがあります。",
        "ブックの中に同名のファイルが重複しています: {name}",
        "ブックを読めません: ",
    };
    return messages;
}

// The handlers compare names without their prefix, so "x:sheet" and "sheet" are the same element
// to them.
std::string_view local_name(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// An absent attribute and an empty one look alike to the caller. The view points into the parser's
// attribute, so handlers that keep a value copy it into a string.
std::string_view attribute(const std::vector<xml::Attribute>& attributes, std::string_view name) {
    for (const xml::Attribute& a : attributes) {
        if (a.name == name) return a.value;
    }
    return {};
}

// The relationship id of a sheet entry: "r:id" under whatever prefix the package gave its namespace.
std::string_view relationship_id(const std::vector<xml::Attribute>& attributes) {
    for (const xml::Attribute& a : attributes) {
        // The colon is required: a plain "id" without a prefix is not a relationship.
        if (a.name.find(':') != std::string_view::npos && local_name(a.name) == "id") return a.value;
    }
    return {};
}

// ---- the package --------------------------------------------------------------------------------

class Package {
  public:
    // Takes over the archive; the entries that find returns pointers to live in it, so they are
    // good only as long as this object.
    explicit Package(store::archive::CheckedZip zip) : zip_(std::move(zip)) {}

    const store::archive::ZipEntry* find(std::string_view name) const {
        for (const auto& e : zip_.entries()) {
            // Looks at the normalised name and passes over folders, so a folder cannot stand in
            // for a part.
            if (!e.folder && e.normalised == name) return &e;
        }
        return nullptr;
    }

    // Parses a member with the safe reader; nullopt-like false when the member is absent and optional.
    bool parse(std::string_view name, xml::Handler& handler, bool required) const {
        const store::archive::ZipEntry* entry = find(name);
        if (!entry) {
            if (required) unreadable(std::string(name) + "がありません");
            return false;
        }
        std::string bytes;
        try {
            // read may fail with a StorageError; it is turned into the std::invalid_argument that
            // the other checks here throw.
            bytes = zip_.read(*entry);
        } catch (const store::kit::StorageError& e) {
            throw std::invalid_argument(e.what());
        }
        // The encoding is settled first, because the search for declarations and the parser below
        // both work on these bytes as UTF-8.
        if (!text::valid_utf8(bytes)) unreadable(std::string(name) + "がUTF-8ではありません");
        // Refused before the parser sees the bytes, so no entity gets expanded; the doctype and
        // entity outcomes below lead to the same message.
        if (xml::declares(bytes, "DOCTYPE") || xml::declares(bytes, "ENTITY"))
            unreadable(std::string(name) + "に文書型宣言があります");
        const xml::Result result = xml::parse(bytes, handler);
        switch (result.outcome) {
            case xml::Outcome::ok:
            // Stopping early would be a handler's own choice and counts as success. The handlers
            // in this file return true throughout and read to the end.
            case xml::Outcome::stopped:
                return true;
            case xml::Outcome::doctype:
            case xml::Outcome::entity:
                // Does not fall into the next case, since unreadable never returns.
                unreadable(std::string(name) + "に文書型宣言があります");
            case xml::Outcome::malformed:
                unreadable(std::string(name) + " " + std::to_string(result.line) + "行: " + result.message);
        }
        return true;
    }

  private:
    store::archive::CheckedZip zip_;
};

struct Relationships : xml::Handler {
    struct Target {
        std::string target;
        bool external = false;
    };
    // Keyed by relationship id; a repeated id keeps the later target. The transparent comparison
    // allows lookup by string_view.
    std::map<std::string, Target, std::less<>> by_id;
    bool start(std::string_view name, const std::vector<xml::Attribute>& a) override {
        if (local_name(name) == "Relationship") {
            by_id[std::string(attribute(a, "Id"))] = {std::string(attribute(a, "Target")),
                                                      attribute(a, "TargetMode") == "External"};
        }
        return true;
    }
    bool end(std::string_view) override { return true; }
    bool text(std::string_view) override { return true; }
};

// Collects the sheets in workbook order, each with the relationship id that leads to its part, and
// the flag for the date system that serial_date needs.
struct Workbook : xml::Handler {
    std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
    bool date1904 = false;
    bool start(std::string_view name, const std::vector<xml::Attribute>& a) override {
        const std::string_view local = local_name(name);
        if (local == "sheet") {
            sheets.emplace_back(std::string(attribute(a, "name")), std::string(relationship_id(a)));
        } else if (local == "workbookPr") {
            const std::string_view v = attribute(a, "date1904");
            // Without the attribute the view is empty and the 1900 system applies.
            date1904 = v == "1" || v == "true";
        }
        return true;
    }
    bool end(std::string_view) override { return true; }
    bool text(std::string_view) override { return true; }
};

// Whether a number format shows a date: the built-in date formats (those of the Japanese locale
// among them), or a format code with a year, day or era part once quoted and bracketed parts are gone.
bool date_format(unsigned id, std::string_view code) {
    // Built-in ids carry no format code in the file, so they are known by number. Ids 18 to 21
    // show times and are left out.
    if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) ||
        (id >= 50 && id <= 54) || id == 57 || id == 58)
        return true;
    if (code.empty()) return false;
    std::string plain;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        // Text in quotes is shown literally and says nothing about dates. Setting i to the closing
        // quote makes the loop go on just behind it; an unclosed quote ends the scan.
        if (c == '"') {
            const std::size_t close = code.find('"', i + 1);
            if (close == std::string_view::npos) break;
            i = close;
        } else if (c == '[') {
            // Brackets hold colours, locales and conditions. Kept in, the "d" of [Red] would pass
            // for a day part.
            const std::size_t close = code.find(']', i + 1);
            if (close == std::string_view::npos) break;
            i = close;
        } else if (c == '\\' || c == '_' || c == '*') {
            // Each of these three signs takes the next character as a literal, a width or a
            // filler, so both are skipped.
            ++i;
        } else {
            plain += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
    }
    // Without this, the "e" in "General" would be taken for an era part.
    for (std::size_t at; (at = plain.find("general")) != std::string::npos;) plain.erase(at, 7);
    if (plain.find_first_of("ydeg") != std::string::npos) return true;
    // An "m" means months only when no hours or seconds are present: "m月" is a date, "mm:ss" is
    // not.
    return plain.find('m') != std::string::npos && plain.find_first_of("hs") == std::string::npos;
}

// Gathers the custom format codes and the format id of each cell format while parsing; resolve
// then joins the two into one flag per cell format.
struct Styles : xml::Handler {
    std::map<unsigned, std::string> custom;
    std::vector<bool> date_styles;  // per cell format of cellXfs
    // <xf> also occurs in the list of named styles, which a cell's style index does not refer to.
    // Counting those would shift every index.
    bool in_cell_formats = false;
    std::vector<unsigned> format_ids;
    static unsigned number(std::string_view s) {
        // Stays 0 when the text holds no number.
        unsigned v = 0;
        std::from_chars(s.data(), s.data() + s.size(), v);
        return v;
    }
    bool start(std::string_view name, const std::vector<xml::Attribute>& a) override {
        const std::string_view local = local_name(name);
        if (local == "numFmt") {
            custom[number(attribute(a, "numFmtId"))] = std::string(attribute(a, "formatCode"));
        } else if (local == "cellXfs") {
            in_cell_formats = true;
        } else if (local == "xf" && in_cell_formats) {
            format_ids.push_back(number(attribute(a, "numFmtId")));
        }
        return true;
    }
    bool end(std::string_view name) override {
        if (local_name(name) == "cellXfs") in_cell_formats = false;
        return true;
    }
    bool text(std::string_view) override { return true; }
    // Runs once, after the parse and before the cells are read. It appends one flag for each id,
    // so a second run would double the list. Without a styles part the list stays empty and no
    // number is treated as a date.
    void resolve() {
        for (const unsigned id : format_ids) {
            const auto it = custom.find(id);
            date_styles.push_back(date_format(id, it == custom.end() ? std::string_view{} : it->second));
        }
    }
};

// The text of a string item (<si> or <is>): its own <t> and the <t> of its runs, never the phonetic
// reading (<rPh>) that Japanese Excel stores beside the text.
class StringText {
  public:
    // Depth 0 is closed, 1 is inside the item, 2 is inside one of its children. Only a <t>
    // directly in the item or directly in a run switches collecting on; the <t> of an <rPh> sits
    // at depth 2 with in_run_ false and is passed over.
    void start(std::string_view local) {
        if (depth_ == 0) {
            ++depth_;
            return;
        }
        if (depth_ == 1 && local == "t") {
            collecting_ = true;
        } else if (depth_ == 1 && local == "r") {
            in_run_ = true;
        } else if (depth_ == 2 && in_run_ && local == "t") {
            collecting_ = true;
        }
        ++depth_;
    }
    void end() {
        // Needs an open item, as each call undoes one start. Back at depth 1 the run has ended, so
        // the flag must go before a following <rPh> opens.
        --depth_;
        collecting_ = false;
        if (depth_ == 1) in_run_ = false;
    }
    void add(std::string_view piece) {
        if (collecting_) value_ += piece;
    }
    bool open() const { return depth_ > 0; }
    // Leaves value_ moved from; both users call reset before they start the next item.
    std::string take() {
        depth_ = 0;
        collecting_ = in_run_ = false;
        return std::move(value_);
    }
    void reset() {
        value_.clear();
        depth_ = 0;
        collecting_ = in_run_ = false;
    }

  private:
    std::string value_;
    int depth_ = 0;
    bool collecting_ = false, in_run_ = false;
};

// Builds the table that cells of type "s" index, so a string's position in the vector is its
// number in the file.
struct SharedStrings : xml::Handler {
    std::vector<std::string> strings;
    StringText item;
    bool start(std::string_view name, const std::vector<xml::Attribute>&) override {
        const std::string_view local = local_name(name);
        if (!item.open()) {
            if (local == "si") {
                item.reset();
                item.start(local);
            }
        } else {
            item.start(local);
        }
        return true;
    }
    bool end(std::string_view) override {
        if (item.open()) {
            item.end();
            // An empty item is stored too, or the numbers of the strings behind it would be off by
            // one.
            if (!item.open()) strings.push_back(item.take());
        }
        return true;
    }
    bool text(std::string_view piece) override {
        item.add(piece);
        return true;
    }
};

// "E4" -> (row 3, column 4); nothing for a reference outside A1:XFD1048576 or not of that form.
std::optional<std::pair<std::size_t, std::size_t>> reference(std::string_view ref) {
    std::size_t i = 0, column = 0, row = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
        // Letters count from A = 1 in base 26, so "AB12" gives 1 * 26 + 2 = 28 and, counted from
        // 0, column 27 and row 11.
        column = column * 26 + static_cast<std::size_t>(ref[i] - 'A' + 1);
        // Stops at the first excess, which also keeps the number from overflowing on a long run of
        // letters.
        if (column > MAX_COLUMNS || ++i > 3) return std::nullopt;
    }
    // Refuses a reference with no letters and one with no digits behind them.
    if (column == 0 || i == ref.size()) return std::nullopt;
    for (; i < ref.size(); ++i) {
        if (ref[i] < '0' || ref[i] > '9') return std::nullopt;
        row = row * 10 + static_cast<std::size_t>(ref[i] - '0');
        // Tested after each digit, so row cannot overflow however many digits follow.
        if (row > MAX_ROWS) return std::nullopt;
    }
    if (row == 0) return std::nullopt;
    return std::make_pair(row - 1, column - 1);
}

// Turns the cells into grid texts as they close. It holds references to the shared strings and
// date flags, so both must be complete before the parse and outlive this object.
struct Worksheet : xml::Handler {
    const std::vector<std::string>& shared;
    const std::vector<bool>& date_styles;
    bool date1904;
    Grid grid;
    // The furthest cell seen, blank ones included; read_package sizes the grid from these, and any
    // tells an empty sheet from one with a single cell in A1.
    std::size_t max_row = 0, max_column = 0;
    bool any = false;

    // the cell being read
    bool in_cell = false, in_value = false;
    std::size_t row = 0, column = 0;
    std::string type, value;
    unsigned style = 0;
    StringText inline_text;
    bool has_inline = false;

    Worksheet(const std::vector<std::string>& s, const std::vector<bool>& d, bool d1904)
        : shared(s), date_styles(d), date1904(d1904) {}

    bool start(std::string_view name, const std::vector<xml::Attribute>& a) override {
        const std::string_view local = local_name(name);
        // While an inline string is open, its elements go to that reader alone and are not looked
        // at as cell parts.
        if (inline_text.open()) {
            inline_text.start(local);
            return true;
        }
        if (local == "c") {
            const std::string_view ref = attribute(a, "r");
            const auto at = reference(ref);
            // A cell must name its place; it is not derived from the cell before it, so a missing
            // reference is an error.
            if (!at)
                unreadable(ref.empty() ? "番地のないセルがあります"
                                       : "セル番地 " + std::string(ref) + " が不正です");
            row = at->first;
            column = at->second;
            type = attribute(a, "t");
            const std::string_view s = attribute(a, "s");
            // A cell without a style index uses format 0; from_chars leaves style alone when there
            // is nothing to read.
            style = 0;
            std::from_chars(s.data(), s.data() + s.size(), style);
            // Clears what the previous cell left behind, since value may have been moved from.
            value.clear();
            has_inline = false;
            in_cell = true;
        } else if (in_cell && local == "v") {
            in_value = true;
        } else if (in_cell && local == "is") {
            inline_text.reset();
            inline_text.start(local);
            has_inline = true;
        }
        return true;
    }
    bool end(std::string_view name) override {
        if (inline_text.open()) {
            inline_text.end();
            // The closing </is> ends the item, and its text takes the place of a plain value.
            if (!inline_text.open()) value = inline_text.take();
            return true;
        }
        const std::string_view local = local_name(name);
        if (local == "v") {
            in_value = false;
        } else if (local == "c" && in_cell) {
            in_cell = false;
            finish_cell();
        }
        return true;
    }
    bool text(std::string_view piece) override {
        if (inline_text.open()) {
            inline_text.add(piece);
        } else if (in_value) {
            // Appended, because the parser may deliver one text in several pieces.
            value += piece;
        }
        return true;
    }

    // Chooses the cell's text by its type once both the value and the style are known. A cell that
    // ends up blank still widens the sheet but is not stored.
    void finish_cell() {
        any = true;
        max_row = std::max(max_row, row);
        max_column = std::max(max_column, column);
        std::string out;
        if (type == "inlineStr") {
            out = has_inline ? std::move(value) : std::string();
        } else if (type == "s") {
            std::size_t index = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
            // The whole value must be a number within the table. This also catches a shared string
            // cell in a workbook that has no shared strings part.
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
                index >= shared.size())
                unreadable("共有文字列の番号 " + value + " が不正です");
            out = shared[index];
        } else if (type == "d") {
            // An ISO date with a time keeps its first ten characters: "2026-01-02T09:00:00" gives
            // "2026-01-02". The length is tested before the dashes are looked at.
            out = value.size() >= 10 && value[4] == '-' && value[7] == '-' ? value.substr(0, 10) : value;
        } else if ((type.empty() || type == "n") && style < date_styles.size() && date_styles[style]) {
            // A number counts as a date only through its style; a style index beyond the list does
            // not get here.
            double serial = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), serial);
            std::string date;
            if (!value.empty() && ec == std::errc() && end == value.data() + value.size())
                date = serial_date(serial, date1904);
            // A value that serial_date cannot turn into a date, such as 60 in the 1900 system,
            // stays as the number written in the file.
            out = date.empty() ? std::move(value) : std::move(date);
        } else {
            // Plain numbers keep the digits of the file, without a detour through a double that
            // could change them.
            out = std::move(value);
        }
        if (!out.empty()) grid.set(row, column, std::move(out));
    }
};

[[noreturn]] void rethrow_as_value(const store::kit::StorageError& e) {
    throw std::invalid_argument(e.what());
}

Grid read_package(store::archive::CheckedZip zip, std::string_view sheet, std::string_view missing) {
    const Package package(std::move(zip));
    Workbook book;
    package.parse("xl/workbook.xml", book, true);
    // The name must match exactly, case included; the first match counts.
    const auto found =
        std::find_if(book.sheets.begin(), book.sheets.end(), [&](const auto& s) { return s.first == sheet; });
    // The caller supplies this message, as it knows which sheet it wanted and why.
    if (found == book.sheets.end()) throw std::invalid_argument(std::string(missing));

    Relationships rels;
    package.parse("xl/_rels/workbook.xml.rels", rels, true);
    const auto rel = rels.by_id.find(found->second);
    if (rel == rels.by_id.end()) unreadable("シートの関係 " + found->second + " がありません");
    // Only a member of this archive: never a link outside it, never a path that climbs out of it.
    if (rel->second.external) unreadable("シートが外部のファイルを指しています");
    std::string target = rel->second.target;
    // Targets come absolute or relative to the workbook's folder: "/xl/worksheets/sheet1.xml" and
    // "worksheets/sheet1.xml" both become "xl/worksheets/sheet1.xml".
    if (target.starts_with('/')) target.erase(0, 1);
    if (!target.starts_with("xl/")) target = "xl/" + target;
    std::string member;
    try {
        member = store::archive::safe_member_name(target, workbook_messages());
    } catch (const store::kit::StorageError& e) {
        rethrow_as_value(e);
    }
    // A name that the check had to change is refused rather than followed in its changed form.
    if (member != target || !package.find(member)) unreadable("シート " + target + " がありません");

    // Both this part and the styles are optional: a workbook of plain numbers can do without them.
    SharedStrings strings;
    package.parse("xl/sharedStrings.xml", strings, false);
    Styles styles;
    package.parse("xl/styles.xml", styles, false);
    // Has to come before the worksheet is built and parsed, as its cells consult date_styles.
    styles.resolve();

    Worksheet worksheet(strings.strings, styles.date_styles, book.date1904);
    package.parse(member, worksheet, true);
    Grid grid = std::move(worksheet.grid);
    // Positions count from 0, hence the + 1. A sheet without cells becomes a grid of one blank
    // cell.
    grid.set_size(worksheet.any ? worksheet.max_row + 1 : 1, worksheet.any ? worksheet.max_column + 1 : 1);
    return grid;
}

store::archive::ZipRules package_rules() {
    store::archive::ZipRules rules;
    rules.max_entries = 10000;
    // Throws a StorageError for an entry above MAX_PART_SIZE, which the read functions turn into
    // std::invalid_argument like other archive errors.
    rules.before_duplicates = [](const store::archive::ZipEntry& entry) {
        if (entry.size > MAX_PART_SIZE) throw store::kit::StorageError(workbook_messages().too_large);
    };
    return rules;
}

// ---- .xls ---------------------------------------------------------------------------------------

struct XlsClose {
    void operator()(const void* handle) const { freexl_close(handle); }
};

constexpr std::string_view XLS_DAMAGED = "ファイルが壊れているか、Excel 97-2003形式ではありません";

[[noreturn]] void damaged_xls() { unreadable(XLS_DAMAGED); }

[[noreturn]] void xls_unreadable(int code) {
    // Lack of memory says nothing about the file, so it gets its own message; the other codes are
    // reported as damage.
    unreadable(code == FREEXL_INSUFFICIENT_MEMORY ? "メモリが足りません" : XLS_DAMAGED);
}

// The compound file that holds an .xls, checked as far as its own structure goes before FreeXL reads
// it: the header, the sector and mini-sector sizes, the allocation tables and the directory, every
// chain inside the file and free of loops, and every stream's length within its chain. FreeXL trusts
// these and reads beyond its buffers when they are damaged. What the streams hold (the workbook's
// records) is FreeXL's to read.
class CompoundFile {
  public:
    // The whole check happens here, and the order matters: the sector size is needed to find a
    // sector, the allocation table to follow a chain, and the directory chain to reach the
    // entries. The view must stay valid until the constructor returns; nothing of the object is
    // used afterwards.
    explicit CompoundFile(std::string_view bytes) : bytes_(bytes) {
        // u16 and u32 do not check their position, so the full header length must be certain
        // before the first field is read.
        if (bytes.size() < HEADER ||
            bytes.substr(0, 8) != std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
            damaged();
        const unsigned major = u16(0x1A), shift = u16(0x1E);
        // The byte order mark, then the two permitted pairs: version 3 with sectors of 512 bytes
        // and version 4 with 4096. The mini-sector shift of 6 gives 64 bytes.
        if (u16(0x1C) != 0xFFFE || !((major == 3 && shift == 9) || (major == 4 && shift == 12)) ||
            u16(0x20) != 6 || u32(0x38) != MINI_CUTOFF)
            damaged();
        sector_ = std::size_t{1} << shift;
        // The header fills the first sector; the sectors numbered from 0 follow it.
        if (bytes.size() < sector_) damaged();
        // The division drops an incomplete last sector, so a number below sectors_ means a sector
        // wholly inside the file. With 512-byte sectors, 2600 bytes give (2600 - 512) / 512 = 4.
        sectors_ = (bytes.size() - sector_) / sector_;
        used_.assign(sectors_, false);
        read_fat();
        // Asking for at least one sector guarantees that the root entry exists when read_directory
        // reads it.
        directory_ = chain(u32(0x30), sector_);
        read_directory();
    }

  private:
    static constexpr std::size_t HEADER = 512, ENTRY = 128, MINI_SECTOR = 64;
    static constexpr std::uint32_t MINI_CUTOFF = 4096;
    static constexpr std::uint32_t END_OF_CHAIN = 0xFFFFFFFE, NO_STREAM = 0xFFFFFFFF;
    // 109 places of 4 bytes from 0x4C on fill the header exactly to byte 512.
    static constexpr std::size_t HEADER_DIFAT = 109;

    [[noreturn]] static void damaged() { damaged_xls(); }

    std::uint16_t u16(std::size_t at) const {
        // Little-endian. The casts to unsigned char stop a byte of 0x80 or more from being
        // extended with its sign.
        return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes_[at]) |
                                          static_cast<unsigned char>(bytes_[at + 1]) << 8);
    }
    std::uint32_t u32(std::size_t at) const {
        return u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
    }
    // Widened before the addition, so even the highest sector number cannot wrap round to 0.
    std::size_t offset(std::uint32_t sector) const { return (std::size_t{sector} + 1) * sector_; }

    void read_fat() {
        const std::uint32_t fat_sectors = u32(0x2C);
        // Bounds the table by the file's own size, so a false count cannot demand more memory than
        // the file accounts for.
        if (fat_sectors == 0 || fat_sectors > sectors_) damaged();
        std::vector<std::uint32_t> fat_places;
        for (std::size_t i = 0; i < HEADER_DIFAT && fat_places.size() < fat_sectors; ++i)
            fat_places.push_back(u32(0x4C + 4 * i));
        // Further places of the table in the chain of DIFAT sectors, each ending in the next one's number.
        std::uint32_t next = u32(0x44);
        const std::uint32_t difat_sectors = u32(0x48);
        // The last four bytes hold the number of the next sector: 512 / 4 - 1 = 127 places remain.
        const std::size_t per_sector = sector_ / 4 - 1;
        // Ends when enough places are found, so a chain that leads back into itself cannot keep
        // the loop running.
        for (std::uint32_t k = 0; k < difat_sectors && fat_places.size() < fat_sectors; ++k) {
            if (next >= sectors_) damaged();
            for (std::size_t i = 0; i < per_sector && fat_places.size() < fat_sectors; ++i)
                fat_places.push_back(u32(offset(next) + 4 * i));
            next = u32(offset(next) + 4 * per_sector);
        }
        if (fat_places.size() < fat_sectors) damaged();
        std::vector<bool> seen(sectors_, false);
        fat_.reserve(std::size_t{fat_sectors} * (sector_ / 4));
        for (const std::uint32_t place : fat_places) {
            // The same sector listed twice would give two parts of the table the same content.
            if (place >= sectors_ || seen[place]) damaged();
            seen[place] = true;
            for (std::size_t i = 0; i < sector_ / 4; ++i) fat_.push_back(u32(offset(place) + 4 * i));
        }
    }

    // The sectors of the chain from `start` in the table `next`, in order, ending in END_OF_CHAIN: each
    // one of the `used.size()` sectors there are and in no chain followed before (no sector belongs to
    // two chains, so all chains together are read once); at least `bytes` bytes of sectors of `size`.
    static std::vector<std::uint32_t> follow(const std::vector<std::uint32_t>& next, std::vector<bool>& used,
                                             std::uint32_t start, std::uint64_t bytes, std::size_t size) {
        std::vector<std::uint32_t> out;
        for (std::uint32_t at = start; at != END_OF_CHAIN; at = next[at]) {
            // The range tests must come before the lookups. Special markers for free sectors are
            // far above any sector number and fail here as well; a sector already used means a
            // loop or two chains that share it.
            if (at >= used.size() || at >= next.size() || used[at]) damaged();
            used[at] = true;
            out.push_back(at);
        }
        // Counted in 64 bits, so the product cannot wrap. A chain may be longer than needed, not
        // shorter.
        if (std::uint64_t{out.size()} * size < bytes) damaged();
        return out;
    }

    std::vector<std::uint32_t> chain(std::uint32_t start, std::uint64_t bytes) {
        return follow(fat_, used_, start, bytes, sector_);
    }

    void read_directory() {
        const std::size_t entries = directory_.size() * (sector_ / ENTRY);
        // Entries are spread over the chain's sectors. With 4 entries in a sector of 512 bytes,
        // entry 5 lies in the second directory sector, 128 bytes in.
        const auto entry = [&](std::size_t i) {
            return offset(directory_[i / (sector_ / ENTRY)]) + i % (sector_ / ENTRY) * ENTRY;
        };
        // The root entry first; its stream holds the small streams in sectors of 64 bytes.
        if (bytes_[entry(0) + 0x42] != 5) damaged();
        const std::uint32_t mini_stream_size = u32(entry(0) + 0x78);
        // Called for its checks alone: it proves the chain long enough and marks its sectors as
        // used.
        chain(u32(entry(0) + 0x74), mini_stream_size);
        // Mini-sectors are numbered within the root's stream, so they need their own record of
        // use, apart from used_.
        std::vector<bool> mini_used(mini_stream_size / MINI_SECTOR, false);
        std::vector<std::uint32_t> mini_fat;
        const std::uint32_t mini_fat_sectors = u32(0x40);
        if (mini_fat_sectors > 0) {
            for (const std::uint32_t place : chain(u32(0x3C), std::uint64_t{mini_fat_sectors} * sector_)) {
                for (std::size_t i = 0; i < sector_ / 4; ++i) mini_fat.push_back(u32(offset(place) + 4 * i));
            }
        }
        for (std::size_t i = 0; i < entries; ++i) {
            const std::size_t at = entry(i);
            const unsigned type = static_cast<unsigned char>(bytes_[at + 0x42]);
            if (type == 0) continue;  // unused
            // The name: UTF-16 with its terminating NUL, 64 bytes at most.
            const unsigned name = u16(at + 0x40);
            if (type > 5 || name < 2 || name > 64 || name % 2 != 0) damaged();
            // The links to the left and right neighbour and to the child: each is either empty or
            // the number of an existing entry.
            for (const std::size_t link : {0x44, 0x48, 0x4C}) {
                const std::uint32_t id = u32(at + link);
                if (id != NO_STREAM && id >= entries) damaged();
            }
            // Skipping the other types also matters for the root: its chain was followed above,
            // and a second pass would find its sectors used and refuse the file.
            if (type != 2) continue;
            // A stream: the lower half of its size (version 3 files leave the upper half undefined).
            const std::uint32_t size = u32(at + 0x78), start = u32(at + 0x74);
            // An empty stream owns no sectors, so its start is not looked at.
            if (size == 0) continue;
            // Short streams live in mini-sectors: 1000 bytes need at least 16 of them, as 15 * 64
            // = 960 is too little.
            if (size < MINI_CUTOFF) {
                follow(mini_fat, mini_used, start, size, MINI_SECTOR);
            } else {
                chain(start, size);
            }
        }
    }

    std::string_view bytes_;
    std::size_t sector_ = 0, sectors_ = 0;
    std::vector<std::uint32_t> fat_, directory_;
    std::vector<bool> used_;  // the sectors of the chains followed so far
};

std::string number_text(double v) {
    // Whole numbers are written without a fraction or exponent, so 25.0 gives "25". The bound
    // keeps the cast within long long; other values such as 14.074 take the shortest form that
    // reads back the same.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
        return std::to_string(static_cast<long long>(v));
    }
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

Grid read_xls(const fs::path& path, std::string_view sheet, std::string_view missing) {
    // Tested before the file is loaded into memory.
    if (fs::file_size(path) > MAX_PART_SIZE) unreadable("ファイルが大きすぎます");
    {
        const store::storage::Snapshot file = store::storage::Snapshot::read(path);
        if (!file.data) damaged_xls();
        // Built only to run its checks. The block ends here, so the loaded bytes are released
        // before FreeXL opens the file.
        CompoundFile{*file.data};
    }
    const void* raw = nullptr;
    const int opened = freexl_open(path.string().c_str(), &raw);
    // Takes charge of the handle before the result is tested, so it is closed on every throw
    // below; a null handle is not closed.
    std::unique_ptr<const void, XlsClose> handle(raw);
    if (opened != FREEXL_OK) xls_unreadable(opened);
    unsigned int info = 0;
    if (freexl_get_info(raw, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
        unreadable("パスワードで保護されたブックには対応していません");
    unsigned int count = 0;
    if (const int rc = freexl_get_info(raw, FREEXL_BIFF_SHEET_COUNT, &count); rc != FREEXL_OK)
        xls_unreadable(rc);
    std::optional<unsigned short> index;
    // The second limit keeps the cast to unsigned short from losing digits.
    for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
        const char* name = nullptr;
        if (freexl_get_worksheet_name(raw, static_cast<unsigned short>(i), &name) == FREEXL_OK && name &&
            sheet == name) {
            index = static_cast<unsigned short>(i);
            break;
        }
    }
    if (!index) throw std::invalid_argument(std::string(missing));
    // The dimensions and cell values below refer to the active sheet, so the selection has to come
    // first.
    if (const int rc = freexl_select_active_worksheet(raw, *index); rc != FREEXL_OK) xls_unreadable(rc);
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (const int rc = freexl_worksheet_dimensions(raw, &rows, &columns); rc != FREEXL_OK) xls_unreadable(rc);
    Grid grid;
    grid.set_size(rows, columns);
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue cell;
            if (const int rc = freexl_get_cell_value(raw, r, c, &cell); rc != FREEXL_OK) xls_unreadable(rc);
            std::string value;
            switch (cell.type) {
                case FREEXL_CELL_INT:
                    value = std::to_string(cell.value.int_value);
                    break;
                case FREEXL_CELL_DOUBLE:
                    value = number_text(cell.value.double_value);
                    break;
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                    // FreeXL gives dates as text; ten characters keep the day and drop the time:
                    // "2026-01-02 09:00:00" gives "2026-01-02".
                    value = std::string(cell.value.text_value).substr(0, 10);
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                case FREEXL_CELL_TIME:
                    // Text that is not valid UTF-8 becomes a blank cell instead of failing the
                    // whole sheet.
                    value = text::valid_utf8(cell.value.text_value)
                                ? std::string(text::trim(cell.value.text_value))
                                : std::string();
                    break;
                default:
                    break;
            }
            if (!value.empty()) grid.set(r, c, std::move(value));
        }
    }
    return grid;
}

bool xls_name(const fs::path& path) {
    // Lowers ASCII letters only, independent of the locale. ".XLS" counts as the old format,
    // ".xlsx" does not.
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return ext == ".xls";
}

}  // namespace

const std::string& Grid::at(std::size_t row, std::size_t column) const {
    static const std::string EMPTY;
    // Row and column are packed into one key, which is unique only while column is below
    // MAX_COLUMNS; a larger one would land in the next row. A missing cell yields a shared empty
    // string, so the reference is valid either way.
    const auto it = cells_.find(static_cast<std::uint64_t>(row) * MAX_COLUMNS + column);
    return it == cells_.end() ? EMPTY : it->second;
}

void Grid::set(std::size_t row, std::size_t column, std::string value) {
    // A cell set twice keeps the later value. The grid's size is not touched; set_size is
    // separate.
    cells_[static_cast<std::uint64_t>(row) * MAX_COLUMNS + column] = std::move(value);
}

std::string serial_date(double serial, bool date1904) {
    // Not-a-number and infinity must go before the cast to long. The upper limit is the day after
    // 31 December 9999, which is serial 2958465 in the 1900 system.
    if (!std::isfinite(serial) || serial < (date1904 ? 0 : 1) || serial >= 2958466) return {};
    long day = static_cast<long>(std::floor(serial));
    if (!date1904 && day == 60) return {};  // 29 February 1900, a day the calendar never had
    using namespace std::chrono;
    sys_days base = date1904 ? sys_days(year{1904} / January / 1) : sys_days(year{1899} / December / 31);
    // Serials after the day that never was are one too high: 61 becomes 60 days after 31 December
    // 1899, which is 1 March 1900.
    if (!date1904 && day > 60) --day;
    const year_month_day ymd(base + days(day));
    // Needed for the 1904 system, whose base lies four years later, so serials below the limit
    // above can still pass the year 9999.
    if (static_cast<int>(ymd.year()) > 9999) return {};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buf;
}

Grid read_xlsx_bytes(std::string bytes, std::string_view sheet, std::string_view missing) {
    try {
        // The archive is opened inside the try because package_rules can already throw while the
        // entries are listed.
        return read_package(
            store::archive::CheckedZip::open_bytes(std::move(bytes), package_rules(), workbook_messages()),
            sheet, missing);
    } catch (const store::kit::StorageError& e) {
        rethrow_as_value(e);
    }
}

Grid read(const fs::path& path, std::string_view sheet, std::string_view missing) {
    // A path that is no regular file, a folder included, raises a different exception type, so
    // callers can tell it from an unreadable workbook.
    if (!fs::is_regular_file(path)) {
        throw fs::filesystem_error("workbook", path,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    // The extension alone decides; a name with any other ending is opened as a package.
    if (xls_name(path)) return read_xls(path, sheet, missing);
    try {
        return read_package(store::archive::CheckedZip::open(path, package_rules(), workbook_messages()),
                            sheet, missing);
    } catch (const store::kit::StorageError& e) {
        rethrow_as_value(e);
    }
}

}  // namespace kavlo::awards::sheet_reader
