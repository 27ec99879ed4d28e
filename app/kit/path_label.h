#pragma once
// A label for a long absolute file path that may become as narrow as its layout wants: the path is
// shortened in the middle to the space available, the whole path is in the tooltip, and the context
// menu copies it.

#include <QtWidgets/QLabel>
#include <filesystem>

namespace kavlo::app::kit {

// A path as the user reads it (UTF-8 on every system).
QString path_text(const std::filesystem::path& path);

class PathLabel : public QLabel {
    Q_OBJECT
  public:
    explicit PathLabel(const QString& text = {}, QWidget* parent = nullptr);

    // Keeps `text` whole as full_text and as the tooltip; the display is shortened to fit. These hide
    // QLabel's own (non-virtual) setText and text: call them on a PathLabel.
    void setText(const QString& text);
    // The whole text, never the shortened one.
    QString text() const { return full_text_; }

    QSize minimumSizeHint() const override;

    // Shows full_text shortened in the middle to the width of the contents rectangle.
    void refresh();
    // The context menu at `position` (label coordinates): "全文をコピー".
    void menu(const QPoint& position);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QString full_text_;
};

}  // namespace kavlo::app::kit
