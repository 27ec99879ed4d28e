#pragma once
// The contest submission wizard's shared state and the seam its pages plug into.
//
// ContestWizard is what every page sees of the wizard: the state the pages share (selection, draft,
// scope, score, rule, event contexts, review rows ...) and the frame's actions. ContestDialog
// (contest_dialog.h) is the one implementation; pages never include it.
//
// A WizardPage (pages 3 to 5: ReviewPage, ScoringPage, SubmissionPane) builds its widgets on itself
// and is called by the frame at fixed points:
//   bottom_buttons  once at construction: the page's buttons of the bottom row, shown only while the
//                   page is shown, left of "次へ";
//   navigate        the page's share of the frame's navigate(), after the heading and the frame's
//                   buttons are set (the page may enable, disable or relabel `next_button`);
//   advance         the page's "次へ" step: true to go on, false to stay silently; a failure thrown
//                   (validation, storage, file) reaches the status line and the page stays;
//   enter           after the frame has shown the page by going forward;
//   leave           when the frame leaves the page backwards.

#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <map>
#include <nlohmann/json.hpp>  // the state holds rule documents by value
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_entries.h"
#include "store/search/search.h"
#include "store/storage/guarded_file.h"

class QComboBox;
class QPushButton;

namespace kavlo::app::kit {
class Prompter;
}
namespace kavlo::store::storage {
class Repository;
}

namespace kavlo::contest {

class RuleStore;

// The data of the contest box's entry for a contest without a registered rule; no rule path has it.
inline constexpr std::string_view MANUAL_CONTEST = "\x01manual-contest";

// What a selection was loaded from: two loads of equal scope read the same contacts.
struct TargetScope {
    std::string own;
    std::vector<std::string> paths;  // the checked logs in list order (search hits: the distinct sessions)
    std::string start;
    std::string end;
    std::string remarks;  // trimmed
    bool joint = false;
    std::pair<std::vector<std::string>, std::vector<std::string>> filter;  // FilterPane::state()
    // Search hits mode: (path text, line) of every hit in order; `from_hits` marks the mode.
    bool from_hits = false;
    std::vector<DraftKey> hits;
    bool operator==(const TargetScope&) const = default;
};

// One contest of page 1's list.
struct CatalogEntry {
    std::string label;
    std::string path;
    std::string search;  // contest_search_text of the rule
};

// The chosen rule as read for one use: the document, and for a registered rule its snapshot and path.
struct ChosenRule {
    Document rule;
    std::optional<store::storage::Snapshot> snapshot;
    std::optional<std::string> path;
};

class ContestWizard {
  public:
    explicit ContestWizard(store::storage::Repository& repository) : repo(repository) {}
    virtual ~ContestWizard() = default;
    ContestWizard(const ContestWizard&) = delete;
    ContestWizard& operator=(const ContestWizard&) = delete;

    // ---- shared state ----
    store::storage::Repository& repo;
    std::vector<store::search::Hit> imported_hits;          // search hits mode when not empty
    std::optional<Selection> selection;                     // absent until the first load
    Draft draft;                                            // draft key -> the contact's working values
    std::optional<TargetScope> loaded_scope;                // the scope of `selection`
    int page = 0;                                           // shown page of the review table, from 0
    bool loading = false;                                   // true while the review table is being filled
    std::optional<Score> result;                            // the last valid score
    Document rule;                                          // the rule the last score was computed with
    std::optional<store::storage::Snapshot> rule_snapshot;  // absent for a manual contest
    std::optional<std::string> rule_path;                   // absent for a manual contest
    std::map<std::string, Document> event_contexts;         // rule path text -> event context
    std::string activity_name = "コンテスト";
    std::vector<store::search::LogRow> review_rows;  // every loaded row, excluded ones too
    std::vector<CatalogEntry> rule_catalog;          // page 1's contest list

    // ---- frame widgets the pages use ----
    QComboBox* format = nullptr;    // page 1's format box: its current text is the chosen format
    QComboBox* rule_box = nullptr;  // the rule box page 4 shows (page 4 puts it into its layout)
    QPushButton* next_button = nullptr;

    // ---- the frame's services ----
    virtual app::kit::Prompter& prompter() const = 0;
    // The rule store of the data root; null when it could not be opened (the status line said why).
    virtual RuleStore* rule_store() const = 0;
    // The index of the shown page (0 to 4).
    virtual int current_page() const = 0;
    // Sets the heading, the bottom row and the shown page's own state.
    virtual void navigate() = 0;
    // The status line (plain text).
    virtual void set_status(const QString& text) = 0;
    virtual QString status() const = 0;
    // Drops the last score (every change of a contest value does).
    virtual void drop_result() = 0;
    // Scores again after page 4's debounce.
    virtual void schedule() = 0;
    // Whether the manual contest is chosen on page 1.
    virtual bool manual() const = 0;
    // The chosen rule read anew from its file, or the manual rule; nullopt with the prompt chosen.
    // Validation and storage failures pass on.
    virtual std::optional<ChosenRule> read_chosen_rule() = 0;
    // The event context of the chosen rule, or an empty object.
    virtual Document event_context() const = 0;
    // Stores a context for the chosen rule (the entry-condition dialog's result), then schedules
    // scoring and refreshes page 1's entry-condition row.
    virtual void set_event_context(const Document& context) = 0;
    // The entry-condition dialog for the chosen rule (page 1's and page 4's "参加部門・運用条件を変更…").
    virtual void open_conditions() = 0;
};

class WizardPage : public QWidget {
  public:
    explicit WizardPage(ContestWizard& wizard) : wizard_(wizard) {}

    virtual std::vector<QPushButton*> bottom_buttons() { return {}; }
    virtual void navigate() {}
    virtual bool advance() { return true; }
    virtual void enter() {}
    virtual void leave() {}

  protected:
    ContestWizard& wizard_;
};

}  // namespace kavlo::contest
