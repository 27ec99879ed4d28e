#pragma once
// The operator's per-contact contest values (the draft), held flat: every log path once, each contact
// as (path number, line) with its values beside it, and the value names numbered once for the whole
// program. A contact's values are one small vector, found through a table of lines per log; nothing
// is allocated per value name. Copies are deep; a reference to a contact's values stays valid while
// the draft lives (contacts are never removed one by one).

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace kavlo::store::search {
class LogRow;
}

namespace kavlo::contest {

// One value of a draft or an entry: text or a flag (absent values are simply missing).
using Value = std::variant<std::string, bool>;

// The draft key of a contact: (the log's absolute path text, line number).
using DraftKey = std::pair<std::string, int>;

// The value names every part of the program reads, numbered in name order; any other name is
// numbered after them the first time it is met.
namespace draft_names {
inline constexpr std::array<std::string_view, 26> KNOWN = {"area",
                                                           "checklog",
                                                           "communication",
                                                           "contest_band",
                                                           "continent",
                                                           "country",
                                                           "cq_entity",
                                                           "excluded",
                                                           "frequency",
                                                           "his_grid",
                                                           "island",
                                                           "my_grid",
                                                           "operator_birthdate",
                                                           "operator_name",
                                                           "operator_yl",
                                                           "other_station",
                                                           "own_location",
                                                           "prefix",
                                                           "qso_power",
                                                           "received",
                                                           "remote_mode",
                                                           "rst_received",
                                                           "rst_sent",
                                                           "sent",
                                                           "status",
                                                           "tx"};
enum Known : std::uint32_t {
    area,
    checklog,
    communication,
    contest_band,
    continent,
    country,
    cq_entity,
    excluded,
    frequency,
    his_grid,
    island,
    my_grid,
    operator_birthdate,
    operator_name,
    operator_yl,
    other_station,
    own_location,
    prefix,
    qso_power,
    received,
    remote_mode,
    rst_received,
    rst_sent,
    sent,
    status,
    tx,
    KNOWN_COUNT
};
}  // namespace draft_names

// A value name by its number.
class DraftName {
  public:
    constexpr DraftName(draft_names::Known known) : id_(known) {}  // NOLINT: a known name is a name
    // The name's number, given one when it is new.
    explicit DraftName(std::string_view name);
    // The number of a name already met, or nullopt (nothing is numbered).
    static std::optional<DraftName> find(std::string_view name);

    std::uint32_t id() const { return id_; }
    bool known() const { return id_ < draft_names::KNOWN_COUNT; }
    std::string_view text() const;
    operator std::string_view() const { return text(); }  // NOLINT: read as its text

    friend bool operator==(DraftName a, DraftName b) { return a.id_ == b.id_; }
    friend bool operator==(DraftName a, std::string_view b) { return a.text() == b; }
    // Name order.
    friend bool operator<(DraftName a, DraftName b) {
        return a.known() && b.known() ? a.id_ < b.id_ : a.text() < b.text();
    }

  private:
    explicit DraftName(std::uint32_t id, int) : id_(id) {}
    std::uint32_t id_ = 0;
};

// One contact's values in name order (a handful at most).
class DraftValues {
  public:
    struct Item {
        DraftName first;
        Value second;
        friend bool operator==(const Item&, const Item&) = default;
    };
    using iterator = std::vector<Item>::iterator;
    using const_iterator = std::vector<Item>::const_iterator;

    DraftValues() = default;
    DraftValues(std::initializer_list<std::pair<std::string_view, Value>> items);

    // The value of a name, made empty text when missing.
    Value& operator[](DraftName name);
    Value& operator[](std::string_view name) { return (*this)[DraftName(name)]; }

    const_iterator find(DraftName name) const;
    iterator find(DraftName name);
    const_iterator find(std::string_view name) const;
    // The value of a name, or nullptr.
    const Value* get(DraftName name) const {
        const auto it = find(name);
        return it == end() ? nullptr : &it->second;
    }
    const Value* get(std::string_view name) const {
        const auto it = find(name);
        return it == end() ? nullptr : &it->second;
    }
    std::size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }
    bool contains(std::string_view name) const { return find(name) != end(); }
    // The value of a name; std::out_of_range when missing.
    const Value& at(std::string_view name) const;
    // The text of a name: empty when missing or a flag.
    std::string text(std::string_view name) const;
    // Whether a name is missing or empty text (a flag is not blank).
    bool blank(std::string_view name) const;
    std::size_t erase(std::string_view name);

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }

    friend bool operator==(const DraftValues&, const DraftValues&) = default;

  private:
    std::vector<Item> items_;
};

