#pragma once
// The journal of the documents whose notarization the service accepted (and charged for), kept in
// the program's data folder so that a run killed halfway is known at the next start: what was
// accepted and never got its proof beside the document, nor into the downloads. One JSON object a
// line, only ever appended, each append on the disk before the page hears of it; a line cut short
// by a kill during an append is dropped when the journal is next read. Entries whose proof was
// written stay (the newest of each fingerprint), so that a later proof of a document finds where
// this program wrote its earlier one. The command state (command_routes.h) owns the one journal;
// its calls come from the pool's workers, one at a time.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/commands.h"
#include "core/safe_write.h"

namespace qv {

struct JournalEntry {
    enum class State { Open, Done, Closed };
    std::string id;
    std::int64_t run = 0;     // ms since the epoch the run started, as the page named it
    std::string path;         // the document, where it was accepted or where its proof was last written
    std::string fingerprint;  // 64 hex digits
    nlohmann::json recordId;  // the service's record, as the page named it
    std::vector<std::string> kinds;
    std::int64_t time = 0;  // ms since the epoch it was recorded
    State state = State::Open;
    std::uint64_t doneOrder = 0;  // larger for a later proof written
};

// A document the service accepted, as the page reports it.
struct AcceptedDocument {
    std::string path;
    std::string fingerprint;
    nlohmann::json recordId;
    std::vector<std::string> kinds;
};

// The journal's file in the program's data folder.
constexpr const char* kJournalFileName = "evidence-journal.jsonl";

// Why an entry needs no more work: the page's reasons, and the host's own for a document changed.
constexpr std::string_view kCloseReasons[] = {"downloads", "given-up"};
constexpr std::string_view kClosedAsChanged = "changed";

class EvidenceJournal {
public:
    // The journal in that file, read at its first use (its folder made when missing).
    explicit EvidenceJournal(std::string file);

    // The failures below: code "io" when the journal cannot be read or written.

    // Records the documents of the run; success value: their entry ids in order.
    CommandResult accept(std::int64_t run, const std::vector<AcceptedDocument>& documents);
    // Closes the entries for that reason (kCloseReasons, kClosedAsChanged); an id the journal does
    // not hold fails with "unknown-entry" and nothing is recorded. Success value: null.
    CommandResult close(const std::vector<std::string>& ids, std::string_view reason);
    // The entry's proof was written beside the document at that path.
    CommandResult markDone(const std::string& id, const std::string& path);
    // {runs: [{run, entries: [{entry, fingerprint, recordId, fileName, kinds}]}]}: the entries neither
    // done nor closed, by run, oldest run first, each run's in the order recorded.
    CommandResult unfinished();
    // The entry of that id ("unknown-entry" when there is none), or the one whose proof was written
    // last of that fingerprint ("unknown-document" when there is none).
    CommandResult find(const std::string& id, JournalEntry& found);
    CommandResult newestDone(const std::string& fingerprint, JournalEntry& found);

private:
    CommandResult loaded();                                           // under mutex_
    CommandResult append(const std::vector<nlohmann::json>& lines);   // under mutex_
    void apply(const nlohmann::json& line);                           // under mutex_
    void compactIfWorthIt(std::size_t lineCount);                     // under mutex_
    void forget();                                                    // under mutex_
    std::string newId(const std::vector<JournalEntry>& drawn) const;  // under mutex_

    const std::string file_;
    std::mutex mutex_;
    bool loaded_ = false;
    Descriptor appendTo_;
    std::vector<JournalEntry> entries_;                  // in the order recorded
    std::unordered_map<std::string, std::size_t> byId_;  // index into entries_
    std::uint64_t doneCount_ = 0;
};

}  // namespace qv
