#include "contest/scoring/working_row.h"

#include "contest/scoring/blocks_ahead.h"
#include "contest/scoring/text_hash.h"
#include "platform/files.h"

namespace kavlo::contest {

std::optional<std::string> WorkingRow::field(std::string_view name) const {
    if (name == "mode") return mode;
    if (name == "band") return band;
    if (name == "call") return call;
    if (name == "exchange") return exchange;
    if (name == "area") return area;
    if (name == "prefix") return prefix;
    if (name == "country") return country;
    if (name == "continent") return continent;
    return std::nullopt;
}

EntryTexts::EntryTexts(const Entries& entries) : entries_(&entries), by_id_(entries.id_count()) {}

OptionalText EntryTexts::text(std::size_t i, Key key) {
    const std::uint32_t id = entries_->value_id(i, key);
    if (id == Entries::ABSENT_ID) return std::nullopt;
    if (id == Entries::ROW_ID || id >= by_id_.size()) {
        OptionalText own;
        own = value_text(entries_->get(i, key));
        return own;
    }
    OptionalText& made = by_id_[id];
    if (!made) {
        static constexpr std::size_t POOL_TEXTS = 512;
        if (!pool_ || pool_->full()) pool_ = std::make_unique<SharedTextPool>(POOL_TEXTS);
        made = pool_->make(std::string(entries_->id_text(id)));
    }
    return made;
}

void EntryTexts::fill(WorkingRow& row, std::size_t i, bool band_and_mode) {
    row.entry = i;
    row.call = text(i, Key::call);
    if (band_and_mode) {
        row.band = text(i, Key::band);
        row.mode = text(i, Key::mode);
    }
    row.exchange = text(i, Key::exchange);
    row.area = text(i, Key::area);
    row.prefix = text(i, Key::prefix);
    row.country = text(i, Key::country);
    row.continent = text(i, Key::continent);
}

void EntryTexts::prefetch(std::size_t i) const {
    const std::uint32_t id = entries_->value_id(i, Key::call);
    if (id <= Entries::ROW_ID || id >= by_id_.size()) return;
    contest::prefetch(&by_id_[id]);
    contest::prefetch(entries_->id_text(id).data());
}

RowsInMaking::RowsInMaking(std::size_t count)
    : making_{RowAllocator<WorkingRow>(true)}, count_(count), made_(count, 0) {
    // The vector's allocator of the making skips the construction it would do one by one; it then
    // goes on with a plain allocator (they compare equal: its memory is taken over as it is).
    making_.reserve(count);
    room_ = making_.data();
    platform::prefer_large_pages(room_, count * sizeof(WorkingRow));
}

RowsInMaking::~RowsInMaking() {
    if (room_ == nullptr) return;
    for (std::size_t i = 0; i < count_; ++i) {
        if (made_[i] != 0) std::destroy_at(room_ + i);
    }
}

WorkingRows RowsInMaking::made() && {
    making_.resize(count_);  // every row made already: nothing constructed here
    room_ = nullptr;
    return WorkingRows(std::move(making_), RowAllocator<WorkingRow>());
}

WorkingRows fresh_rows(std::size_t count) {
    RowsInMaking rows(count);
    struct NoPart {};
    in_parts_side_by_side<NoPart>(count, [&rows](NoPart&, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) rows.make(i);
    });
    return std::move(rows).made();
}

WorkingRow working_row(const Entries& entries, std::size_t i) {
    WorkingRow row;
    row.entry = i;
    for (auto [target, key] :
         {std::pair{&row.call, Key::call}, std::pair{&row.band, Key::band}, std::pair{&row.mode, Key::mode},
          std::pair{&row.exchange, Key::exchange}, std::pair{&row.area, Key::area},
          std::pair{&row.prefix, Key::prefix}, std::pair{&row.country, Key::country},
          std::pair{&row.continent, Key::continent}})
        *target = value_text(entries.get(i, key));
    return row;
}

}  // namespace kavlo::contest
