#include "core/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/path_walk.h"
#include "core/safe_write.h"

namespace qv {
namespace {

struct DirectoryCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Walker {
    ChosenPaths& chosen;
    const WalkRules& rules;
    Walk& walk;
};

FileStamp stampOf(const struct stat& info) {
    return {static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000};
}

bool endsWithIgnoringCase(std::string_view name, std::string_view ending) {
    if (ending.size() > name.size()) return false;
    const std::string_view tail = name.substr(name.size() - ending.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(tail[i]) != lower(ending[i])) return false;
    }
    return true;
}

bool leftOut(const WalkRules& rules, std::string_view name) {
    for (const std::string& ending : rules.leaveOut)
        if (endsWithIgnoringCase(name, ending)) return true;
    return false;
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? folder + name : folder + '/' + name;
}

nlohmann::json describedDocument(const std::string& handle, const std::string& name,
                                 const std::optional<FileStamp>& stamp) {
    return {{"handle", handle},
            {"name", name},
            {"size", stamp ? nlohmann::json(stamp->size) : nlohmann::json()},
            {"modified", stamp ? nlohmann::json(stamp->modifiedMs) : nlohmann::json()}};
}

// A document found inside a chosen folder, with the size and date it must still have when read.
void addInside(Walker& walker, const std::string& folderHandle, const std::string& folderPath, const std::string& below,
               const std::string& name, const std::optional<FileStamp>& stamp) {
    nlohmann::json description = describedDocument(walker.chosen.entryOf(folderHandle, name, stamp), name, stamp);
    description["folder"] = below;
    walker.walk.documents.push_back({std::move(description), {joined(folderPath, name), stamp}});
}

// The names of the open folder, or none when it cannot be read to its end: a folder read halfway
// would give part of its documents as if they were all.
std::optional<std::vector<std::string>> namesIn(DIR* folder) {
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (!entry) break;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    if (errno != 0) return std::nullopt;
    return names;
}

bool walkFolder(Walker& walker, int opened, const std::string& handle, const std::string& path,
                const std::string& below, int depth);

// An entry of the folder open as `folderFd`, looked at without following a link: a link is no
// document of the folder, wherever it leads (back up, out of the choice, to a file of its own).
void walkEntry(Walker& walker, int folderFd, const std::string& handle, const std::string& path,
               const std::string& below, int depth, const std::string& name) {
    struct stat info {};
    const bool known = ::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (known && S_ISLNK(info.st_mode)) return;
    if (known && S_ISDIR(info.st_mode)) {
        const std::string inside = below.empty() ? name : below + '/' + name;
        // Opened by name inside its folder: one swapped for a link since it was looked at is refused.
        const int opened = depth < kMaxFolderDepth ? ::openat(folderFd, name.c_str(), kFolderFlags) : -1;
        if (opened >= 0 && walkFolder(walker, opened, walker.chosen.entryOf(handle, name, std::nullopt),
                                      joined(path, name), inside, depth + 1))
            return;
        return addInside(walker, handle, path, below, name, std::nullopt);
    }
    if (leftOut(walker.rules, name)) {
        ++walker.walk.evidenceLeftOut;
        return;
    }
    if (known && !S_ISREG(info.st_mode) && !walker.rules.keepSpecial) return;
    // An entry that cannot be looked at is still a document: reading it says why it fails.
    addInside(walker, handle, path, below, name, known ? std::optional(stampOf(info)) : std::nullopt);
}

// False, with nothing of it taken, when the folder cannot be read.
bool walkFolder(Walker& walker, int opened, const std::string& handle, const std::string& path,
                const std::string& below, int depth) {
    Directory folder(::fdopendir(opened));
    if (!folder) {
        ::close(opened);
        return false;
    }
    const auto names = namesIn(folder.get());
    if (!names) return false;
    for (const std::string& name : *names) walkEntry(walker, ::dirfd(folder.get()), handle, path, below, depth, name);
    return true;
}

// What the user chose by itself: a folder walked, anything else one document read as it is when
// its turn comes, as is a folder that cannot be read.
void walkChoice(Walker& walker, const std::string& handle, const ChosenEntry& chosen) {
    const std::string name = lastComponent(chosen.path);
    const Descriptor parent(openParentWithoutLinks(chosen.path));
    struct stat info {};
    const bool known = parent.get() >= 0 && ::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (known && S_ISDIR(info.st_mode)) {
        const int opened = ::openat(parent.get(), name.c_str(), kFolderFlags);
        if (opened >= 0 && walkFolder(walker, opened, handle, chosen.path, "", 1)) return;
    }
    // A folder has no size or date worth telling, as in a listing.
    const bool stamped = known && !S_ISDIR(info.st_mode);
    walker.walk.documents.push_back(
        {describedDocument(handle, name, stamped ? std::optional(stampOf(info)) : std::nullopt), chosen});
}

}  // namespace

Walk walkChosen(ChosenPaths& chosen, const std::vector<std::string>& handles, const WalkRules& rules) {
    Walk walk;
    Walker walker{chosen, rules, walk};
    for (const std::string& handle : handles) walkChoice(walker, handle, chosen.find(handle).value_or(ChosenEntry{}));
    return walk;
}

}  // namespace qv
