#pragma once
// The band and mode filter pane the contest wizard and the award and party workspace share: one tick
// box per band group and per mode group, six to a row, each grid ending with "全選択" and "全解除".

#include <QtWidgets/QWidget>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QCheckBox;

namespace kavlo::store::logfile {
struct QSO;
}

namespace kavlo::contest {

// (the ticked band groups, the ticked mode groups) in table order.
using FilterState = std::pair<std::vector<std::string>, std::vector<std::string>>;

// Whether a contact with this band and mode passes a pane in `state`: its band group ticked (a band
// that cannot be read only with all twelve ticked) and its mode group ticked. Touches no widget: the
// target-log loading filters in its worker with a copy of the state.
bool filter_accepts(const FilterState& state, std::string_view band, std::string_view mode);

class FilterPane : public QWidget {
    Q_OBJECT
  public:
    // Every box starts ticked, except the 10, 18 and 24 MHz groups without `warc`.
    explicit FilterPane(bool warc = false, QWidget* parent = nullptr);

    // Group label -> tick box, in table order (callers tick and untick them directly).
    std::vector<std::pair<std::string, QCheckBox*>> bands;
    std::vector<std::pair<std::string, QCheckBox*>> modes;

    QCheckBox* band(const std::string& label) const;
    QCheckBox* mode(const std::string& label) const;
    // (the ticked band groups, the ticked mode groups) in table order.
    FilterState state() const;
    bool accepts(const store::logfile::QSO& contact) const;

  signals:
    void changed();
};

}  // namespace kavlo::contest
