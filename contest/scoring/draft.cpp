/*
 * Stores named values for single log lines, found by path and line number. `Draft::values` goes
 * from the path to its line tables, from there to a contact number and on to that contact's
 * values, making whatever is missing on the way; the `find` methods take the same route and make
 * nothing. Value names are turned into numbers that hold for the whole program, in a table guarded
 * by a mutex. A draft's own tables have no lock, so threads must not change one draft at the same
 * time.
 */
#include "contest/scoring/draft.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "store/search/search.h"

namespace kavlo::contest {
namespace {

static_assert(draft_names::KNOWN.size() == draft_names::KNOWN_COUNT);
// A known name's number is its position here, found by binary search, which gives wrong answers on
// an unsorted list.
static_assert(std::is_sorted(draft_names::KNOWN.begin(), draft_names::KNOWN.end()));

// The names numbered after the known ones, for the whole program (drafts move between threads).
struct OtherDraftNames {
    std::mutex mutex;
    std::deque<std::string> texts;  // by number - KNOWN_COUNT; stable: the map's views point into it
    std::unordered_map<std::string_view, std::uint32_t> numbers;
};

OtherDraftNames& other_draft_names() {
    static OtherDraftNames names;
    return names;
}

std::optional<std::uint32_t> known_draft_name(std::string_view name) {
    const auto it = std::lower_bound(draft_names::KNOWN.begin(), draft_names::KNOWN.end(), name);
    // `lower_bound` gives the first name not less than the wanted one, which may be a different
    // name.
    if (it == draft_names::KNOWN.end() || *it != name) return std::nullopt;
    return static_cast<std::uint32_t>(it - draft_names::KNOWN.begin());
}

// A line's contacts stay in the dense table while it is no larger than this many times the draft.
constexpr std::size_t DRAFT_DENSE_SLACK = 4;
// This floor lets a small draft use the dense table for lines up to 65535.
constexpr std::size_t DRAFT_DENSE_FLOOR = 1 << 16;

}  // namespace

// ---- names --------------------------------------------------------------------------------------

DraftName::DraftName(std::string_view name) {
    if (const auto known = known_draft_name(name)) {
        id_ = *known;
        return;
    }
    OtherDraftNames& others = other_draft_names();
    const std::lock_guard lock(others.mutex);
    const auto found = others.numbers.find(name);
    if (found != others.numbers.end()) {
        id_ = found->second;
        return;
    }
    // Numbers go on where the known names end: the first other name gets `KNOWN_COUNT`, the next
    // `KNOWN_COUNT + 1`. Taking the number and adding the text under one lock keeps two threads
    // from giving the same number twice.
    id_ = static_cast<std::uint32_t>(draft_names::KNOWN_COUNT + others.texts.size());
    others.numbers.emplace(others.texts.emplace_back(name), id_);
}

// Unlike the constructor, this gives an unknown name no number, so mere lookups don't grow the
// shared table.
std::optional<DraftName> DraftName::find(std::string_view name) {
    if (const auto known = known_draft_name(name)) return DraftName(*known, 0);
    OtherDraftNames& others = other_draft_names();
    const std::lock_guard lock(others.mutex);
    const auto found = others.numbers.find(name);
    if (found == others.numbers.end()) return std::nullopt;
    return DraftName(found->second, 0);
}

// The lock covers the access to the deque, which another thread may be extending. The view stays
// valid after it is released, because entries are never removed or changed.
std::string_view DraftName::text() const {
    if (known()) return draft_names::KNOWN[id_];
    OtherDraftNames& others = other_draft_names();
    const std::lock_guard lock(others.mutex);
    return others.texts[id_ - draft_names::KNOWN_COUNT];
}

// ---- one contact's values -----------------------------------------------------------------------

DraftValues::DraftValues(std::initializer_list<std::pair<std::string_view, Value>> items) {
    // A name listed twice keeps its last value.
    for (const auto& [name, value] : items) (*this)[name] = value;
}

// Finds the value or inserts an empty string at the place that keeps the items ordered by name
// number. A value merely touched this way therefore counts as `blank`.
Value& DraftValues::operator[](DraftName name) {
    auto it = items_.begin();
    // Known names are compared by number, without their text.
    while (it != items_.end() && it->first < name) ++it;
    if (it != items_.end() && it->first == name) return it->second;
    return items_.emplace(it, name, std::string())->second;
}

DraftValues::const_iterator DraftValues::find(DraftName name) const {
    return std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.first == name; });
}

