/*
 * Offers a command to the document commands first and passes it to dispatchCommand when they do
 * not take it. The DocumentCommands object is made on first use, so the application object must
 * exist by then.
 */
#include "program_commands.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>
#include <thread>

#include "document_commands.h"

namespace qv {
namespace {

std::unique_ptr<DocumentCommands>& documentCommands() {
    static std::unique_ptr<DocumentCommands> commands;
    if (commands) return commands;
    auto* application = QCoreApplication::instance();
    // hardware_concurrency may return 0 when the count is unknown, hence the minimum of one.
    commands = std::make_unique<DocumentCommands>(
        chosenPaths(),
        [application](std::function<void()> task) {
            // Queued, the task runs later from the application's event loop, even when posted from
            // that same thread.
            QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
        },
        std::max(1u, std::thread::hardware_concurrency()));
    // Work under way stops, and the workers are joined, while the application they post to exists.
    QObject::connect(application, &QCoreApplication::aboutToQuit, [] { documentCommands().reset(); });
    return commands;
}

}  // namespace

bool dispatchProgramCommand(const std::string& name, const nlohmann::json& args, const Respond& respond) {
    if (auto& commands = documentCommands(); commands && commands->handle(name, args, respond)) return true;
    return dispatchCommand(name, args, respond);
}

}  // namespace qv
