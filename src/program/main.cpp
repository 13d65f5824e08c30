// The process entry: start-up of the host, which never returns. The commands' state is made here
// and lives as long as the program; the window and the command handler are given it.
#include <memory>

#include "core/command_routes.h"
#include "program/page_origin.h"
#include "shell/qt_host.h"

int main(int, char** argv) {
    qv::CommandState commands{
        .documents = std::make_unique<qv::DocumentCommands>(),
        .journal = std::make_unique<qv::EvidenceJournal>(qv::programDataFolder() + "/" + qv::kJournalFileName),
        .tsaPlace = qv::programTsaSettingsPlace()};
    qv::startHost(qv::qtStartupSteps(argv[0], commands), qv::commandHandlerOn(commands));
}
