/*
 * Draws a movable tab bar whose selected tab and contest tabs carry their own colours, and turns a
 * middle click on a tab into a close request. The contest colours and the free-tab set are keyed
 * by tab index and nothing here shifts them when tabs move, come or go, so the caller has to set
 * them again after such a change. The mouse handlers share a dragging flag with the painting,
 * which leaves the drawing to QTabBar while it is set.
 */
#include "app/shell/session_tab_bar.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleOptionTab>
#include <QtWidgets/QStylePainter>

namespace kavlo::app::shell {

namespace {

QColor color_of(std::string_view text) {
    // The length is passed along because a string_view need not end in a null character.
    return QColor(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

struct TabLook {
    QColor fill;
    QColor edge;
    int edge_width = 1;
    QColor text;
};

}  // namespace

SessionTabBar::SessionTabBar(QWidget* parent) : QTabBar(parent) {
    setMovable(true);
    setExpanding(false);
    setDocumentMode(false);
    setUsesScrollButtons(true);
    setStyleSheet(QStringLiteral("QTabBar::tab { padding: 5px 14px 5px 8px; min-height: 24px; }"));
}

void SessionTabBar::set_contest_colors(const QMap<int, store::settings::TabColor>& colors) {
    contest_colors_ = colors;
    update();
}

void SessionTabBar::set_free_tabs(const QSet<int>& tabs) {
    free_tabs_ = tabs;
    update();
}

void SessionTabBar::mousePressEvent(QMouseEvent* event) {
    // Kept as the origin for the drag distance measured in mouseMoveEvent.
    if (event->button() == Qt::LeftButton) press_ = event->position().toPoint();
    QTabBar::mousePressEvent(event);
}

void SessionTabBar::mouseMoveEvent(QMouseEvent* event) {
    // While a tab is dragged the bar draws it, and its neighbours, away from their places: the colours
    // return when it is dropped.
    if (!dragging_ && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - press_).manhattanLength() >= QApplication::startDragDistance()) {
        // The distance adds both axes: with a start distance of 10, a move of 6 across and 4 down
        // is enough.
        dragging_ = true;
        update();
    }
    QTabBar::mouseMoveEvent(event);
}

void SessionTabBar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        // Only schedules the repaint, so QTabBar handles the release below before the colours are
        // drawn again.
        update();
    }
    if (event->button() == Qt::MiddleButton) {
        const int index = tabAt(event->position().toPoint());
        // tabAt gives -1 beside the tabs; such a click goes on to QTabBar. After the signal the
        // index is not used again, as a receiver may have removed the tab.
        if (index >= 0) {
            emit middleCloseRequested(index);
            event->accept();
            return;
        }
    }
    QTabBar::mouseReleaseEvent(event);
}

void SessionTabBar::paintEvent(QPaintEvent* event) {
    // The style draws the plain tabs (and the tab being dragged, which it paints itself); only the
    // selected tab and the contest tabs get their own fill, edge and text colour on top.
    QTabBar::paintEvent(event);
    if (dragging_) return;
    QStylePainter painter(this);
    for (int index = 0; index < count(); ++index) {
        const bool selected = index == currentIndex();
        const auto contest = contest_colors_.constFind(index);
        const bool is_contest = contest != contest_colors_.constEnd();
        // A free tab that is not selected stops here too and keeps the plain look.
        if (!selected && !is_contest) continue;

        QStyleOptionTab option;
        initStyleOption(&option, index);
        TabLook look;
        // Contest colours win if an index is also in the free-tab set.
        if (is_contest) {
            look.fill = color_of(selected ? contest->selected : contest->light);
            look.edge = color_of(contest->dark);
            look.edge_width = selected ? 2 : 1;
            look.text = look.edge;
        } else if (free_tabs_.contains(index)) {
            look = {QColor(QStringLiteral("#CDEFF7")), QColor(QStringLiteral("#67B9CF")), 1,
                    QColor(QStringLiteral("#176B80"))};
        } else {
            look = {QColor(QStringLiteral("#E3F1E6")), QColor(QStringLiteral("#93BCA0")), 1,
                    QColor(QStringLiteral("#285B37"))};
        }
        // Leaves a margin inside the tab: a 100 by 30 tab gets a 96 by 27 box.
        const QRect box = option.rect.adjusted(2, 2, -2, -1);
        if (!selected) painter.drawControl(QStyle::CE_TabBarTabShape, option);
        painter.fillRect(box, look.fill);
        QPen pen(look.edge);
        pen.setWidth(look.edge_width);
        painter.setPen(pen);
        if (selected) {
            // Open towards the page: top, left and right edges only.
            painter.drawLine(box.bottomLeft(), box.topLeft());
            painter.drawLine(box.topLeft(), box.topRight());
            painter.drawLine(box.topRight(), box.bottomRight());
        } else {
            // A one-pixel outline covers one pixel more than its rectangle each way, so the
            // rectangle shrinks by one to keep the edge on the fill.
            painter.drawRect(box.adjusted(0, 0, -1, -1));
        }
        // Styles differ in the role they take the label colour from, so the three are set alike.
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
            option.palette.setColor(role, look.text);
        }
        // The fill has covered the label QTabBar drew, so it is drawn again on top.
        painter.drawControl(QStyle::CE_TabBarTabLabel, option);
    }
}

}  // namespace kavlo::app::shell
