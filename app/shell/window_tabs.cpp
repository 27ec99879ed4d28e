// The main window's tab row: putting the active tab into its page and taking it back, changing,
// moving, closing, adding and reopening tabs, and the first start. What differs between the kinds of
// tab comes from the kind table (store/settings/tab_kind.h); the pages are reached through their
// interface (app/entry/entry_page.h).

#include <QtCore/QScopeGuard>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <algorithm>

#include "app/entry/entry_context.h"
#include "app/entry/entry_page.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/kit/prompter.h"
#include "app/kit/unexpected_failure.h"
#include "app/logic/failures.h"
#include "app/logic/jst_clock.h"
#include "app/logic/workspace_tabs.h"
#include "app/radio/radio_box_ui.h"
#include "app/shell/main_window.h"
#include "app/shell/session_tab_bar.h"
#include "app/shell/tab_dialogs.h"
#include "store/freeradio/free_radio.h"
#include "store/kit/text.h"
#include "store/logfile/model.h"
#include "store/storage/repository.h"

namespace kavlo::app::shell {

namespace {

using kit::qt_text;
using store::settings::TabKind;
using store::settings::text_or;
using store::settings::Workspace;

using store::settings::Latest;

// A latest value of the settings, or the fallback when they hold none.
std::string latest_or(const store::storage::Settings& settings, Latest key, std::string_view fallback = {}) {
    return store::settings::latest(settings, key).value_or(std::string(fallback));
}

using store::kit::text::is_blank;

// "YYYYMM" of a "YYYY-MM-DD" date.
std::string year_month(const std::string& date) { return date.substr(0, 4) + date.substr(5, 2); }

}  // namespace

// Empties the tab bar and fills it again from workspace_sessions, the list that decides order and
// titles. It loads no page; callers do that when the active tab has changed.
void Window::_rebuild_session_tabs() {
    {
        // Removing and adding tabs makes QTabBar change its current index. The flag makes
        // _tab_changed and _tab_moved return early and the blocker holds back the bar's signals,
        // so the rebuild is not taken for a user's click.
        _switching = true;
        const auto done = qScopeGuard([this] { _switching = false; });
        const QSignalBlocker blocker(session_tabs);
        while (session_tabs->count() > 0) session_tabs->removeTab(0);
        for (const store::settings::Workspace& tab : workspace_sessions) {
            session_tabs->addTab(qt_text(store::settings::session_title(tab)));
        }
        // Brings an index past the end back to the last tab: 3 with three tabs left becomes 2. An
        // empty list is left alone, as size() - 1 would wrap around.
        if (!workspace_sessions.empty())
            active_workspace_index = std::min(active_workspace_index, workspace_sessions.size() - 1);
        session_tabs->setCurrentIndex(static_cast<int>(active_workspace_index));
    }
    _update_session_tab_appearance();
}

// Must run after each change of order, number or active tab, because the bar keeps colours and
// free-radio marks by index and not by tab.
void Window::_update_session_tab_appearance() {
    // The close buttons vanish with the last tab, matching _close_workspace, which refuses to
    // close it.
    session_tabs->setTabsClosable(workspace_sessions.size() > 1);
    // The colours come keyed by tab id; the loop below turns them into positions in the row.
    const std::map<std::string, store::settings::TabColor> colors =
        store::settings::contest_colors(workspace_sessions);
    QMap<int, store::settings::TabColor> by_index;
    QSet<int> free_tabs;
    for (std::size_t i = 0; i < workspace_sessions.size(); ++i) {
        const store::settings::Workspace& tab = workspace_sessions[i];
        const auto color = colors.find(text_or(tab.id));
        if (color != colors.end()) by_index.insert(static_cast<int>(i), color->second);
        if (tab.kind == TabKind::free) free_tabs.insert(static_cast<int>(i));
    }
    session_tabs->set_contest_colors(by_index);
    session_tabs->set_free_tabs(free_tabs);
    // The contest page frames its groups in its tab's colour.
    const auto active_color = by_index.constFind(static_cast<int>(active_workspace_index));
    // Empty when the active tab has no palette colour, which tells the pages to drop the frame
    // colour of the tab shown before.
    const std::optional<store::settings::TabColor> frame =
        active_color != by_index.cend() ? std::optional<store::settings::TabColor>(*active_color)
                                        : std::nullopt;
    for (entry::EntryPage* each : pages_) {
        if (each != nullptr) each->set_tab_color(frame);
    }
}

// Shows the tab at `index` in its page. It does not save what the page held: callers store that
// first, while the active index still names the old tab.
void Window::_load_workspace(std::size_t index, bool initial) {
    // The window always has a tab to show; an empty list gets a standard one in slot 1.
    if (workspace_sessions.empty())
        workspace_sessions.push_back(store::settings::standard_session(1, settings));
    active_workspace_index = std::min(index, workspace_sessions.size() - 1);
    {
        // Raised while the page's fields are being filled; the guard lowers it again even when
        // loading throws.
        _loading = true;
        const auto done = qScopeGuard([this] { _loading = false; });
        // State kept for the previous tab goes before the page fills, so nothing of it shows up in
        // the new one.
        entry_context->clear_tab_state();
        page_stack->setCurrentWidget(&active_page());
        active_page().load_workspace(_active_workspace(), initial);
    }
    _update_session_tab_appearance();
    _update_current_log_buttons();
}

// A failed save goes to the page's status line and not to a dialog: the tab action has already
// happened and stays valid for this session.
void Window::_persist_workspace_quiet() {
    if (const auto failure = logic::failure_of([&] { persist_settings(); })) {
        active_page().status_label()->setText(
            qt_text(std::string(logic::TAB_SAVE_FAILED) + failure->message));
    }
}

void Window::_show_workspace_limit_message(TabKind kind) {
    prompter->tell(kit::Tone::information, logic::ADD_TAB_TITLE, logic::workspace_limit_message(kind));
}

// A free-radio tab is identified by callsign, type and model together, compared exactly, so the
// same callsign with another model counts as a different tab. A missing value compares like an
// empty one.
std::optional<std::size_t> Window::_find_open_free_workspace(std::string_view call, std::string_view type,
                                                             std::string_view model) const {
    for (std::size_t i = 0; i < workspace_sessions.size(); ++i) {
        const store::settings::Workspace& tab = workspace_sessions[i];
        if (tab.kind == TabKind::free && text_or(tab.call) == call && text_or(tab.free_type) == type &&
            text_or(tab.model) == model)
            return i;
    }
    return std::nullopt;
}

// The common path for clicks and for switches made by the code.
void Window::_change_tab(std::size_t index) {
    // Comes before the index changes: the page still shows the old tab, and its values would
    // otherwise be stored in the new one.
    _save_active_workspace_state();
    active_workspace_index = index;
    // After a click the bar is already on this tab. When the code switches, the bar has to follow
    // silently, or its signal would call back into this method.
    if (session_tabs->currentIndex() != static_cast<int>(index)) {
        _switching = true;
        const auto done = qScopeGuard([this] { _switching = false; });
        const QSignalBlocker blocker(session_tabs);
        session_tabs->setCurrentIndex(static_cast<int>(index));
    }
    _load_workspace(index);
    if (radio_box != nullptr) radio_box->update_for_tab();
    _persist_workspace_quiet();
}

// QTabBar reports -1 when it has no tab left, and it can report the tab already shown; neither
// leads to a change.
void Window::_tab_changed(int index) {
    if (_switching || index < 0 || static_cast<std::size_t>(index) >= workspace_sessions.size() ||
        static_cast<std::size_t>(index) == active_workspace_index)
        return;
    _change_tab(static_cast<std::size_t>(index));
}

// The bar has moved its tab already, so the list only repeats the move.
void Window::_tab_moved(int from, int to) {
    const auto size = static_cast<int>(workspace_sessions.size());
    if (_switching || from == to || from < 0 || to < 0 || from >= size || to >= size) return;
    // Saved while the active index still matches the list, before the elements shift.
    _save_active_workspace_state();
    const std::string active_id = text_or(_active_workspace().id);
    store::settings::Workspace moved = std::move(workspace_sessions[static_cast<std::size_t>(from)]);
    // `to` is the final position, so it needs no correction after the erase: moving 0 to 2 in A B
    // C D gives B C D, then B C A D.
    workspace_sessions.erase(workspace_sessions.begin() + from);
    workspace_sessions.insert(workspace_sessions.begin() + to, std::move(moved));
    // The bar's current index is only a fallback; the search by id below decides where the active
    // tab now stands.
    active_workspace_index = static_cast<std::size_t>(std::max(0, session_tabs->currentIndex()));
    for (std::size_t i = 0; i < workspace_sessions.size(); ++i) {
        if (text_or(workspace_sessions[i].id) == active_id) active_workspace_index = i;
    }
    _update_session_tab_appearance();
    _persist_workspace_quiet();
}

// Closes the tab at `index` and puts it at the head of the recently closed list. The last open tab
// cannot be closed.
void Window::_close_workspace(int index) {
    const std::size_t before = workspace_sessions.size();
    if (before <= 1 || index < 0 || static_cast<std::size_t>(index) >= before) return;
    const auto closed = static_cast<std::size_t>(index);
    // If the active tab is the one being closed, its snapshot must hold what is in the page now,
    // so the page is saved first.
    _save_active_workspace_state();
    const std::string active_id = text_or(_active_workspace().id);
    const bool active_closed = closed == active_workspace_index;
    store::settings::Workspace tab = std::move(workspace_sessions[closed]);
    workspace_sessions.erase(workspace_sessions.begin() + index);
    // Newest first, so the cut to the limit drops the oldest entries.
    recent_workspace_sessions.insert(recent_workspace_sessions.begin(),
                                     store::settings::recent_snapshot(tab, latest_or(settings, Latest::own)));
    if (recent_workspace_sessions.size() > store::settings::RECENT_LIMIT)
        recent_workspace_sessions.resize(store::settings::RECENT_LIMIT);
    // Where the active tab stands after the removal: with A B C open and C active, closing A moves
    // it from 2 to 1. It stays empty when the active tab itself was closed, and the helper then
    // picks a neighbour by position.
    std::optional<std::size_t> remembered;
    for (std::size_t i = 0; i < workspace_sessions.size(); ++i) {
        if (text_or(workspace_sessions[i].id) == active_id) remembered = i;
    }
    active_workspace_index = logic::active_after_close(closed, before, active_closed, remembered);
    _rebuild_session_tabs();
    // When another tab was closed the page still shows the right one and needs no reload.
    // _change_tab would be wrong here: it saves first, and the index already names a different tab
    // than the page shows.
    if (active_closed) _load_workspace(active_workspace_index);
    _persist_workspace_quiet();
}

// Appends the tab and makes it active. Limits and slots are the callers' concern and must be
// settled before.
void Window::_open_workspace(store::settings::Workspace tab) {
    // The page's unsaved values belong to the tab that is left: taken before anything else moves.
    _save_active_workspace_state();
    // A tab's id is unique among the open tabs.
    for (const store::settings::Workspace& open : workspace_sessions) {
        if (open.id == tab.id) tab.id = store::settings::new_workspace_id();
    }
    workspace_sessions.push_back(std::move(tab));
    // The active index still names the old tab here, so the save at the start of _change_tab
    // writes the page to its rightful owner once more.
    _rebuild_session_tabs();
    _change_tab(workspace_sessions.size() - 1);
}

// Builds the menu anew at each opening, so the limits and the closed tabs are current.
void Window::_show_add_menu() {
    add_session_menu->clear();
    // popup() returns before the user picks an entry, so what the actions need is captured by
    // value.
    const auto item = [this](QMenu* menu, const QString& text, bool enabled, std::function<void()> run) {
        QAction* action = menu->addAction(text);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, kit::guarded(std::move(run)));
    };
    for (const store::settings::TabKindRow& row : store::settings::TAB_KINDS) {
        // Only kinds marked off_when_full are greyed out at their limit; the others stay clickable
        // and add_tab explains the refusal.
        const bool enabled = !row.off_when_full || store::settings::below_limit(workspace_sessions, row.kind);
        item(add_session_menu, qt_text(logic::add_tab_text(row.kind)), enabled,
             [this, kind = row.kind] { add_tab(kind); });
    }
    if (!recent_workspace_sessions.empty()) {
        QMenu* recent = add_session_menu->addMenu(QStringLiteral("最近閉じたタブ20件"));
        // The action keeps a position and not the tab. The position fits the list as it was when
        // the menu opened, and _reopen_recent_workspace checks its range again.
        for (std::size_t i = 0; i < recent_workspace_sessions.size(); ++i) {
            item(recent, qt_text(logic::recent_menu_text(recent_workspace_sessions[i])), true,
                 [this, i] { _reopen_recent_workspace(i); });
        }
    }
    add_session_menu->popup(add_session_button->mapToGlobal(add_session_button->rect().bottomLeft()));
}

