#pragma once
// Answers the folder dialogs of the widget under test in place of the system's dialog.

#include <QtCore/QStringList>
#include <utility>

#include "app/kit/file_chooser.h"

namespace kavlo::test {

// While it lives, each folder dialog takes the next of `answers` (a cancel once none is left) and is
// recorded in `asked` as title + "|" + the folder it starts in.
struct ScriptedFolders {
    QStringList answers;
    QStringList asked;

    explicit ScriptedFolders(QStringList in_turn = {}) : answers(std::move(in_turn)) {
        app::kit::set_folder_chooser([this](QWidget*, const QString& title, const QString& folder) {
            asked << title + QStringLiteral("|") + folder;
            return answers.isEmpty() ? QString() : answers.takeFirst();
        });
    }
    ~ScriptedFolders() { app::kit::set_folder_chooser({}); }
    ScriptedFolders(const ScriptedFolders&) = delete;
    ScriptedFolders& operator=(const ScriptedFolders&) = delete;
};

}  // namespace kavlo::test
