#pragma once
// The settings dialog: a frame of tabs over a validated copy of the settings, each tab a SettingsPage.
// The frame holds the error line, "保存" and "キャンセル"; the pages come from the areas whose
// settings they edit (input assistance and backups from here, radio, relay and alert sound from
// app/radio) and are put together by the window. The dialog writes no file itself: "保存" hands the
// edited copy to the window's apply callback, which saves and applies it.
//
// Object names: "errorLine", "save"; each page names its own fields.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "app/kit/window_geometry.h"
#include "store/storage/settings_file.h"

class QLabel;
class QTabWidget;

namespace kavlo::app::settings {

using store::storage::Settings;

inline constexpr std::string_view SETTINGS_TAB_INPUT = "入力補助";
inline constexpr std::string_view SETTINGS_TAB_RADIO = "無線機設定";
inline constexpr std::string_view SETTINGS_TAB_RELAY = "仮想COM中継";
inline constexpr std::string_view SETTINGS_TAB_BACKUP = "バックアップ";
inline constexpr std::string_view SETTINGS_TAB_SOUND = "通知音";

class SettingsDialog;

// One tab of the settings dialog.
class SettingsPage {
  public:
    virtual ~SettingsPage() = default;
    // The tab's title.
    virtual std::string_view title() const = 0;
    // The tab's content on the dialog's (validated) values; called once, the dialog takes the widget.
    virtual QWidget* build(SettingsDialog& dialog) = 0;
    // Writes the page's fields over `values`.
    virtual void write_into(Settings& values) const = 0;
    // False for a page whose values keep their stored state when the radio is connected from its tab
    // ("接続" saves the radio, not the whole dialog); only "保存" takes them.
    virtual bool saved_on_connect() const { return true; }
    // Why the edited values cannot be saved (shown on the error line); empty when they can.
    virtual QString refusal(const Settings& edited) const;
    // The dialog closes, with any result: what the page runs stops.
    virtual void closing() {}
};

using SettingsPages = std::vector<std::unique_ptr<SettingsPage>>;

class SettingsDialog : public kit::SafeDialog {
    Q_OBJECT
  public:
    // Saves and applies an edited dictionary; value errors, StorageError and OS errors pass through.
    using Apply = std::function<void(const Settings&)>;

    // std::invalid_argument when `values` do not validate. `initial_tab` is a tab title; the radio
    // tab's title also names the window.
    SettingsDialog(const Settings& values, Apply apply, SettingsPages pages, QWidget* parent = nullptr,
                   std::string_view initial_tab = {});
    ~SettingsDialog() override;

    const Settings& values() const { return values_; }
    // The dialog's values with every page's fields over them; with `connecting`, only those of the
    // pages saved on connect.
    Settings edited_values(bool connecting = false) const;
    // Validates `edited` and hands it to the window; on success it becomes the dialog's values.
    // The failure's text otherwise.
    std::optional<QString> apply(const Settings& edited);
    // The page of type P, or null.
    template <class P>
    P* page() const {
        for (const auto& page : pages_) {
            if (auto* found = dynamic_cast<P*>(page.get())) return found;
        }
        return nullptr;
    }

    void save();
    // Lets every page stop what it runs, then closes.
    void done(int result) override;

  private:
    Settings values_;
    Apply apply_;
    SettingsPages pages_;
    QTabWidget* tabs_ = nullptr;
    QLabel* error_ = nullptr;
};

}  // namespace kavlo::app::settings
