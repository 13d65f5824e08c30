/*
 * Checks the page's requests about evidence files and their journal on the calling thread, then
 * runs the disk and journal work on the pool. Handles are turned into paths before a task is
 * queued, so the workers carry plain values and never look into the chosen paths. A save goes
 * either beside a document of this page load or beside the one a journal entry remembers; in both
 * cases the set's token is checked first and the entry is marked done last. The journal is shared
 * by reference with the queued tasks, so it must outlive the pool's work.
 */
#include "core/evidence_commands.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "core/document_commands.h"
#include "core/evidence_files.h"
#include "core/timestamp_reply.h"

namespace qv {
namespace {

using nlohmann::json;

constexpr std::size_t kFingerprintDigits = 64;

// Null stands both for a missing member and for args that are no object, so callers can pass an
// unchecked list item: for the item 5, memberOf(item, "kind") is null and the item is refused. The
// pointer leads into args and is good only as long as args is.
const json* memberOf(const json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    const auto member = args.find(key);
    return member == args.end() ? nullptr : &*member;
}

// 64 lowercase hex digits, one text for one fingerprint.
std::optional<std::string> fingerprintOf(const json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    // Uppercase digits are refused rather than folded, because fingerprints are later compared
    // with the journal's as plain text, where "AB" and "ab" would differ.
    const bool digits = text.size() == kFingerprintDigits && std::all_of(text.begin(), text.end(), [](char c) {
                            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                        });
    return digits ? std::optional<std::string>(text) : std::nullopt;
}

// The view returned is of the entry in kEvidenceKinds, not of the page's text, so it stays valid
// after the arguments are gone.
std::optional<std::string_view> kindOf(const json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    for (const std::string_view kind : kEvidenceKinds)
        if (value->get_ref<const std::string&>() == kind) return kind;
    return std::nullopt;
}

// Kinds named once each; absent for anything else.
std::optional<std::vector<std::string>> kindsOf(const json* value) {
    if (!value || !value->is_array() || value->empty()) return std::nullopt;
    std::vector<std::string> kinds;
    for (const auto& item : *value) {
        const auto kind = kindOf(&item);
        if (!kind || std::find(kinds.begin(), kinds.end(), *kind) != kinds.end()) return std::nullopt;
        kinds.emplace_back(*kind);
    }
    return kinds;
}

// An optional string argument: false when it is there but no string.
bool optionalString(const json& args, std::string_view key, std::optional<std::string>& value) {
    // A JSON null counts as present: {"entry": null} is refused, while leaving "entry" out passes
    // and leaves value as it was.
    const json* member = memberOf(args, key);
    if (member && !member->is_string()) return false;
    if (member) value = member->get<std::string>();
    return true;
}

// The nonce a token's request carried, given with the ".tsr" as hex: absent when none is given,
// false when it is given but no nonce.
bool tokenNonceOf(const json& file, std::optional<std::string>& nonceHex) {
    const json* nonce = memberOf(file, "nonce");
    if (!nonce) return true;
    // An empty text is refused here by itself, so a token cannot come with a nonce of no bytes.
    // The caller's nonceHex is set only after both checks pass.
    if (!nonce->is_string() || nonce->get_ref<const std::string&>().empty() ||
        !bytesFromHex(nonce->get_ref<const std::string&>()))
        return false;
    nonceHex = nonce->get<std::string>();
    return true;
}

// The files of a set, each kind at most once, and the nonce of its token. Bytes past
// kEvidenceMaxBytes set tooLarge, looked at before they are decoded.
std::optional<std::vector<EvidenceFile>> filesOf(const json& args, bool& tooLarge,
                                                 std::optional<std::string>& tokenNonceHex) {
    const json* files = memberOf(args, "files");
    if (!files || !files->is_array() || files->empty()) return std::nullopt;
    std::vector<EvidenceFile> set;
    for (const auto& file : *files) {
        const auto kind = kindOf(memberOf(file, "kind"));
        const json* hex = memberOf(file, "bytes");
        if (!kind || !hex || !hex->is_string()) return std::nullopt;
        // A nonce belongs to the token alone: with another kind its mere presence refuses the
        // whole set, even if it is well formed.
        if (*kind == kTokenKind ? !tokenNonceOf(file, tokenNonceHex) : memberOf(file, "nonce") != nullptr)
            return std::nullopt;
        // With two files of one kind it would be unclear which to write, and refusedToken looks at
        // the first token it finds, so a second one must not get past this point.
        if (std::any_of(set.begin(), set.end(), [&](const EvidenceFile& other) { return other.kind == *kind; }))
            return std::nullopt;
        // Two hex digits make one byte, so a text of exactly twice the limit still passes. The
        // limit holds for one file, not for the sum of the set.
        if (hex->get_ref<const std::string&>().size() > 2 * kEvidenceMaxBytes) {
            tooLarge = true;
            return std::nullopt;
        }
        auto bytes = bytesFromHex(hex->get_ref<const std::string&>());
        if (!bytes) return std::nullopt;
        set.push_back({*kind, std::move(*bytes)});
    }
    return set;
}

// All that a worker needs, held by value. The optional members choose the path: documentPath leads
// to saveBesideDocument, where journal may name the entry to mark done; without it the save
// follows the journal, to the entry named or else to the newest one done for the fingerprint.
struct EvidenceRequest {
    std::string fingerprintHex;
    std::string fingerprint;  // its 32 bytes
    std::vector<EvidenceFile> files;
    std::optional<std::string> tokenNonceHex;
    std::optional<std::string> documentPath;
    std::optional<std::string> entry;
    std::optional<std::string> journal;
};

// The request, or the refusal of its arguments.
std::optional<CommandResult> readRequest(const ChosenPaths& chosen, std::string_view command, const json& args,
                                         EvidenceRequest& request) {
    const auto fingerprintHex = fingerprintOf(memberOf(args, "fingerprint"));
    if (!fingerprintHex) return invalidArguments(command, "fingerprint");
    request.fingerprintHex = *fingerprintHex;
    // The result is dereferenced unchecked, which relies on fingerprintOf having let through
    // nothing but 64 hex digits. Loosening that check would need a test here.
    request.fingerprint = *bytesFromHex(*fingerprintHex);
    bool tooLarge = false;
    auto files = filesOf(args, tooLarge, request.tokenNonceHex);
    // Must come before the test of files: filesOf returns nothing in this case too, and the page
    // would be told of invalid arguments instead of a file that is too large.
    if (tooLarge) return evidenceFailure(EFBIG);
    if (!files || !evidenceFits(*files, request.fingerprint)) return invalidArguments(command, "files");
    request.files = std::move(*files);
    std::optional<std::string> handle;
    if (!optionalString(args, "document", handle)) return invalidArguments(command, "document");
    // A document and an entry would name two places for the same files, so giving both is refused.
    // The journal argument below is the reverse: it makes sense only together with a document.
    if (!optionalString(args, "entry", request.entry) || (handle && request.entry))
        return invalidArguments(command, "entry");
    if (!optionalString(args, "journal", request.journal) || (request.journal && !handle))
        return invalidArguments(command, "journal");
    // Returning nothing means no refusal. documentPath stays unset here, and saveEvidence reads
    // that as a save beside the journalled document.
    if (!handle) return std::nullopt;
    const auto document = chosen.find(*handle);
    if (!document) return notChosen(*handle);
    request.documentPath = document->path;
    return std::nullopt;
}

// Beside a document of this page load, its journal entry (when named) marked done once written.
CommandResult saveBesideDocument(EvidenceJournal& journal, std::string_view command, const EvidenceRequest& request) {
    // The entry is looked up and compared before anything is written, so naming the entry of
    // another document leaves the folder untouched.
    if (request.journal) {
        JournalEntry entry;
        if (CommandResult found = journal.find(*request.journal, entry); !found.ok) return found;
        if (entry.fingerprint != request.fingerprintHex) return invalidArguments(command, "journal");
    }
    CommandResult saved = saveEvidenceBeside(*request.documentPath, request.fingerprint, request.files);
    // A failed save returns before markDone, so the entry is not recorded as done for files that
    // were not written.
    if (!saved.ok || !request.journal) return saved;
    if (CommandResult done = journal.markDone(*request.journal, *request.documentPath); !done.ok) return done;
    return saved;
}

// Beside the document where the journal saw it last, once it is still that document.
CommandResult saveBesideJournalled(EvidenceJournal& journal, std::string_view command, const EvidenceRequest& request,
                                   const LoadEnded& ended) {
    JournalEntry entry;
    // An entry named by the page is taken by its id; without one, the journal is asked for the
    // newest entry done with this fingerprint.
    CommandResult found =
        request.entry ? journal.find(*request.entry, entry) : journal.newestDone(request.fingerprintHex, entry);
    if (!found.ok) return found;
    // Matters for an entry found by id, which may belong to another document than the fingerprint
    // sent with the files.
    if (entry.fingerprint != request.fingerprintHex) return invalidArguments(command, "fingerprint");
    // The path comes from the journal and may be long out of date, so the file there is compared
    // with the fingerprint before evidence is put beside it. The callback lets the comparison
    // notice that the page load has ended.
    CommandResult same = documentStillIs(entry.path, request.fingerprintHex, [&ended] { return ended.load(); });
    // Only a "changed" verdict closes the entry. After another failure it is left as it is, so a
    // later attempt can still use it.
    if (!same.ok) {
        // Not offered again; should the close not land, the next attempt finds the change again.
        if (same.value["code"] == "changed") journal.close({entry.id}, kClosedAsChanged);
        return same;
    }
    CommandResult saved = saveEvidenceBeside(entry.path, request.fingerprint, request.files);
    if (!saved.ok) return saved;
    if (CommandResult done = journal.markDone(entry.id, entry.path); !done.ok) return done;
    return saved;
}

// A number written as 3.0 is parsed as floating point and refused, though its value is whole.
std::optional<std::int64_t> integerOf(const json* value) {
    if (!value || !value->is_number_integer()) return std::nullopt;
    return value->get<std::int64_t>();
}

// Both 17 and "17" pass, and the value is handed on as the JSON it came as, so the two stay
// distinct.
bool isRecordId(const json* value) { return value && (value->is_string() || value->is_number_integer()); }

// The documents of journal_accepted, or the refusal of its arguments.
std::optional<CommandResult> readAccepted(const ChosenPaths& chosen, std::string_view command, const json& args,
                                          std::vector<AcceptedDocument>& documents) {
    // An empty list passes and reaches the journal as no documents. One bad item refuses the whole
    // call, since nothing is queued until all items are read.
    const json* entries = memberOf(args, "entries");
    if (!entries || !entries->is_array()) return invalidArguments(command, "entries");
    for (const auto& item : *entries) {
        const json* handle = memberOf(item, "document");
        const auto fingerprint = fingerprintOf(memberOf(item, "fingerprint"));
        const json* recordId = memberOf(item, "recordId");
        auto kinds = kindsOf(memberOf(item, "kinds"));
        if (!handle || !handle->is_string() || !fingerprint || !isRecordId(recordId) || !kinds)
            return invalidArguments(command, "entries");
        const auto document = chosen.find(handle->get<std::string>());
        if (!document) return notChosen(handle->get<std::string>());
        documents.push_back({document->path, *fingerprint, *recordId, std::move(*kinds)});
    }
    return std::nullopt;
}

// The set's token, when it has one, checked from the bytes about to be written as
// check_timestamp_reply checks one; a token that fails is refused "token-refused" with the
// check's reason, and nothing of the set is written.
std::optional<CommandResult> refusedToken(const EvidenceRequest& request, const TokenTrust& trust) {
    // Finding the first token is enough, as filesOf refuses a set with two. A set without a token
    // has nothing to check and goes on to be written.
    const auto token = std::find_if(request.files.begin(), request.files.end(),
                                    [](const EvidenceFile& file) { return file.kind == kTokenKind; });
    if (token == request.files.end()) return std::nullopt;
    TokenDemands demands;
    demands.nonceHex = request.tokenNonceHex;
    demands.policy = trust.policy;
    CommandResult checked = checkTimestampBytes(token->bytes, request.fingerprint, demands, trust.anchors);
    if (checked.ok) return std::nullopt;
    // The check's own code is replaced and its message kept, so the page can tell a refused token
    // from a failed write by the code alone.
    return failure("token-refused", checked.value.value("message", std::string()));
}

}  // namespace

// Arguments are refused at once; the token check and the writing share one task, so the bytes
// checked are the bytes written. trust is copied into the task, but command is a view whose text
// must last until the task has run.
void saveEvidence(WorkPool& pool, const ChosenPaths& chosen, EvidenceJournal& journal, const TokenTrust& trust,
                  std::string_view command, const json& args, const Respond& respond) {
    EvidenceRequest request;
    if (auto refusal = readRequest(chosen, command, args, request)) return respond(std::move(*refusal));
    answerFromWorker(
        pool,
        [&journal, trust, command, request = std::move(request)](const LoadEnded& ended) {
            if (auto refusal = refusedToken(request, trust)) return std::move(*refusal);
            return request.documentPath ? saveBesideDocument(journal, command, request)
                                        : saveBesideJournalled(journal, command, request, ended);
        },
        respond);
}

void evidenceBeside(WorkPool& pool, const ChosenPaths& chosen, std::string_view command, const json& args,
                    const Respond& respond) {
    const json* documents = memberOf(args, "documents");
    if (!documents || !documents->is_array()) return respond(invalidArguments(command, "documents"));
    std::vector<std::pair<std::string, std::string>> asked;  // path, fingerprint's bytes
    for (const auto& item : *documents) {
        const json* handle = memberOf(item, "document");
        const auto fingerprint = fingerprintOf(memberOf(item, "fingerprint"));
        if (!handle || !handle->is_string() || !fingerprint) return respond(invalidArguments(command, "documents"));
        const auto document = chosen.find(handle->get<std::string>());
        if (!document) return respond(notChosen(handle->get<std::string>()));
        // Paths are resolved here, while the handles can be looked up; the task then works from
        // its own list of pairs.
        asked.emplace_back(document->path, *bytesFromHex(*fingerprint));
    }
    answerFromWorker(
        pool,
        [asked = std::move(asked)](const LoadEnded& ended) {
            json results = json::array();
            for (const auto& [path, fingerprint] : asked) {
                // Looked at before each document, so a long list stops soon after the page load
                // ends. The results are then shorter than the list; otherwise they match it one
                // for one, in order.
                if (ended) break;
                results.push_back(proofBeside(path, fingerprint));
            }
            return CommandResult{true, {{"results", std::move(results)}}};
        },
        respond);
}

// The run number is checked before the entries, so a call wrong in both is refused for "run". The
// accepted documents go to the journal in a single call.
void journalAccepted(WorkPool& pool, const ChosenPaths& chosen, EvidenceJournal& journal, std::string_view command,
                     const json& args, const Respond& respond) {
    const auto run = integerOf(memberOf(args, "run"));
    if (!run) return respond(invalidArguments(command, "run"));
    std::vector<AcceptedDocument> documents;
    if (auto refusal = readAccepted(chosen, command, args, documents)) return respond(std::move(*refusal));
    answerFromWorker(
        pool,
        [&journal, run = *run, documents = std::move(documents)](const LoadEnded&) {
            return journal.accept(run, documents);
        },
        respond);
}

void journalClose(WorkPool& pool, EvidenceJournal& journal, std::string_view command, const json& args,
                  const Respond& respond) {
    const json* entries = memberOf(args, "entries");
    if (!entries || !entries->is_array()) return respond(invalidArguments(command, "entries"));
    std::vector<std::string> ids;
    for (const auto& id : *entries) {
        // Only the type is checked here; whether an id names an entry is left to journal.close.
        if (!id.is_string()) return respond(invalidArguments(command, "entries"));
        ids.push_back(id.get<std::string>());
    }
    const auto reason = stringArgument(args, "reason");
    // The reason must be one of kCloseReasons word for word, so free text from the page does not
    // reach the journal.
    if (!reason || std::find(std::begin(kCloseReasons), std::end(kCloseReasons), *reason) == std::end(kCloseReasons))
        return respond(invalidArguments(command, "reason"));
    answerFromWorker(
        pool,
        [&journal, ids = std::move(ids), reason = *reason](const LoadEnded&) { return journal.close(ids, reason); },
        respond);
}

// Takes no arguments and so refuses nothing itself; the answer is the journal's own, read on a
// worker like the other journal calls.
void journalUnfinished(WorkPool& pool, EvidenceJournal& journal, const Respond& respond) {
    answerFromWorker(
        pool, [&journal](const LoadEnded&) { return journal.unfinished(); }, respond);
}

}  // namespace qv
