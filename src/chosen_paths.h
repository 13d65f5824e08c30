#pragma once
// The files and folders the user chose in this window (system dialogs, drops, folders granted to
// the explorer). The host reads on the page's behalf only these, and what lies inside the folders.
#include <mutex>
#include <string>
#include <vector>

namespace qv {

class ChosenPaths {
public:
    // Remembers the path as the system names it now (symbolic links resolved); a path that does
    // not exist is not remembered.
    void remember(const std::string& path);

    // True when the path, resolved now, is a chosen file or folder or lies inside a chosen folder.
    // A link inside a chosen folder that leads out of it is refused.
    bool contains(const std::string& path) const;

    // True when a path already resolved (no links, "." or "..") is a chosen path or lies inside
    // one, compared as text only: for callers that then open it component by component without
    // following links, so that the text and what is opened cannot part.
    bool holdsResolved(const std::string& real) const;

    // Where a page file may lie: for a relative path "folder/sub/name" (as a folder pick gives it)
    // the same path inside every chosen folder named "folder"; without one, every chosen path
    // named `name`. Candidates are not checked further: callers stat them and ask contains().
    std::vector<std::string> candidatesFor(const std::string& name, const std::string& relativePath) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;
};

// The window's registry: every part of the host that reads on the page's behalf asks this one.
ChosenPaths& chosenPaths();

// Shorthand for chosenPaths().contains(path).
bool isChosenPath(const std::string& path);

}  // namespace qv