// Offers the stations that free_profiles finds and opens the chosen one, or goes to its tab if it
// is open already.
void Window::recall_free_workspace() {
    std::vector<store::freeradio::FreeProfile> profiles;
    if (const auto failure = logic::failure_of([&] { profiles = store::freeradio::free_profiles(*repo); })) {
        prompter->tell(kit::Tone::warning, logic::RECALL_FREE_TITLE, failure->message);
        return;
    }
    if (profiles.empty()) {
        prompter->tell(kit::Tone::information, logic::RECALL_FREE_TITLE, logic::RECALL_FREE_NONE);
        return;
    }
    // Built in the order of `profiles`, so the chosen index serves for both lists.
    std::vector<std::string> items;
    for (const store::freeradio::FreeProfile& profile : profiles)
        items.push_back(logic::free_profile_text(profile));
    const std::optional<std::size_t> chosen =
        prompter->choose(logic::RECALL_FREE_TITLE, logic::RECALL_FREE_PROMPT, items, 0);
    if (!chosen || *chosen >= profiles.size()) return;
    const store::freeradio::FreeProfile& profile = profiles[*chosen];
    if (const auto open = _find_open_free_workspace(profile.call, profile.kind, profile.model)) {
        if (*open != active_workspace_index) _change_tab(*open);
        return;
    }
    const std::optional<int> slot = store::settings::next_slot(workspace_sessions, TabKind::free);
    // A new tab needs room under the limit and a free slot; the slot is read further down only
    // after both are known.
    if (!store::settings::below_limit(workspace_sessions, TabKind::free) || !slot) {
        _show_workspace_limit_message(TabKind::free);
        return;
    }
    _open_workspace(store::settings::free_session(*slot, profile.call, profile.kind, profile.model, ""));
}

