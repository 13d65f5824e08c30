// The system's dialogs in the window's language, opening where the user last chose something.
#include <QCoreApplication>
#include <QDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include "core/system_dialogs.h"

namespace {

// Texts of Qt's own file dialog and of its buttons, as Debian's translations give them.
TEST(SystemDialogs, QtTextsAreItalian) {
    QTranslator translator;
    ASSERT_TRUE(qv::loadItalianQtTexts(translator)) << "qtbase_it.qm missing: install qt6-translations-l10n";
    EXPECT_EQ(translator.translate("QPlatformTheme", "Cancel"), QStringLiteral("Annulla"));
    EXPECT_EQ(translator.translate("QFileDialog", "Look in:"), QStringLiteral("Cerca in:"));
}

// One case only: the folder is the program's, kept for its whole run.
TEST(SystemDialogs, OpenInTheHomeThenWhereTheLastChoiceWasMade) {
    EXPECT_EQ(qv::dialogStartFolder(), QDir::homePath());
    qv::rememberDialogChoice(QStringLiteral("/srv/pratiche/Rossi/atto.pdf"), false);
    EXPECT_EQ(qv::dialogStartFolder(), QStringLiteral("/srv/pratiche/Rossi"));
    qv::rememberDialogChoice(QStringLiteral("/srv/pratiche/Verdi"), true);
    EXPECT_EQ(qv::dialogStartFolder(), QStringLiteral("/srv/pratiche/Verdi"));
    qv::rememberDialogChoice(QString(), true);
    EXPECT_EQ(qv::dialogStartFolder(), QStringLiteral("/srv/pratiche/Verdi"));
}

}  // namespace
