// POSIX implementation of the system parts of platform/elevation.h: there is no elevation here.
#ifndef _WIN32

#include "platform/elevation.h"

namespace kavlo::platform {

namespace {

class NoElevation final : public Elevator {
  public:
    ElevatedResult run(const ElevatedRequest&) override { return {}; }
};

}  // namespace

std::unique_ptr<Elevator> system_elevator() { return std::make_unique<NoElevation>(); }

bool is_windows() noexcept { return false; }

std::filesystem::path system_folder() { return {}; }

}  // namespace kavlo::platform

#endif
