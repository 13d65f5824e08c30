/*
 * Answers a request path from a table of Brotli-compressed files. answerBundleRequest() decodes
 * the path, tries a short list of keys through bundleGet(), which decompresses the entry it finds,
 * and then has mediaTypeFor() judge the resulting bytes. Nothing is cached: each hit is
 * decompressed again, and the caller owns the result. The helpers work on views of the caller's
 * data, so those views must outlive the call.
 */
#include "core/bundle.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace qv {
namespace {

constexpr std::size_t kWindow = 4096;
constexpr std::string_view kDocumentKey = "/index.html";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

using Decoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

// Feeds the stream to the decoder in pieces of at most 4096 bytes and collects the output through
// a window of the same size. The result is all or nothing: output gathered before a failure is
// dropped.
std::optional<std::string> decompress(std::span<const std::uint8_t> stored) {
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    std::string out;
    out.reserve(stored.size());
    std::array<std::uint8_t, kWindow> window{};
    std::size_t offset = 0;
    while (true) {
        const std::size_t chunk = std::min(kWindow, stored.size() - offset);
        const std::uint8_t* next_in = stored.data() + offset;
        std::size_t avail_in = chunk;
        BrotliDecoderResult result;
        // One piece of input can expand to far more than one window, so the decoder is called
        // again with an emptied window until it stops asking for room. `avail_in` and `next_in`
        // carry over between these calls.
        do {
            std::uint8_t* next_out = window.data();
            std::size_t avail_out = window.size();
            result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
            out.append(reinterpret_cast<const char*>(window.data()), window.size() - avail_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // Advances by what the decoder consumed, which is the piece less what is still in
        // `avail_in`.
        offset += chunk - avail_in;
        // Tested before the end of input, because the last piece normally brings success and
        // offset == stored.size() together.
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        // A stream that breaks off is as unusable as a corrupt one.
        if (result == BROTLI_DECODER_RESULT_ERROR || offset == stored.size()) return std::nullopt;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecodeBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be present: in "%41" the last index is 2, below the size 3, and the
        // result is "A". A cut-off "%4" or a non-hex "%zz" stays in the text as written.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 with `skip` set to the length
// of its longest valid-looking prefix (at least 1), which becomes one replacement character.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i, std::size_t& skip) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    skip = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Bounds for the second byte only. They are narrowed after four lead bytes: E0 and F0 would
    // otherwise admit overlong forms, ED the surrogates, and F4 values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // For E2 82 41 the second byte fits and sets `skip` to 2, then 41 fails: the caller writes one
    // replacement character for E2 82 and goes on at "A".
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= text.size()) return 0;
        unsigned char c = byte(i + k);
        bool ok = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
        if (!ok) return 0;
        skip = k + 1;
    }
    return length;
}

std::string replaceInvalidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // No step in the header: each branch advances `i` itself, by at least 1, so the loop ends on
    // any input.
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t skip = 1;
        std::size_t length = utf8SequenceLength(bytes, i, skip);
        if (length == 0) {
            out.append(kReplacement);
            i += skip;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Documents are recognised by their opening tag, as browsers sniff them.
bool looksLikeHtml(std::string_view bytes) {
    static constexpr std::array<std::string_view, 17> kOpenings = {
        "<!doctype html", "<html",  "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table", "<a",
        "<style",         "<title", "<b",    "<body",   "<br",     "<p",  "<!--"};
    std::size_t start = bytes.find_first_not_of(" \t\n\f\r");
    if (start == std::string_view::npos) return false;
    std::string_view text = bytes.substr(start);
    for (std::string_view opening : kOpenings) {
        if (!startsWithIgnoringCase(text, opening)) continue;
        // A tag needs a character after it to count, and this also guards the index below. For
        // "<br>" the entry "<b" fails on the following "r", and the loop reaches "<br" later.
        if (text.size() == opening.size()) continue;
        char after = text[opening.size()];
        if (after == ' ' || after == '>' || opening == "<!--") return true;
    }
    return false;
}

struct Signature {
    std::string_view prefix;
    std::string_view mediaType;
};

// Signatures with a NUL byte carry an explicit length, since a view made from the bare literal
// would end at the first NUL. "\x00" and "asm" are separate literals because the hex escape would
// otherwise swallow the "a".
constexpr std::array<Signature, 10> kSignatures = {{
    {"\x89PNG\r\n\x1A\n", "image/png"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"%PDF-", "application/pdf"},
    {"wOFF", "font/woff"},
    {"wOF2", "font/woff2"},
    {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
    {std::string_view("\x00"
                      "asm",
                      4),
     "application/wasm"},
    {"<?xml", "text/xml"},
}};

std::optional<std::string_view> sniffMediaType(std::string_view bytes) {
    if (looksLikeHtml(bytes)) return "text/html";
    // Bytes 4 to 7 hold the RIFF chunk size, which varies by file, so they are left out of the
    // comparison.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "image/webp";
    for (const Signature& signature : kSignatures) {
        if (bytes.substr(0, signature.prefix.size()) == signature.prefix) return signature.mediaType;
    }
    return std::nullopt;
}

struct Extension {
    std::string_view suffix;
    std::string_view mediaType;
};

constexpr std::array<Extension, 16> kExtensions = {{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain"},
}};

// The comparison is case-sensitive: "/a.png" gives image/png, while "/a.PNG" falls through to the
// generic type.
std::string_view mediaTypeFromExtension(std::string_view path) {
    for (const Extension& extension : kExtensions) {
        if (endsWith(path, extension.suffix)) return extension.mediaType;
    }
    return "application/octet-stream";
}

}  // namespace

std::optional<std::string> bundleGet(std::span<const BundleEntry> table, std::string_view key) {
    auto entry = std::find_if(table.begin(), table.end(), [&](const BundleEntry& e) { return e.key == key; });
    if (entry == table.end()) return std::nullopt;
    return decompress(entry->stored);
}

// Escapes are decoded first because one character may span several of them: "%C3%A9" is valid
// UTF-8 only once both bytes stand side by side.
std::string percentDecodePath(std::string_view path) { return replaceInvalidUtf8(percentDecodeBytes(path)); }

std::string mediaTypeFor(std::string_view requestedPath, std::string_view bytes) {
    // An SVG file often starts with "<?xml", which sniffing would report as text/xml, so its
    // extension decides.
    if (!endsWith(requestedPath, ".svg")) {
        if (auto sniffed = sniffMediaType(bytes)) return std::string(*sniffed);
    }
    return std::string(mediaTypeFromExtension(requestedPath));
}

std::optional<BundleAnswer> answerBundleRequest(std::span<const BundleEntry> table, std::string_view path) {
    // Drops one trailing slash, so "/docs/" and "/docs" give the same key, and "/" becomes empty
    // and stands for the document.
    if (endsWith(path, "/")) path.remove_suffix(1);
    std::string decoded = percentDecodePath(path);
    // `relative` is a view into `decoded`, which must stay alive and unchanged until the key is
    // built. It is not empty here, so front() is valid.
    std::string_view relative = decoded.empty() ? std::string_view("index.html") : std::string_view(decoded);
    if (relative.front() == '/') relative.remove_prefix(1);
    const std::string key = "/" + std::string(relative);
    // The order sets the precedence: "/docs" tries "/docs", "/docs.html", "/docs/index.html" and
    // finally "/index.html".
    const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html", std::string(kDocumentKey)};
    for (const std::string& candidate : candidates) {
        if (auto bytes = bundleGet(table, candidate)) {
            // Must run before the bytes are moved into the answer.
            std::string type = mediaTypeFor(key, *bytes);
            return BundleAnswer{std::move(*bytes), std::move(type)};
        }
    }
    return std::nullopt;
}

}  // namespace qv
