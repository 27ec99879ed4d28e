#pragma once
// The read-only viewers of rules and conditions: a search line that narrows a selection box, a status
// line, and the chosen entry's summary drawn as coloured boxes of labelled rows. InfoViewer is their
// common frame; the contest rule, QSO party and award viewers fill the selection and the body.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/kit/window_geometry.h"
#include "contest/rules/rule_document.h"
#include "contest/wizard/rule_summary.h"

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace kavlo::app::kit {
class Prompter;
}
namespace kavlo::contest {
class RuleStore;
}

namespace kavlo::awards {

class InfoViewer : public app::kit::SafeDialog {
    Q_OBJECT
  public:
    // The window title is "{title} — Kavlo Ver{version}"; `tint` is the window tint family. Warnings go
    // through `prompter` (message boxes when none is given).
    InfoViewer(std::string_view title, QWidget* parent = nullptr, std::string_view tint = "contest",
               app::kit::Prompter* prompter = nullptr);
    ~InfoViewer() override;

    // Draws a summary in place of the body shown so far.
    void render_sections(const contest::Summary& sections);
    void clear_body();
    // Opens an official rule page in the default browser: only a valid http or https URL; anything
    // else, or a browser that refuses, gives a warning.
    void open_official_url(const QString& url);

  protected:
    // Return and Enter never close a viewer (pressed in the search line, they reach the dialog).
    void keyPressEvent(QKeyEvent* event) override;

    // Refills the selection box from the search line and shows the selection.
    virtual void refilter() = 0;
    // Shows the selected entry, or clears the body without one.
    virtual void show_selection() = 0;
    // Connects the search line and the selection box and refilters once: the last step of a
    // subclass's constructor.
    void start_viewing();
    // The status line unstyled, or in the count style (emphasised) or the no-match style (warning).
    enum class StatusStyle { plain, count, no_match };
    void set_status(const QString& text, StatusStyle style = StatusStyle::plain);

    app::kit::Prompter& prompter() { return *prompter_; }

    QLineEdit* search_ = nullptr;
    QComboBox* choice_ = nullptr;
    QLabel* status_ = nullptr;

  private:
    app::kit::Prompter* prompter_;
    std::unique_ptr<app::kit::Prompter> own_prompter_;
    QWidget* body_ = nullptr;
    QVBoxLayout* body_layout_ = nullptr;
};

// The contest rules of a data root, read once when the viewer opens (the QSO party's rule left out).
class ContestRuleViewDialog : public InfoViewer {
    Q_OBJECT
  public:
    ContestRuleViewDialog(const std::filesystem::path& root, QWidget* parent = nullptr,
                          app::kit::Prompter* prompter = nullptr);
    ~ContestRuleViewDialog() override;

  protected:
    void refilter() override;
    void show_selection() override;

  private:
    struct Entry {
        std::filesystem::path path;
        contest::Document rule;
        std::string label;
        std::string search_text;  // name, sort name, year and organizer, normalised for matching
    };
    std::unique_ptr<contest::RuleStore> store_;
    std::vector<Entry> catalog_;
    QString open_failure_;
};

// The QSO parties of the party table.
class PartyRuleViewDialog : public InfoViewer {
    Q_OBJECT
  public:
    explicit PartyRuleViewDialog(QWidget* parent = nullptr, app::kit::Prompter* prompter = nullptr);

  protected:
    void refilter() override;
    void show_selection() override;
};

// The awards of the award table.
class AwardConditionViewDialog : public InfoViewer {
    Q_OBJECT
  public:
    AwardConditionViewDialog(const std::filesystem::path& root, QWidget* parent = nullptr,
                             app::kit::Prompter* prompter = nullptr);

  protected:
    void refilter() override;
    void show_selection() override;

  private:
    std::filesystem::path root_;
};

}  // namespace kavlo::awards
