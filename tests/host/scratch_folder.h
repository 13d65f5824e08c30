#pragma once
// A folder of the test's own below the system's temporary folder, removed with everything in it.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

inline fs::path makeScratchFolder(const std::string& label) {
    std::string pattern = (fs::temp_directory_path() / ("qv-" + label + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data());
}

inline void removeScratchFolder(const fs::path& root) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// Writes `content` to `relative` below `root`, making the folders on the way.
inline fs::path writeBelow(const fs::path& root, const std::string& relative, const std::string& content) {
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
}
