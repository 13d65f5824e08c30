#pragma once
// The Qt WebEngine implementation of the shell's start-up steps.
#include "core/command_routes.h"
#include "core/startup.h"

namespace qv {

// The window feeds `commands` (its folder dialog, renderer restarts and page loads) and ends their
// work when the event loop has ended; they must outlive the run.
StartupSteps qtStartupSteps(const char* programPath, CommandState& commands);

}  // namespace qv
