#include "app/shell/main_window.h"

#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QVBoxLayout>

#include "app/dialogs/blacklist_ui.h"
#include "app/dialogs/help_ui.h"
#include "app/entry/entry_context.h"
#include "app/entry/standard/standard_page.h"
#include "app/kit/app_paths.h"
#include "app/kit/app_style.h"
#include "app/kit/box_prompter.h"
#include "app/kit/input_guard.h"
#include "app/kit/plain_text.h"
#include "app/kit/unexpected_failure.h"
#include "app/kit/window_geometry.h"
#include "app/kit/window_placement.h"
#include "app/kit/window_tint.h"
#include "app/logic/failures.h"
#include "app/logic/shutdown.h"
#include "app/logic/window_settings.h"
#include "app/shell/menu_bar.h"
#include "logtools/export_ui.h"
#include "logtools/import_ui.h"
#include "logtools/log_merge_ui.h"
#include "logtools/pota_ui.h"
#include "radio/radio_box_ui.h"
#include "radio/radio_manager.h"
#include "store/kit/version.h"
#include "store/logfile/model.h"
#include "store/storage/app_paths.h"
#include "store/storage/backup_retention.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::app::shell {

namespace fs = std::filesystem;

namespace {

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The pages of the stack, in this order.
enum Page { STANDARD_PAGE = 0, EASY_PAGE = 1, FREE_PAGE = 2, CONTEST_PAGE = 3 };

Page page_of(const std::string& type) {
    if (type == "easy") return EASY_PAGE;
    if (type == "free") return FREE_PAGE;
    if (type == "contest") return CONTEST_PAGE;
    return STANDARD_PAGE;
}

}  // namespace

Window::Window(const std::optional<fs::path>& root, WindowOptions options, QWidget* parent)
    : QMainWindow(parent), now(options.clock ? std::move(options.clock) : logic::computer_clock()) {
    _reset_window_on_start = options.reset_window;
    if (options.prompter == nullptr) own_prompter = std::make_unique<kit::BoxPrompter>(this);
    prompter = options.prompter != nullptr ? options.prompter : own_prompter.get();
    setWindowTitle(QStringLiteral("Kavlo Ver") + qt_text(store::kit::VERSION));

    // The data root, its two log folders and the repository. These are the only folders made here.
    data_root = store::storage::data_directory(root);
    store::storage::ensure_logbook_directories(data_root);
    repo = std::make_unique<store::storage::Repository>(data_root);

    // The shipped contest rules, contest data and Cabrillo templates are seeded into the data root
    // here once the contest rule store exists; a failure of that seeding becomes asset_sync_warning.

    // The settings, exactly as read; any failure ends the start.
    read_settings();

    // The radio manager. The stale virtual-COM check joins here with the virtual pair; until then
    // radio_start_warning stays empty.
    radio_manager = std::make_unique<radio::RadioManager>(
        data_root, options.radio_serial ? std::move(*options.radio_serial) : radio::qt_serial_backend());

    // Backups kept per log, and the retention run; its problems are shown, they do not stop the start.
    repo->backup_keep = settings["backup_keep"].get<int>();
    std::vector<std::string> retention_errors;
    if (const auto failure = logic::failure_of([&] {
            retention_errors = store::storage::backup_retention::maintain(data_root, repo->backup_keep);
        })) {
        retention_errors.push_back(failure->message);
    }
    if (!retention_errors.empty()) {
        asset_sync_warning += "\nバックアップ整理: ";
        for (std::size_t i = 0; i < retention_errors.size(); ++i) {
            asset_sync_warning += (i > 0 ? " / " : "") + retention_errors[i];
        }
    }

    // The workspace tabs as saved.
    store::settings::RestoredWorkspaces restored =
        store::settings::restore(settings, store::logfile::to_jst(now()));
    workspace_sessions = std::move(restored.sessions);
    active_workspace_index = restored.active;
    recent_workspace_sessions = std::move(restored.recent);

    // What the entry pages share of the window, and the first size (the saved geometry is applied when
    // first shown).
    entry::ShellLinks links;
    links.active_tab = [this] { return active_tab(); };
    links.retitle_active_tab = [this] {
        if (session_tabs == nullptr || workspace_sessions.empty()) return;
        session_tabs->setTabText(static_cast<int>(active_workspace_index),
                                 qt_text(store::settings::session_title(_active_workspace())));
    };
    links.save_settings = [this] { persist_settings(); };
    links.current_log_changed = [this] { _update_current_log_buttons(); };
    links.radio_autoset = [this](std::string_view kind, std::string& band, std::string& rmks1,
                                 std::string& rmks2) {
        radio::AutoSetFields fields{band, rmks1, rmks2};
        if (radio_box == nullptr || !radio_box->apply_autoset(kind, fields)) return;
        band = std::move(fields.band);
        rmks1 = std::move(fields.rmks1);
        rmks2 = std::move(fields.rmks2);
    };
    entry_context = std::make_unique<entry::EntryContext>(*repo, settings, now, *prompter, std::move(links));
    entry_context->history_detail = std::move(options.history_detail);
    resize(kit::DEFAULT_SIZE);

    // The input guard first, so that every widget built from here on is polished under it.
    kit::install_input_guard();
    setStyleSheet(kit::app_style_sheet());
    build_menus();
    clock = new QLabel(this);
    clock->setObjectName(QStringLiteral("clock"));
    clock->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    clock->ensurePolished();
    clock->setMinimumWidth(clock->fontMetrics().horizontalAdvance(qt_text(logic::CLOCK_TEMPLATE)) + 20);
    // The bar gives a corner widget its own height from the top; as tall as the bar, the text is centred
    // on the menu titles.
    clock->setMinimumHeight(menuBar()->sizeHint().height());
    menuBar()->setCornerWidget(clock, Qt::TopRightCorner);
    timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, &Window::tick);
    timer->start();
    tick();

    // Accent strip, tab row and pages. The tab bar's handlers, the loading of the active tab
    // into its page and the first-start question for a blank station join here with the tab row and
    // the entry pages.
    build_frame();
    show_active_page();
    load_active_tab();

    // Geometry: restored on the first show, corrected on screen changes.
    placement_ = new kit::WindowPlacement(this, _reset_window_on_start, [this] {
        const auto it = settings.find("window_geometry");
        return it == settings.end() ? nlohmann::ordered_json() : *it;
    });
    // The radio starts when the settings enable it; the boxes follow the active tab.
    radio_manager->configure(settings);
    radio_box->update_for_tab();
}

