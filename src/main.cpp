// The process entry: start-up of the host, which never returns. The commands' state is made here
// and lives as long as the program; the window and the command handler are given it.
#include <memory>

#include "command_routes.h"
#include "page_origin.h"
#include "shell.h"

int main(int, char** argv) {
    qv::CommandState commands{
        .documents = std::make_unique<qv::DocumentCommands>(),
        .journal = std::make_unique<qv::EvidenceJournal>(qv::programDataFolder() + "/" + qv::kJournalFileName),
        .tsaPlace = qv::programTsaSettingsPlace()};
    qv::startHost(qv::qtStartupSteps(argv[0], commands), qv::commandHandlerOn(commands));
}
