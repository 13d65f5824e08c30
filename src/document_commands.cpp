/*
 * Fingerprints the files a user chose and saves proofs beside them, with the slow work on a pool
 * and the answers on the window's thread. startBatch queues one task per file and answers an id;
 * each task stores its outcome in the batch and posts a call to deliver. The page asks for results
 * with answerResults, which parks its Respond in the batch until deliver has something to give, in
 * the order the files were listed. A batch leaves batches_ once all its outcomes are delivered or
 * it is cancelled as a whole.
 */
#include "document_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <set>

#include "fingerprint.h"

namespace qv {

struct FingerprintRequest {
    std::string name;
    std::string relativePath;
    // What the page knows of the file, when it knows it without asking the system (a file of a
    // host listing); a picked file's size and date would cost the page a round trip each.
    std::optional<FileStamp> stamp;
};

// Queued tasks hold this through a shared_ptr, so it outlives its entry in batches_ until the last
// task lets go. The requests are complete before the first task is queued and are not altered
// afterwards, which is why workers read them without the mutex.
struct FingerprintBatch {
    std::int64_t id = 0;
    std::vector<FingerprintRequest> requests;
    // An array and not a vector, because atomics can be neither copied nor moved.
    std::unique_ptr<std::atomic<bool>[]> itemCancelled;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::vector<std::optional<nlohmann::json>> outcomes;  // under mutex
    std::size_t cursor = 0;                               // window's thread only: next to answer
    std::optional<Respond> waiting;                       // window's thread only
};

namespace {

// One answer carries at most this many outcomes, so a long list reaches the page in steps.
constexpr std::size_t kOutcomesPerAnswer = 1000;
constexpr const char* kNotChosenPrefix = "Percorso non scelto nella finestra: ";
constexpr const char* kProofFailurePrefix = "Impossibile salvare la prova accanto al documento: ";
// Names tried beside a document before giving up: "x.ots", "x (1).ots" ... "x (999).ots".
constexpr int kProofNameAttempts = 1000;

CommandResult refusal(std::string_view command, std::string_view key) {
    return {false, invalidArgumentsMessage(command, key)};
}

std::optional<std::int64_t> integerArgument(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    const auto member = args.find(key);
    if (member == args.end() || !member->is_number_integer()) return std::nullopt;
    return member->get<std::int64_t>();
}

std::optional<FingerprintRequest> requestFrom(const nlohmann::json& entry) {
    const auto name = stringArgument(entry, "name");
    const auto relativePath = stringArgument(entry, "relativePath");
    if (!name || !relativePath) return std::nullopt;
    // Size and date come together or not at all: an entry with just one of them, or with one that
    // is not an integer, is refused, not treated as undescribed.
    const bool described = entry.contains("size") || entry.contains("lastModified");
    if (!described) return FingerprintRequest{*name, *relativePath, std::nullopt};
    const auto size = integerArgument(entry, "size");
    const auto modified = integerArgument(entry, "lastModified");
    if (!size || !modified) return std::nullopt;
    return FingerprintRequest{*name, *relativePath, FileStamp{*size, *modified}};
}

std::optional<FileStamp> stampAt(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    // Whole milliseconds, with the rest cut off: 12 s and 345678901 ns give 12345. Stamps are
    // compared for equality, so both sides must use this unit.
    return FileStamp{static_cast<std::int64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000};
}

std::string realPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string text(real);
    std::free(real);
    return text;
}

// What the chosen paths say of the page's description: the one chosen file it fits, or that a
// chosen file it names differs from it now (changed since the page took it).
struct ChosenMatch {
    std::optional<std::string> path;
    bool changed = false;
};

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

ChosenMatch chosenFileFor(const ChosenPaths& chosen, const FingerprintRequest& request) {
    // Keyed by real path, so two chosen paths that lead to the same file through a link count as
    // one match.
    std::set<std::string> fitting;
    bool differing = false;
    for (const auto& candidate : chosen.candidatesFor(request.name, request.relativePath)) {
        if (!chosen.contains(candidate)) continue;
        const auto stamp = stampAt(candidate);
        if (!stamp) continue;
        if (!request.stamp || *stamp == *request.stamp) fitting.insert(realPath(candidate));
        else if (isRegularFile(candidate)) differing = true;
    }
    // Exactly one file must fit. If /a/x.pdf and /b/x.pdf both fit an entry, neither is taken and
    // changed stays false, so outcomeOf leaves the file to the page. An empty entry means that
    // realpath failed.
    if (fitting.size() == 1 && !fitting.begin()->empty()) return {*fitting.begin(), false};
    // A differing file counts as changed only when nothing fits; one that fits elsewhere outweighs
    // a namesake with another stamp.
    return {std::nullopt, fitting.empty() && differing};
}

nlohmann::json byPage() { return {{"byPage", true}}; }
nlohmann::json changed() { return {{"changed", true}}; }

// A file that differs from what the page took is never hashed, here or by the page: its
// fingerprint would not be the one of the document the user chose.
nlohmann::json outcomeOf(const ChosenPaths& chosen, const FingerprintRequest& request,
                         const std::atomic<bool>& cancelled) {
    const ChosenMatch match = chosenFileFor(chosen, request);
    if (match.changed) return changed();
    if (!match.path) return byPage();
    // Without the page's stamp, the file must at least hold still while it is read.
    const auto expected = request.stamp ? request.stamp : stampAt(*match.path);
    if (!expected) return byPage();
    const FileDigest digest = digestRegularFile(*match.path, expected, &cancelled);
    switch (digest.status) {
    case DigestStatus::Done:
        return {{"hash", digest.text}, {"path", *match.path}, {"size", expected->size}};
    case DigestStatus::Failed:
        return {{"error", digest.text}};
    case DigestStatus::Changed:
        return changed();
    case DigestStatus::Cancelled:
        break;
    }
    return byPage();
}

std::string proofFileName(const std::string& documentName, int attempt) {
    if (attempt == 0) return documentName + ".ots";
    return documentName + " (" + std::to_string(attempt) + ").ots";
}

// Takes lowercase digits only and refuses an odd length. "4f" becomes 4 * 16 + 15 = 79, a single
// byte; empty text gives an empty proof, not a refusal.
std::optional<std::string> bytesFromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

// write() may take fewer bytes than asked: if it takes 4 of 10, the next call starts at offset 4
// with 6 left. An interrupted call is repeated, and a result of 0 ends as a failure so the loop
// cannot spin.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

CommandResult proofFailure(int code) { return {false, kProofFailurePrefix + osErrorDescription(code)}; }

}  // namespace

