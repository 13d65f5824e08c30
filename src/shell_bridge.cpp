/*
 * Carries command calls from the page to the host and the answers back. A script injected into the
 * page defines `qvHost.invoke`, which numbers each call and sends it as JSON text over a web
 * channel; the bridge object routes it and emits `answered` with the same number, which settles
 * the waiting promise. The page owns both channel and bridge, so they end with it.
 */
#include "shell_bridge.h"

#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "shell_acl.h"
#include "shell_address.h"

namespace qv {
namespace {

// The injected script looks the object up as `channel.objects.qvBridge`, so a change of name has
// to be made in both places.
constexpr char kBridgeObjectName[] = "qvBridge";

// Runs after the web channel library, inside the same function scope, so the page's globals
// gain only `qvHost`. Values cross as JSON text both ways.
constexpr char kInvokeHelper[] = R"JS(
  const pending = new Map();
  let nextCallId = 1;
  const bridge = new Promise((resolve) => {
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const host = channel.objects.qvBridge;
      host.answered.connect((callId, ok, valueJson) => {
        const call = pending.get(callId);
        if (!call) return;
        pending.delete(callId);
        const value = JSON.parse(valueJson);
        if (ok) call.resolve(value); else call.reject(value);
      });
      resolve(host);
    });
  });
  function invoke(command, args) {
    return bridge.then((host) => new Promise((resolve, reject) => {
      const callId = nextCallId++;
      pending.set(callId, { resolve, reject });
      host.invoke(String(command), JSON.stringify(args === undefined ? {} : args), callId);
    }));
  }
  Object.defineProperty(window, 'qvHost', { value: Object.freeze({ invoke }), enumerable: false });
)JS";

QString bridgeScriptSource() {
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    library.open(QIODevice::ReadOnly);
    return QStringLiteral("(function () {\n'use strict';\n") + QString::fromUtf8(library.readAll()) +
           QString::fromUtf8(kInvokeHelper) + QStringLiteral("\n})();\n");
}

}  // namespace

CommandBridge::CommandBridge(QWebEnginePage& page, CommandHandler handler)
    : QObject(&page), page_(page), handler_(std::move(handler)) {}

void CommandBridge::invoke(const QString& command, const QString& argumentsJson, int callId) {
    // The address is read when the call arrives: whatever document is shown now is the caller.
    const std::string pageUrl = addressText(page_.url());
    // A handler may keep `respond` and call it after the page has gone and taken this bridge with
    // it; the QPointer is then null and the answer is dropped.
    QPointer<CommandBridge> self(this);
    // Shared, not captured by value, because each copy of the callback must see the same flag: a
    // second answer from any copy is ignored.
    auto answered = std::make_shared<bool>(false);
    Respond respond = [self, callId, answered](CommandResult result) {
        if (!self || *answered) return;
        *answered = true;
        emit self->answered(callId, result.ok, QString::fromStdString(answerText(result.value)));
    };
    routeCommand(pageUrl, command.toStdString(), argumentsFromText(argumentsJson.toStdString()), handler_, respond);
}

void installCommandBridge(QWebEnginePage& page, CommandHandler handler) {
    auto* channel = new QWebChannel(&page);
    channel->registerObject(kBridgeObjectName, new CommandBridge(page, std::move(handler)));
    page.setWebChannel(channel, QWebEngineScript::MainWorld);

    QWebEngineScript script;
    script.setName(QStringLiteral("qv-host-bridge"));
    script.setSourceCode(bridgeScriptSource());
    // At document creation `qvHost` exists before the page's own scripts run. Calls made before
    // the channel is ready wait on the `bridge` promise.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // Has to be the world given to setWebChannel, as `qt.webChannelTransport` exists only there.
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page.scripts().insert(script);
}

}  // namespace qv