DraftValues::iterator DraftValues::find(DraftName name) {
    return std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.first == name; });
}

DraftValues::const_iterator DraftValues::find(std::string_view name) const {
    // A handful of values: their names are compared as they stand (a known name without a lock).
    return std::find_if(items_.begin(), items_.end(), [&](const Item& item) {
        return item.first.known() ? draft_names::KNOWN[item.first.id()] == name : item.first.text() == name;
    });
}

const Value& DraftValues::at(std::string_view name) const {
    const auto it = find(name);
    if (it == end()) throw std::out_of_range("draft value");
    return it->second;
}

// A missing value and one that isn't a string both give an empty text; use `blank` to tell a
// number from nothing.
std::string DraftValues::text(std::string_view name) const {
    const Value* value = get(name);
    const std::string* text = value != nullptr ? std::get_if<std::string>(value) : nullptr;
    return text != nullptr ? *text : std::string();
}

// Only a missing value or an empty string is blank; a value of another type is not, although
// `text` gives an empty string for it.
bool DraftValues::blank(std::string_view name) const {
    const Value* value = get(name);
    const std::string* text = value != nullptr ? std::get_if<std::string>(value) : nullptr;
    return value == nullptr || (text != nullptr && text->empty());
}

std::size_t DraftValues::erase(std::string_view name) {
    // A name that has no number was never used in any draft, so there is nothing to erase.
    const std::optional<DraftName> number = DraftName::find(name);
    if (!number) return 0;
    return static_cast<std::size_t>(
        std::erase_if(items_, [&](const Item& item) { return item.first == *number; }));
}

// ---- the draft ----------------------------------------------------------------------------------

std::uint32_t Draft::Lines::contact(int line) const {
    if (line >= 0 && static_cast<std::size_t>(line) < dense.size() &&
        dense[static_cast<std::size_t>(line)] != NONE)
        return dense[static_cast<std::size_t>(line)];
    if (sparse.empty()) return NONE;
    const auto found = sparse.find(line);
    return found == sparse.end() ? NONE : found->second;
}

// The path table can be derived from `paths_`, so a copy builds its own instead of taking the
// other's.
Draft::Draft(const Draft& other) : paths_(other.paths_), contacts_(other.contacts_) { rebuild_paths(); }

Draft& Draft::operator=(const Draft& other) {
    if (this != &other) {
        paths_ = other.paths_;
        contacts_ = other.contacts_;
        rebuild_paths();
    }
    return *this;
}

Draft::Draft(Draft&& other) noexcept
    : paths_(std::move(other.paths_)),
      path_numbers_(std::move(other.path_numbers_)),
      contacts_(std::move(other.contacts_)),
      last_path_(other.last_path_) {
    // Without this the source would keep `last_path_` as an index into paths it no longer has.
    other.clear();
}

Draft& Draft::operator=(Draft&& other) noexcept {
    if (this != &other) {
        paths_ = std::move(other.paths_);
        path_numbers_ = std::move(other.path_numbers_);
        contacts_ = std::move(other.contacts_);
        last_path_ = other.last_path_;
        other.clear();
    }
    return *this;
}

// Each path's number is its position in `paths_`, so the path numbers held by copied contacts stay
// right.
void Draft::rebuild_paths() {
    path_numbers_.clear();
    for (std::size_t i = 0; i < paths_.size(); ++i)
        path_numbers_.emplace(paths_[i].text, static_cast<std::uint32_t>(i));
    last_path_ = NONE;
}

void Draft::clear() {
    contacts_.clear();
    path_numbers_.clear();
    paths_.clear();
    last_path_ = NONE;
}

const Draft::Lines* Draft::lines_of(std::string_view path) const {
    const auto found = path_numbers_.find(path);
    return found == path_numbers_.end() ? nullptr : &paths_[found->second];
}