// Checks the limit before asking anything, so the user does not fill in a dialog for a tab that
// cannot open.
void Window::add_tab(TabKind kind) {
    if (!store::settings::below_limit(workspace_sessions, kind)) {
        _show_workspace_limit_message(kind);
        return;
    }
    std::optional<Workspace> tab;
    switch (kind) {
        case TabKind::standard:
        case TabKind::easy:
            tab = _new_amateur_tab(kind);
            break;
        case TabKind::free:
            tab = _new_free_tab();
            break;
        case TabKind::contest:
            tab = _new_contest_tab();
            break;
    }
    // Empty after a cancel, a refusal already reported, or a switch to a free-radio tab that was
    // open; in none of these cases is there a tab to add.
    if (!tab) return;
    _open_workspace(std::move(*tab));
    active_page().focus_first();
}

// Builds a standard or easy tab that carries over values from the active one.
std::optional<Workspace> Window::_new_amateur_tab(TabKind kind) {
    const std::optional<int> slot = store::settings::next_slot(workspace_sessions, kind);
    if (!slot) {
        _show_workspace_limit_message(kind);
        return std::nullopt;
    }
    // The values of the tab that is left, with its page's fields taken first.
    _save_active_workspace_state();
    // A reference into workspace_sessions: it holds because nothing is added to the list before
    // the method returns.
    const Workspace& active = _active_workspace();
    Workspace tab = kind == TabKind::standard ? store::settings::standard_session(*slot, settings)
                                              : store::settings::easy_session(*slot, settings);
    // A free-radio callsign is no amateur callsign, so a tab opened from a free-radio tab starts
    // with an empty one.
    tab.call = active.kind != TabKind::free ? text_or(active.call) : std::string();
    tab.my_qth = text_or(active.my_qth, latest_or(settings, Latest::my_qth));
    if (kind == TabKind::standard) {
        // A new standard tab starts on the table's band and mode, without suffix.
        tab.suffix = "";
        tab.band = std::string(store::settings::kind_row(kind).band);
        tab.mode = std::string(store::settings::kind_row(kind).mode);
    } else {
        // An easy tab continues with the active tab's band and mode, then the latest ones in the
        // settings, and last 7 and CW.
        tab.band = text_or(active.band, latest_or(settings, Latest::band, "7"));
        tab.mode = text_or(active.mode, latest_or(settings, Latest::mode, "CW"));
    }
    return tab;
}

