/*
 * Proposes an area for each selected contact from its code and the location master, and writes the
 * ticked proposals into the contest draft. The constructor fills rows_ and hints_ index for index,
 * then calls the inherited build and draw; draw comes back through has_hint and cells for what
 * each row shows. apply_to works on the ticked indexes.
 */
#include "app/contest/contest_area_ui.h"

#include <QtCore/QStringList>
#include <string>
#include <unordered_map>

#include "app/kit/plain_text.h"
#include "contest/submission/contest_export.h"
#include "store/kit/text.h"
#include "store/refdata/locations.h"
#include "store/refdata/reference_lists.h"

namespace kavlo::contest {

using app::kit::qt_text;

namespace area_dialog_detail {
// In table order: the tick, the call, then the three columns filled by cells().
constexpr int AREA_WIDTHS[5] = {55, 140, 140, 100, 360};
}

AreaDialog::AreaDialog(const std::filesystem::path& root, const Selection& selection, QWidget* parent)
    : CountryDialog(parent) {
    const nlohmann::ordered_json master = store::refdata::locations::load(root);
    rows_ = selection.rows;
    hints_.reserve(rows_.size());
    // Each distinct JCC/JCG text is looked up once: the master is searched row by row.
    std::unordered_map<std::string, std::optional<AreaHint>> seen;
    for (const store::search::LogRow& row : rows_) {
        const std::string code(row.field(store::logfile::QsoField::code));
        auto found = seen.find(code);
        // A code without a hint is remembered as well, so it is not searched for again.
        if (found == seen.end()) found = seen.emplace(code, area_hint(master, code)).first;
        hints_.push_back(found->second);
    }
    std::string note =
        "所在地DBに一致したJCC/JCGの先頭2桁を候補にします。交信当時の所在地と大会規約を確認してください。\n"
        "選択した交信の空欄の「地域」だけに反映します。交換ナンバー・元ログは変更しません。";
    // Without rows every contact would read "候補なし": the reason comes first.
    if (!store::refdata::locations::has_rows(master))
        note = store::refdata::reference_lists::missing_message(
                   store::refdata::reference_lists::List::locations, root, AREA_HINT_NEEDS_LIST) +
               "\n" + note;
    build(qt_text("JCC/JCGから都道府県コードを補助入力"), qt_text(note),
          {qt_text("元のJCC/JCG"), qt_text("県コード候補"), qt_text("DB所在地")},
          area_dialog_detail::AREA_WIDTHS);
    // Drawn here and not in the base constructor: has_hint and cells reach this class's versions
    // only from here on, and they need hints_ filled.
    draw();
}

bool AreaDialog::has_hint(std::size_t index) const { return hints_[index].has_value(); }

QStringList AreaDialog::cells(std::size_t index) const {
    const QString code = qt_text(rows_[index].field(store::logfile::QsoField::code));
    const auto& hint = hints_[index];
    if (!hint) return {code, QString(), qt_text("候補なし・必要な場合は地域を手入力")};
    return {code, qt_text(hint->area), qt_text(hint->names)};
}

void AreaDialog::apply_to(Draft& draft) const {
    for (std::size_t index : selected_) {
        const auto& hint = hints_[index];
        if (!hint) continue;
        DraftValues& values = draft[key(rows_[index])];
        const auto it = values.find("area");
        const auto* text = it == values.end() ? nullptr : std::get_if<std::string>(&it->second);
        // A typed area wins over the proposal. A missing value, blank text or a value that is not
        // text counts as empty.
        if (text == nullptr || store::kit::text::is_blank(*text)) values["area"] = hint->area;
    }
}

}  // namespace kavlo::contest
