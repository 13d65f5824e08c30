// The fingerprint commands of DocumentCommands (document_commands.h): batches of chosen documents,
// or of the documents of chosen folders walked by the host, read on the pool's workers, their
// outcomes handed to the page in list order.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/document_commands.h"
#include "core/fingerprint.h"
#include "core/folder_walk.h"
#include "core/path_walk.h"
#include "core/safe_write.h"

namespace qv {

// What a document's handle stood for when the page asked for its fingerprint.
using FingerprintRequest = ChosenEntry;

// The folders of a batch's documents, each opened once without following a link (path_walk.h)
// and read by descriptor from then on, rather than walked again from "/" for each of its files.
// Only the last few are kept open: a listing hands its files over folder by folder.
struct OpenFolders {
    std::mutex mutex;
    std::deque<std::pair<std::string, std::shared_ptr<const Descriptor>>> recent;  // under mutex, newest first
};

struct FingerprintBatch {
    std::int64_t id = 0;
    std::vector<FingerprintRequest> requests;
    // A walk's documents as the page learns of them, each handed over before its outcome; a batch
    // of the page's own handles has none to tell.
    bool walked = false;
    std::vector<nlohmann::json> named;
    std::size_t namedCursor = 0;  // window's thread only: next to tell
    OpenFolders folders;
    std::unique_ptr<std::atomic<bool>[]> itemCancelled;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::vector<std::optional<nlohmann::json>> outcomes;  // under mutex
    std::size_t cursor = 0;                               // window's thread only: next to answer
    std::optional<Respond> waiting;                       // window's thread only
};

namespace {

// One answer carries at most this many outcomes, and this many of a walk's documents (each a
// handle, a name and a folder), so a long list reaches the page in steps none of which holds it
// for long.
constexpr std::size_t kOutcomesPerAnswer = 1000;
constexpr std::size_t kDocumentsPerAnswer = 500;

std::optional<std::int64_t> integerArgument(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    const auto member = args.find(key);
    if (member == args.end() || !member->is_number_integer()) return std::nullopt;
    return member->get<std::int64_t>();
}

std::optional<FileStamp> stampAt(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000};
}

constexpr std::size_t kOpenFoldersKept = 8;
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

struct OpenedFolder {
    std::shared_ptr<const Descriptor> descriptor;  // null when it could not be opened
    int error = 0;
};

// The folder at `path`, opened without following a link the first time one of its files is read.
// A folder that cannot be opened is not remembered: each of its files says why for itself.
OpenedFolder openFolder(OpenFolders& folders, const std::string& path) {
    std::lock_guard lock(folders.mutex);
    for (const auto& [kept, descriptor] : folders.recent)
        if (kept == path) return {descriptor};
    Descriptor opened(openWithoutLinks(path, kFolderFlags));
    if (opened.get() < 0) return {nullptr, errno};
    auto descriptor = std::make_shared<const Descriptor>(std::move(opened));
    folders.recent.emplace_front(path, descriptor);
    if (folders.recent.size() > kOpenFoldersKept) folders.recent.pop_back();
    return {descriptor};
}

// The document of a listed or chosen path, read by name inside its folder's descriptor.
FileFingerprint fingerprintThroughFolder(OpenFolders& folders, const std::string& path, const FileStamp& expected,
                                         const ReadingCancelled& cancelled) {
    const auto slash = path.rfind('/');
    const OpenedFolder folder = openFolder(folders, slash == 0 ? std::string("/") : path.substr(0, slash));
    if (!folder.descriptor) return openFailure(folder.error);
    return fingerprintInFolder(folder.descriptor->get(), path.substr(slash + 1), expected, cancelled);
}

nlohmann::json changed() { return {{"changed", true}}; }
nlohmann::json cancelledOutcome() { return {{"cancelled", true}}; }

// A file that differs from what its listing gave is never fingerprinted: its fingerprint would not
// be the one of the document the user chose. Without a listing's stamp, the file must at least
// hold still while it is read; one that cannot be looked at now matches no stamp, and the reading
// fails with the system's reason. Never read through a link: the path held none when chosen, and
// one put in its place since is refused.
nlohmann::json outcomeOf(const FingerprintRequest& request, OpenFolders& folders, const ReadingCancelled& cancelled) {
    constexpr FileStamp kNoStamp{-1, -1};
    const FileStamp expected = request.listed.value_or(stampAt(request.path).value_or(kNoStamp));
    const FileFingerprint fingerprint = fingerprintThroughFolder(folders, request.path, expected, cancelled);
    switch (fingerprint.status) {
    case FingerprintStatus::Done:
        return {{"hash", fingerprint.text}, {"path", request.path}, {"size", expected.size}};
    case FingerprintStatus::Failed:
        return {{"error", fingerprint.text}};
    case FingerprintStatus::Changed:
        return changed();
    case FingerprintStatus::Cancelled:
        break;
    }
    return cancelledOutcome();
}

}  // namespace

