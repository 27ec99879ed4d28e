// The entry point of the logbook application.

#include <iostream>

#include "app/launch.h"
#include "app/startup.h"
#include "backup/update_self_check.h"
#include "store/storage/app_paths.h"

int main(int argc, char** argv) {
    using namespace kavlo;
    // The updater's check of a fresh installation: no window, no guard, no lock, nothing of Qt's GUI.
    if (app::has_flag(app::arguments(argc, argv), app::SELF_CHECK_FLAG)) return backup::update_self_check();
    const int code = app::launch(argc, argv);
    return app::finish_launch(code, app::restart_command(), store::storage::data_directory(), std::cerr);
}