Draft::Lines& Draft::lines_for(std::string_view path, std::uint32_t& number) {
    // Contacts of one log tend to be asked for in a row; the path used last is tried first to save
    // the table lookup.
    if (last_path_ != NONE && paths_[last_path_].text == path) {
        number = last_path_;
        return paths_[last_path_];
    }
    const auto found = path_numbers_.find(path);
    if (found != path_numbers_.end()) {
        number = last_path_ = found->second;
        return paths_[number];
    }
    number = last_path_ = static_cast<std::uint32_t>(paths_.size());
    Lines& lines = paths_.emplace_back();
    lines.text = std::string(path);
    path_numbers_.emplace(lines.text, number);
    return lines;
}

// Returns the values of this path and line, adding an empty contact if there is none. This keeps
// each pair of path and line to one contact, on which `operator==` relies.
DraftValues& Draft::values(std::string_view path, int line) {
    std::uint32_t path_number = NONE;
    Lines& lines = lines_for(path, path_number);
    const std::uint32_t known = lines.contact(line);
    if (known != NONE) return contacts_[known].values;
    // The contact's number is the index it will have once appended at the end of this method.
    const auto number = static_cast<std::uint32_t>(contacts_.size());
    // A stray line far beyond the draft's size is kept apart, so that it cannot make a huge table.
    const std::size_t dense_limit = std::max(DRAFT_DENSE_FLOOR, DRAFT_DENSE_SLACK * (contacts_.size() + 1));
    if (line >= 0 && static_cast<std::size_t>(line) < dense_limit) {
        if (lines.dense.size() <= static_cast<std::size_t>(line))
            lines.dense.resize(std::max(static_cast<std::size_t>(line) + 1, lines.dense.size() * 3 / 2),
                               NONE);
        lines.dense[static_cast<std::size_t>(line)] = number;
    } else {
        lines.sparse.emplace(line, number);
    }
    return contacts_.emplace_back(Contact{path_number, line, {}}).values;
}

DraftValues& Draft::values(const store::search::LogRow& row) { return values(row.path_text(), row.line()); }

const DraftValues* Draft::find(std::string_view path, int line) const {
    const Lines* lines = lines_of(path);
    if (lines == nullptr) return nullptr;
    const std::uint32_t number = lines->contact(line);
    return number == NONE ? nullptr : &contacts_[number].values;
}

DraftValues* Draft::find(std::string_view path, int line) {
    // Casting away const is allowed here, since this overload runs on a draft that isn't const.
    return const_cast<DraftValues*>(std::as_const(*this).find(path, line));
}

const DraftValues* Draft::find(const store::search::LogRow& row) const {
    return find(row.path_text(), row.line());
}

const DraftValues& Draft::at(const DraftKey& key) const {
    const DraftValues* found = find(key);
    if (found == nullptr) throw std::out_of_range("draft contact");
    return *found;
}

// Contacts are matched by path text and line, not by number, so drafts filled in a different order
// can be equal. With equal sizes and no pair stored twice, checking one direction is enough.
bool operator==(const Draft& a, const Draft& b) {
    if (a.size() != b.size()) return false;
    for (const Draft::Contact& contact : a) {
        const DraftValues* other = b.find(a.path_text(contact), contact.line);
        if (other == nullptr || !(*other == contact.values)) return false;
    }
    return true;
}

// ---- reading by row -----------------------------------------------------------------------------

const DraftValues* DraftIndex::find(const store::search::LogRow& row) {
    if (draft_->empty()) return nullptr;
    const std::string& path = row.path_text();
    // The path is compared by address, which is cheap when successive rows share one string; an
    // equal text at another address only costs a new lookup. A miss is remembered as well, so the
    // draft must not gain or lose paths while it is read through the index.
    if (&path != last_text_) {
        last_text_ = &path;
        last_lines_ = draft_->lines_of(path);
    }
    if (last_lines_ == nullptr) return nullptr;
    const std::uint32_t number = last_lines_->contact(row.line());
    return number == Draft::NONE ? nullptr : &draft_->contacts_[number].values;
}

}  // namespace kavlo::contest