WorkerPool::WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) threads_.emplace_back([this] { work(); });
}

// Tasks not yet started are dropped, but one under way is waited for. Whoever queued long work
// must tell it to stop beforehand, or the join lasts as long as that work.
WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void WorkerPool::run(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Run outside the lock, so other workers can take tasks and run() can add them meanwhile.
        task();
    }
}

CommandResult saveProofBeside(const ChosenPaths& chosen, const std::string& documentPath, const std::string& proof) {
    if (!chosen.contains(documentPath)) return {false, kNotChosenPrefix + documentPath};
    struct stat info {};
    if (::stat(documentPath.c_str(), &info) != 0) return proofFailure(errno);
    if (!S_ISREG(info.st_mode)) return proofFailure(EINVAL);
    // With links resolved, the proof lands beside the real file and takes its name: for a link
    // /a/x.pdf to /b/y.pdf it is /b/y.pdf.ots.
    const std::string real = realPath(documentPath);
    const auto slash = real.rfind('/');
    const std::string folder = real.substr(0, slash);
    const std::string name = real.substr(slash + 1);
    for (int attempt = 0; attempt < kProofNameAttempts; ++attempt) {
        const std::string fileName = proofFileName(name, attempt);
        const std::string target = folder + '/' + fileName;
        // O_EXCL: a name taken meanwhile, or a link planted there, is never written through.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return proofFailure(errno);
        const bool written = writeAll(fd, proof);
        // Kept at once, since close() and unlink() may overwrite errno.
        const int writeError = errno;
        // close() stands first in the condition so the descriptor is closed whether or not the
        // write succeeded. It can itself report a failed write, and in either case the partial
        // proof is removed.
        if (::close(fd) != 0 || !written) {
            ::unlink(target.c_str());
            return proofFailure(written ? EIO : writeError);
        }
        return {true, {{"fileName", fileName}}};
    }
    return proofFailure(EEXIST);
}

