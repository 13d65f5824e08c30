// The process entry: start-up of the host, which never returns.
#include "command_routes.h"
#include "shell.h"

int main(int, char** argv) { qv::startHost(qv::qtStartupSteps(argv[0]), qv::dispatchProgramCommand); }
