#pragma once
// The commands that keep a document's evidence beside it (evidence_files.h) and the journal of the
// documents the service accepted (evidence_journal.h). Their work runs on the pool's workers; the
// arguments are checked first, on the window's thread. Fingerprints are 64 lowercase hex digits,
// bytes lowercase hex; documents are the handles of this page load (chosen_paths.h).
//
//   save_evidence_beside {document?: handle, entry?: id, fingerprint, files: [{kind, bytes, nonce?}], journal?: id}
//       -> {number, files: [{kind, fileName, outcome}], movedAside: [fileName...], numberedBecause?}
//       a ".tsr" is checked first from the very bytes to be written, as check_timestamp_reply
//       checks a token (for the fingerprint, trusted, with the firm's policy, and with its
//       request's nonce when given, hex, beside its bytes): one that fails is refused
//       "token-refused" with the check's reason, and nothing of the set is written;
//       the document by its handle, or where the journal's entry recorded it, or (neither) where
//       this program last wrote the proof of that fingerprint; then read again: refused "changed"
//       when it is no longer that fingerprint (the entry is closed as such), "document-lost" when
//       gone, "unknown-entry", "unknown-document". journal (with document): the entry marked done
//       once the files are on disk; entry and neither mark theirs done too.
//   evidence_beside {documents: [{document: handle, fingerprint}]}
//       -> {results: [{ots: "valid"|"missing"|"invalid"|"other-version", fileName?}]} in order
//   journal_accepted {run, entries: [{document: handle, fingerprint, recordId, kinds}]} -> {entries: [id...]}
//   journal_close {entries: [id...], reason: "downloads"|"given-up"} -> null
//   journal_unfinished {} -> {runs: [{run, entries: [{entry, fingerprint, recordId, fileName, kinds}]}]}
#include <optional>
#include <string>
#include <string_view>

#include "core/chosen_paths.h"
#include "core/commands.h"
#include "core/evidence_journal.h"
#include "core/timestamp_reply.h"
#include "core/work_pool.h"

namespace qv {

// What a token written beside its document must meet: the trust and policy of the firm's
// authority, as request_timestamp checked it when it came.
struct TokenTrust {
    TrustAnchors anchors;
    std::optional<std::string> policy;
};

// The journal must outlive the pool's work.
void saveEvidence(WorkPool& pool, const ChosenPaths& chosen, EvidenceJournal& journal, const TokenTrust& trust,
                  std::string_view command, const nlohmann::json& args, const Respond& respond);
void evidenceBeside(WorkPool& pool, const ChosenPaths& chosen, std::string_view command, const nlohmann::json& args,
                    const Respond& respond);
void journalAccepted(WorkPool& pool, const ChosenPaths& chosen, EvidenceJournal& journal, std::string_view command,
                     const nlohmann::json& args, const Respond& respond);
void journalClose(WorkPool& pool, EvidenceJournal& journal, std::string_view command, const nlohmann::json& args,
                  const Respond& respond);
void journalUnfinished(WorkPool& pool, EvidenceJournal& journal, const Respond& respond);

}  // namespace qv
