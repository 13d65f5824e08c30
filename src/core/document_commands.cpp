#include "core/document_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/fingerprint.h"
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
    OpenFolders folders;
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
constexpr const char* kNotChosenPrefix = "Documento non scelto in questa finestra: ";
constexpr const char* kDownloadFailurePrefix = "Impossibile salvare il file nella cartella dei download: ";
constexpr const char* kUnnamedDownload = "senza nome";
constexpr const char* kReportFailureText = "Impossibile creare il PDF del rapporto di verifica.";
// Names tried in a folder before giving up: "x.ots", "x (1).ots" ... "x (999).ots".
constexpr int kFreeNameAttempts = 1000;
// A longer ending after the last dot is part of the name rather than an extension to keep whole.
constexpr std::size_t kExtensionMaxBytes = 16;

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

// "name.ext", then "name (1).ext" and so on: the number goes before the last extension (".ots" of
// "atto.pdf.ots"), and what comes before it is shortened when the whole would be too long a name.
std::string numberedName(const std::string& name, int attempt) {
    const auto dot = name.rfind('.');
    const bool extension = dot != std::string::npos && dot > 0 && name.size() - dot <= kExtensionMaxBytes &&
                           name.find(' ', dot) == std::string::npos;
    const std::string ending = extension ? name.substr(dot) : std::string();
    const std::string number = attempt == 0 ? std::string() : " (" + std::to_string(attempt) + ")";
    const std::string stem = extension ? name.substr(0, dot) : name;
    return cutToBytes(stem, kNameMaxBytes - ending.size() - number.size()) + number + ending;
}

// The length of a character at `at` that would hide or disguise part of a name in a file manager:
// a C1 control, or a bidirectional mark, embedding, override or isolate; 0 for any other.
std::size_t disguisingCharacterBytes(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    const unsigned char lead = byte(at);
    if (lead == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) return 2;  // U+0080-U+009F
    if (lead == 0xD8 && byte(at + 1) == 0x9C) return 2;                          // U+061C
    if (lead != 0xE2) return 0;
    const unsigned char second = byte(at + 1);
    const unsigned char third = byte(at + 2);
    // U+200E, U+200F and U+202A-U+202E
    if (second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) return 3;
    if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return 3;  // U+2066-U+2069
    return 0;
}

// A failure of the system's: "too-large" for a file past what may be written, else "io".
CommandResult systemFailure(std::string_view prefix, int code) {
    return failure(code == EFBIG ? "too-large" : "io", std::string(prefix) + osErrorDescription(code));
}

// Writes the bytes whole into a temp file of the folder once, then gives it the first free numbered
// form of the name: a name taken meanwhile, or a link planted there, is never written through or
// replaced. The file is on the disk, not only in the system's cache, before the page is told it
// was saved, and a kill at any moment leaves no part of it under any of the names.
CommandResult writeUnderFreeName(int folder, const std::string& name, const std::string& bytes,
                                 std::string_view failurePrefix) {
    removeStaleTemps(folder);
    TempFile temp;
    if (const int error = writeTemp(folder, name, bytes, temp)) return systemFailure(failurePrefix, error);
    int error = EEXIST;
    for (int attempt = 0; attempt < kFreeNameAttempts && error == EEXIST; ++attempt) {
        const std::string fileName = numberedName(name, attempt);
        error = placeTemp(folder, temp, fileName);
        if (error != 0) continue;
        syncFolder(folder);
        return {true, {{"fileName", fileName}}};
    }
    discardTemp(folder, temp);
    return systemFailure(failurePrefix, error);
}

}  // namespace

CommandResult notChosen(const std::string& handle) { return failure("not-chosen", kNotChosenPrefix + handle); }

std::string standardDownloadsFolder() {
    return QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).toStdString();
}

