#pragma once
// Where the page's console lines go. Compiled per program, like the page origin.
#include <QString>

namespace qv {

enum class ConsoleLevel { Info, Warning, Error };

// The shipped program drops every line: the page's lines name the user's documents and folders, and
// a desktop session's standard error ends up in the system journal. The test and page-development
// programs hand them to the "js" logging category, as the web engine itself would, for whoever
// reads their output.
void relayPageConsoleLine(ConsoleLevel level, const QString& message, int line, const QString& source);

}  // namespace qv
