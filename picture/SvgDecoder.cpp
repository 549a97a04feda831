#include "picture/SvgDecoder.h"

#include "core/Errors.h"
#include "picture/DetachableDecode.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <zlib.h>

namespace blobview {

namespace {

// Elements drawn, counting each copy a `use` makes: enough for any real drawing, and bounds
// the work a small document of nested copies could ask for.
constexpr std::uint64_t kMaxDrawnElements = 1'000'000;
constexpr int kMaxDepth = 256;
// Bytes unpacked to find the root element of a gzip'd document.
constexpr std::size_t kSniffBytes = 4096;
// Bands a drawing is rendered in. Each band draws every element again (clipped, but its path
// is still made whole, which is most of the work of a stroke), so a document is cut in bands
// only as far as kBandElements elements drawn in all, and a band is never thinner than
// kMinBandRows: a drawing of many elements is drawn in one piece, a few large shapes in many.
constexpr std::uint64_t kBandElements = 2048;
constexpr int kMaxBands = 16;
constexpr int kMinBandRows = 32;

bool isGzip(std::span<const std::uint8_t> b) {
    return b.size() >= 3 && b[0] == 0x1f && b[1] == 0x8b && b[2] == 8;
}

struct InflateEnd {
    void operator()(z_stream* s) const { inflateEnd(s); }
};

/// The unpacked bytes of a gzip stream, at most `limit` + 1 of them (so an answer longer than
/// the limit says that there was more). Empty when the stream is damaged.
QByteArray gunzip(std::span<const std::uint8_t> bytes, std::size_t limit, bool whole) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        throw std::bad_alloc();
    std::unique_ptr<z_stream, InflateEnd> end(&stream);
    QByteArray out;
    out.resize(static_cast<qsizetype>(std::min<std::size_t>(limit + 1, 1 << 16)));
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT_MAX));
    std::size_t produced = 0;
    while (true) {
        if (produced == static_cast<std::size_t>(out.size())) {
            if (produced > limit)
                break;
            out.resize(static_cast<qsizetype>(std::min(produced * 2, limit + 1)));
        }
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = static_cast<uInt>(static_cast<std::size_t>(out.size()) - produced);
        const int rc = inflate(&stream, Z_NO_FLUSH);
        produced = static_cast<std::size_t>(out.size()) - stream.avail_out;
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return whole ? QByteArray() : out.left(static_cast<qsizetype>(produced));
        if (rc == Z_BUF_ERROR && stream.avail_out != 0) // the data ends early
            return whole ? QByteArray() : out.left(static_cast<qsizetype>(produced));
    }
    out.resize(static_cast<qsizetype>(produced));
    return out;
}

QByteArray rawBytes(std::span<const std::uint8_t> bytes) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<qsizetype>(bytes.size()));
}

/// Whether the first element of the text is `svg` (in any namespace prefix), after a byte
/// order mark, white space, the XML declaration, processing instructions, comments and the
/// document type. Reads only as far as the root's name, so a document's first bytes do.
bool rootIsSvg(std::string_view text) {
    if (text.starts_with("\xef\xbb\xbf"))
        text.remove_prefix(3);
    const auto skipPast = [&](std::string_view end) {
        const auto at = text.find(end);
        text.remove_prefix(at == std::string_view::npos ? text.size() : at + end.size());
    };
    while (true) {
        const auto start = text.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos)
            return false;
        text.remove_prefix(start);
        if (text.starts_with("<?")) {
            skipPast("?>");
        } else if (text.starts_with("<!--")) {
            skipPast("-->");
        } else if (text.starts_with("<!DOCTYPE")) {
            const auto close = text.find('>'), subset = text.find('[');
            skipPast(subset < close ? "]" : ">");
            if (subset < close)
                skipPast(">");
        } else if (text.starts_with("<")) {
            const auto end = text.find_first_of(" \t\r\n/>", 1);
            if (end == std::string_view::npos)
                return false; // the name may go on
            const std::string_view name = text.substr(1, end - 1);
            return name == "svg" || (name.ends_with(":svg") && name.size() > 4);
        } else {
            return false;
        }
    }
}

