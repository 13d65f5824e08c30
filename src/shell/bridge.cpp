#include "shell/bridge.h"

#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "core/command_routes.h"
#include "program/page_origin.h"

namespace qv {
namespace {

constexpr char kBridgeObjectName[] = "qvBridge";

// The web channel lives in an isolated world of our own: page scripts never see `qt`, the channel
// or the published object (whose QObject members - objectName, destroyed, deleteLater - the channel
// would offer too). The two worlds share only the document, so calls and answers cross it as DOM
// events carrying JSON text; what the page can send is exactly a command call.
//
// Isolated world: forwards call events to the bridge and its answers back as answer events.
// Runs after the web channel library, inside the same function scope.
constexpr char kChannelRelay[] = R"JS(
  const host = new Promise((resolve) => {
    new QWebChannel(qt.webChannelTransport, (channel) => resolve(channel.objects.qvBridge));
  });
  host.then((bridge) => {
    bridge.answered.connect((callId, ok, valueJson) => {
      const detail = JSON.stringify([callId, ok, valueJson]);
      document.dispatchEvent(new CustomEvent('qv-host-answer', { detail }));
    });
  });
  document.addEventListener('qv-host-call', (event) => {
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (!Array.isArray(call) || call.length !== 3) return;
    const [callId, command, argumentsJson] = call;
    if (!Number.isSafeInteger(callId) || typeof command !== 'string' || typeof argumentsJson !== 'string') return;
    host.then((bridge) => bridge.invoke(command, argumentsJson, callId));
  });
)JS";

// Page world: window.qvHost.invoke(command, args) -> Promise; the page's globals gain only qvHost.
constexpr char kInvokeHelper[] = R"JS(
(function () {
  'use strict';
  const pending = new Map();
  let nextCallId = 1;
  document.addEventListener('qv-host-answer', (event) => {
    let answer;
    try {
      answer = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (!Array.isArray(answer)) return;
    const [callId, ok, valueJson] = answer;
    const call = pending.get(callId);
    if (!call) return;
    pending.delete(callId);
    const value = JSON.parse(valueJson);
    if (ok) call.resolve(value); else call.reject(value);
  });
  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const callId = nextCallId++;
      pending.set(callId, { resolve, reject });
      const detail = JSON.stringify([callId, String(command), JSON.stringify(args === undefined ? {} : args)]);
      document.dispatchEvent(new CustomEvent('qv-host-call', { detail }));
    });
  }
  Object.defineProperty(window, 'qvHost', { value: Object.freeze({ invoke }), enumerable: false });
})();
)JS";

QString relayScriptSource() {
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    library.open(QIODevice::ReadOnly);
    return QStringLiteral("(function () {\n'use strict';\n") + QString::fromUtf8(library.readAll()) +
           QString::fromUtf8(kChannelRelay) + QStringLiteral("\n})();\n");
}

// Both run before any script of the document, in the main frame only.
QWebEngineScript documentStartScript(const QString& name, const QString& source, quint32 world) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(false);
    return script;
}

}  // namespace

CommandBridge::CommandBridge(QWebEnginePage& page, CommandHandler handler)
    : QObject(&page), page_(page), handler_(std::move(handler)) {}

void CommandBridge::invoke(const QString& command, const QString& argumentsJson, int callId) {
    // The address is read when the call arrives: whatever document is shown now is the caller.
    const std::string pageUrl = addressText(page_.url());
    QPointer<CommandBridge> self(this);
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
    page.setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    page.scripts().insert(
        documentStartScript(QStringLiteral("qv-host-relay"), relayScriptSource(), QWebEngineScript::ApplicationWorld));
    page.scripts().insert(documentStartScript(QStringLiteral("qv-host-invoke"), QString::fromUtf8(kInvokeHelper),
                                              QWebEngineScript::MainWorld));
}

}  // namespace qv