void DocumentCommands::cancelItems(FingerprintBatch& batch) {
    batch.cancelled = true;
    for (std::size_t i = 0; i < batch.requests.size(); ++i) batch.itemCancelled[i] = true;
}

void DocumentCommands::startBatch(WorkPool& pool, const ChosenPaths& chosen, std::string_view command,
                                  const nlohmann::json& args, const Respond& respond) {
    const auto documents = args.is_object() ? args.find("documents") : args.end();
    if (documents == args.end() || !documents->is_array()) return respond(invalidArguments(command, "documents"));
    auto batch = std::make_shared<FingerprintBatch>();
    for (const auto& handle : *documents) {
        if (!handle.is_string()) return respond(invalidArguments(command, "documents"));
        auto request = chosen.find(handle.get<std::string>());
        if (!request) return respond(notChosen(handle.get<std::string>()));
        batch->requests.push_back(std::move(*request));
    }
    respond({true, {{"batch", launch(pool, batch)}}});
}

void DocumentCommands::startWalk(WorkPool& pool, ChosenPaths& chosen, std::string_view command,
                                 const nlohmann::json& args, const Respond& respond) {
    const auto handles = stringsArgument(args, "chosen");
    if (!handles) return respond(invalidArguments(command, "chosen"));
    auto leaveOut = stringsArgument(args, "leaveOut");
    // An empty ending would leave out every file.
    if (!leaveOut || std::find(leaveOut->begin(), leaveOut->end(), "") != leaveOut->end())
        return respond(invalidArguments(command, "leaveOut"));
    const auto keepSpecial = args.find("keepSpecial");
    if (keepSpecial == args.end() || !keepSpecial->is_boolean())
        return respond(invalidArguments(command, "keepSpecial"));
    for (const std::string& handle : *handles)
        if (!chosen.find(handle)) return respond(notChosen(handle));
    WalkRules rules{std::move(*leaveOut), keepSpecial->get<bool>()};
    pool.run([this, &pool, &chosen, handles = *handles, rules = std::move(rules), respond](const LoadEnded&) {
        auto walk = std::make_shared<Walk>(walkChosen(chosen, handles, rules));
        return [this, &pool, walk, respond] {
            auto batch = std::make_shared<FingerprintBatch>();
            batch->walked = true;
            for (WalkedDocument& document : walk->documents) {
                batch->requests.push_back(std::move(document.entry));
                batch->named.push_back(std::move(document.description));
            }
            const std::int64_t id = launch(pool, batch);
            respond({true,
                     {{"batch", id}, {"documents", batch->named.size()}, {"evidenceLeftOut", walk->evidenceLeftOut}}});
        };
    });
}

std::int64_t DocumentCommands::launch(WorkPool& pool, const std::shared_ptr<FingerprintBatch>& batch) {
    batch->id = nextBatchId_++;
    batch->outcomes.resize(batch->requests.size());
    batch->itemCancelled = std::make_unique<std::atomic<bool>[]>(batch->requests.size());
    batches_[batch->id] = batch;
    for (std::size_t index = 0; index < batch->requests.size(); ++index)
        pool.run([this, batch, index](const LoadEnded& ended) { return fingerprintOne(batch, index, ended); });
    return batch->id;
}