DocumentCommands::DocumentCommands(const ChosenPaths& chosen, PostToWindow post, unsigned threads)
    : chosen_(chosen), post_(std::move(post)), pool_(threads) {}

// Work under way ends at its next piece; the pool's threads are joined once they have.
DocumentCommands::~DocumentCommands() {
    stopping_ = true;
    for (auto& [id, batch] : batches_) cancelItems(*batch);
}

// Both kinds of flag are needed: the workers look at the item flags, while deliver looks at the
// batch's own and then answers with no results and done.
void DocumentCommands::cancelItems(FingerprintBatch& batch) {
    batch.cancelled = true;
    for (std::size_t i = 0; i < batch.requests.size(); ++i) batch.itemCancelled[i] = true;
}

void DocumentCommands::runThenAnswer(std::function<CommandResult()> work, const Respond& respond) {
    pool_.run([this, work = std::move(work), respond] {
        auto result = std::make_shared<CommandResult>(work());
        post_([respond, result] { respond(std::move(*result)); });
    });
}

void DocumentCommands::fingerprintFile(std::string_view command, const nlohmann::json& args, const Respond& respond) {
    const auto path = stringArgument(args, "filePath");
    if (!path) return respond(refusal(command, "filePath"));
    runThenAnswer(
        [this, path = *path]() -> CommandResult {
            if (!chosen_.contains(path)) return {false, kNotChosenPrefix + path};
            // No stamp is expected here, as the page sent only a path. The text is the fingerprint
            // or the reason there is none, and the status decides which of the two is answered.
            FileDigest digest = digestRegularFile(path, std::nullopt, &stopping_);
            return {digest.status == DigestStatus::Done, std::move(digest.text)};
        },
        respond);
}

void DocumentCommands::saveProof(std::string_view command, const nlohmann::json& args, const Respond& respond) {
    const auto path = stringArgument(args, "documentPath");
    const auto proofHex = stringArgument(args, "proof");
    if (!path) return respond(refusal(command, "documentPath"));
    // Decoded before anything is queued, so a malformed proof is refused at once and under the
    // same key as a missing one.
    const auto proof = proofHex ? bytesFromHex(*proofHex) : std::nullopt;
    if (!proof) return respond(refusal(command, "proof"));
    runThenAnswer([this, path = *path, proof = *proof] { return saveProofBeside(chosen_, path, proof); }, respond);
}

void DocumentCommands::startBatch(std::string_view command, const nlohmann::json& args, const Respond& respond) {
    const auto files = args.is_object() ? args.find("files") : args.end();
    if (files == args.end() || !files->is_array()) return respond(refusal(command, "files"));
    auto batch = std::make_shared<FingerprintBatch>();
    for (const auto& entry : *files) {
        auto request = requestFrom(entry);
        // One bad entry refuses the whole list. Nothing has been registered or queued by then, so
        // there is nothing to undo.
        if (!request) return respond(refusal(command, "files"));
        batch->requests.push_back(std::move(*request));
    }
    batch->id = nextBatchId_++;
    // Sized before the tasks start and not resized later, so each worker fills the slot of its own
    // index. The flags made next start out false.
    batch->outcomes.resize(batch->requests.size());
    batch->itemCancelled = std::make_unique<std::atomic<bool>[]>(batch->requests.size());
    batches_[batch->id] = batch;
    for (std::size_t index = 0; index < batch->requests.size(); ++index)
        pool_.run([this, batch, index] { fingerprintOne(batch, index); });
    respond({true, {{"batch", batch->id}}});
}

