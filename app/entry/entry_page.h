#pragma once
// What the main window asks of every entry page: the standard, EASY and contest pages on their amateur
// base, and the free-radio page. The window holds one page per tab kind and reaches each only through
// this: it puts the active tab into its page and takes it back, reloads the logs, reads the own-callsign
// text, shows a status and opens the current log.

#include <QtWidgets/QScrollArea>
#include <optional>
#include <string>

#include "store/settings/preferences.h"
#include "store/settings/session_state.h"

class QLabel;
class QPushButton;

namespace kavlo::app::logic {
struct PageSettings;
}

namespace kavlo::app::entry {

class EntryPage : public QScrollArea {
  public:
    // The kind of tab the page shows.
    virtual store::settings::TabKind kind() const = 0;

    // ---- the tab ----------------------------------------------------------------------------------
    // Puts a tab of the page's kind into the page; `initial` at the window's start.
    virtual void load_workspace(const store::settings::Workspace& tab, bool initial) = 0;
    // Takes the page's fields into the tab (nothing while a tab is being loaded).
    virtual void store_workspace(store::settings::Workspace& tab) const = 0;

    // ---- what the window shows and opens ----------------------------------------------------------
    // Reads the station's logs afresh as the writers and shows their history.
    virtual void reload_logs() = 0;
    // The own callsign field as typed.
    virtual QString own_text() const = 0;
    // The status line.
    virtual QLabel* status_label() const = 0;
    // Gives the keys to the field a newly added tab starts in; the load has placed them already on
    // pages that need nothing more.
    virtual void focus_first() {}
    // The own callsign the search window opens with; none for the page's kind.
    virtual std::string search_own() const { return {}; }
    // The date of the contact being entered ("YYYY-MM-DD"), empty for today: with the station it makes
    // the current log that "全件表示" opens.
    virtual std::string entry_date() const { return {}; }
    // "全件表示", or none.
    virtual QPushButton* show_all_button() const { return nullptr; }
    // The own callsign the first start was answered with, taken as the page's station.
    virtual void take_station(const std::string& call) = 0;
    // Frames the page in the tab's colour, or plainly.
    virtual void set_tab_color(const std::optional<store::settings::TabColor>& /*color*/) {}

    // ---- the settings -----------------------------------------------------------------------------
    // Adds the switches of the page that the settings keep.
    virtual void page_settings(logic::PageSettings& /*page*/) const {}
    virtual void apply_preferences(const store::storage::Settings& /*settings*/) {}

  protected:
    using QScrollArea::QScrollArea;
};

}  // namespace kavlo::app::entry
