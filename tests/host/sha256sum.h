#pragma once
// The digest of a file as coreutils' sha256sum gives it: an oracle the host's own code plays no
// part in.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

inline std::string digestOf(const std::filesystem::path& path) {
    const std::string command = "sha256sum -b '" + path.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    char digest[65] = {};
    if (!pipe || std::fread(digest, 1, 64, pipe.get()) != 64) return "sha256sum failed";
    return digest;
}
