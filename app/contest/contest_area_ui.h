#pragma once
// "JCC/JCGから都道府県コードを補助入力": the exchange review's area hints. Each contact's JCC/JCG
// number is looked up in the location master (contest/area_hint.h); the operator ticks the proposals
// to take and `apply_to` fills only empty areas of the contest draft. Paging, ticking and counting are
// CountryDialog's.

#include <filesystem>
#include <optional>
#include <vector>

#include "app/contest/contest_country_ui.h"
#include "contest/wizard/area_hint.h"

namespace kavlo::contest {

class AreaDialog : public CountryDialog {
    Q_OBJECT
  public:
    // Reads the location master of `root` at once: its StorageError ("所在地DBを読めません: …") passes
    // on and no dialog is made.
    AreaDialog(const std::filesystem::path& root, const Selection& selection, QWidget* parent = nullptr);

    void apply_to(Draft& draft) const override;

  protected:
    bool has_hint(std::size_t index) const override;
    QStringList cells(std::size_t index) const override;
    bool cell_tooltips() const override { return true; }

  private:
    std::vector<std::optional<AreaHint>> hints_;
};

}  // namespace kavlo::contest
