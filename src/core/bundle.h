#pragma once
// The page's files stored in the program, and how a request to the app's own origin finds one.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

// One file: its path below the origin ("/index.html") and its bytes as one Brotli stream.
struct BundleEntry {
    std::string_view key;
    std::span<const std::uint8_t> stored;
};

// The table compiled from the page build (generated at build time).
std::span<const BundleEntry> embeddedBundle();

// The file's decompressed bytes; absent when the key is unknown or its stream does not decode.
std::optional<std::string> bundleGet(std::span<const BundleEntry> table, std::string_view key);

struct BundleAnswer {
    std::string bytes;
    std::string mediaType;
};

// Resolves the (still percent-encoded) path of a request, falling back to the document for
// anything the table does not hold. Absent only when the table lacks "/index.html" too.
std::optional<BundleAnswer> answerBundleRequest(std::span<const BundleEntry> table, std::string_view path);

// Percent-decodes and replaces byte sequences that are not valid UTF-8 with U+FFFD.
std::string percentDecodePath(std::string_view path);

// Media type from the leading bytes, else from the requested path's extension.
std::string mediaTypeFor(std::string_view requestedPath, std::string_view bytes);

}  // namespace qv
