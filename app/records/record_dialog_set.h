#pragma once
// The record dialogs as callbacks: what the search window opens on its contacts and what
// record_dialogs (app/records/record_dialogs_ui.h) fills with the real dialogs. A header of its own so
// that the dialogs and the window share it without including each other.

#include <functional>
#include <vector>

#include "store/search/search.h"

class QWidget;

namespace kavlo::interchange {

// The dialogs the window opens on its contacts. Each returns true when it wrote a change (its
// `saved`); the window then tells the main window and searches again.
struct RecordDialogs {
    std::function<bool(QWidget* parent, const store::search::Hit& hit)> detail;
    std::function<bool(QWidget* parent, const store::search::Hit& hit)> qsl;
    std::function<bool(QWidget* parent, const store::search::Hit& hit)> edit;
    std::function<bool(QWidget* parent, const std::vector<store::search::Hit>& checked)> delete_checked;
};

}  // namespace kavlo::interchange