std::optional<Workspace> Window::_new_free_tab() {
    QString call;
    QString kind;
    // Only a free-radio tab lends its callsign and kind to the dialog; from any other tab the
    // callsign starts empty.
    if (_active_kind() == TabKind::free) {
        _save_active_workspace_state();
        call = qt_text(text_or(_active_workspace().call));
        kind = qt_text(text_or(_active_workspace().free_type, store::settings::DEFAULT_FREE_TYPE));
    }
    // Read once, so the year shown in the dialog and the date given to the logbook agree even when
    // the dialog stays open past midnight on New Year's Eve.
    const std::string today = logic::jst_date(now());
    AddFreeDialog dialog(*repo, *prompter, qt_text(today.substr(0, 4)), call, kind, this);
    if (kit::exec_dialog(dialog) != QDialog::Accepted || !dialog.answer()) return std::nullopt;
    const FreeAnswer& answer = *dialog.answer();
    // A station that is already open gets its tab shown instead of a second one on the same
    // logbook.
    if (const auto open = _find_open_free_workspace(answer.call, answer.kind, answer.model)) {
        if (*open != active_workspace_index) _change_tab(*open);
        return std::nullopt;
    }
    // The slot is settled before the logbook is created, so a refusal leaves no new logbook
    // behind.
    const std::optional<int> slot = store::settings::next_slot(workspace_sessions, TabKind::free);
    if (!slot) {
        _show_workspace_limit_message(TabKind::free);
        return std::nullopt;
    }
    if (const auto failure = logic::failure_of([&] {
            (void)store::freeradio::ensure_free_logbook(*repo, answer.call, answer.kind, answer.model, today);
        })) {
        prompter->tell(kit::Tone::warning, logic::FREE_LOG_CREATE_TITLE, failure->message);
        return std::nullopt;
    }
    return store::settings::free_session(*slot, answer.call, answer.kind, answer.model, "");
}

