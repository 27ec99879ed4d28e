#pragma once
// A wizard page's table on a low window: the part above it is a scrolling area as tall as its content at
// the width it is given, which a low window may make lower, down to a few lines, so that the table keeps
// its rows and the buttons below it stay in sight.

#include <QtGui/QResizeEvent>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTableWidget>

namespace kavlo::contest {

class HeadArea : public QScrollArea {
  public:
    explicit HeadArea(QWidget* content) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidget(content);
        viewport()->setAutoFillBackground(false);
        content->setAutoFillBackground(false);
    }
    QSize sizeHint() const override {
        const QWidget* content = widget();
        const QSize hint = content->sizeHint();
        const int width = viewport()->width() > 0 ? viewport()->width() : hint.width();
        const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : hint.height();
        return {hint.width(), height + 2 * frameWidth()};
    }
    QSize minimumSizeHint() const override {
        return {QScrollArea::minimumSizeHint().width(), 3 * fontMetrics().lineSpacing()};
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        if (event->size().width() != event->oldSize().width()) updateGeometry();
    }
};

// The table below it keeps its header, five rows and the scroll bar of its wide columns however low the
// window is, measured in the fonts and paddings the style sheet gives once it is polished; room to spare
// shows more rows.
class FiveRowTable : public QTableWidget {
  public:
    using QTableWidget::QTableWidget;
    QSize minimumSizeHint() const override {
        return {QTableWidget::minimumSizeHint().width(),
                horizontalHeader()->sizeHint().height() + 5 * verticalHeader()->defaultSectionSize() +
                    horizontalScrollBar()->sizeHint().height() + 2 * frameWidth()};
    }
};

}  // namespace kavlo::contest
