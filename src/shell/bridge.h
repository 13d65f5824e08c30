#pragma once
// The page's way to call host commands: window.qvHost.invoke(command, args) -> Promise, and nothing
// else: the web channel and the object it publishes stay in an isolated world of the host's own.
#include <QObject>
#include <QString>

#include "core/commands.h"

class QWebEnginePage;

namespace qv {

// Receives calls over the web channel; answers each by the `answered` signal, with the value as JSON.
class CommandBridge : public QObject {
    Q_OBJECT
public:
    CommandBridge(QWebEnginePage& page, CommandHandler handler);

public slots:
    void invoke(const QString& command, const QString& argumentsJson, int callId);

signals:
    void answered(int callId, bool ok, const QString& valueJson);

private:
    QWebEnginePage& page_;
    CommandHandler handler_;
};

// Publishes the bridge to the page's main frame (the page's own address is checked on each call).
void installCommandBridge(QWebEnginePage& page, CommandHandler handler);

}  // namespace qv
