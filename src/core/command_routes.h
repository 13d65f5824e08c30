#pragma once
// Every command the page can invoke, and the one way a call reaches it.
#include <QNetworkAccessManager>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chosen_paths.h"
#include "core/commands.h"
#include "core/document_commands.h"
#include "core/evidence_journal.h"
#include "core/renderer_restarts.h"
#include "core/tsa_settings.h"
#include "core/work_pool.h"

namespace qv {

// Asks the user for a folder, or a file, in the system's dialog: its path, or empty when the
// dialog was cancelled.
using FolderDialog = std::string (*)();
using FileDialog = std::string (*)();

// What the commands that keep state work on. The program's start-up makes one and hands it to the
// window and to the command handler; tests make their own.
struct CommandState {
    // What the user chose in the window, which the dialogs, the drops and the commands that read
    // documents share.
    ChosenPaths chosen{};
    // The document commands; gone once the program ends its commands' work, and their names are
    // then not taken; absent, too, where nothing reads or writes documents.
    std::unique_ptr<DocumentCommands> documents;
    // The journal of the documents the service accepted (evidence_journal.h), in the program's data
    // folder; absent where nothing keeps one, and the evidence commands' names are then not taken.
    std::unique_ptr<EvidenceJournal> journal{};
    // The window's renderer restarts, which take_restart_notice reports.
    RendererRestarts restarts{};
    // The window's folder dialog, which choose_folder opens; absent without a window, and the name
    // is then not taken.
    FolderDialog askFolder = nullptr;
    // Prints the window's page to PDF, which save_report_pdf saves; absent without a window, and
    // the name is then not taken.
    PrintPage printPage{};
    // The window's dialog for a certificate file, which tsa_anchor_add and
    // choose_authority_certificate open; absent without a window, and the names are then not taken.
    FileDialog askCertificate = nullptr;
    // Where the firm's time-stamping authority is set (tsa_settings.h); absent where no settings
    // are kept, and the authority's commands are then not taken (a token is checked against the
    // system's store alone).
    std::optional<TsaSettingsPlace> tsaPlace{};
    // The window's network access, through which the host asks the authority; made at the first
    // request, gone once the program ends its commands' work.
    std::unique_ptr<QNetworkAccessManager> network{};
    // Where every command's work off the window's thread runs. Last: its workers end before the
    // commands they work for go.
    WorkPool pool{};
};

// The name of every command of the table, in its order.
std::vector<std::string_view> commandNames();

// The command dispatcher: runs the command of that name from the table and returns true, or
// returns false, without answering, for a name the table does not hold (compared exactly).
bool dispatchCommand(CommandState& state, const std::string& name, const nlohmann::json& args, const Respond& respond);

// The handler that dispatches on state, which must outlive it. Each call is answered only while
// the page load that made it lasts: a later page numbers its calls anew, and an answer meant for
// the earlier one would settle one of its calls.
CommandHandler commandHandlerOn(CommandState& state);

// The window's page starts loading (a reload, a renderer restart, a new page): the work the
// earlier page asked for and can no longer collect ends, its answers are dropped and the handles
// it was given are forgotten.
void pageLoadStarted(CommandState& state);

// The program is ending, its application still there: work under way ends at its next piece, the
// workers are joined and the document commands go.
void endCommandWork(CommandState& state);

// The shell's refusal texts.
std::string commandNotFoundMessage(std::string_view name);
// There is no access list: the call came from a page of another origin.
std::string commandNotAllowedMessage(std::string_view name);

// Refuses calls from pages not of the program's origin before the handler sees them, gives the
// rest to the handler, and refuses a name it does not take. Answers exactly once.
void routeCommand(std::string_view pageUrl, const std::string& name, const nlohmann::json& args,
                  const CommandHandler& handler, const Respond& respond);

}  // namespace qv
