/*
 * Turns a page console line into a Qt log message carrying the page's own source and line number,
 * or into nothing, as the build's macros decide.
 */
#include "program/page_console.h"

#include <QLoggingCategory>
#include <QMessageLogger>

namespace qv {

#if defined(QV_TEST_HOOKS) || defined(QV_PAGE_DEV_MODE)
void relayPageConsoleLine(ConsoleLevel level, const QString& message, int line, const QString& source) {
    static const QLoggingCategory category("js");
    // Named because the logger keeps only the pointer: the bytes must outlive it.
    const QByteArray file = source.toUtf8();
    QMessageLogger logger(file.constData(), line, nullptr, category.categoryName());
    switch (level) {
    case ConsoleLevel::Info:
        // info() without a category argument skips the filter rules, hence the explicit check;
        // noquote() keeps QDebug from quoting and escaping the text.
        if (category.isInfoEnabled()) logger.info().noquote() << message;
        break;
    case ConsoleLevel::Warning:
        if (category.isWarningEnabled()) logger.warning().noquote() << message;
        break;
    case ConsoleLevel::Error:
        if (category.isCriticalEnabled()) logger.critical().noquote() << message;
        break;
    }
}
#else
void relayPageConsoleLine(ConsoleLevel, const QString&, int, const QString&) {}
#endif

}  // namespace qv