WindowTask DocumentCommands::fingerprintOne(const std::shared_ptr<FingerprintBatch>& batch, std::size_t index,
                                            const LoadEnded& ended) {
    const std::atomic<bool>& itemCancelled = batch->itemCancelled[index];
    const auto cancelled = [&itemCancelled, &ended] { return itemCancelled.load() || ended.load(); };
    // A cancelled item still takes its place in the order.
    nlohmann::json outcome =
        cancelled() ? cancelledOutcome() : outcomeOf(batch->requests[index], batch->folders, cancelled);
    {
        std::lock_guard lock(batch->mutex);
        batch->outcomes[index] = std::move(outcome);
    }
    return [this, id = batch->id] { deliver(id); };
}

void DocumentCommands::answerResults(std::string_view command, const nlohmann::json& args, const Respond& respond) {
    const auto id = integerArgument(args, "batch");
    if (!id) return respond(invalidArguments(command, "batch"));
    const auto found = batches_.find(*id);
    if (found == batches_.end()) return respond({true, {{"results", nlohmann::json::array()}, {"done", true}}});
    if (found->second->waiting)
        return respond(failure("busy", std::string(command) + ": an earlier call is still waiting"));
    found->second->waiting = respond;
    deliver(*id);
}

void DocumentCommands::deliver(std::int64_t batchId) {
    const auto found = batches_.find(batchId);
    if (found == batches_.end() || !found->second->waiting) return;
    FingerprintBatch& batch = *found->second;
    nlohmann::json documents = nlohmann::json::array();
    while (batch.namedCursor < batch.named.size() && documents.size() < kDocumentsPerAnswer)
        documents.push_back(std::move(batch.named[batch.namedCursor++]));
    nlohmann::json results = nlohmann::json::array();
    if (!batch.cancelled.load()) {
        std::lock_guard lock(batch.mutex);
        // Of a walk, only the outcomes of documents the page has been told of.
        const std::size_t known = batch.walked ? batch.namedCursor : batch.outcomes.size();
        while (batch.cursor < known && batch.outcomes[batch.cursor] && results.size() < kOutcomesPerAnswer) {
            results.push_back(std::move(*batch.outcomes[batch.cursor]));
            batch.outcomes[batch.cursor] = nlohmann::json();  // delivered: keep only a small mark
            ++batch.cursor;
        }
    }
    const bool done = batch.cancelled.load() || batch.cursor == batch.outcomes.size();
    if (results.empty() && documents.empty() && !done) return;
    Respond respond = std::move(*batch.waiting);
    batch.waiting.reset();
    nlohmann::json answer = {{"results", std::move(results)}, {"done", done}};
    if (batch.walked) answer["documents"] = std::move(documents);
    if (done) batches_.erase(found);
    respond({true, std::move(answer)});
}

void DocumentCommands::cancelAllBatches() {
    auto ended = std::exchange(batches_, {});
    for (auto& [id, batch] : ended) {
        cancelItems(*batch);
        if (!batch->waiting) continue;
        Respond respond = std::move(*batch->waiting);
        batch->waiting.reset();
        respond({true, {{"results", nlohmann::json::array()}, {"done", true}}});
    }
}

void DocumentCommands::cancel(std::string_view command, const nlohmann::json& args, const Respond& respond) {
    const auto id = integerArgument(args, "batch");
    if (!id) return respond(invalidArguments(command, "batch"));
    const auto found = batches_.find(*id);
    if (found != batches_.end()) {
        const auto index = integerArgument(args, "index");
        FingerprintBatch& batch = *found->second;
        if (!index) {
            cancelItems(batch);
            deliver(*id);
            batches_.erase(*id);
        } else if (*index >= 0 && static_cast<std::size_t>(*index) < batch.requests.size()) {
            batch.itemCancelled[static_cast<std::size_t>(*index)] = true;
        }
    }
    respond({true, nullptr});
}

}  // namespace qv
