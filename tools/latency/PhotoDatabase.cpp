/*
 * Makes synthetic JPEG pictures for a test database and reads one picture back from such a file.
 * Writing goes through TImageDatabase: each picture is drawn, encoded and appended in turn, and
 * one commit follows the last. Reading goes straight to SQLite with a read-only connection and
 * ends in EDatabaseError when no row can be had.
 */
#include "PhotoDatabase.h"

#include "core/Errors.h"
#include "picture/JpegEncoder.h"
#include "tools/import/ImageDatabase.h"

#include <QImage>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sqlite3.h>

namespace blobview::latency {

namespace {

QImage photo(int index, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // The seed depends on the index alone, so a rerun draws the same pictures.
    std::uint32_t noise = 2463534242u + static_cast<std::uint32_t>(index) * 7919u;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            // One grain from -16 to 15 serves all three channels, so the noise changes brightness
            // more than hue.
            const int grain = static_cast<int>(noise & 31) - 16;
            // The index shifts the colours so that neighbouring pictures differ: half way across,
            // 127 becomes 167 for index 1 and, wrapped at 256, 111 for index 6.
            const int r = (x * 255 / width + index * 40) % 256;
            const int g = (y * 255 / height + index * 17) % 256;
            const int b = ((x + y) * 255 / (width + height) + index * 90) % 256;
            line[x] = qRgb(qBound(0, r + grain, 255), qBound(0, g + grain, 255),
                           qBound(0, b + grain, 255));
        }
    }
    return image;
}

} // namespace

void writePhotoDatabase(const std::filesystem::path& path, int count, int width, int height) {
    TImageDatabase database(path);
    for (int i = 0; i < count; ++i) {
        const TPictureBytes bytes = encodeJpeg(photo(i, width, height));
        database.append(0, bytes);
    }
    database.commit();
}

TSharedPictureBytes firstPicture(const std::filesystem::path& path) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Owned before the check, because SQLite can hand out a handle even when opening fails.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    if (opened != SQLITE_OK)
        throw EDatabaseError(path.string() + ": " + sqlite3_errstr(opened));
    sqlite3_stmt* rawStatement = nullptr;
    sqlite3_prepare_v2(db.get(), "SELECT ImageData FROM tblImageData LIMIT 1", -1, &rawStatement,
                       nullptr);
    // Declared after db and so finalized before it; sqlite3_close refuses a connection with open
    // statements.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(rawStatement,
                                                                         &sqlite3_finalize);
    // A failed prepare leaves the statement null and is caught here, as is an empty table.
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW)
        throw EDatabaseError(path.string() + ": " + sqlite3_errmsg(db.get()));
    // The blob belongs to the statement, so the result is built before that is finalized.
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement.get(), 0));
    const int size = sqlite3_column_bytes(statement.get(), 0);
    return std::make_shared<const TPictureBytes>(data, data + size);
}

} // namespace blobview::latency
