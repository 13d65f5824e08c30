#pragma once
// Commands that read or write the user's documents on the page's behalf, only what the user chose
// (see chosen_paths.h), named by the handles the host gave the page for them, always on the command
// pool's workers (work_pool.h); answers are handed to the window's thread. A word that is no
// handle is refused with "Documento non scelto in questa finestra: ...".
//
//   fingerprint_start {documents: [handle, ...]}             -> {batch}
//   fingerprint_results {batch}   -> {results: [{hash, path, size} | {error} | {changed: true} | {cancelled: true}],
//   done}
//       answers once at least one outcome after the previous answer is known, in list order;
//       hash: the file's fingerprint, path: where the host read it;
//       changed: the file differs from what the listing that found it gave (size or modification
//       time): it changed after the choice and must be chosen again;
//       cancelled: fingerprint_cancel stopped it.
//   fingerprint_walk {chosen: [handle, ...], leaveOut: [ending, ...], keepSpecial}
//                                                            -> {batch, documents, evidenceLeftOut}
//       the documents of the chosen files and folders, walked by the host (folder_walk.h) before
//       it answers: documents, how many it found; evidenceLeftOut, how many files with those
//       endings it left out of the folders. Its fingerprint_results answers carry, before the
//       outcomes of the documents, the documents themselves in the same order:
//       {documents: [{handle, name, size, modified, folder?}], results, done}.
//   fingerprint_cancel {batch, index?}                       -> null
//   save_download {fileName, content (base64)}               -> {fileName}
//       written into the user's downloads folder (made when missing), never over another file;
//       the answer names the file as written, which may differ from the name asked (see
//       downloadFileName); content holds at most kDownloadMaxBytes.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/chosen_paths.h"
#include "core/commands.h"
#include "core/download_files.h"
#include "core/work_pool.h"

namespace qv {

// Prints the window's page to PDF and hands the document's bytes (empty when printing failed) to
// the callback, on the window's thread.
using PrintPage = std::function<void(std::function<void(std::string pdf)> done)>;

struct FingerprintBatch;

// The pool's workers use these commands: the pool must end its work before they go.
class DocumentCommands {
public:
    explicit DocumentCommands(DownloadsFolder downloads = standardDownloadsFolder);

    // The commands of the header's comment, called on the window's thread; their work runs on
    // `pool`, and command is the name the page called, for the refusal texts.
    // fingerprint_start finds its documents' handles in `chosen`.
    void startBatch(WorkPool& pool, const ChosenPaths& chosen, std::string_view command, const nlohmann::json& args,
                    const Respond& respond);
    // fingerprint_walk hands out the handles of what its walk finds in `chosen`.
    void startWalk(WorkPool& pool, ChosenPaths& chosen, std::string_view command, const nlohmann::json& args,
                   const Respond& respond);
    void answerResults(std::string_view command, const nlohmann::json& args, const Respond& respond);
    void cancel(std::string_view command, const nlohmann::json& args, const Respond& respond);
    void saveDownload(WorkPool& pool, std::string_view command, const nlohmann::json& args, const Respond& respond);
    // save_report_pdf {fileName}: the page as printed (its print style shows the report alone)
    // saved into the downloads folder as save_download does; answers {fileName}.
    void saveReport(WorkPool& pool, const PrintPage& print, std::string_view command, const nlohmann::json& args,
                    const Respond& respond);

    // The page that started the batches is gone (loaded anew): each batch ends as if cancelled and
    // a call still waiting for results is answered done.
    void cancelAllBatches();

private:
    // Numbers the batch, keeps it and starts reading its documents; answers its number.
    std::int64_t launch(WorkPool& pool, const std::shared_ptr<FingerprintBatch>& batch);
    WindowTask fingerprintOne(const std::shared_ptr<FingerprintBatch>& batch, std::size_t index,
                              const LoadEnded& ended);
    void deliver(std::int64_t batchId);
    static void cancelItems(FingerprintBatch& batch);

    DownloadsFolder downloads_;
    std::map<std::int64_t, std::shared_ptr<FingerprintBatch>> batches_;  // window's thread only
    std::int64_t nextBatchId_ = 1;
};

// The refusal of a word that is no handle of this page load.
CommandResult notChosen(const std::string& handle);

}  // namespace qv
