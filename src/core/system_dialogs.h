#pragma once
// What the system's file and folder dialogs take from the host: Qt's own texts in the window's
// language, and the folder they open in.
#include <QString>

class QTranslator;

namespace qv {

// Loads Qt's Italian texts (qtbase_it.qm, Debian's qt6-translations-l10n) into the translator;
// answers whether they were found.
bool loadItalianQtTexts(QTranslator& translator);

// The folder a dialog opens in: the one of the last choice made in a dialog, at first the user's home.
QString dialogStartFolder();

// Remembers where a choice was made: the chosen folder itself, or the folder of a chosen file.
// An empty path (a cancelled dialog) changes nothing.
void rememberDialogChoice(const QString& path, bool isFolder);

}  // namespace qv
