#pragma once
// The row of workspace tabs: movable, closable while more than one is open, closed by a middle click
// too, and painted by kind (contest tabs in their palette colour, the selected tab open towards its page).

#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtWidgets/QTabBar>

#include "store/settings/session_state.h"

namespace kavlo::app::shell {

class SessionTabBar : public QTabBar {
    Q_OBJECT
  public:
    explicit SessionTabBar(QWidget* parent = nullptr);

    // Tab index -> palette entry of the contest tabs.
    void set_contest_colors(const QMap<int, store::settings::TabColor>& colors);
    // The indexes of the free-radio tabs.
    void set_free_tabs(const QSet<int>& tabs);

  signals:
    void middleCloseRequested(int index);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QMap<int, store::settings::TabColor> contest_colors_;
    QSet<int> free_tabs_;
    // Where the left button went down, and whether a tab is being dragged from there.
    QPoint press_;
    bool dragging_ = false;
};

}  // namespace kavlo::app::shell
