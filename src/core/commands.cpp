/*
 * Turns the page's argument text into JSON whose strings hold raw bytes, and answers back into
 * JSON text. argumentsFromText parses and then decodes, while answerText encodes and then dumps;
 * both walk the value with convertStrings, using bytesFromPage and textForPage as inverse
 * mappings. Between the two, the argument readers return an absent value for input of the wrong
 * shape, and the failure builders give refusals their {code, message} form. The functions share no
 * state and can be called in any order.
 */
#include "core/commands.h"

#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace qv {

std::string invalidArgumentsMessage(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: expected a string value";
}

CommandResult failure(std::string_view code, std::string message) {
    // Each inner pair starts with a string, so the JSON library builds an object from these
    // braces, not an array.
    return {false, {{"code", code}, {"message", std::move(message)}}};
}

CommandResult invalidArguments(std::string_view command, std::string_view key) {
    return failure("invalid-arguments", invalidArgumentsMessage(command, key));
}

std::optional<std::string> stringArgument(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    const auto member = args.find(key);
    if (member == args.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

std::optional<std::vector<std::string>> stringsArgument(const nlohmann::json& args, std::string_view key) {
    const auto member = args.is_object() ? args.find(key) : args.end();
    if (member == args.end() || !member->is_array()) return std::nullopt;
    std::vector<std::string> strings;
    for (const auto& item : *member) {
        // One item of another type rejects the whole list, while an empty array gives an empty
        // list, not an absent one.
        if (!item.is_string()) return std::nullopt;
        strings.push_back(item.get<std::string>());
    }
    return strings;
}

// "QQ==" decodes to "A" and encodes back to itself; "QQ" and "QR==" would give the same byte but
// encode back as "QQ==", so both are refused.
std::optional<std::string> bytesFromBase64(std::string_view text) {
    const QByteArray encoded(text.data(), static_cast<qsizetype>(text.size()));
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // Qt also takes text without padding or with stray bits after the last byte.
    if (!decoded || decoded.decoded.toBase64() != encoded) return std::nullopt;
    return decoded.decoded.toStdString();
}

std::optional<std::string> bytesFromHex(std::string_view text) {
    // Empty text passes this check and the length check, and gives an empty string, not an absent
    // value. The lambda takes unsigned char because isxdigit is undefined for negative values.
    const bool hex = std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    // QByteArray::fromHex skips what is not a digit: checked first.
    if (!hex || text.size() % 2 != 0) return std::nullopt;
    return QByteArray::fromHex(QByteArray(text.data(), static_cast<qsizetype>(text.size()))).toStdString();
}

std::string osErrorDescription(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

namespace {

// The page's character standing for a byte that is not UTF-8: U+10FF00 + byte, for bytes 0x80-0xFF
// (every byte below 0x80 is a UTF-8 character of its own). In UTF-8: F4 8F BE|BF xx.
constexpr unsigned char kCarrierLead = 0xF4;
constexpr unsigned char kCarrierSecond = 0x8F;

// Byte 0xE9 becomes F4 8F BF A9: 0xBC | 3 is 0xBF and 0x80 | 0x29 is 0xA9. The byte must be 0x80
// or above; a lower one would give a third byte of BC or BD, which isCarrierAt does not recognise.
void appendCarrierOf(unsigned char byte, std::string& text) {
    text += static_cast<char>(kCarrierLead);
    text += static_cast<char>(kCarrierSecond);
    text += static_cast<char>(0xBC | (byte >> 6));
    text += static_cast<char>(0x80 | (byte & 0x3F));
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 character at `at` (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0 when the bytes there are not one.
std::size_t characterLength(std::string_view bytes, std::size_t at) {
    // Reading past the end gives 0, which is no continuation byte, so a character cut short fails
    // the checks below without a separate length test.
    const auto byte = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0; };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    std::size_t length = 0;
    // C0 and C1 could only start overlong forms, so two-byte leads begin at C2.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    // These four leads narrow the second byte: ED A0 80, for example, would be the surrogate
    // U+D800 and is refused because A0 is above 9F.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!isContinuation(byte(at + i))) return 0;
    return length;
}

// Needs at <= text.size(), since the unsigned subtraction would wrap otherwise. The 0xFE mask lets
// through BE and BF alone as third byte.
bool isCarrierAt(std::string_view text, std::size_t at) {
    return text.size() - at >= 4 && static_cast<unsigned char>(text[at]) == kCarrierLead &&
           static_cast<unsigned char>(text[at + 1]) == kCarrierSecond &&
           (static_cast<unsigned char>(text[at + 2]) & 0xFE) == 0xBE && isContinuation(text[at + 3]);
}

// Rewrites string values in place at every depth; object keys are left as they are.
template <typename Convert>
void convertStrings(nlohmann::json& value, Convert convert) {
    if (value.is_string()) {
        value = convert(value.get_ref<const std::string&>());
    } else if (value.is_structured()) {
        for (auto& member : value) convertStrings(member, convert);
    }
}

}  // namespace

std::string textForPage(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = characterLength(bytes, at);
        if (length == 0) {
            appendCarrierOf(static_cast<unsigned char>(bytes[at]), text);
            // Steps over one byte only, so the bytes after a bad lead are examined afresh: in E9
            // 74 the first is carried and the "t" stays plain.
            ++at;
            continue;
        }
        if (isCarrierAt(bytes, at)) {
            // Left as it is, a real carrier character would come back as a single byte; carrying
            // its four bytes separately, as 16 bytes of text, lets bytesFromPage restore all four.
            for (std::size_t i = 0; i < length; ++i) appendCarrierOf(static_cast<unsigned char>(bytes[at + i]), text);
        } else {
            text.append(bytes.substr(at, length));
        }
        at += length;
    }
    return text;
}

std::string bytesFromPage(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (isCarrierAt(text, at)) {
            // Reverses appendCarrierOf: BF A9 gives (3 << 6) | 0x29, which is 0xE9.
            bytes += static_cast<char>(((static_cast<unsigned char>(text[at + 2]) & 0x03) << 6) |
                                       (static_cast<unsigned char>(text[at + 3]) & 0x3F));
            at += 4;
        } else {
            bytes += text[at++];
        }
    }
    return bytes;
}

nlohmann::json argumentsFromText(std::string_view text) {
    nlohmann::json arguments = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    convertStrings(arguments, bytesFromPage);
    return arguments;
}

std::string answerText(const nlohmann::json& value) {
    // Strings are converted on a copy before the dump, because dump throws on a string that is not
    // valid UTF-8.
    nlohmann::json carried = value;
    convertStrings(carried, textForPage);
    return carried.dump();
}

}  // namespace qv
