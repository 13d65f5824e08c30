#include "core/system_dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace qv {
namespace {

// The working folder of a program started from a desktop entry says nothing to the user.
QString& lastDialogFolder() {
    static QString folder = QDir::homePath();
    return folder;
}

}  // namespace

bool loadItalianQtTexts(QTranslator& translator) {
    return translator.load(QLocale(QLocale::Italian), QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

QString dialogStartFolder() { return lastDialogFolder(); }

void rememberDialogChoice(const QString& path, bool isFolder) {
    if (path.isEmpty()) return;
    lastDialogFolder() = isFolder ? QDir(path).absolutePath() : QFileInfo(path).absolutePath();
}

}  // namespace qv
