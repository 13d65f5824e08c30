/*
 * Takes the page's request to save a file, or its own printed report, checks the arguments on the
 * window's thread and leaves the disk work to the pool. Both paths end in saveDownloadInto, so
 * they share its naming, size limit and failure texts; a report takes an extra turn through the
 * printer, whose callback queues the write.
 */
#include "core/document_commands.h"

#include <string>
#include <utility>

namespace qv {
namespace {

constexpr const char* kNotChosenPrefix = "Documento non scelto in questa finestra: ";
constexpr const char* kReportFailureText = "Impossibile creare il PDF del rapporto di verifica.";

}  // namespace

CommandResult notChosen(const std::string& handle) { return failure("not-chosen", kNotChosenPrefix + handle); }

DocumentCommands::DocumentCommands(DownloadsFolder downloads) : downloads_(std::move(downloads)) {}

void DocumentCommands::saveDownload(WorkPool& pool, std::string_view command, const nlohmann::json& args,
                                    const Respond& respond) {
    const auto name = stringArgument(args, "fileName");
    const auto content = stringArgument(args, "content");
    if (!name) return respond(invalidArguments(command, "fileName"));
    if (!content) return respond(invalidArguments(command, "content"));
    // Refused before decoding: the text of too large a file is not worth reading.
    if (content->size() > (kDownloadMaxBytes + 2) / 3 * 4) return respond(downloadTooLarge());
    // The bound above comes to 44,739,244 characters for a limit of 33,554,432 bytes. Base64 of
    // that length can still hold 33,554,433 bytes, one too many, so saveDownloadInto measures the
    // decoded bytes again.
    auto bytes = bytesFromBase64(*content);
    if (!bytes) return respond(invalidArguments(command, "content"));
    answerFromWorker(
        pool,
        [folder = downloads_(), name = *name, bytes = std::move(*bytes)](const LoadEnded&) {
            return saveDownloadInto(folder, name, bytes);
        },
        respond);
}

void DocumentCommands::saveReport(WorkPool& pool, const PrintPage& print, std::string_view command,
                                  const nlohmann::json& args, const Respond& respond) {
    const auto name = stringArgument(args, "fileName");
    if (!name) return respond(invalidArguments(command, "fileName"));
    // The folder is asked for now, on the window's thread, not inside the callback. The pool is
    // held by reference and must outlive the printing.
    print([&pool, folder = downloads_(), name = *name, respond](std::string pdf) {
        if (pdf.empty()) return respond(failure("print-failed", kReportFailureText));
        if (pdf.size() > kDownloadMaxBytes) return respond(downloadTooLarge());
        answerFromWorker(
            pool,
            [folder, name, pdf = std::move(pdf)](const LoadEnded&) { return saveDownloadInto(folder, name, pdf); },
            respond);
    });
}

}  // namespace qv
