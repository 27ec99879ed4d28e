#include "contest/working_entries.h"

#include <algorithm>
#include <stdexcept>

#include "contest/base_call.h"
#include "interchange/exporting.h"
#include "store/kit/paths.h"
#include "store/kit/regex.h"
#include "store/kit/text.h"
#include "store/logfile/model.h"
#include "store/logfile/qsl_marks.h"
#include "store/logfile/remarks_sections.h"

namespace kavlo::contest {
namespace {

namespace text = store::kit::text;
namespace sota_export = interchange::sota_export;
using store::kit::Regex;

// A run of ASCII letters, digits and letters standing free: no letter or digit of any script, "_",
// ".", "/", ":", "+" or "-" on either side (so 12-34, 1/2 and 東京10 hold no candidate).
const Regex& candidate_regex() {
    static const Regex regex(R"((?<![\w./:+\-])[A-Za-z]*[0-9]+[A-Za-z]*(?![\w./:+\-]))");
    return regex;
}

// Each code point's case folding, so that a literal filter is found without regard to case.
std::vector<std::pair<std::size_t, std::string>> folded_code_points(std::string_view s) {
    std::vector<std::pair<std::size_t, std::string>> out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        const char32_t cp = text::next_code_point(s, pos);
        if (cp < 0x80) {
            out.emplace_back(start, std::string(1, static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp)));
        } else {
            out.emplace_back(start, text::casefold(s.substr(start, pos - start)));
        }
    }
    return out;
}

// Every occurrence of `needle`, compared case-folded, replaced by one space. The filter is text the
// operator typed: it is matched literally, never read as a pattern.
std::string blank_literal(std::string_view haystack, std::string_view needle) {
    const std::string folded_needle = text::casefold(needle);
    if (folded_needle.empty()) return std::string(haystack);
    const auto points = folded_code_points(haystack);
    std::string out;
    std::size_t i = 0;
    while (i < points.size()) {
        std::string joined;
        std::size_t j = i;
        while (j < points.size() && joined.size() < folded_needle.size()) {
            joined += points[j].second;
            if (folded_needle.compare(0, joined.size(), joined) != 0) break;
            ++j;
        }
        if (joined == folded_needle) {
            out += ' ';
            i = j;
            continue;
        }
        const std::size_t end = i + 1 < points.size() ? points[i + 1].first : haystack.size();
        out.append(haystack.substr(points[i].first, end - points[i].first));
        ++i;
    }
    return out;
}

bool empty_text(const Value& v) {
    return std::holds_alternative<std::string>(v) && std::get<std::string>(v).empty();
}

}  // namespace

std::optional<Key> key_of(std::string_view name) {
    const auto it = std::find(KEY_NAMES.begin(), KEY_NAMES.end(), name);
    if (it == KEY_NAMES.end()) return std::nullopt;
    return static_cast<Key>(it - KEY_NAMES.begin());
}

std::optional<std::string> value_text(const ValueView& v) {
    switch (v.kind) {
        case ValueView::Kind::absent:
            return std::nullopt;
        case ValueView::Kind::flag:
            return std::string(v.flag ? "True" : "False");
        case ValueView::Kind::text:
            break;
    }
    return std::string(v.text);
}

Entries::Entries() {
    // References 1 and 2 are the flags, 3 the empty text, 4 the row's own value.
    for (int i = 0; i <= static_cast<int>(ROW); ++i) texts_.emplace_back();
    index_.emplace(texts_[EMPTY], EMPTY);
}

Entries::Entries(const Entries& other)
    : rows_(other.rows_), blocks_(other.blocks_), values_(other.values_), texts_(other.texts_) {
    for (std::size_t id = EMPTY; id < texts_.size(); ++id)
        index_.emplace(texts_[id], static_cast<std::uint32_t>(id));
}

Entries& Entries::operator=(const Entries& other) {
    if (this != &other) {
        Entries copy(other);
        *this = std::move(copy);
    }
    return *this;
}

