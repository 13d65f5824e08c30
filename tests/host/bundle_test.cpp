// Request resolution against a small fixture table built with the real Brotli encoder.
#include <brotli/encode.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bundle.h"

namespace {

const std::string kDocument = "<!DOCTYPE html>\n<html lang=\"it\"><title>doc</title></html>\n";
const std::string kStyle = "body{color:red}";
const std::string kScript = "console.log('app');";

std::vector<std::uint8_t> compress(const std::string& text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    const bool ok = BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    // EXPECT records a failure without leaving the function, which ASSERT could not do here
    // because the function returns a value.
    EXPECT_TRUE(ok);
    out.resize(size);
    return out;
}

// Keeps the compressed streams alive beside the table made from them. Keys are passed as views, so
// they need storage that outlives the fixture; the string literals used here have it.
struct Fixture {
    std::vector<std::vector<std::uint8_t>> streams;
    std::vector<qv::BundleEntry> table;

    void add(std::string_view key, std::vector<std::uint8_t> stream) {
        streams.push_back(std::move(stream));
        table.push_back({key, streams.back()});
    }
    // Text is compressed on the way in, while the other overload stores its bytes untouched. That
    // is how damaged streams get into the table.
    void add(std::string_view key, const std::string& text) { add(key, compress(text)); }
};

// Flips the same bits in every byte, so the stream keeps its length but no longer decodes, and is
// the same on each run.
std::vector<std::uint8_t> corrupt(const std::string& text) {
    auto stream = compress(text);
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] ^= 0xA5;
    return stream;
}

// Leaves a valid beginning without an end, so a decoder can produce some output before it runs out
// of input. Such partial output must not be served.
std::vector<std::uint8_t> truncated(const std::string& text) {
    auto stream = compress(text);
    stream.resize(stream.size() / 2);
    return stream;
}

// The seed is fixed and the standard defines mt19937's sequence, so two calls with the same size
// return equal text. The large stream test depends on this: it calls again to get the bytes it
// expects.
std::string incompressible(std::size_t size) {
    std::mt19937 random(7);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random() & 0xFF);
    return text;
}