Window::~Window() {
    // The box reads the manager: it goes first. The manager then waits for its worker.
    delete radio_box;
    radio_box = nullptr;
    radio_manager.reset();
}

void Window::read_settings() {
    config_path = store::storage::settings_path(data_root);
    // The snapshot kept is the one of exactly the bytes loaded; a file changed between the reads stops
    // the start instead of being taken for the one that was validated.
    const store::storage::Snapshot before = store::storage::Snapshot::read(config_path);
    store::storage::Snapshot loaded;
    const store::storage::Settings values = store::storage::load_settings(data_root, &loaded);
    if (loaded.data != before.data)
        throw store::kit::ExternalChange(std::string(store::storage::CHANGED_MESSAGE));
    store::storage::Settings validated = store::settings::validate(values);
    loaded.check(config_path);
    config_snapshot = std::move(loaded);
    settings = std::move(validated);
}

QWidget* Window::build_page(const QString& placeholder, QLabel*& page_status, const QString& status_text) {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("mainRoot"));
    auto* layout = new QVBoxLayout(root);
    // Until the entry page is built into the window, its place says so; nothing here records.
    QLabel* note = kit::plain_label(placeholder);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);
    page_status = kit::plain_label(status_text);
    page_status->setObjectName(QStringLiteral("status"));
    page_status->setWordWrap(true);
    layout->addWidget(page_status);
    scroll->setWidget(root);
    return scroll;
}