bool rootIsSvg(const QByteArray& text) {
    return rootIsSvg(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

[[noreturn]] void refuse(const TPictureFormat& format, const std::string& why) {
    throw EInvalidGraphic(std::string("Cannot show the ") + format.name + " picture: " + why);
}

/// Whether an attribute names something to load: any `href`, in any namespace, that does not
/// point into the document itself or hold its data.
bool loadsSomething(const QXmlStreamAttribute& attribute) {
    const auto name = attribute.qualifiedName();
    if (name != u"href" && !name.endsWith(u":href"))
        return false;
    const QString value = attribute.value().trimmed().toString();
    return !value.startsWith(u'#') && !value.startsWith(u"data:", Qt::CaseInsensitive);
}

/// The document written again without what it would load from outside (and without its text
/// when `withText` is false), its drawn elements counted (copies made by `use` too). Throws
/// when it is malformed or too much work.
/// Text elements need the font database, which only a graphical application object has; a
/// program without one (a command-line tool checking a picture) draws the rest.
bool isText(QStringView name) {
    const auto local = name.mid(name.lastIndexOf(u':') + 1);
    return local == u"text" || local == u"textArea" || local == u"tspan" || local == u"textPath";
}

QByteArray selfContained(const TPictureFormat& format, const QByteArray& text, bool withText,
                         const TDecodeContext& context, std::uint64_t& drawnElements) {
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    // Every element: its children and, for a `use`, the element it copies.
    struct Node {
        std::vector<std::size_t> parts;
        QString copies;
    };
    std::vector<Node> nodes;
    std::unordered_map<QString, std::size_t> ids;
    std::vector<std::size_t> open;
    for (std::uint64_t tokens = 0; !reader.atEnd(); ++tokens) {
        if (tokens % 4096 == 0)
            context.throwIfCancelled();
        const auto token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::StartElement: {
            if (!withText && isText(reader.qualifiedName())) {
                reader.skipCurrentElement();
                break;
            }
            if (open.size() >= kMaxDepth)
                refuse(format, "its elements nest too deep");
            if (nodes.size() >= kMaxDrawnElements)
                refuse(format, "it has too many elements");
            const std::size_t index = nodes.size();
            nodes.emplace_back();
            if (!open.empty())
                nodes[open.back()].parts.push_back(index);
            open.push_back(index);
            writer.writeStartElement(reader.qualifiedName().toString());
            const bool use =
                reader.qualifiedName() == u"use" || reader.qualifiedName().endsWith(u":use");
            for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                if (loadsSomething(attribute))
                    continue;
                const auto name = attribute.qualifiedName();
                if (name == u"id")
                    ids.emplace(attribute.value().toString(), index);
                if (use && (name == u"href" || name.endsWith(u":href")))
                    nodes[index].copies = attribute.value().trimmed().mid(1).toString();
                writer.writeAttribute(name.toString(), attribute.value().toString());
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            open.pop_back();
            writer.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            if (reader.isCDATA())
                writer.writeCDATA(reader.text().toString());
            else
                writer.writeCharacters(reader.text().toString());
            break;
        case QXmlStreamReader::EntityReference: // an entity the document does not declare
        case QXmlStreamReader::Invalid:
            refuse(format, reader.errorString().toStdString());
        default: // the declaration, comments, processing instructions, the document type
            break;
        }
    }
    if (reader.hasError() || nodes.empty())
        refuse(format, reader.hasError() ? reader.errorString().toStdString() : "it is empty");

    // Elements drawn from each, copies included, worked out children first without recursion.
    std::vector<std::uint64_t> drawn(nodes.size(), 0);
    std::vector<std::uint8_t> state(nodes.size(), 0); // 0 new, 1 open, 2 counted
    auto copied = [&](std::size_t i) -> std::optional<std::size_t> {
        if (nodes[i].copies.isEmpty())
            return std::nullopt;
        const auto it = ids.find(nodes[i].copies);
        return it == ids.end() ? std::nullopt : std::optional(it->second);
    };
    std::vector<std::size_t> stack{0};
    while (!stack.empty()) {
        const std::size_t i = stack.back();
        if (state[i] == 0) {
            state[i] = 1;
            for (std::size_t part : nodes[i].parts)
                if (state[part] == 0)
                    stack.push_back(part);
            if (const auto target = copied(i)) {
                if (state[*target] == 1)
                    refuse(format, "a use element copies itself");
                if (state[*target] == 0)
                    stack.push_back(*target);
            }
            continue;
        }
        stack.pop_back();
        if (state[i] == 2)
            continue;
        std::uint64_t sum = 1;
        for (std::size_t part : nodes[i].parts)
            sum += drawn[part];
        if (const auto target = copied(i)) {
            if (state[*target] != 2)
                refuse(format, "a use element copies itself");
            sum += drawn[*target];
        }
        drawn[i] = std::min(sum, kMaxDrawnElements + 1);
        state[i] = 2;
    }
    if (drawn[0] > kMaxDrawnElements)
        refuse(format, "it draws too many elements");
    drawnElements = drawn[0];
    return out;
}

/// The self-contained document drawn at the smallest size that covers `displaySize`, in
/// `bands` bands of rows (each the whole drawing clipped to it, so that a cancel is heard
/// between them; the clip is on whole pixels, so the bands join without a seam).
TDecodedImage drawSvg(const TPictureFormat& format, const QByteArray& document, QSize displaySize,
                      int bands, std::size_t consumed, const TDecodeContext& context) {
    QSvgRenderer renderer(document);
    context.throwIfCancelled();
    if (!renderer.isValid())
        refuse(format, "Qt SVG cannot read it");
    QSize size = renderer.defaultSize();
    if (size.isEmpty())
        size = QSize(300, 150); // what a browser gives a drawing of no size
    if (!rasterFits(size.width(), size.height()))
        throw EInvalidGraphic(rasterTooLargeMessage(size.width(), size.height()));
    QSize target = size;
    if (!displaySize.isEmpty()) {
        const double scale = std::max(double(displaySize.width()) / size.width(),
                                      double(displaySize.height()) / size.height());
        target = QSize(std::max(1, int(std::ceil(size.width() * scale - 1e-9))),
                       std::max(1, int(std::ceil(size.height() * scale - 1e-9))));
        if (!rasterFits(target.width(), target.height()))
            target = size;
    }
    QImage raster(target, QImage::Format_ARGB32_Premultiplied);
    if (raster.isNull())
        throw std::bad_alloc();
    raster.fill(Qt::transparent);
    QPainter painter(&raster);
    const int bandRows = std::max(kMinBandRows, (target.height() + bands - 1) / bands);
    for (int top = 0; top < target.height(); top += bandRows) {
        context.throwIfCancelled();
        painter.save();
        painter.setClipRect(QRect(0, top, target.width(), bandRows));
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(target)));
        painter.restore();
    }
    painter.end();
    raster.convertTo(QImage::Format_ARGB32);
    return {std::move(raster), size, consumed};
}

} // namespace

