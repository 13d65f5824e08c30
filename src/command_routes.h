#pragma once
// Every command the page can invoke, and the one way a call reaches it.
#include <memory>
#include <string>
#include <string_view>

#include "commands.h"
#include "document_commands.h"
#include "shell_recovery.h"

namespace qv {

// Asks the user for a folder in the system's dialog: its path, or empty when the dialog was
// cancelled.
using FolderDialog = std::string (*)();

// What the commands that keep state work on.
struct CommandState {
    // The document commands; gone once the application quits, and their names are then not taken.
    std::unique_ptr<DocumentCommands> documents;
    // The window's renderer restarts, which take_restart_notice reports.
    RendererRestarts restarts;
    // The window's folder dialog, which choose_folder opens; absent without a window, and the name
    // is then not taken.
    FolderDialog askFolder = nullptr;
};

// The program's state: document commands on the window's registry of chosen paths, answering
// through the application's event loop. Made on first use, once the application exists.
CommandState& programCommandState();

// The command dispatcher: runs the command of that name from the table and returns true, or
// returns false, without answering, for a name the table does not hold (compared exactly).
bool dispatchCommand(CommandState& state, const std::string& name, const nlohmann::json& args, const Respond& respond);

// The window's page starts loading (a reload, a renderer restart, a new page): the work the
// earlier page asked for and can no longer collect ends.
void pageLoadStarted(CommandState& state);

// The handler the program registers at start-up: dispatchCommand on programCommandState().
bool dispatchProgramCommand(const std::string& name, const nlohmann::json& args, const Respond& respond);

// The shell's refusal texts.
std::string commandNotFoundMessage(std::string_view name);
// There is no access list: the call came from a page of another origin.
std::string commandNotAllowedMessage(std::string_view name);

// Refuses calls from pages not of the program's origin before the handler sees them, gives the
// rest to the handler, and refuses a name it does not take. Answers exactly once.
void routeCommand(std::string_view pageUrl, const std::string& name, const nlohmann::json& args,
                  const CommandHandler& handler, const Respond& respond);

}  // namespace qv
