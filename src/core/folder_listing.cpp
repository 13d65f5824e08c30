#include "core/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/path_walk.h"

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

// A file's size and date as listed, which it must still have when read by its handle.
std::optional<FileStamp> listedStamp(const nlohmann::json& entry) {
    if (!entry["size"].is_number() || !entry["modified"].is_number()) return std::nullopt;
    return FileStamp{entry["size"].get<std::int64_t>(), entry["modified"].get<std::int64_t>()};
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

CommandResult listWithHandles(ChosenPaths& chosen, const std::string& folder, const std::string& real) {
    CommandResult listed = listResolvedFolder(real);
    if (!listed.ok) return listed;
    for (nlohmann::json& entry : listed.value)
        entry["handle"] = chosen.entryOf(folder, entry["name"].get<std::string>(), listedStamp(entry));
    return listed;
}

// A chosen path described as an entry of its folder's listing, looked at without following links.
nlohmann::json describedChoice(const ChosenPaths& chosen, const std::string& handle) {
    const std::string path = chosen.find(handle).value_or(ChosenEntry{}).path;
    const std::string name = lastComponent(path);
    const int parent = openParentWithoutLinks(path);
    nlohmann::json entry =
        parent < 0 ? nlohmann::json{{"name", name}, {"kind", "file"}, {"size", nullptr}, {"modified", nullptr}}
                   : entryOf(parent, name.c_str());
    if (parent >= 0) ::close(parent);
    entry["handle"] = handle;
    return entry;
}

// The names a take asks for, absent when it asks for the whole choice; false when they are given
// as anything but an array of strings.
bool namesAsked(const nlohmann::json& args, std::optional<std::vector<std::string>>& names) {
    if (!args.is_object() || !args.contains("names")) return true;
    names = stringsArgument(args, "names");
    return names.has_value();
}

}  // namespace

// The folder's path was resolved when it was chosen: a folder swapped for a link since is not
// listed in its place (the walk refuses the link). The answer goes back to the window's thread:
// the bridge answers the page on its own thread.
void listChosenFolder(WorkPool& pool, ChosenPaths& chosen, const std::string& folder, const Respond& respond) {
    const auto entry = chosen.find(folder);
    if (!entry) return respond(failure("not-chosen", kNotChosenPrefix + folder));
    answerFromWorker(
        pool, [&chosen, folder, real = entry->path](const LoadEnded&) { return listWithHandles(chosen, folder, real); },
        respond);
}

void chooseFolder(WorkPool& pool, ChosenPaths& chosen, std::string (*askFolder)(), const Respond& respond) {
    pool.later([&chosen, askFolder, respond] {
        const std::string folder = askFolder();
        const std::string handle = folder.empty() ? std::string() : chosen.choose(folder);
        if (handle.empty()) return respond({true, nullptr});
        respond({true, {{"handle", handle}, {"name", lastComponent(chosen.find(handle)->path)}}});
    });
}

void takeChoice(WorkPool& pool, ChosenPaths& chosen, std::string_view command, const nlohmann::json& args,
                const Respond& respond) {
    std::optional<std::vector<std::string>> names;
    if (!namesAsked(args, names)) return respond(invalidArguments(command, "names"));
    const auto handles = chosen.takeChoice(names);
    if (!handles) return respond({true, nullptr});
    answerFromWorker(
        pool,
        [&chosen, handles = *handles](const LoadEnded&) -> CommandResult {
            nlohmann::json entries = nlohmann::json::array();
            for (const std::string& handle : handles) entries.push_back(describedChoice(chosen, handle));
            return {true, std::move(entries)};
        },
        respond);
}

}  // namespace qv
