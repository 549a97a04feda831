// view-reference DATABASE WIDTH HEIGHT COLUMNS ROWS: for each record of tblImageData, in the
// order the viewer shows them, the mean colours of COLUMNS x ROWS cells of its picture as a
// WIDTH x HEIGHT view shows it (stretched over the window's background), as "R,G,B" words row
// by row; a record without a picture gives the bare background. The end-to-end tests compare this
// with the screen to tell which record is shown; a smooth scale keeps the cell means whatever
// filter the view uses.
#include "picture/PictureField.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sqlite3.h>
#include <string>

namespace {

struct StatementFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

std::string cellMeans(const QImage& image, int columns, int rows) {
    std::string line;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const int x0 = column * image.width() / columns;
            const int x1 = (column + 1) * image.width() / columns;
            const int y0 = row * image.height() / rows;
            const int y1 = (row + 1) * image.height() / rows;
            long long sum[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const QRgb p = image.pixel(x, y);
                    sum[0] += qRed(p);
                    sum[1] += qGreen(p);
                    sum[2] += qBlue(p);
                }
            const long long n = (long long)(x1 - x0) * (y1 - y0);
            line += (line.empty() ? "" : " ") + std::to_string(sum[0] / n) + "," +
                    std::to_string(sum[1] / n) + "," + std::to_string(sum[2] / n);
        }
    return line;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: view-reference DATABASE WIDTH HEIGHT COLUMNS ROWS\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QSize size(std::atoi(argv[2]), std::atoi(argv[3]));
    const int columns = std::atoi(argv[4]), rows = std::atoi(argv[5]);

    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(argv[1], &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, DatabaseCloser> db(raw);
    sqlite3_stmt* rawStatement = nullptr;
    if (opened != SQLITE_OK || sqlite3_prepare_v2(db.get(), "Select ImageData from tblImageData",
                                                  -1, &rawStatement, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "view-reference: %s\n", sqlite3_errmsg(db.get()));
        return 1;
    }
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement(rawStatement);
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        const auto* data =
            static_cast<const std::uint8_t*>(sqlite3_column_blob(statement.get(), 0));
        const auto bytes = std::make_shared<const blobview::TPictureBytes>(
            data, data + sqlite3_column_bytes(statement.get(), 0));
        std::unique_ptr<blobview::TPicture> picture;
        try {
            picture = blobview::loadPictureField(bytes, size);
        } catch (const std::exception& e) {
            std::printf("error %s\n", e.what());
            continue;
        }
        QImage shown(size, QImage::Format_RGB32);
        shown.fill(QGuiApplication::palette().color(QPalette::Window));
        if (picture && !picture->raster().isNull()) {
            QPainter painter(&shown);
            painter.drawImage(QPoint(0, 0), picture->raster().scaled(size, Qt::IgnoreAspectRatio,
                                                                     Qt::SmoothTransformation));
        }
        std::printf("%s\n", cellMeans(shown, columns, rows).c_str());
    }
    return 0;
}
