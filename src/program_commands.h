#pragma once
// The program's command handler: the document commands on the window's registry of chosen paths,
// then the command table.
#include "commands.h"

namespace qv {

bool dispatchProgramCommand(const std::string& name, const nlohmann::json& args, const Respond& respond);

}  // namespace qv
