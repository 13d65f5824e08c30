/*
 * Rebuilds a list of entries in memory by replaying a file of JSON lines, and from then on changes
 * the file first and the memory second. Each public call takes the mutex, then goes through
 * loaded(), which does its reading once and is a plain check afterwards. A change travels through
 * append(), and only when that succeeds does it reach entries_ and byId_, so memory never holds
 * what the disk refused. When a failed append cannot be undone, forget() drops the memory and the
 * next call replays the file.
 */
#include "core/evidence_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <utility>

#include "core/path_walk.h"

namespace qv {
namespace {

using nlohmann::json;

constexpr const char* kJournalFailurePrefix = "Impossibile aggiornare il giornale delle notarizzazioni: ";
constexpr const char* kUnknownEntryPrefix = "Voce sconosciuta nel giornale delle notarizzazioni: ";
constexpr const char* kUnknownDocumentText =
    "Questo programma non ha salvato prove di questo documento accanto a esso: non sa dove si trova.";
// The journal is written again without what it no longer needs once it holds this many lines, and
// at least twice as many as it needs.
constexpr std::size_t kCompactAfterLines = 1000;
// Each hex digit carries 4 random bits, so an id has 64.
constexpr std::size_t kIdDigits = 16;

CommandResult journalFailure(int code) { return failure("io", kJournalFailurePrefix + osErrorDescription(code)); }

CommandResult unknownEntry(const std::string& id) { return failure("unknown-entry", kUnknownEntryPrefix + id); }

// Wall-clock time, since the value is stored in the file and outlives the process.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Names are bytes and JSON wants UTF-8: lines are written and read as the bridge carries its text
// (commands.h), so any name comes back as it was.
std::string lineText(const json& line) { return answerText(line) + '\n'; }

// apply() reads these same keys back: one renamed here alone would come back as its empty default
// after a restart.
json acceptedLine(const JournalEntry& entry) {
    return {{"op", "accepted"},
            {"entry", entry.id},
            {"run", entry.run},
            {"path", entry.path},
            {"fingerprint", entry.fingerprint},
            {"recordId", entry.recordId},
            {"kinds", entry.kinds},
            {"time", entry.time}};
}

json doneLine(const std::string& id, const std::string& path) {
    return {{"op", "done"}, {"entry", id}, {"path", path}};
}

// The reason lives in the file only: apply() does not read it, and a compaction drops closed
// entries together with it.
json closedLine(const std::string& id, std::string_view reason) {
    return {{"op", "closed"}, {"entry", id}, {"reason", reason}};
}

// A member that is missing or not an integer counts as 0, so an incomplete line still gives an
// entry.
std::int64_t integerOf(const json& line, std::string_view key) {
    const auto member = line.find(key);
    return member != line.end() && member->is_number_integer() ? member->get<std::int64_t>() : 0;
}

// Members of the array that are not strings are skipped; a missing or odd "kinds" gives an empty
// list.
std::vector<std::string> kindsOf(const json& line) {
    std::vector<std::string> kinds;
    const auto member = line.find("kinds");
    if (member == line.end() || !member->is_array()) return kinds;
    for (const auto& kind : *member)
        if (kind.is_string()) kinds.push_back(kind.get<std::string>());
    return kinds;
}

// Every byte of the file from where it is, or the errno value of the failure.
int readAll(int fd, std::string& text) {
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
        // Continuing runs the loop's condition again, so the interrupted read is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

EvidenceJournal::EvidenceJournal(std::string file) : file_(std::move(file)) {}

CommandResult EvidenceJournal::loaded() {
    if (loaded_) return {true, nullptr};
    const std::filesystem::path path(file_);
    std::error_code made;
    std::filesystem::create_directories(path.parent_path(), made);
    if (made) return journalFailure(made.value());
    // O_APPEND matters beyond the first write: a truncation leaves the descriptor's offset past
    // the new end, and without the flag the next write would leave a hole of zero bytes there.
    // O_NOFOLLOW refuses a link in the journal's place.
    Descriptor file(::open(file_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return journalFailure(errno);
    std::string text;
    if (const int error = readAll(file.get(), text)) return journalFailure(error);
    // What follows the last line break is a line an append never finished: it goes, so that the
    // next line starts a line of its own.
    const auto lastBreak = text.rfind('\n');
    // For "A\nBC" the last break is at 1, so 2 of the 4 bytes are kept; a text without any break
    // is dropped whole.
    const std::size_t whole = lastBreak == std::string::npos ? 0 : lastBreak + 1;
    if (whole < text.size()) {
        if (::ftruncate(file.get(), static_cast<off_t>(whole)) != 0 || ::fsync(file.get()) != 0)
            return journalFailure(errno);
        text.resize(whole);
    }
    // An empty journal may have just been created: its folder is synced so that the new name
    // itself survives a crash. This is a best effort, and a failure does not stop the loading.
    if (text.empty()) {
        const Descriptor folder(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() >= 0) syncFolder(folder.get());
    }
    std::size_t lineCount = 0;
    for (std::size_t start = 0; start < text.size(); ++lineCount) {
        // The break is always found, because the text now ends with one. Without the cut above,
        // npos + 1 would wrap to 0 and the loop would start over for ever.
        const std::size_t end = text.find('\n', start);
        apply(argumentsFromText(std::string_view(text).substr(start, end - start)));
        start = end + 1;
    }
    // Every step that can fail with an error comes before the replay, so a failed load leaves the
    // entries empty and the next call starts again from nothing.
    appendTo_ = std::move(file);
    loaded_ = true;
    // Comes after appendTo_ is set, since a compaction replaces that descriptor with the one of
    // the rewritten file.
    compactIfWorthIt(lineCount);
    return {true, nullptr};
}

// A line that is not one of ours (edited by hand, or from a later version) changes nothing.
void EvidenceJournal::apply(const json& line) {
    const auto op = stringArgument(line, "op");
    const auto id = stringArgument(line, "entry");
    if (!op || !id) return;
    const auto known = byId_.find(*id);
    // An "accepted" line for a known id passes this branch and matches neither of the later ones,
    // so the first one stands.
    if (*op == "accepted" && known == byId_.end()) {
        JournalEntry entry{*id,
                           integerOf(line, "run"),
                           stringArgument(line, "path").value_or(""),
                           stringArgument(line, "fingerprint").value_or(""),
                           line.value("recordId", json()),
                           kindsOf(line),
                           integerOf(line, "time")};
        byId_.emplace(entry.id, entries_.size());
        entries_.push_back(std::move(entry));
        return;
    }
    if (known == byId_.end()) return;
    JournalEntry& entry = entries_[known->second];
    // The last line wins: "done" after "closed" makes the entry Done, and "closed" after "done"
    // takes it out of what newestDone() considers.
    if (*op == "done") {
        entry.state = JournalEntry::State::Done;
        entry.path = stringArgument(line, "path").value_or(entry.path);
        // Counts "done" lines in file order, not acceptances. An entry marked done again moves to
        // the newest place.
        entry.doneOrder = ++doneCount_;
    } else if (*op == "closed") {
        entry.state = JournalEntry::State::Closed;
    }
}

// Kept are the open entries and, of each fingerprint, the one done last; a failed rewrite leaves
// the journal as it was.
void EvidenceJournal::compactIfWorthIt(std::size_t lineCount) {
    // Fingerprint to index of its Done entry with the largest doneOrder: of two entries with
    // orders 3 and 1, the first stays.
    std::map<std::string, std::size_t> newestDone;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const JournalEntry& entry = entries_[i];
        if (entry.state != JournalEntry::State::Done) continue;
        const auto [found, added] = newestDone.try_emplace(entry.fingerprint, i);
        if (!added && entries_[found->second].doneOrder < entry.doneOrder) found->second = i;
    }
    std::vector<JournalEntry> kept;
    std::string text;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const JournalEntry& entry = entries_[i];
        // The state is tested first, so the lookup only meets fingerprints already in the map.
        // Otherwise operator[] would insert new ones and spoil the count of lines below.
        const bool done = entry.state == JournalEntry::State::Done && newestDone[entry.fingerprint] == i;
        if (entry.state != JournalEntry::State::Open && !done) continue;
        text += lineText(acceptedLine(entry));
        if (done) text += lineText(doneLine(entry.id, entry.path));
        kept.push_back(entry);
    }
    // One "accepted" line for each kept entry and one "done" line for each fingerprint. With 500
    // open and 50 done entries kept, 550 + 50 = 600 lines are needed, and the rewrite waits for
    // 1200.
    const std::size_t neededLines = kept.size() + newestDone.size();
    if (lineCount < kCompactAfterLines || lineCount < 2 * neededLines) return;

    const std::filesystem::path path(file_);
    const Descriptor folder(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    TempFile temp;
    if (folder.get() < 0 || writeTemp(folder.get(), path.filename().string(), text, temp) != 0) return;
    // Opened before the file takes the journal's place, so that a failure here still leaves the
    // old journal and its descriptor in use. Keeping the old descriptor after the replacement
    // would send later appends to a file no longer under that name.
    Descriptor rewritten(::openat(folder.get(), temp.name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (rewritten.get() < 0 || placeTempOver(folder.get(), temp, path.filename().string()) != 0) {
        discardTemp(folder.get(), temp);
        return;
    }
    syncFolder(folder.get());
    appendTo_ = std::move(rewritten);
    entries_.clear();
    byId_.clear();
    // The orders are numbered anew as a replay of the rewritten file would number them. They may
    // change between fingerprints, which is harmless: they are compared only within one, and one
    // done entry of each is left.
    doneCount_ = 0;
    for (auto& entry : kept) {
        if (entry.state == JournalEntry::State::Done) entry.doneOrder = ++doneCount_;
        byId_.emplace(entry.id, entries_.size());
        entries_.push_back(std::move(entry));
    }
}

CommandResult EvidenceJournal::append(const std::vector<json>& lines) {
    std::string text;
    for (const auto& line : lines) text += lineText(line);
    struct stat before {};
    // The size before the write is where a failed append is cut back to.
    if (::fstat(appendTo_.get(), &before) != 0) return journalFailure(errno);
    int error = writeAll(appendTo_.get(), text);
    // A failed sync also undoes the lines, even if fully written: the caller reports a failure and
    // leaves memory unchanged, so they must not reappear at the next load.
    if (error == 0 && ::fdatasync(appendTo_.get()) != 0) error = errno;
    if (error == 0) return {true, nullptr};
    // A line written in part would join the next one: the journal goes back to its last line, or,
    // when even that fails, is read again at its next use (which drops the part).
    if (::ftruncate(appendTo_.get(), before.st_size) != 0) forget();
    return journalFailure(error);
}

// Everything a replay fills is emptied as well: entries left behind would make it ignore their
// "accepted" lines and count their "done" lines twice.
void EvidenceJournal::forget() {
    loaded_ = false;
    appendTo_ = Descriptor();
    entries_.clear();
    byId_.clear();
    doneCount_ = 0;
}

// The ids in drawn are checked too, because those of the current call enter byId_ only after their
// lines are written.
std::string EvidenceJournal::newId(const std::vector<JournalEntry>& drawn) const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::random_device source;
    for (;;) {
        std::string id;
        while (id.size() < kIdDigits) id += kDigits[source() & 0xf];
        const bool taken = byId_.contains(id) ||
                           std::any_of(drawn.begin(), drawn.end(), [&id](const auto& entry) { return entry.id == id; });
        if (!taken) return id;
    }
}

CommandResult EvidenceJournal::accept(std::int64_t run, const std::vector<AcceptedDocument>& documents) {
    std::lock_guard lock(mutex_);
    if (CommandResult ready = loaded(); !ready.ok) return ready;
    std::vector<JournalEntry> added;
    std::vector<json> lines;
    const std::int64_t time = nowMs();
    for (const auto& document : documents) {
        added.push_back(
            {newId(added), run, document.path, document.fingerprint, document.recordId, document.kinds, time});
        lines.push_back(acceptedLine(added.back()));
    }
    // All documents go in one append, so a failure records none of them and their ids are never
    // handed out.
    if (CommandResult written = append(lines); !written.ok) return written;
    json ids = json::array();
    for (auto& entry : added) {
        ids.push_back(entry.id);
        // The size before the push is the index the entry is about to take, so this line must come
        // first.
        byId_.emplace(entry.id, entries_.size());
        entries_.push_back(std::move(entry));
    }
    return {true, {{"entries", std::move(ids)}}};
}

CommandResult EvidenceJournal::close(const std::vector<std::string>& ids, std::string_view reason) {
    std::lock_guard lock(mutex_);
    if (CommandResult ready = loaded(); !ready.ok) return ready;
    std::vector<json> lines;
    for (const auto& id : ids) {
        // Every id is checked before anything is written, so one unknown id leaves the others open
        // too. An id given twice only adds a second line with the same effect.
        if (!byId_.contains(id)) return unknownEntry(id);
        lines.push_back(closedLine(id, reason));
    }
    if (CommandResult written = append(lines); !written.ok) return written;
    // Going through apply() keeps the live state equal to what a replay of the file would give.
    for (const auto& line : lines) apply(line);
    return {true, nullptr};
}

// The entry's present state is not checked: a closed entry becomes Done, and one already done
// takes the new path and a later order.
CommandResult EvidenceJournal::markDone(const std::string& id, const std::string& path) {
    std::lock_guard lock(mutex_);
    if (CommandResult ready = loaded(); !ready.ok) return ready;
    if (!byId_.contains(id)) return unknownEntry(id);
    const json line = doneLine(id, path);
    if (CommandResult written = append({line}); !written.ok) return written;
    apply(line);
    return {true, nullptr};
}

CommandResult EvidenceJournal::unfinished() {
    std::lock_guard lock(mutex_);
    if (CommandResult ready = loaded(); !ready.ok) return ready;
    // The map's ascending keys give the order of the runs; within a run, entries follow entries_.
    std::map<std::int64_t, json> runs;
    for (const auto& entry : entries_) {
        if (entry.state != JournalEntry::State::Open) continue;
        auto& listed = runs.try_emplace(entry.run, json::array()).first->second;
        listed.push_back({{"entry", entry.id},
                          {"fingerprint", entry.fingerprint},
                          {"recordId", entry.recordId},
                          {"fileName", lastComponent(entry.path)},
                          {"kinds", entry.kinds}});
    }
    json answer = json::array();
    for (auto& [run, entries] : runs) answer.push_back({{"run", run}, {"entries", std::move(entries)}});
    return {true, {{"runs", std::move(answer)}}};
}

CommandResult EvidenceJournal::find(const std::string& id, JournalEntry& found) {
    std::lock_guard lock(mutex_);
    if (CommandResult ready = loaded(); !ready.ok) return ready;
    const auto known = byId_.find(id);
    if (known == byId_.end()) return unknownEntry(id);
    // A copy made under the lock, so later changes or a reload do not touch what the caller holds.
    // On failure found is left as it was.
    found = entries_[known->second];
    return {true, nullptr};
}

CommandResult EvidenceJournal::newestDone(const std::string& fingerprint, JournalEntry& found) {
    std::lock_guard lock(mutex_);
    if (CommandResult ready = loaded(); !ready.ok) return ready;
    const JournalEntry* newest = nullptr;
    // Position says nothing about which proof is newest: an entry accepted first but done second
    // has order 2 and wins over the one with order 1.
    for (const auto& entry : entries_) {
        if (entry.state == JournalEntry::State::Done && entry.fingerprint == fingerprint &&
            (!newest || newest->doneOrder < entry.doneOrder))
            newest = &entry;
    }
    if (!newest) return failure("unknown-document", kUnknownDocumentText);
    found = *newest;
    return {true, nullptr};
}

}  // namespace qv
