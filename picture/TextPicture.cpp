#include "picture/TextPicture.h"

#include <QByteArray>
#include <algorithm>
#include <string_view>

namespace blobview {

namespace {

constexpr std::string_view kScheme = "data:image/";
// The media type and its parameters end within this many bytes in any real data URI.
constexpr std::size_t kMaxPrefix = 256;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isBase64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? char(b - 'A' + 'a') : b);
           });
}

/// The bytes of base64 text, white space skipped; nothing when another character is met.
/// `partial`: the text may be cut anywhere (a head), so only whole groups are decoded.
std::optional<QByteArray> fromBase64(std::string_view text, bool partial) {
    QByteArray packed;
    packed.reserve(static_cast<qsizetype>(text.size()));
    for (char c : text) {
        if (isSpace(c))
            continue;
        if (!isBase64(c))
            return std::nullopt;
        packed.push_back(c);
    }
    if (partial)
        packed.truncate(packed.size() / 4 * 4);
    if (packed.isEmpty())
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(packed, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

/// The bytes a data URI or a plain base64 text holds, before they are checked for a picture.
std::optional<QByteArray> textBytes(std::span<const std::uint8_t> field, bool partial) {
    std::string_view text(reinterpret_cast<const char*>(field.data()), field.size());
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!partial && !text.empty() && (isSpace(text.back()) || text.back() == '\0'))
        text.remove_suffix(1); // a text column's value may end with a NUL or a line break
    if (startsWithNoCase(text, kScheme)) {
        const auto comma = text.substr(0, kMaxPrefix).find(',');
        if (comma == std::string_view::npos)
            return std::nullopt;
        const std::string_view parameters = text.substr(0, comma), data = text.substr(comma + 1);
        if (parameters.size() >= 7 &&
            startsWithNoCase(parameters.substr(parameters.size() - 7), ";base64"))
            return fromBase64(data, partial);
        return QByteArray::fromPercentEncoding(
            QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size())));
    }
    // Plain base64: a few characters that are not base64 end the look at once.
    if (text.size() < 8 ||
        !std::all_of(text.begin(), text.begin() + std::min<std::size_t>(text.size(), 64),
                     [](char c) { return isBase64(c) || isSpace(c); }))
        return std::nullopt;
    return fromBase64(text, partial);
}

std::span<const std::uint8_t> spanOf(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

} // namespace

std::optional<TPictureBytes> pictureFromText(std::span<const std::uint8_t> field) {
    const auto bytes = textBytes(field, false);
    if (!bytes || !detectFormat(spanOf(*bytes)))
        return std::nullopt;
    return TPictureBytes(bytes->begin(), bytes->end());
}

const TPictureFormat* detectTextPicture(std::span<const std::uint8_t> head) {
    const auto bytes = textBytes(head, true);
    return bytes ? detectFormat(spanOf(*bytes)) : nullptr;
}

} // namespace blobview