void Window::build_frame() {
    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* accent = new QWidget;
    accent->setObjectName(QStringLiteral("menuAccent"));
    accent->setAttribute(Qt::WA_StyledBackground, true);
    accent->setFixedHeight(3);
    column->addWidget(accent);

    auto* tab_row = new QHBoxLayout;
    tab_row->setContentsMargins(8, 4, 8, 2);
    tab_row->setSpacing(4);
    // The restored tabs are listed; switching, adding and closing tabs come with the tab row itself.
    session_tabs = new QTabBar;
    session_tabs->setObjectName(QStringLiteral("sessionTabs"));
    session_tabs->setExpanding(false);
    for (const store::settings::Workspace& tab : workspace_sessions) {
        session_tabs->addTab(QString::fromStdString(store::settings::session_title(tab)));
    }
    session_tabs->setCurrentIndex(static_cast<int>(active_workspace_index));
    session_tabs->setEnabled(false);
    tab_row->addWidget(session_tabs, 1);
    add_session_button = new QPushButton(QStringLiteral("＋タブ"));
    add_session_button->setObjectName(QStringLiteral("primary"));
    add_session_button->setToolTip(QStringLiteral("タブを追加・再開"));
    add_session_button->setFixedWidth(76);
    add_session_button->setEnabled(false);
    tab_row->addWidget(add_session_button, 0, Qt::AlignTop);
    radio::RadioBoxLinks radio_links;
    radio_links.settings = [this]() -> const store::storage::Settings& { return settings; };
    radio_links.save_settings = [this] { persist_settings(); };
    // Tabs are loaded only at start until the tab row takes the loading over.
    radio_links.loading = [] { return false; };
    radio_links.tab_kind = [this] { return _active_type(); };
    radio_links.show_status = [this](const std::string& text) {
        QLabel* line = status;
        const std::string kind = _active_type();
        if (kind == "easy") line = e_status;
        if (kind == "free") line = f_status;
        if (kind == "contest") line = c_status;
        if (line != nullptr) line->setText(qt_text(text));
    };
    radio_box = new radio::RadioBox(*radio_manager, *prompter, std::move(radio_links));
    radio_box->set_start_warning(radio_start_warning);
    tab_row->addWidget(radio_box, 0, Qt::AlignTop);
    column->addLayout(tab_row);

    page_stack = new QStackedWidget;
    QString standard_status = qt_text(STANDARD_STATUS_TEXT);
    if (!asset_sync_warning.empty()) standard_status += QStringLiteral("\n") + qt_text(asset_sync_warning);
    standard_page = new entry::StandardPage(*entry_context, standard_status);
    status = standard_page->status_label();
    page_stack->addWidget(standard_page);
    const QString not_built = QStringLiteral("このバージョンではまだ使えません。交信は記録されません。");
    page_stack->addWidget(
        build_page(QStringLiteral("EASYタブの入力ページは準備中です。") + not_built, e_status, {}));
    page_stack->addWidget(
        build_page(QStringLiteral("フリラタブの入力ページは準備中です。") + not_built, f_status, {}));
    page_stack->addWidget(
        build_page(QStringLiteral("コンテストタブの入力ページは準備中です。") + not_built, c_status, {}));
    column->addWidget(page_stack, 1);
    setCentralWidget(central);
}

void Window::show_active_page() { page_stack->setCurrentIndex(page_of(_active_type())); }

void Window::load_active_tab() {
    // The tab row takes over the loading of tabs once it exists; until then the active tab is loaded
    // once, at start, with the entry state of the previous tab cleared.
    entry_context->clear_tab_state();
    free_station.reset();
    if (_active_type() == "standard") standard_page->load_workspace(_active_workspace(), true);
}

store::settings::Workspace* Window::active_tab() {
    if (workspace_sessions.empty()) return nullptr;
    return &workspace_sessions[std::min(active_workspace_index, workspace_sessions.size() - 1)];
}

const store::settings::Workspace& Window::_active_workspace() const {
    // The restore always yields at least one tab.
    return workspace_sessions.at(std::min(active_workspace_index, workspace_sessions.size() - 1));
}

std::string Window::_active_type() const {
    const store::settings::Workspace& tab = _active_workspace();
    const auto it = tab.find("type");
    return it != tab.end() && it->is_string() ? it->get<std::string>() : std::string("standard");
}

void Window::tick() { clock->setText(QString::fromStdString(logic::clock_text(now()))); }

void Window::reload_logs() {
    // The EASY, free-radio and contest pages reload their own logs; they join here with those pages.
    if (_active_type() == "standard") standard_page->reload_logs();
}