const Fixture& fixture() {
    static const Fixture built = [] {
        Fixture f;
        // Room for 16 covers the 14 adds below, so the outer vector never reallocates and no
        // stream object moves once its table entry is made. Raise the number when adding files
        // beyond it.
        f.streams.reserve(16);
        f.add("/index.html", kDocument);
        f.add("/assets/index-Ab12.css", kStyle);
        f.add("/assets/index-Cd34.js", kScript);
        f.add("/docs.html", "<!doctype html><p>docs</p>");
        f.add("/guide/index.html", "<!doctype html><p>guide</p>");
        f.add("/caf\xC3\xA9.html", "<!doctype html><p>cafe</p>");
        // The pair belongs together: /broken cannot be decoded, and /broken.html is the candidate
        // that has to answer in its place.
        f.add("/broken", corrupt("<p>never</p>"));
        f.add("/broken.html", "<!doctype html><p>after broken</p>");
        // Random bytes barely compress, so the stream stays near 20000 bytes and cutting it in
        // half surely loses content.
        f.add("/cut", truncated(incompressible(20000)));
        f.add("/logo.svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>");
        f.add("/notes.txt", "plain words");
        f.add("/pre.txt", "<pre>not a document</pre>");
        // The length is given because the text holds NUL bytes: 8 signature bytes, 4 length bytes
        // and IHDR make 16. Built from the bare literal, the string would end after the first 8.
        f.add("/picture.txt", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
        f.add("/big.bin", incompressible(100000));
        return f;
    }();
    return built;
}

// The expected bytes are a std::string, not a C string, because the picture's content has NULs
// inside.
struct Resolution {
    const char* path;
    std::string expectedBytes;
    const char* expectedType;
};

// GoogleTest finds this by argument lookup and prints the path for a case, in place of a dump of
// the struct's raw bytes.
void PrintTo(const Resolution& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class BundleRequest : public ::testing::TestWithParam<Resolution> {};

TEST_P(BundleRequest, ResolvesToFileAndType) {
    const Resolution& c = GetParam();
    const auto answer = qv::answerBundleRequest(fixture().table, c.path);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->bytes, c.expectedBytes);
    EXPECT_EQ(answer->mediaType, c.expectedType);
}

// An answer of kDocument may be a hit or the fallback, so rows that must prove a hit expect other
// content. /docs is stored only as /docs.html and /guide only as /guide/index.html, which shows
// both forms being tried. The .txt rows show content outweighing the extension for the PNG, while
// <pre> is not enough to make a page.
INSTANTIATE_TEST_SUITE_P(
    Paths, BundleRequest,
    ::testing::Values(
        Resolution{"", kDocument, "text/html"}, Resolution{"/", kDocument, "text/html"},
        Resolution{"/index.html", kDocument, "text/html"}, Resolution{"/index.html/", kDocument, "text/html"},
        Resolution{"/assets/index-Ab12.css", kStyle, "text/css"},
        Resolution{"/assets/index-Cd34.js", kScript, "text/javascript"},
        // Keys match byte for byte: other letter case is an unknown path, answered with the document.
        Resolution{"/assets/INDEX-AB12.CSS", kDocument, "text/html"}, Resolution{"/Index.html", kDocument, "text/html"},
        // Escapes are decoded before lookup (a style sheet shows it was not the fallback).
        Resolution{"/index%2Ehtml", kDocument, "text/html"}, Resolution{"/assets/index-Ab12%2ecss", kStyle, "text/css"},
        Resolution{"/caf%C3%A9", "<!doctype html><p>cafe</p>", "text/html"},
        // An unknown script path gets the document, typed from its content, not from ".js".
        Resolution{"/assets/missing.js", kDocument, "text/html"}, Resolution{"/favicon.ico", kDocument, "text/html"},
        Resolution{"/docs", "<!doctype html><p>docs</p>", "text/html"},
        Resolution{"/guide", "<!doctype html><p>guide</p>", "text/html"},
        Resolution{"/guide/", "<!doctype html><p>guide</p>", "text/html"},
        // A stream that does not decode counts as absent: the next candidate answers.
        Resolution{"/broken", "<!doctype html><p>after broken</p>", "text/html"},
        Resolution{"/cut", kDocument, "text/html"},
        Resolution{"/logo.svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
        Resolution{"/notes.txt", "plain words", "text/plain"},
        Resolution{"/pre.txt", "<pre>not a document</pre>", "text/plain"},
        Resolution{"/picture.txt", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "image/png"}));

TEST(BundleGet, DecodesLargeStreamsAcrossManyWindows) {
    const auto bytes = qv::bundleGet(fixture().table, "/big.bin");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, incompressible(100000));
}

// Lookup by key has no fallback and adds nothing to the key: "index.html" without its leading
// slash is absent although "/index.html" is stored.
TEST(BundleGet, UnknownCorruptAndTruncatedEntriesAreAbsent) {
    for (const char* key : {"/missing", "index.html", "/broken", "/cut"}) {
        EXPECT_FALSE(qv::bundleGet(fixture().table, key).has_value()) << key;
    }
}

// The fallback is an entry of the table like the others. Without it an unknown path gets no
// answer, while stored files are still found.
TEST(BundleRequestWithoutDocument, IsAFailure) {
    Fixture f;
    f.add("/assets/index-Ab12.css", kStyle);
    EXPECT_FALSE(qv::answerBundleRequest(f.table, "/nothing").has_value());
    EXPECT_EQ(qv::answerBundleRequest(f.table, "/assets/index-Ab12.css")->mediaType, "text/css");
}

struct Decoding {
    const char* encoded;
    const char* decoded;
};

void PrintTo(const Decoding& c, std::ostream* os) { *os << '"' << c.encoded << '"'; }

class PercentDecoding : public ::testing::TestWithParam<Decoding> {};

TEST_P(PercentDecoding, ReplacesInvalidUtf8) {
    EXPECT_EQ(qv::percentDecodePath(GetParam().encoded), GetParam().decoded);
}

// Escapes without two hex digits stay as written. E2 82 is a proper start of a three-byte
// character, so the pair becomes one U+FFFD. After ED only 80 to 9F may follow, so ED A0 80 breaks
// at once and gives three. F0 9F 9F A2 is a complete character, U+1F7E2, and passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Texts, PercentDecoding,
    ::testing::Values(Decoding{"/a%20b", "/a b"}, Decoding{"/%41%42", "/AB"}, Decoding{"/%zz%4", "/%zz%4"},
                      Decoding{"/caf%C3%A9", "/caf\xC3\xA9"}, Decoding{"/%FF", "/\xEF\xBF\xBD"},
                      // A cut-off sequence is one replacement; the byte after it stays.
                      Decoding{"/%E2%82x", "/\xEF\xBF\xBDx"},
                      // Encoded surrogates and overlong forms are not UTF-8: one replacement per byte.
                      Decoding{"/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                      Decoding{"/%C0%AF", "/\xEF\xBF\xBD\xEF\xBF\xBD"},
                      Decoding{"/%F0%9F%9F%A2", "/\xF0\x9F\x9F\xA2"}));

}  // namespace
