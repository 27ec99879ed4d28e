// The entry point of the logbook application.

#include <iostream>

#include "app/logic/startup.h"
#include "app/shell/launch.h"
#include "backup/update_self_check.h"
#include "store/storage/app_paths.h"

int main(int argc, char** argv) {
    using namespace kavlo;
    // The updater's check of a fresh installation: no window, no guard, no lock, nothing of Qt's GUI.
    if (app::logic::has_flag(app::logic::arguments(argc, argv), app::logic::SELF_CHECK_FLAG)) {
        return backup::update_self_check();
    }
    const int code = app::shell::launch(argc, argv);
    return app::logic::finish_launch(code, app::logic::restart_command(), store::storage::data_directory(),
                                     std::cerr);
}