std::uint32_t Entries::intern(std::string_view s) {
    const auto it = index_.find(s);
    if (it != index_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(texts_.size());
    texts_.emplace_back(s);
    index_.emplace(texts_.back(), id);
    return id;
}

void Entries::push_value(const Value& value) {
    if (const bool* flag = std::get_if<bool>(&value)) {
        push_flag(*flag);
    } else {
        push_text(std::get<std::string>(value));
    }
}

void Entries::push_value(const std::optional<Value>& value) {
    if (value) {
        push_value(*value);
    } else {
        values_.push_back(ABSENT);
    }
}

void Entries::open_block() { blocks_.push_back(static_cast<std::uint32_t>(values_.size() / KEY_COUNT)); }

void Entries::push_back(const Entry& entry) {
    open_block();
    for (const auto& value : entry) push_value(value);
}

ValueView Entries::get(std::size_t index, Key key) const {
    // The values of an entry without draft values, in key order.
    static constexpr std::uint32_t ROW_ENTRY[KEY_COUNT] = {
        EMPTY,  EMPTY,  EMPTY,  EMPTY,  EMPTY, EMPTY, EMPTY,  // own_location .. remote_mode
        ROW,    ROW,    ROW,                                  // own, rst_sent, rst_received
        EMPTY,  EMPTY,  FALSE,  EMPTY,  FALSE,                // operator_name .. checklog
        ROW,    ROW,                                          // date, time
        EMPTY,                                                // sent
        ABSENT, ABSENT, ABSENT,                               // my_grid, his_grid, tx
        ROW,    ROW,    ROW,                                  // call, band, mode
        EMPTY,                                                // exchange
        ABSENT, ABSENT, ABSENT, ABSENT,                       // area, prefix, country, continent
    };
    const std::uint32_t block = blocks_[index];
    const std::uint32_t id = block == NO_BLOCK ? ROW_ENTRY[static_cast<std::size_t>(key)]
                                               : values_[block * KEY_COUNT + static_cast<std::size_t>(key)];
    if (id == ROW) {
        const store::search::LogRow& row = (*rows_)[index];
        using store::logfile::QsoField;
        const auto text = [](std::string_view v) { return ValueView{ValueView::Kind::text, false, v}; };
        switch (key) {
            case Key::own:
                return text(row.own());
            case Key::rst_sent:
                return text(row.field(QsoField::sent));
            case Key::rst_received:
                return text(row.field(QsoField::received));
            case Key::date:
                return text(row.field(QsoField::date));
            case Key::time:
                return text(row.field(QsoField::time));
            case Key::call:
                return text(row.field(QsoField::call));
            case Key::band:
                return text(row.field(QsoField::band));
            case Key::mode:
                return text(row.field(QsoField::mode));
            default:
                break;
        }
        return {};
    }
    if (id == ABSENT) return {};
    if (id == FALSE || id == TRUE) return {ValueView::Kind::flag, id == TRUE, {}};
    return {ValueView::Kind::text, false, texts_[id]};
}

Entry Entries::at(std::size_t index) const {
    Entry entry;
    for (std::size_t k = 0; k < KEY_COUNT; ++k) {
        const ValueView v = get(index, static_cast<Key>(k));
        if (v.kind == ValueView::Kind::flag) entry[k] = v.flag;
        if (v.kind == ValueView::Kind::text) entry[k] = std::string(v.text);
    }
    return entry;
}

DraftIndex::DraftIndex(const Draft& draft) {
    // A line beyond this is kept apart, so that a stray key cannot make a huge table.
    constexpr int DENSE_LIMIT = 1 << 24;
    for (const auto& [key, values] : draft) {
        Lines& lines = by_path_[key.first];
        if (key.second >= 0 && key.second < DENSE_LIMIT) {
            if (lines.dense.size() <= static_cast<std::size_t>(key.second))
                lines.dense.resize(static_cast<std::size_t>(key.second) + 1);
            lines.dense[static_cast<std::size_t>(key.second)] = &values;
        } else {
            lines.sparse.emplace(key.second, &values);
        }
    }
}

const DraftValues* DraftIndex::find(const store::search::LogRow& row) {
    if (by_path_.empty()) return nullptr;
    // Rows come in runs of one file: its table is looked up again only when the file changes.
    const std::string& path = row.path_text();
    if (!last_known_ || path != last_path_) {
        const auto found = by_path_.find(path);
        last_known_ = true;
        last_path_ = path;
        last_lines_ = found == by_path_.end() ? nullptr : &found->second;
    }
    const Lines* lines = last_lines_;
    if (lines == nullptr) return nullptr;
    const int line = row.line();
    if (line >= 0 && static_cast<std::size_t>(line) < lines->dense.size())
        return lines->dense[static_cast<std::size_t>(line)];
    const auto sparse = lines->sparse.find(line);
    return sparse == lines->sparse.end() ? nullptr : sparse->second;
}

std::vector<std::string> candidates(std::string_view remarks, std::string_view filter) {
    std::string work = text::nfkc(store::logfile::remarks_sections::primary(remarks));
    if (!filter.empty()) work = blank_literal(work, text::nfkc(filter));
    work = store::logfile::qsl_marks::blank_markers(work);
    std::vector<std::string> found;
    for (const auto& match : candidate_regex().find_all(work)) {
        std::string run = text::ascii_upper(match[0]);
        if (std::find(found.begin(), found.end(), run) == found.end()) found.push_back(std::move(run));
    }
    return found;
}

Entries entries(const Selection& selection, const Draft& draft) {
    Entries out;
    out.rows_ = &selection.rows;
    out.blocks_.reserve(selection.rows.size());
    // At most one block per draft entry: reserved once, so that growing never holds two copies.
    out.values_.reserve(std::min(selection.rows.size(), draft.size()) * KEY_COUNT);
    DraftIndex index(draft);
    for (const auto& row : selection.rows) {
        const DraftValues* values = index.find(row);
        if (values == nullptr) {
            out.blocks_.push_back(Entries::NO_BLOCK);
            continue;
        }
        out.open_block();
        const auto given = [&](std::string_view key) -> const Value* {
            if (values == nullptr) return nullptr;
            const auto it = values->find(key);
            return it == values->end() ? nullptr : &it->second;
        };
        const auto text_or = [&](std::string_view key, std::string_view fallback) {
            if (const Value* v = given(key)) {
                out.push_value(*v);
            } else {
                out.push_text(fallback);
            }
        };
        const auto text_or_row = [&](std::string_view key) {
            if (const Value* v = given(key)) {
                out.push_value(*v);
            } else {
                out.push_row();
            }
        };
        const auto flag_or_false = [&](std::string_view key) {
            if (const Value* v = given(key)) {
                out.push_value(*v);
            } else {
                out.push_flag(false);
            }
        };
        const auto when_given = [&](std::string_view key) {
            const Value* v = given(key);
            out.push_value(v != nullptr ? std::optional<Value>(*v) : std::nullopt);
        };
        const auto unless_empty = [&](std::string_view key) {
            const Value* v = given(key);
            out.push_value(v != nullptr && !empty_text(*v) ? std::optional<Value>(*v) : std::nullopt);
        };
        // In the order of KEY_NAMES.
        for (const char* key : {"own_location", "island", "other_station", "communication", "qso_power",
                                "cq_entity", "remote_mode"}) {
            text_or(key, "");
        }
        out.push_row();
        text_or_row("rst_sent");
        text_or_row("rst_received");
        text_or("operator_name", "");
        text_or("operator_birthdate", "");
        flag_or_false("operator_yl");
        text_or("contest_band", "");
        flag_or_false("checklog");
        out.push_row();
        out.push_row();
        text_or("sent", "");
        when_given("my_grid");
        when_given("his_grid");
        when_given("tx");
        out.push_row();
        out.push_row();
        out.push_row();
        text_or("received", "");
        for (const char* key : {"area", "prefix", "country", "continent"}) unless_empty(key);
    }
    return out;
}

Selection select_logs(store::storage::Repository& repo, const std::vector<std::filesystem::path>& paths,
                      std::string_view own, std::string_view start, std::string_view end,
                      std::string_view remarks, bool joint) {
    if (!joint) return sota_export::select(repo, paths, own, start, end, remarks);

    const std::string station = store::logfile::validate_station(sota_export::norm(own), "");
    std::string base;
    try {
        base = base_call(station);
    } catch (const std::invalid_argument&) {
        // No single base: the own callsign cannot be the base or its /8 either.
    }
    const std::string portable = base + "/8";
    if (base.empty() || (station != base && station != portable)) {
        throw std::invalid_argument("胆振日高の統合元は基本コール又は/8です。");
    }
    auto [sessions, rows] = interchange::exporting::select_rows(
        repo, paths, sota_export::minute_boundary(start, false), sota_export::minute_boundary(end, true));
    for (const auto& row : rows) {
        if (row.own() != base && row.own() != portable) {
            throw std::invalid_argument("異なる基本コール又は/8以外のログを統合できません。");
        }
    }
    if (!remarks.empty()) {
        const std::string needle = text::casefold(remarks);
        std::erase_if(rows, [&](const auto& row) {
            return text::casefold(row.field(store::logfile::QsoField::remarks)).find(needle) ==
                   std::string::npos;
        });
    }
    if (rows.empty()) throw std::invalid_argument("条件に一致する交信がありません。");
    return Selection{std::move(sessions), std::move(rows)};
}

}  // namespace kavlo::contest