// Asks until the input is valid or the user cancels.
std::optional<Workspace> Window::_new_contest_tab() {
    _save_active_workspace_state();
    const Workspace& active = _active_workspace();
    // Copied before the dialog runs, so the loop does not depend on the reference to the active
    // tab.
    const std::string my_qth = text_or(active.my_qth, latest_or(settings, Latest::my_qth));
    QString call = qt_text(active.kind != TabKind::free ? text_or(active.call) : std::string());
    QString name;
    // The current month as a suggestion: "2025-03-14" gives 202503.
    QString event_ym = qt_text(year_month(logic::jst_date(now())));
    for (;;) {
        // A new dialog for each try, filled with the last input, so an error in one field does not
        // cost the others.
        AddContestDialog dialog(call, name, event_ym, this);
        if (kit::exec_dialog(dialog) != QDialog::Accepted) return std::nullopt;
        call = dialog.call();
        name = dialog.name();
        event_ym = dialog.event_ym();
        std::optional<Workspace> tab;
        // Callsign, contest name and month are checked in one go; whichever throws first supplies
        // the warning.
        const auto failure = logic::failure_of([&] {
            const std::string station = store::logfile::validate_station(call.toStdString(), "");
            // A new contest tab starts on the table's band and mode.
            tab = store::settings::contest_session(name.toStdString(), event_ym.toStdString(), station, "",
                                                   "", my_qth);
        });
        if (!failure) return tab;
        prompter->tell(kit::Tone::warning, logic::CONTEST_INPUT_TITLE, failure->message);
    }
}