void Window::_close_spot_tools(bool save) {
    _target_alert_dialog.close(save);
    _band_site_dialog.close(save);
}

store::storage::Settings Window::current_settings() {
    // The EASY, free-radio and contest pages store their fields and contribute their switches here
    // once they exist.
    _save_active_workspace_state();
    logic::PageSettings page = standard_page->page_settings();
    if (radio_box != nullptr) {
        page.radio_autoset_rmks1 = radio_box->rmks1_preference();
        page.radio_autoset_rmks2 = radio_box->rmks2_checked();
        page.radio_autoset_band = radio_box->band_checked();
    }
    std::optional<nlohmann::ordered_json> geometry;
    if (isVisible()) geometry = kit::state(this, placement_->was_maximized());
    return logic::window_settings(settings, workspace_sessions, active_workspace_index,
                                  recent_workspace_sessions, page, geometry);
}

void Window::persist_settings(const store::storage::Settings& values) {
    store::storage::Settings next = current_settings();
    for (const auto& [key, value] : values.items()) next[key] = value;
    store::storage::Settings validated = store::settings::validate(next);
    store::storage::save_settings(data_root, validated, config_snapshot);
    // The expectation for the next save is exactly what was written: a change another program makes
    // right after this write is then found, never adopted.
    config_snapshot =
        store::storage::Snapshot{store::storage::settings_bytes(validated), platform::stamp_of(config_path)};
    settings = std::move(validated);
}

void Window::apply_preferences(const store::storage::Settings& values) {
    persist_settings(values);
    repo->backup_keep = settings["backup_keep"].get<int>();
    standard_page->apply_preferences(settings);
    // Stops the running worker (at most 3 s) and starts a new one when the radio is enabled.
    radio_manager->configure(settings);
    radio_box->refresh();
}

void Window::build_menus() {
    // The update history is read once, with the menus, and shown unchanged for the whole run.
    dialogs::load_update_history(data_root);
    const auto folder = [this](fs::path path) -> std::function<void()> {
        return [this, path = std::move(path)] { kit::open_folder(*prompter, path); };
    };
    shell::build_menus(menuBar(), this, [&](std::string_view item) -> std::function<void()> {
        if (item == "本体の場所を開く") return folder(data_root);
        if (item == "ログを再読込") return [this] { reload_logs(); };
        if (item == "ログファイルの場所を開く") return folder(repo->book);
        if (item == "出力ファイルの場所を開く") return folder(repo->output);
        if (item == "レポートの場所を開く") return folder(data_root / "reports");
        if (item == "Kavlo再起動") return [this] { restart_kavlo(); };
        if (item == "Kavlo終了") return [this] { close(); };
        if (item == "バックアップ保存先を開く") return folder(repo->bak);
        if (item == "エクスポート") {
            return [this] {
                const std::string own =
                    entry_context->station ? entry_context->station->first : std::string();
                logtools::run_export_dialog(*repo, own, *prompter, this, {}, now);
            };
        }
        if (item == "POTA提出用ADIFファイル") {
            return [this] {
                const std::string own =
                    entry_context->station ? entry_context->station->first : std::string();
                logtools::run_pota_dialog(*repo, own, this);
            };
        }
        if (item == "ブラックリスト管理") return [this] { open_blacklist(); };
        for (const std::string_view topic :
             {dialogs::GUIDE_TOPIC, dialogs::FORMAT_TOPIC, dialogs::FLAGS_TOPIC, dialogs::HISTORY_TOPIC,
              dialogs::ABOUT_TOPIC}) {
            if (item == topic) {
                return [this, topic] {
                    dialogs::HelpDialog dialog(qt_text(topic), this);
                    kit::exec_dialog(dialog);
                };
            }
        }
        if (item == "ログファイル統合") return [this] { open_log_merge(); };
        if (item == "インポート") return [this] { open_import(); };
        return {};
    });
}

void Window::open_blacklist() {
    {
        dialogs::BlacklistDialog dialog(data_root, *prompter, this);
        kit::exec_dialog(dialog);
    }
    // The list may have changed: the next entry of a listed call warns again.
    entry_context->forget_blacklist_ack();
}