bool isSvgFile(std::span<const std::uint8_t> bytes) {
    if (isGzip(bytes))
        return rootIsSvg(gunzip(bytes, kSniffBytes, false));
    return rootIsSvg(rawBytes(bytes.first(std::min(bytes.size(), kSniffBytes))));
}

TDecodedImage decodeSvg(const TPictureFormat& format, std::span<const std::uint8_t> bytes,
                        QSize displaySize, const TDecodeContext& context) {
    QByteArray text;
    if (isGzip(bytes)) {
        text = gunzip(bytes, kMaxSvgBytes, true);
        if (text.isEmpty())
            refuse(format, "its compressed data is damaged");
    } else {
        text = rawBytes(bytes);
    }
    if (static_cast<std::size_t>(text.size()) > kMaxSvgBytes)
        refuse(format, "the document is larger than 10 MB");
    if (!rootIsSvg(text))
        refuse(format, "its root element is not svg");

    const bool fonts = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    std::uint64_t drawn = 0;
    const QByteArray document = selfContained(format, text, fonts, context, drawn);
    context.throwIfCancelled();
    const int bands = static_cast<int>(
        std::clamp<std::uint64_t>(kBandElements / std::max<std::uint64_t>(drawn, 1), 1, kMaxBands));
    if (bands > 1)
        return drawSvg(format, document, displaySize, bands, bytes.size(), context);
    // Drawn in one piece, which nothing stops part way: on a thread of its own, which a close
    // leaves behind.
    return decodeDetachable(std::span(reinterpret_cast<const std::uint8_t*>(document.constData()),
                                      static_cast<std::size_t>(document.size())),
                            context, [format, displaySize, consumed = bytes.size()](auto copy) {
                                return drawSvg(format, rawBytes(copy), displaySize, 1, consumed,
                                               {});
                            });
}

} // namespace blobview