// Works on a copy of the closed tab. The entry leaves the list only when nothing can refuse the
// tab any more.
void Window::_reopen_recent_workspace(std::size_t position) {
    if (position >= recent_workspace_sessions.size()) return;
    Workspace candidate = store::settings::reopen_snapshot(recent_workspace_sessions[position],
                                                           latest_or(settings, Latest::own));
    const TabKind kind = candidate.kind;
    if (!store::settings::below_limit(workspace_sessions, kind)) {
        _show_workspace_limit_message(kind);
        return;
    }
    if (kind == TabKind::free) {
        if (const auto open = _find_open_free_workspace(text_or(candidate.call), text_or(candidate.free_type),
                                                        text_or(candidate.model))) {
            // The entry stays in the list: the logbook is already open.
            if (*open != active_workspace_index) _change_tab(*open);
            return;
        }
    }
    // A free-radio tab always takes the lowest free slot; another kind keeps its slot while no open tab
    // of the kind uses it.
    const auto slot_taken = [&] {
        if (kind == TabKind::free || !candidate.slot) return true;
        return std::any_of(workspace_sessions.begin(), workspace_sessions.end(), [&](const Workspace& tab) {
            return tab.kind == kind && tab.slot == candidate.slot;
        });
    };
    // If a tab of slot 2 was closed and a newer one of its kind has since taken slot 2, the
    // reopened tab gets another. Kinds without slots skip this.
    if (store::settings::kind_row(kind).slotted && slot_taken()) {
        const std::optional<int> next = store::settings::next_slot(workspace_sessions, kind);
        if (!next) {
            _show_workspace_limit_message(kind);
            return;
        }
        candidate.slot = *next;
    }
    // After each refusal above the entry is still there for another try. It goes before
    // _open_workspace, whose last step saves the settings.
    recent_workspace_sessions.erase(recent_workspace_sessions.begin() +
                                    static_cast<std::ptrdiff_t>(position));
    _open_workspace(std::move(candidate));
}

// ---- first start --------------------------------------------------------------------------------

void Window::first_start() {
    // A question that is already there is not asked a second time.
    if (first_start_dialog) return;
    auto* dialog = new FirstStartDialog(*repo, *prompter, logic::jst_date(now()), this);
    // Qt deletes a closed dialog through the event loop, so the accepted handler below can still
    // read its answers.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    first_start_dialog = dialog;
    connect(dialog, &QDialog::accepted, this, kit::guarded([this, dialog] { _apply_first_start(*dialog); }));
    // Shown without a nested event loop, so that closing the window also ends the question.
    dialog->open();
}

void Window::_apply_first_start(const FirstStartDialog& dialog) {
    if (!dialog.free_mode()) {
        // An amateur callsign opens no tab; it goes into the page that is showing.
        active_page().take_station(dialog.amateur_call());
        return;
    }
    // The dialog accepts in free mode only after storing its answer, so the optional holds a value
    // here.
    const FreeAnswer& answer = *dialog.free_answer();
    if (const auto open = _find_open_free_workspace(answer.call, answer.kind, answer.model)) {
        if (*open != active_workspace_index) _change_tab(*open);
        return;
    }
    const std::optional<int> slot = store::settings::next_slot(workspace_sessions, TabKind::free);
    if (!slot) {
        _show_workspace_limit_message(TabKind::free);
        return;
    }
    store::settings::Workspace tab =
        store::settings::free_session(*slot, answer.call, answer.kind, answer.model, "");
    // A lone primary tab without a callsign is unused, and the free-radio tab takes its place.
    // With a callsign, or with more tabs open, the new one is appended.
    const bool replace = workspace_sessions.size() == 1 &&
                         store::settings::kind_row(_active_kind()).primary &&
                         is_blank(text_or(workspace_sessions.front().call));
    if (replace) {
        workspace_sessions.front() = std::move(tab);
        active_workspace_index = 0;
    } else {
        // Needed only when the old tab stays: its page values are stored before the index moves to
        // the new one.
        _save_active_workspace_state();
        workspace_sessions.push_back(std::move(tab));
        active_workspace_index = workspace_sessions.size() - 1;
    }
    _rebuild_session_tabs();
    // Loads directly instead of through _change_tab, which would first save the old page's values
    // into the tab the index now names.
    _load_workspace(active_workspace_index);
    _persist_workspace_quiet();
}

}  // namespace kavlo::app::shell
