#pragma once
// Commands that read or write the user's documents on the page's behalf, only where the user
// chose (see chosen_paths.h), always on worker threads; answers are handed to the window's thread.
//
//   calculate_file_sha256 {filePath}                         -> "64 hex digits"
//   fingerprint_start {files: [{name, relativePath, size?, lastModified?}]} -> {batch}
//       size and lastModified together or neither; where given, only a file that still has them is read
//   fingerprint_results {batch}   -> {results: [{hash, path, size} | {error} | {changed: true} | {byPage: true}], done}
//       answers once at least one outcome after the previous answer is known, in list order;
//       changed: the chosen file differs from the page's description (size or modification
//       time): it changed after the choice and must be chosen again;
//       byPage: the host cannot tell which chosen file this is: the page hashes it.
//   fingerprint_cancel {batch, index?}                       -> null
//   save_proof_beside {documentPath, proof (hex)}            -> {fileName}
//   save_download {fileName, content (base64)}               -> {fileName}
//       written into the user's downloads folder (made when missing), never over another file;
//       the answer names the file as written, which may differ from the name asked (see
//       downloadFileName); content holds at most kDownloadMaxBytes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chosen_paths.h"
#include "commands.h"

namespace qv {

// Runs a task on the window's thread (a queued call in the program, a drained queue in tests).
using PostToWindow = std::function<void(std::function<void()>)>;

// The user's downloads folder as the system names it now; asked on the window's thread.
using DownloadsFolder = std::function<std::string()>;

// The system's downloads folder (QStandardPaths), where the web view's own downloads go too.
std::string standardDownloadsFolder();

// A certificate PDF is some hundred kilobytes and a proof a few: room for far larger, while a
// runaway page cannot fill the disk in one call.
constexpr std::size_t kDownloadMaxBytes = std::size_t{32} << 20;

// A few threads that take tasks in the order they were given.
class WorkerPool {
public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    void run(std::function<void()> task);

private:
    void work();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

struct FingerprintBatch;

class DocumentCommands {
public:
    DocumentCommands(const ChosenPaths& chosen, PostToWindow post, unsigned threads,
                     DownloadsFolder downloads = standardDownloadsFolder);
    ~DocumentCommands();

    // The commands of the header's comment, called on the window's thread; command is the name the
    // page called, for the refusal texts.
    void fingerprintFile(std::string_view command, const nlohmann::json& args, const Respond& respond);
    void startBatch(std::string_view command, const nlohmann::json& args, const Respond& respond);
    void answerResults(std::string_view command, const nlohmann::json& args, const Respond& respond);
    void cancel(std::string_view command, const nlohmann::json& args, const Respond& respond);
    void saveProof(std::string_view command, const nlohmann::json& args, const Respond& respond);
    void saveDownload(std::string_view command, const nlohmann::json& args, const Respond& respond);

    // The page that started the batches is gone (loaded anew): each batch ends as if cancelled, a
    // call still waiting for results is answered done, and the workers stop reading for it.
    void cancelAllBatches();

    // Runs the work on a worker and hands its result to respond on the window's thread; other
    // commands that must not hold the window (check_timestamp_reply) use it too.
    void runThenAnswer(std::function<CommandResult()> work, const Respond& respond);

private:
    void fingerprintOne(const std::shared_ptr<FingerprintBatch>& batch, std::size_t index);
    void deliver(std::int64_t batchId);
    static void cancelItems(FingerprintBatch& batch);

    const ChosenPaths& chosen_;
    PostToWindow post_;
    DownloadsFolder downloads_;
    std::map<std::int64_t, std::shared_ptr<FingerprintBatch>> batches_;  // window's thread only
    std::int64_t nextBatchId_ = 1;
    std::atomic<bool> stopping_{false};
    WorkerPool pool_;  // last: its threads end before the rest goes
};

// Saves the proof next to the document as "{document name}.ots", or "{name} (1).ots" and so on
// when taken (the document name shortened when the whole would be too long a file name); never
// replaces a file. Success value: {fileName}.
// `resolve` names the document as the system does now (links followed; empty when it cannot):
// the moment a rename or a swapped folder can slip in, which tests take to make one.
using ResolvePath = std::function<std::string(const std::string&)>;
CommandResult saveProofBeside(const ChosenPaths& chosen, const std::string& documentPath, const std::string& proof,
                              const ResolvePath& resolve = {});

// The name a file asked for by the page gets inside the downloads folder: one name, never a path.
// Separators ('/', '\\') and control characters (C0, DEL, C1, the bidirectional overrides that
// would show the name reversed) become '_', as do leading dots (".." and hidden files); an empty
// name becomes "senza nome". The rest of the name is kept as asked.
std::string downloadFileName(const std::string& asked);

// Writes the bytes into the folder (made when missing) under downloadFileName(asked), or
// "{name} (1).{ext}" and so on when taken; never replaces a file. Success value: {fileName}.
CommandResult saveDownloadInto(const std::string& folder, const std::string& asked, const std::string& bytes);

}  // namespace qv
