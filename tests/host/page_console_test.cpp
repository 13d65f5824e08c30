// The page's console lines: dropped by the shipped program, kept by the page-development one (this
// file is compiled into both test programs, each with its program's settings).
#include <QtGlobal>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program/page_console.h"

namespace {

std::vector<std::string> logged;

void remember(QtMsgType, const QMessageLogContext& context, const QString& message) {
    logged.push_back(std::string(context.category ? context.category : "") + ": " + message.toStdString());
}

TEST(PageConsole, LinesNamingDocumentsReachTheLogOnlyOutsideTheShippedProgram) {
    const QString line = QStringLiteral("Impronta calcolata: /home/studio/Pratiche/atto notarile.pdf");
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(remember);
    for (const auto level : {qv::ConsoleLevel::Info, qv::ConsoleLevel::Warning, qv::ConsoleLevel::Error})
        qv::relayPageConsoleLine(level, line, 12, QStringLiteral("quorvane://localhost/assets/index.js"));
    qInstallMessageHandler(previous);
#ifdef QV_PAGE_DEV_MODE
    const std::string expected = "js: " + line.toStdString();
    EXPECT_EQ(logged, (std::vector<std::string>{expected, expected, expected}));
#else
    EXPECT_EQ(logged, std::vector<std::string>{});
#endif
}

}  // namespace
