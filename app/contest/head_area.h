#pragma once
// The part of a wizard page above its table: a scrolling area as tall as its content at the width it is
// given, which a low window may make lower, down to a few lines, so that the table below keeps its rows
// and its buttons in sight.

#include <QtGui/QResizeEvent>
#include <QtWidgets/QScrollArea>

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

}  // namespace kavlo::contest