void Window::open_log_merge() {
    logtools::LogMergeDialog dialog(*repo, *prompter, this);
    connect(&dialog, &logtools::LogMergeDialog::logs_changed, this, kit::guarded([this] { reload_logs(); }));
    kit::exec_dialog(dialog);
}

void Window::open_import() {
    // The callsign set on the standard page, as the export takes it.
    const QString own =
        entry_context->station ? QString::fromStdString(entry_context->station->first) : QString();
    logtools::ImportDialog dialog(*repo, *prompter, own, this);
    connect(&dialog, &logtools::ImportDialog::logs_changed, this, [this] { reload_logs(); });
    kit::exec_dialog(dialog);
}

bool Window::close_after_full_restore() {
    _full_restore_exit = true;
    return close();
}

bool Window::close_for_update() {
    _update_exit = true;
    return close();
}

kit::SpotWindow* Window::show_spot_window(SpotKind kind, const std::function<kit::SpotWindow*()>& make) {
    return (kind == SpotKind::target_alerts ? _target_alert_dialog : _band_site_dialog).show(make);
}

void Window::restart_kavlo() {
    _restart_requested = true;
    if (!close()) _restart_requested = false;
}

std::optional<logic::CurrentLog> Window::_current_log_target(bool contest) const {
    // The own-callsign and date fields are the pages'; for the pages not built yet the tab's saved
    // callsign stands for the field and the date is today's.
    const store::settings::Workspace& tab = _active_workspace();
    logic::CurrentLogInput input;
    input.tab_type = _active_type();
    input.station = entry_context->station;
    if (input.tab_type == "standard") {
        input.own_field = standard_page->text("own").toStdString();
        input.date = standard_page->text("date").toStdString();
    } else {
        const auto call = tab.find("call");
        if (call != tab.end() && call->is_string()) input.own_field = call->get<std::string>();
    }
    input.today = logic::jst_date(now());
    return logic::current_log_target(*repo, contest, input);
}

void Window::_update_current_log_buttons() {
    for (const auto& [button, contest] : current_log_buttons) {
        if (button) button->setEnabled(_current_log_target(contest).has_value());
    }
}

void Window::open_current_log_search(bool contest) {
    // The search-and-edit window opens on the target here once it exists.
    (void)contest;
}

void Window::_save_active_workspace_state() {
    store::settings::Workspace* tab = active_tab();
    if (tab == nullptr) return;
    if (_active_type() == "standard") standard_page->store_workspace(*tab);
}

bool Window::ask_close_without_settings(const std::string& message) {
    kit::Question question;
    question.tone = kit::Tone::warning;
    question.title = logic::CLOSE_SAVE_TITLE;
    question.text = message;
    question.informative = logic::CLOSE_WITHOUT_SETTINGS_NOTE;
    question.choices = {{std::string(logic::STAY_OPEN), kit::Choice::Role::reject},
                        {std::string(logic::CLOSE_WITHOUT_SETTINGS), kit::Choice::Role::destructive}};
    question.default_choice = 0;
    question.escape_choice = 0;
    return prompter->ask(question) == 1;
}

void Window::closeEvent(QCloseEvent* event) {
    if (_full_restore_exit || _update_exit) {
        // The data now belongs to the restore or the update: no exit backups, no settings.
        _close_spot_tools(false);
        event->accept();
        return;
    }
    logic::ShutdownSteps steps;
    steps.stop_radio = [this] { radio_manager->stop(); };
    steps.close_repository = [this] { return repo->close(); };
    steps.save_settings = [this] { persist_settings(); };
    const std::optional<logic::ShutdownFailure> failure = logic::run_shutdown(steps);
    if (failure) {
        const bool leave =
            failure->stage == logic::ShutdownStage::settings && ask_close_without_settings(failure->message);
        if (failure->stage != logic::ShutdownStage::settings) {
            prompter->tell(kit::Tone::warning, logic::CLOSE_SAVE_TITLE, failure->message);
        }
        if (!leave) {
            event->ignore();
            return;
        }
    }
    _close_spot_tools(true);
    event->accept();
}

void Window::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    QTimer::singleShot(0, this, [this] { kit::apply_native_titlebar(this); });
    placement_->shown();
}

void Window::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && placement_ != nullptr) placement_->state_changed();
}

}  // namespace kavlo::app::shell