// The draft: each contact's values under its (path, line). Iteration runs in the order the contacts
// were first given values.
class Draft {
  public:
    struct Contact {
        std::uint32_t path;  // the number of its path (path_text)
        int line;
        DraftValues values;
    };

    Draft() = default;
    Draft(const Draft& other);
    Draft& operator=(const Draft& other);
    // A draft moved from is empty.
    Draft(Draft&& other) noexcept;
    Draft& operator=(Draft&& other) noexcept;

    // A contact's values, made empty when the draft holds none.
    DraftValues& values(std::string_view path, int line);
    DraftValues& values(const store::search::LogRow& row);
    DraftValues& operator[](const DraftKey& key) { return values(key.first, key.second); }
    // A contact's values, or nullptr.
    const DraftValues* find(std::string_view path, int line) const;
    DraftValues* find(std::string_view path, int line);
    const DraftValues* find(const DraftKey& key) const { return find(key.first, key.second); }
    DraftValues* find(const DraftKey& key) { return find(key.first, key.second); }
    const DraftValues* find(const store::search::LogRow& row) const;
    // A contact's values; std::out_of_range when the draft holds none.
    const DraftValues& at(const DraftKey& key) const;

    std::size_t size() const { return contacts_.size(); }
    bool empty() const { return contacts_.empty(); }
    void clear();
    std::deque<Contact>::const_iterator begin() const { return contacts_.begin(); }
    std::deque<Contact>::const_iterator end() const { return contacts_.end(); }
    std::deque<Contact>::iterator begin() { return contacts_.begin(); }
    std::deque<Contact>::iterator end() { return contacts_.end(); }
    std::string_view path_text(const Contact& contact) const { return paths_[contact.path].text; }
    DraftKey key(const Contact& contact) const { return {std::string(path_text(contact)), contact.line}; }

    // Equal contacts with equal values, whatever the order they were given in.
    friend bool operator==(const Draft& a, const Draft& b);

  private:
    friend class DraftIndex;
    static constexpr std::uint32_t NONE = 0xFFFFFFFF;
    // The contacts of one log: by line (dense for the lines a log can have, any other line apart).
    struct Lines {
        std::string text;
        std::vector<std::uint32_t> dense;               // contact number, NONE where none
        std::unordered_map<int, std::uint32_t> sparse;  // lines beyond the dense table
        std::uint32_t contact(int line) const;
    };
    const Lines* lines_of(std::string_view path) const;
    Lines& lines_for(std::string_view path, std::uint32_t& number);
    void rebuild_paths();

    std::deque<Lines> paths_;  // stable: the table's views point into it
    std::unordered_map<std::string_view, std::uint32_t> path_numbers_;
    std::deque<Contact> contacts_;
    // The path last given values (rows come in runs of one file).
    std::uint32_t last_path_ = NONE;
};

// A reader of the draft's values by log row, remembering the last row's file: rows come in runs of
// one file far more often than not. The draft must outlive the index and stay unchanged while it is
// used.
class DraftIndex {
  public:
    explicit DraftIndex(const Draft& draft) : draft_(&draft) {}
    // The same, showing `each` every contact's values on the way (one pass for a caller that reads
    // them all).
    template <class Each>
    DraftIndex(const Draft& draft, Each&& each) : draft_(&draft) {
        for (const Draft::Contact& contact : draft) each(contact.values);
    }
    // The row's values, or nullptr when the draft holds none for it.
    const DraftValues* find(const store::search::LogRow& row);

  private:
    const Draft* draft_;
    const std::string* last_text_ = nullptr;  // the last row's path text (the row's own string)
    const Draft::Lines* last_lines_ = nullptr;
};

}  // namespace kavlo::contest
