#include "folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "chosen_paths.h"
#include "path_walk.h"

namespace qv {
namespace {

constexpr const char* kListFailurePrefix = "Impossibile leggere la cartella: ";
constexpr const char* kNotChosenPrefix = "Cartella non scelta in questa finestra: ";

struct DirectoryCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

CommandResult listFailure(int code) { return failure("io", kListFailurePrefix + osErrorDescription(code)); }

std::int64_t millisecondsOf(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// lstat(2) through the folder's descriptor: one lookup per entry. A link is listed as a link and
// never followed: a walk through one leading back up ("allegati/su -> ..") would take the same
// documents again and again, each a credit, and one leading out would take what was not chosen.
nlohmann::json entryOf(int folderFd, const char* name) {
    nlohmann::json entry = {{"name", name}, {"kind", "file"}, {"size", nullptr}, {"modified", nullptr}};
    struct stat info {};
    if (::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return entry;
    if (S_ISDIR(info.st_mode)) {
        entry["kind"] = "directory";
    } else if (S_ISLNK(info.st_mode)) {
        entry["kind"] = "link";
        entry["modified"] = millisecondsOf(info.st_mtim);
    } else {
        if (!S_ISREG(info.st_mode)) entry["kind"] = "other";
        entry["size"] = static_cast<std::uint64_t>(info.st_size);
        entry["modified"] = millisecondsOf(info.st_mtim);
    }
    return entry;
}

bool isSelfOrParent(std::string_view name) { return name == "." || name == ".."; }

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The registry keeps a folder chosen twice once, where it was first chosen: which of two chosen
// folders of the same name a handle stands for cannot be told, and the page then lists through
// its handle.
nlohmann::json onlyChosenFolderNamed(const std::string& name) {
    std::vector<std::string> folders;
    for (const std::string& path : chosenPaths().candidatesFor(name, ""))
        if (isFolder(path)) folders.push_back(path);
    return folders.size() == 1 ? nlohmann::json(folders.front()) : nlohmann::json(nullptr);
}

// The folder is opened without following a link anywhere on its path (see path_walk.h).
CommandResult listResolvedFolder(const std::string& real) {
    const int opened = openWithoutLinks(real, O_RDONLY | O_DIRECTORY);
    Directory folder(opened < 0 ? nullptr : ::fdopendir(opened));
    if (!folder) {
        const int error = errno;
        if (opened >= 0) ::close(opened);
        return listFailure(error);
    }
    const int folderFd = ::dirfd(folder.get());
    nlohmann::json entries = nlohmann::json::array();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder.get());
        if (!entry) break;
        if (!isSelfOrParent(entry->d_name)) entries.push_back(entryOf(folderFd, entry->d_name));
    }
    if (errno != 0) return listFailure(errno);
    return {true, std::move(entries)};
}

// The answer goes back to the window's thread: the bridge answers the page on its own thread.
void listOnWorker(WorkPool& pool, const std::string& real, const Respond& respond) {
    answerFromWorker(
        pool, [real](const LoadEnded&) { return listResolvedFolder(real); }, respond);
}

}  // namespace

CommandResult listFolder(const std::string& folderPath) {
    if (folderPath.find('\0') != std::string::npos) return listFailure(EINVAL);
    const std::string real = resolvedPath(folderPath);
    if (real.empty()) return listFailure(errno);
    return listResolvedFolder(real);
}

// Resolved and checked once: a folder swapped for a link after the check is not listed in its place.
void listChosenFolder(WorkPool& pool, const std::string& folderPath, const Respond& respond) {
    const std::string real = resolvedPath(folderPath);
    if (real.empty() || !chosenPaths().holdsResolved(real))
        respond(failure("not-chosen", kNotChosenPrefix + folderPath));
    else listOnWorker(pool, real, respond);
}

void chooseFolder(WorkPool& pool, std::string (*askFolder)(), const Respond& respond) {
    pool.later([askFolder, respond] {
        const std::string folder = askFolder();
        if (folder.empty()) return respond({true, nullptr});
        chosenPaths().remember(folder);
        respond({true, folder});
    });
}

void findChosenFolder(const std::string& name, const Respond& respond) { respond({true, onlyChosenFolderNamed(name)}); }

}  // namespace qv