std::string downloadFileName(const std::string& asked) {
    std::string name;
    name.reserve(asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const auto byte = static_cast<unsigned char>(asked[i]);
        if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\') {
            name += '_';
        } else if (const std::size_t length = disguisingCharacterBytes(asked, i)) {
            name += '_';
            i += length - 1;
        } else {
            name += asked[i];
        }
    }
    // "." and ".." name folders, and a name that starts with a dot is hidden from the user.
    for (char& c : name) {
        if (c != '.') break;
        c = '_';
    }
    return name.empty() ? kUnnamedDownload : name;
}

CommandResult saveDownloadInto(const std::string& folder, const std::string& asked, const std::string& bytes) {
    if (bytes.size() > kDownloadMaxBytes) return systemFailure(kDownloadFailurePrefix, EFBIG);
    if (folder.empty()) return systemFailure(kDownloadFailurePrefix, ENOENT);
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) return systemFailure(kDownloadFailurePrefix, made.value());
    // Opened once and written by descriptor; the downloads folder may be a link the user made.
    const Descriptor opened(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() < 0) return systemFailure(kDownloadFailurePrefix, errno);
    return writeUnderFreeName(opened.get(), downloadFileName(asked), bytes, kDownloadFailurePrefix);
}

DocumentCommands::DocumentCommands(DownloadsFolder downloads) : downloads_(std::move(downloads)) {}

void DocumentCommands::cancelItems(FingerprintBatch& batch) {
    batch.cancelled = true;
    for (std::size_t i = 0; i < batch.requests.size(); ++i) batch.itemCancelled[i] = true;
}

void DocumentCommands::saveDownload(WorkPool& pool, std::string_view command, const nlohmann::json& args,
                                    const Respond& respond) {
    const auto name = stringArgument(args, "fileName");
    const auto content = stringArgument(args, "content");
    if (!name) return respond(invalidArguments(command, "fileName"));
    if (!content) return respond(invalidArguments(command, "content"));
    // Refused before decoding: the text of too large a file is not worth reading.
    if (content->size() > (kDownloadMaxBytes + 2) / 3 * 4) return respond(systemFailure(kDownloadFailurePrefix, EFBIG));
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
    print([&pool, folder = downloads_(), name = *name, respond](std::string pdf) {
        if (pdf.empty()) return respond(failure("print-failed", kReportFailureText));
        if (pdf.size() > kDownloadMaxBytes) return respond(systemFailure(kDownloadFailurePrefix, EFBIG));
        answerFromWorker(
            pool,
            [folder, name, pdf = std::move(pdf)](const LoadEnded&) { return saveDownloadInto(folder, name, pdf); },
            respond);
    });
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
    batch->id = nextBatchId_++;
    batch->outcomes.resize(batch->requests.size());
    batch->itemCancelled = std::make_unique<std::atomic<bool>[]>(batch->requests.size());
    batches_[batch->id] = batch;
    for (std::size_t index = 0; index < batch->requests.size(); ++index)
        pool.run([this, batch, index](const LoadEnded& ended) { return fingerprintOne(batch, index, ended); });
    respond({true, {{"batch", batch->id}}});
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
    nlohmann::json results = nlohmann::json::array();
    if (!batch.cancelled.load()) {
        std::lock_guard lock(batch.mutex);
        while (batch.cursor < batch.outcomes.size() && batch.outcomes[batch.cursor] &&
               results.size() < kOutcomesPerAnswer) {
            results.push_back(std::move(*batch.outcomes[batch.cursor]));
            batch.outcomes[batch.cursor] = nlohmann::json();  // delivered: keep only a small mark
            ++batch.cursor;
        }
    }
    const bool done = batch.cancelled.load() || batch.cursor == batch.outcomes.size();
    if (results.empty() && !done) return;
    Respond respond = std::move(*batch.waiting);
    batch.waiting.reset();
    if (done) batches_.erase(found);
    respond({true, {{"results", std::move(results)}, {"done", done}}});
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
