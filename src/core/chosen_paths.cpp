/*
 * Hands out random handles for paths and looks them up again, with one mutex guarding all state.
 * Paths enter directly through choose(), as children of a known handle through entryOf(), or in
 * two steps through recordChoice() and takeChoice(). Each of these ends in handOut(), which
 * expects the lock to be held already. forgetAll() makes every earlier handle unknown.
 */
#include "core/chosen_paths.h"

#include <openssl/rand.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/path_walk.h"

namespace qv {
namespace {

// One component of a path: anything else could lead out of the folder or name it again.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string joined(const std::string& folder, const std::string& name) {
    // The root already ends in a slash: "/" and "a" give "/a", not "//a".
    return folder == "/" ? folder + name : folder + '/' + name;
}

bool isOneOf(const std::string& name, const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

constexpr int kHandleBytes = 16;

std::string randomHandle() {
    unsigned char bytes[kHandleBytes];
    // Without the system's randomness a handle could be guessed: none is handed out then.
    if (RAND_bytes(bytes, kHandleBytes) != 1) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string handle;
    for (const unsigned char byte : bytes) {
        handle += kDigits[byte >> 4];
        handle += kDigits[byte & 0x0f];
    }
    return handle;
}

}  // namespace

std::string ChosenPaths::handOut(ChosenEntry entry) {
    std::string handle = randomHandle();
    // An empty handle is the failure value and is never stored, so find("") cannot match an entry.
    if (!handle.empty()) entries_.emplace(handle, std::move(entry));
    return handle;
}

std::string ChosenPaths::choose(const std::string& path) {
    std::string real = resolvedPath(path);
    if (real.empty()) return {};
    std::lock_guard lock(mutex_);
    // Unlike entryOf(), this does not look for an earlier handle: choosing a path twice gives two.
    return handOut({std::move(real), std::nullopt});
}

std::string ChosenPaths::entryOf(const std::string& folder, const std::string& name, std::optional<FileStamp> listed) {
    if (!isPlainName(name)) return {};
    std::lock_guard lock(mutex_);
    const auto parent = entries_.find(folder);
    if (parent == entries_.end()) return {};
    std::string path = joined(parent->second.path, name);
    if (const auto known = listedHandles_.find(path); known != listedHandles_.end()) {
        // at() relies on each handle in listedHandles_ also being in entries_; the two are filled
        // and cleared under the same lock.
        entries_.at(known->second).listed = listed;
        return known->second;
    }
    // `path` is copied here because it is moved into listedHandles_ below.
    std::string handle = handOut({path, listed});
    if (!handle.empty()) listedHandles_.emplace(std::move(path), handle);
    return handle;
}

std::optional<ChosenEntry> ChosenPaths::find(const std::string& handle) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(handle);
    if (found == entries_.end()) return std::nullopt;
    // Returned as a copy, which stays valid when another thread changes the map.
    return found->second;
}

void ChosenPaths::recordChoice(const std::vector<std::string>& paths) {
    std::vector<std::string> resolved;
    for (const std::string& path : paths)
        if (std::string real = resolvedPath(path); !real.empty()) resolved.push_back(std::move(real));
    std::lock_guard lock(mutex_);
    // Replaces an earlier choice even when no path resolved; takeChoice() then returns an empty
    // list, not an absent one.
    choice_ = std::move(resolved);
}

std::optional<std::vector<std::string>> ChosenPaths::takeChoice(const std::optional<std::vector<std::string>>& names) {
    std::lock_guard lock(mutex_);
    // Clears the record before filtering, so a second call finds nothing, whatever the names were.
    auto paths = std::exchange(choice_, std::nullopt);
    if (!paths) return std::nullopt;
    std::vector<std::string> handles;
    for (std::string& path : *paths) {
        // The name is compared before the path is moved away below. An absent list lets every path
        // through, a present but empty one none.
        if (names && !isOneOf(lastComponent(path), *names)) continue;
        if (std::string handle = handOut({std::move(path), std::nullopt}); !handle.empty())
            handles.push_back(std::move(handle));
    }
    return handles;
}

void ChosenPaths::forgetAll() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    listedHandles_.clear();
    choice_.reset();
}

}  // namespace qv
