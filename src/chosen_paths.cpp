/*
 * Keeps a mutex-guarded list of resolved paths and decides whether another path equals one of them
 * or lies beneath one. remember() fills the list; contains() and holdsResolved() run the same
 * containment test and differ in whether the path is resolved first. candidatesFor() goes the
 * other way and builds possible paths from names the page supplies, by text alone.
 */
#include "chosen_paths.h"

#include <string_view>

#include "path_walk.h"

namespace qv {
namespace {

// The character after the prefix must be a slash: with "/home/a" chosen, "/home/a/x" lies within
// and "/home/ab" does not. The root has its own case because it already ends in that slash.
bool liesWithin(const std::string& path, const std::string& chosen) {
    if (path == chosen) return true;
    if (chosen == "/") return true;
    return path.size() > chosen.size() && path.compare(0, chosen.size(), chosen) == 0 && path[chosen.size()] == '/';
}

std::string_view lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A relative path from the page names a place inside its folder: no absolute path, no "." or
// ".." and no empty component, which could lead elsewhere.
bool isPlainRelative(std::string_view relative) {
    if (relative.empty() || relative.front() == '/') return false;
    std::size_t start = 0;
    // `start` may equal the size: for "a/" the second pass sees an empty part and refuses the
    // trailing slash.
    while (start <= relative.size()) {
        const auto end = relative.find('/', start);
        const auto part = relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return relative.find('\0') == std::string_view::npos;
}

}  // namespace

void ChosenPaths::remember(const std::string& path) {
    // Resolved before the lock is taken, so other threads do not wait on the file system.
    const std::string real = resolvedPath(path);
    if (real.empty()) return;
    std::lock_guard lock(mutex_);
    for (const auto& known : paths_)
        if (known == real) return;
    paths_.push_back(real);
}

bool ChosenPaths::contains(const std::string& path) const {
    const std::string real = resolvedPath(path);
    if (real.empty()) return false;
    std::lock_guard lock(mutex_);
    for (const auto& chosen : paths_)
        if (liesWithin(real, chosen)) return true;
    return false;
}

bool ChosenPaths::holdsResolved(const std::string& real) const {
    if (real.empty() || real.front() != '/') return false;
    std::lock_guard lock(mutex_);
    for (const auto& chosen : paths_)
        if (liesWithin(real, chosen)) return true;
    return false;
}

std::vector<std::string> ChosenPaths::candidatesFor(const std::string& name, const std::string& relativePath) const {
    std::vector<std::string> candidates;
    std::lock_guard lock(mutex_);
    if (relativePath.empty()) {
        if (name.empty()) return candidates;
        for (const auto& chosen : paths_)
            if (lastComponent(chosen) == name) candidates.push_back(chosen);
        return candidates;
    }
    if (!isPlainRelative(relativePath)) return candidates;
    const auto slash = relativePath.find('/');
    if (slash == std::string::npos) return candidates;
    const std::string_view folder = std::string_view(relativePath).substr(0, slash);
    // With "/data/in" chosen, "in/sub/a.txt" splits into "in" and "/sub/a.txt" and gives
    // "/data/in/sub/a.txt".
    for (const auto& chosen : paths_)
        if (lastComponent(chosen) == folder) candidates.push_back(chosen + relativePath.substr(slash));
    return candidates;
}

ChosenPaths& chosenPaths() {
    static ChosenPaths registry;
    return registry;
}

bool isChosenPath(const std::string& path) { return chosenPaths().contains(path); }

}  // namespace qv
