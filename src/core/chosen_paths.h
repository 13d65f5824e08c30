#pragma once
// The files and folders the user chose in this window (system dialogs, drops, the explorer's
// folder) and the entries found inside chosen folders by listing them. The host reads, or writes
// beside, only these, and the page names each by the handle the host gave it for it: an opaque
// word standing for one path, never a path or a name the host would have to match against what
// was chosen. A handle is 128 random bits in hex, which no page guesses, and belongs to the page
// load that received it: a page loaded anew starts with none. Since a handle is kept that long,
// one is handed out only for what the page will name: a choice the host saw before the page did
// is held by its paths until the page takes what it needs of it. The command state
// (command_routes.h) owns the one registry of the window.
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/fingerprint.h"

namespace qv {

// What a handle stands for.
struct ChosenEntry {
    // Resolved when chosen (a chosen link stands for what it led to then), or a chosen folder's
    // path and an entry's name: never opened through a link (path_walk.h), so a folder swapped for
    // a link since is refused rather than followed.
    std::string path;
    // The size and date the listing that found the entry gave: a file read by this handle must
    // still have them. Absent for what the user chose by itself, read as it is when its turn comes.
    std::optional<FileStamp> listed;
};

class ChosenPaths {
public:
    // A path the user chose now; its handle, or empty when it does not exist.
    std::string choose(const std::string& path);

    // The entry `name` of the folder that `folder` stands for, as a listing found it; empty when
    // `folder` is no handle or `name` no single plain name ("", ".", "..", a '/' or a NUL in it).
    // The same entry found again keeps its handle and takes the newer size and date.
    std::string entryOf(const std::string& folder, const std::string& name, std::optional<FileStamp> listed);

    // What a handle stands for; absent for a word this registry did not hand out.
    std::optional<ChosenEntry> find(const std::string& handle) const;

    // A choice the page hears of only after the host made it (a drop, the page's own file and
    // folder inputs), kept until the page takes it or another choice replaces it. Its paths are
    // resolved now, as `choose` resolves them, so that a link stands for what it led to at the
    // drop; those that do not exist are left out. No handle is handed out yet: a handle lives as
    // long as the page, and a drop on the verify screen brings evidence files the page reads
    // itself and never names to the host again.
    void recordChoice(const std::vector<std::string>& paths);

    // The recorded choice, taken once: a handle for each of its paths whose last component is one
    // of `names` (every path when there are none), in the order chosen; the paths not asked for
    // are forgotten with the rest of the record. Absent when no choice waits.
    std::optional<std::vector<std::string>> takeChoice(const std::optional<std::vector<std::string>>& names);

    // The page starts loading anew: every handle handed out so far, and a choice not taken, is
    // forgotten.
    void forgetAll();

private:
    std::string handOut(ChosenEntry entry);  // under mutex_

    mutable std::mutex mutex_;
    std::unordered_map<std::string, ChosenEntry> entries_;
    std::unordered_map<std::string, std::string> listedHandles_;  // path -> handle of a listed entry
    // The resolved paths of a choice not taken yet.
    std::optional<std::vector<std::string>> choice_;
};

}  // namespace qv
