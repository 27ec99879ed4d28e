#pragma once
// The radio box at the right end of the main window's tab row: the frequency label, the connect button
// and the three auto-set check boxes (RMKS1, RMKS2, Band). Every 350 ms it copies the radio manager's
// state into the label and the button; the check boxes follow the kind of the active tab. The window
// lends it what only the window has (the settings, saving them, the tab being loaded, the status line).
//
// Object names: "radioFrequency", "compactBlue" (the connect button), "radioRmks1", "radioRmks2",
// "radioBand".

#include <QtWidgets/QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "radio/radio_control.h"
#include "store/storage/settings_file.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace kavlo::app::kit {
class Prompter;
}

namespace kavlo::radio {

class RadioManager;

struct RadioBoxLinks {
    // The window's current settings.
    std::function<const store::storage::Settings&()> settings;
    // Saves the settings with the box's switches (read through the box); failures pass.
    std::function<void()> save_settings;
    // True while a tab is being loaded: changes of the boxes are then not the operator's.
    std::function<bool()> loading;
    // The active tab's kind: "standard", "easy", "contest" or "free".
    std::function<std::string()> tab_kind;
    // Shows a text in the active page's status line.
    std::function<void(const std::string&)> show_status;
};

inline constexpr std::string_view AUTOSET_SAVE_FAILED = "自動セットの設定を保存できませんでした: ";

class RadioBox : public QWidget {
    Q_OBJECT
  public:
    RadioBox(RadioManager& manager, app::kit::Prompter& prompter, RadioBoxLinks links,
             QWidget* parent = nullptr);

    // The state copied into the label, the button and the tooltip.
    void refresh();
    // Stops a running link, or configures the manager with the window's settings.
    void toggle_connection();
    // The check boxes for the active tab's kind.
    void update_for_tab();
    // Fills the fields of a contact started on a tab of `kind`; see apply_radio_autoset.
    bool apply_autoset(std::string_view kind, AutoSetFields& fields) const;
    // The settings' switches: the remembered RMKS1 preference (not the box a contest tab forces off),
    // the RMKS2 and Band boxes as they stand.
    bool rmks1_preference() const { return rmks1_preference_; }
    bool rmks2_checked() const;
    bool band_checked() const;
    // The stale virtual-COM check's text, shown in the tooltip for the whole run.
    void set_start_warning(std::string text) { start_warning_ = std::move(text); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void boxes_changed(QCheckBox* box);
    // Colour by connection, bold, two points above the default font.
    void style_frequency(bool connected);

    RadioManager& manager_;
    app::kit::Prompter& prompter_;
    RadioBoxLinks links_;
    bool rmks1_preference_ = false;
    std::string start_warning_;
    QString font_rule_;
    bool connected_ = false;

    QLabel* frequency_ = nullptr;
    QPushButton* connect_ = nullptr;
    QCheckBox* rmks1_ = nullptr;
    QCheckBox* rmks2_ = nullptr;
    QCheckBox* band_ = nullptr;
    QTimer* timer_ = nullptr;
};

}  // namespace kavlo::radio
