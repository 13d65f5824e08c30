// Fuzzes the resolution of request paths against the page's file table: any path must be
// answered (the document is the fallback) with the bytes of a stored file, and the decoded
// path must be valid UTF-8.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/bundle.h"

namespace {

// The trap ends the process at once, which the fuzzer records as a crash of the current input.
// Unlike assert, it stays active when NDEBUG is defined.
void check(bool condition) {
    if (!condition) __builtin_trap();
}

struct StoredFile {
    std::string key;
    std::string content;
    std::vector<std::uint8_t> stored;
};

std::vector<std::uint8_t> compress(const std::string& content) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
    std::size_t size = out.size();
    const bool ok =
        BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                              reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data());
    if (!ok) std::abort();
    // The encoder was given the buffer's capacity in size and left the used length there; the
    // unused tail must not become part of the stream.
    out.resize(size);
    return out;
}

std::vector<StoredFile>& files() {
    static std::vector<StoredFile> table = [] {
        std::vector<StoredFile> made = {
            {"/index.html", "<!doctype html><html><body>qv</body></html>", {}},
            {"/assets/app.js", "export const answer = 42;\n", {}},
            {"/assets/style.css", "body { color: #123; }\n", {}},
            {"/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", {}},
            {"/fonts/caf\xC3\xA9.woff2", "wOF2 not really", {}},
            {"/broken.js", "", {}},
        };
        for (auto& file : made) file.stored = compress(file.content);
        // This relies on /broken.js being the last row: a row added after it would get the bad
        // stream instead.
        made.back().stored = {0xff, 0x00, 0x13, 0x37};  // a stream that does not decode
        return made;
    }();
    return table;
}

// Without the document the table has no fallback, so an unknown path may go unanswered.
std::vector<qv::BundleEntry> entriesOf(const std::vector<StoredFile>& stored, bool withDocument) {
    std::vector<qv::BundleEntry> entries;
    for (const auto& file : stored)
        if (withDocument || file.key != "/index.html") entries.push_back({file.key, file.stored});
    return entries;
}

// Compares by content, since the caller does not know which key a path resolved to. /broken.js is
// left out because its content is empty: counting it would let an empty answer pass as a stored
// file.
bool isStoredContent(const std::string& bytes) {
    for (const auto& file : files())
        if (file.key != "/broken.js" && file.content == bytes) return true;
    return false;
}

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = byte < 0x80             ? 1
                             : (byte & 0xE0) == 0xC0 ? 2
                             : (byte & 0xF0) == 0xE0 ? 3
                             : (byte & 0xF8) == 0xF0 ? 4
                                                     : 0;
        if (length == 0 || i + length > text.size()) return false;
        // The shift keeps the lead byte's payload bits. For C3 A9 the length is 2 and the mask
        // 0x1F, giving 3; the next byte adds 0x29, so the point is (3 << 6) | 0x29 = 0xE9. A
        // single byte is taken whole, as its mask would drop a bit.
        std::uint32_t point = length == 1 ? byte : byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // Indexed by sequence length; slot 0 is only a filler, as length 0 has already returned.
        // C0 AF decodes to 0x2F, below the 0x80 needed for two bytes, and is refused as overlong.
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    check(isValidUtf8(qv::percentDecodePath(path)));

    // Built on the first input and reused, so later inputs do not pay for the table again.
    static const auto complete = entriesOf(files(), true);
    const auto answer = qv::answerBundleRequest(complete, path);
    check(answer.has_value());
    check(isStoredContent(answer->bytes));
    check(!answer->mediaType.empty());

    // Here no answer is allowed, but an answer that does come must still be a stored file's bytes.
    static const auto withoutDocument = entriesOf(files(), false);
    if (const auto other = qv::answerBundleRequest(withoutDocument, path)) check(isStoredContent(other->bytes));
    return 0;
}