void DocumentCommands::fingerprintOne(const std::shared_ptr<FingerprintBatch>& batch, std::size_t index) {
    // A cancelled item still takes its place in the order, as one the page would hash itself.
    nlohmann::json outcome = batch->itemCancelled[index].load()
                                 ? byPage()
                                 : outcomeOf(chosen_, batch->requests[index], batch->itemCancelled[index]);
    {
        std::lock_guard lock(batch->mutex);
        batch->outcomes[index] = std::move(outcome);
    }
    // Only the id is posted: if the batch has been erased by the time the call runs, deliver finds
    // nothing and returns.
    post_([this, id = batch->id] { deliver(id); });
}

void DocumentCommands::answerResults(std::string_view command, const nlohmann::json& args, const Respond& respond) {
    const auto id = integerArgument(args, "batch");
    if (!id) return respond(refusal(command, "batch"));
    const auto found = batches_.find(*id);
    // Delivered and cancelled batches are no longer in the map, so asking again answers done and
    // not an error.
    if (found == batches_.end()) return respond({true, {{"results", nlohmann::json::array()}, {"done", true}}});
    if (found->second->waiting) return respond({false, std::string(command) + ": an earlier call is still waiting"});
    found->second->waiting = respond;
    // Outcomes may be ready already, and an empty list is done from the start; without this call
    // nothing might come later to answer the page.
    deliver(*id);
}

void DocumentCommands::deliver(std::int64_t batchId) {
    const auto found = batches_.find(batchId);
    if (found == batches_.end() || !found->second->waiting) return;
    FingerprintBatch& batch = *found->second;
    nlohmann::json results = nlohmann::json::array();
    if (!batch.cancelled.load()) {
        std::lock_guard lock(batch.mutex);
        // Stops at the first outcome still missing: with 0, 1 and 3 ready, 0 and 1 go out and 3
        // waits for 2. With 2500 ready, three calls get 1000, 1000 and 500, the last one with
        // done.
        while (batch.cursor < batch.outcomes.size() && batch.outcomes[batch.cursor] &&
               results.size() < kOutcomesPerAnswer) {
            results.push_back(std::move(*batch.outcomes[batch.cursor]));
            batch.outcomes[batch.cursor] = nlohmann::json();  // delivered: keep only a small mark
            ++batch.cursor;
        }
    }
    const bool done = batch.cancelled.load() || batch.cursor == batch.outcomes.size();
    // The Respond stays parked, and the next finished item tries again.
    if (results.empty() && !done) return;
    // Taken out and cleared before the call, so a respond that asks for more results at once finds
    // the place free. The batch may be destroyed by the erase, so nothing touches it after that.
    Respond respond = std::move(*batch.waiting);
    batch.waiting.reset();
    if (done) batches_.erase(found);
    respond({true, {{"results", std::move(results)}, {"done", done}}});
}

void DocumentCommands::cancel(std::string_view command, const nlohmann::json& args, const Respond& respond) {
    const auto id = integerArgument(args, "batch");
    if (!id) return respond(refusal(command, "batch"));
    const auto found = batches_.find(*id);
    if (found != batches_.end()) {
        const auto index = integerArgument(args, "index");
        FingerprintBatch& batch = *found->second;
        if (!index) {
            cancelItems(batch);
            deliver(*id);
            // Erased by id and not through found, because deliver has already erased the batch if
            // a call was waiting.
            batches_.erase(*id);
        } else if (*index >= 0 && static_cast<std::size_t>(*index) < batch.requests.size()) {
            // The item keeps its slot and is still delivered in its turn. If its outcome was
            // stored already, the flag changes nothing.
            batch.itemCancelled[static_cast<std::size_t>(*index)] = true;
        }
    }
    respond({true, nullptr});
}

}  // namespace qv
