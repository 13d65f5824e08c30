#pragma once
// The Qt WebEngine implementation of the shell's start-up steps.
#include "shell_startup.h"

namespace qv {

StartupSteps qtStartupSteps(const char* programPath);

}  // namespace qv
