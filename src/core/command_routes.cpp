#include "core/command_routes.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <type_traits>

#include "core/certificates.h"
#include "core/credential_commands.h"
#include "core/evidence_commands.h"
#include "core/folder_listing.h"
#include "core/link_opener.h"
#include "core/program_identity.h"
#include "core/timestamp_reply.h"
#include "core/trust_anchors.h"
#include "core/tsa_request.h"
#include "core/tsa_settings.h"

namespace qv {
namespace {

using nlohmann::json;

// Runs a command; returns false when it cannot be taken now.
using CommandRun = bool (*)(CommandState& state, std::string_view name, const json& args, const Respond& respond);

struct CommandRoute {
    std::string_view name;
    CommandRun run;
};

// Runs a command whose one argument is the string under key, or refuses the call.
template <typename Command>
bool withString(std::string_view name, std::string_view key, const json& args, const Respond& respond,
                const Command& command) {
    if (const auto argument = stringArgument(args, key)) command(*argument, respond);
    else respond(invalidArguments(name, key));
    return true;
}

// Document commands whose work runs on the pool are given it, and those that take documents by
// their handles the window's registry too; the others answer at once.
template <auto command>
bool onDocuments(CommandState& state, std::string_view name, const json& args, const Respond& respond) {
    if (!state.documents) return false;
    if constexpr (std::is_invocable_v<decltype(command), DocumentCommands&, WorkPool&, ChosenPaths&, std::string_view,
                                      const json&, const Respond&>)
        std::invoke(command, *state.documents, state.pool, state.chosen, name, args, respond);
    else if constexpr (std::is_invocable_v<decltype(command), DocumentCommands&, WorkPool&, std::string_view,
                                           const json&, const Respond&>)
        std::invoke(command, *state.documents, state.pool, name, args, respond);
    else std::invoke(command, *state.documents, name, args, respond);
    return true;
}

// The evidence commands work on the journal and, but for the journal's own, on documents; taken
// while the document commands are.
template <auto command>
bool onEvidence(CommandState& state, std::string_view name, const json& args, const Respond& respond) {
    if (!state.documents || !state.journal) return false;
    if constexpr (std::is_invocable_v<decltype(command), WorkPool&, const ChosenPaths&, EvidenceJournal&,
                                      std::string_view, const json&, const Respond&>)
        command(state.pool, state.chosen, *state.journal, name, args, respond);
    else if constexpr (std::is_invocable_v<decltype(command), WorkPool&, const ChosenPaths&, std::string_view,
                                           const json&, const Respond&>)
        command(state.pool, state.chosen, name, args, respond);
    else if constexpr (std::is_invocable_v<decltype(command), WorkPool&, EvidenceJournal&, std::string_view,
                                           const json&, const Respond&>)
        command(state.pool, *state.journal, name, args, respond);
    else command(state.pool, *state.journal, respond);
    return true;
}

template <void (*command)(std::string_view, const json&, const Respond&)>
bool onCredentialStore(CommandState&, std::string_view name, const json& args, const Respond& respond) {
    command(name, args, respond);
    return true;
}

// The trust a token is checked against: the firm's anchors where settings are kept, and the system's.
TrustAnchors trustAnchorsIn(const CommandState& state) {
    return state.tsaPlace ? trustAnchorsOf(readTsaSettings(*state.tsaPlace)) : TrustAnchors{};
}

// What a token saved beside its document must meet: the trust above and the firm's policy.
TokenTrust tokenTrustIn(const CommandState& state) {
    if (!state.tsaPlace) return {};
    const TsaSettings settings = readTsaSettings(*state.tsaPlace);
    return {trustAnchorsOf(settings), settings.policy.empty() ? std::nullopt : std::optional(settings.policy)};
}

// A command on the firm's authority settings, answered at once on the window's thread.
template <CommandResult (*command)(const TsaSettingsPlace&, std::string_view, const json&)>
bool onTsaSettings(CommandState& state, std::string_view name, const json& args, const Respond& respond) {
    if (!state.tsaPlace) return false;
    respond(command(*state.tsaPlace, name, args));
    return true;
}

// The certificates of the file the user picks in the window's dialog, for the page to hand back
// with a token to check: each {der (base64), subject, fingerprint, notAfter, expired}.
CommandResult certificatesOfFile(const std::string& file) {
    const auto now = std::chrono::system_clock::now();
    nlohmann::json certificates = nlohmann::json::array();
    for (const auto& certificate : certificatesInFile(file)) {
        nlohmann::json described = describeCertificate(certificate.get(), now);
        described["der"] = QByteArray::fromStdString(derOf(certificate.get())).toBase64().toStdString();
        certificates.push_back(std::move(described));
    }
    if (certificates.empty())
        return failure("not-certificate", "Il file scelto non contiene certificati leggibili (PEM o DER).");
    return {true, {{"certificates", std::move(certificates)}}};
}

// Opens the certificate dialog after the call returns, from the event loop (as choose_folder
// does), and answers what `use` makes of the file picked, or null when the dialog is cancelled.
template <typename Use>
bool afterCertificateDialog(CommandState& state, const Respond& respond, Use use) {
    if (!state.askCertificate) return false;
    state.pool.later([ask = state.askCertificate, respond, use] {
        const std::string file = ask();
        respond(file.empty() ? CommandResult{true, nullptr} : use(file));
    });
    return true;
}

constexpr CommandRoute kCommands[] = {
    // Hands an https address, and nothing else, to the desktop's handler.
    {"open_external_url",
     [](CommandState&, std::string_view name, const json& args, const Respond& respond) {
         return withString(name, "url", args, respond, openExternalUrl);
     }},
    {"list_folder",
     [](CommandState& state, std::string_view name, const json& args, const Respond& respond) {
         return withString(name, "folder", args, respond, [&state](const std::string& folder, const Respond& r) {
             listChosenFolder(state.pool, state.chosen, folder, r);
         });
     }},
    {"choose_folder",
     [](CommandState& state, std::string_view, const json&, const Respond& respond) {
         if (!state.askFolder) return false;
         chooseFolder(state.pool, state.chosen, state.askFolder, respond);
         return true;
     }},
    // The files or folder of the page's own inputs, or of a drop, which the host saw first.
    {"take_choice",
     [](CommandState& state, std::string_view name, const json& args, const Respond& respond) {
         takeChoice(state.pool, state.chosen, name, args, respond);
         return true;
     }},
    {"fingerprint_start", onDocuments<&DocumentCommands::startBatch>},
    // The host walks the chosen folders itself: no listing crosses the bridge for them.
    {"fingerprint_walk", onDocuments<&DocumentCommands::startWalk>},
    {"fingerprint_results", onDocuments<&DocumentCommands::answerResults>},
    {"fingerprint_cancel", onDocuments<&DocumentCommands::cancel>},
    // A token in the set is checked, as request_timestamp checked it, before anything is written.
    {"save_evidence_beside",
     [](CommandState& state, std::string_view name, const json& args, const Respond& respond) {
         if (!state.documents || !state.journal) return false;
         saveEvidence(state.pool, state.chosen, *state.journal, tokenTrustIn(state), name, args, respond);
         return true;
     }},
    {"evidence_beside", onEvidence<&evidenceBeside>},
    {"journal_accepted", onEvidence<&journalAccepted>},
    {"journal_close", onEvidence<&journalClose>},
    {"journal_unfinished", onEvidence<&journalUnfinished>},
    {"save_download", onDocuments<&DocumentCommands::saveDownload>},
    {"save_report_pdf",
     [](CommandState& state, std::string_view name, const json& args, const Respond& respond) {
         if (!state.documents || !state.printPage) return false;
         state.documents->saveReport(state.pool, state.printPage, name, args, respond);
         return true;
     }},
    // Checked on a worker against the firm's anchors and the system's (see timestamp_reply.h).
    {"check_timestamp_reply",
     [](CommandState& state, std::string_view name, const json& args, const Respond& respond) {
         // Taken where documents are, as the other commands that work off the window's thread.
         if (!state.documents) return false;
         answerFromWorker(
             state.pool,
             [name, args, anchors = trustAnchorsIn(state)](const LoadEnded&) {
                 return checkTimestampReply(name, args, anchors);
             },
             respond);
         return true;
     }},
    // Names the certificates the check above trusts, for the verification report (trust_anchors.h).
    {"tsa_trust_anchors",
     [](CommandState& state, std::string_view, const json&, const Respond& respond) {
         if (!state.documents) return false;
         answerFromWorker(
             state.pool,
             [firmFile = trustAnchorsIn(state).firmFile](const LoadEnded&) { return trustAnchorsOf(firmFile); },
             respond);
         return true;
     }},
    // The host asks the firm's authority itself (tsa_request.h).
    {"request_timestamp",
     [](CommandState& state, std::string_view name, const json& args, const Respond& respond) {
         if (!state.documents || !state.tsaPlace) return false;
         if (!state.network) state.network = std::make_unique<QNetworkAccessManager>();
         requestTimestamp(state.pool, *state.network, readTsaSettings(*state.tsaPlace), name, args, respond);
         return true;
     }},
    // The firm's authority as set in "Impostazioni" (tsa_settings.h).
    {"tsa_settings_get",
     [](CommandState& state, std::string_view, const json&, const Respond& respond) {
         if (!state.tsaPlace) return false;
         respond({true, describeTsaSettings(readTsaSettings(*state.tsaPlace), std::chrono::system_clock::now())});
         return true;
     }},
    {"tsa_settings_set", onTsaSettings<setTsaAuthority>},
    {"tsa_anchor_add",
     [](CommandState& state, std::string_view, const json&, const Respond& respond) {
         if (!state.tsaPlace) return false;
         return afterCertificateDialog(state, respond, [place = *state.tsaPlace](const std::string& file) {
             return addTsaAnchorsFrom(place, file);
         });
     }},
    {"tsa_anchor_remove", onTsaSettings<removeTsaAnchor>},
    // The authority's certificate for a token that does not carry it, given to check_timestamp_reply.
    {"choose_authority_certificate",
     [](CommandState& state, std::string_view, const json&, const Respond& respond) {
         return afterCertificateDialog(state, respond, certificatesOfFile);
     }},
    // The credential commands keep the session token and the TSA account only (credential_commands.h).
    {"credential_get", onCredentialStore<getCredential>},
    {"credential_set", onCredentialStore<setCredential>},
    {"credential_delete", onCredentialStore<deleteCredential>},
    // True once after the host loaded the page again because its renderer had ended, false otherwise.
    {"take_restart_notice",
     [](CommandState& state, std::string_view, const json&, const Respond& respond) {
         respond({true, state.restarts.takeNotice()});
         return true;
     }},
};

const CommandRoute* findCommand(const std::string& name) {
    for (const auto& route : kCommands)
        if (route.name == name) return &route;
    return nullptr;
}

}  // namespace

std::vector<std::string_view> commandNames() {
    std::vector<std::string_view> names;
    for (const auto& route : kCommands) names.push_back(route.name);
    return names;
}

bool dispatchCommand(CommandState& state, const std::string& name, const json& args, const Respond& respond) {
    const CommandRoute* route = findCommand(name);
    return route && route->run(state, route->name, args, respond);
}

CommandHandler commandHandlerOn(CommandState& state) {
    return [&state](const std::string& name, const json& args, const Respond& respond) {
        Respond whileLoaded = [load = state.pool.currentLoad(), respond](CommandResult result) {
            if (!load->load()) respond(std::move(result));
        };
        return dispatchCommand(state, name, args, whileLoaded);
    };
}

void pageLoadStarted(CommandState& state) {
    state.pool.pageLoadStarted();
    state.chosen.forgetAll();
    if (state.documents) state.documents->cancelAllBatches();
}

void endCommandWork(CommandState& state) {
    state.pool.stop();
    state.documents.reset();
    // Its requests end with it, before the application they belong to.
    state.network.reset();
}

std::string commandNotFoundMessage(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string commandNotAllowedMessage(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}

void routeCommand(std::string_view pageUrl, const std::string& name, const json& args, const CommandHandler& handler,
                  const Respond& respond) {
    if (!isAppPage(pageUrl)) return respond(failure("not-allowed", commandNotAllowedMessage(name)));
    if (handler && handler(name, args, respond)) return;
    respond(failure("unknown-command", commandNotFoundMessage(name)));
}

}  // namespace qv
