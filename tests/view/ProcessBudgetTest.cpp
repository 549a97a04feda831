// One budget for all the picture memory of the process: the record set's bytes read again, the
// rows read ahead, the pictures kept and decoded ahead, the decode buffers and the contact
// sheet's thumbnails are charged to it together, and whatever is least recently used goes
// first, whoever holds it.
#include "ViewHarness.h"
#include "core/PictureBudget.h"
#include "support/FixturePictures.h"
#include "view/ContactSheet.h"
#include "view/ThumbnailCache.h"

#include <QApplication>
#include <algorithm>
#include <gtest/gtest.h>
#include <random>

using namespace harness;
using fixtures::Bytes;

namespace {

TBlobData blob(std::size_t size) {
    return std::make_shared<const TBytes>(size, std::uint8_t{7});
}

TThumbnail thumbnailOf(int side) {
    TThumbnail t;
    t.image = QImage(side, side, QImage::Format_RGB32);
    return t;
}

// A photo-like picture: a colour of its own with fine noise, so it encodes to a photo's size.
QImage photo(int n, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    std::minstd_rand random(static_cast<unsigned>(n));
    const QColor base = QColor::fromHsv((n * 47) % 360, 200, 200);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int d = static_cast<int>(random() % 48) - 24;
            line[x] = qRgb(std::clamp(base.red() + d, 0, 255), std::clamp(base.green() + d, 0, 255),
                           std::clamp(base.blue() + d, 0, 255));
        }
    }
    return image;
}

} // namespace

TEST(OneBudget, TheLeastRecentlyUsedGoesFirstWhicheverHolderKeepsIt) {
    const auto budget = std::make_shared<TPictureBudget>(0);
    TBlobCache bytes;
    TThumbnailCache thumbnails;
    bytes.usePictureBudget(budget);
    thumbnails.usePictureBudget(budget);
    const std::size_t one = thumbnailBytes(thumbnailOf(64));
    budget->setLimit(3 * one);
    const QSize cell(64, 64);
    const auto row = [&](std::int64_t id) {
        return TStoredBlob{id, static_cast<std::uint32_t>(one), 0};
    };

    bytes.keep(row(1), 0, blob(one));
    ASSERT_TRUE(thumbnails.keepIfRoom({1, {}, false}, cell, thumbnailOf(64)));
    bytes.keep(row(2), 0, blob(one));
    EXPECT_EQ(budget->charged(), 3 * one);
    EXPECT_TRUE(bytes.find(row(1), 0)) << "used again: now the most recent";
    // The oldest of the three is the thumbnail: it goes for the next value, not a value.
    bytes.keep(row(3), 0, blob(one));
    EXPECT_EQ(thumbnails.find(1, cell), nullptr);
    EXPECT_EQ(budget->charged(), 3 * one);
    // A thumbnail takes the place of the least recently used value.
    ASSERT_TRUE(thumbnails.keepIfRoom({2, {}, false}, cell, thumbnailOf(64)));
    EXPECT_FALSE(bytes.find(row(2), 0));
    EXPECT_TRUE(bytes.find(row(1), 0));
    EXPECT_TRUE(bytes.find(row(3), 0));
    EXPECT_EQ(bytes.bytesHeld() + thumbnails.bytesHeld(), budget->charged());
    // The cells in view stay: what is not in view cannot push them out, and is not kept.
    thumbnails.trim([](std::uint64_t id) { return id == 2 || id == 4; });
    budget->setLimit(one);
    budget->makeRoom();
    EXPECT_NE(thumbnails.find(2, cell), nullptr);
    EXPECT_EQ(bytes.bytesHeld(), 0u);
    EXPECT_FALSE(thumbnails.keepIfRoom({3, {}, false}, cell, thumbnailOf(64)));
    EXPECT_TRUE(thumbnails.keepIfRoom({4, {}, false}, cell, thumbnailOf(64))) << "in view";
    // Everything a holder has charged goes back when it ends.
    {
        TThumbnailCache gone;
        gone.usePictureBudget(budget);
        gone.keep({9, {}, false}, cell, thumbnailOf(64));
        EXPECT_EQ(budget->charged(), 3 * one);
    }
    EXPECT_EQ(budget->charged(), 2 * one);
}

TEST(OneBudget, RecordSetViewAndSheetTogetherStayWithinOneBudgetBeyondThePictureShown) {
    // Forty 640 x 480 photos: a packet of their bytes, a few of them decoded at the view's size
    // and the sheet's large thumbnails of all of them would each fit the budget alone, not
    // together.
    fixtures::TempDir dir;
    const auto db = dir / "images.db";
    std::vector<fixtures::ImageRow> rows;
    std::size_t largestField = 0;
    for (int n = 1; n <= 40; ++n) {
        Bytes bytes = fixtures::jpegFile(photo(n, 640, 480));
        largestField = std::max(largestField, bytes.size());
        rows.push_back({n, 0, std::move(bytes)});
    }
    fixtures::writeImageDatabase(db, rows);
    constexpr std::size_t limit = std::size_t{6} << 20;
    const auto budget = std::make_shared<TPictureBudget>(limit);

    Window window(definitionFor(db, true, false));
    TDataSet& ds = window.dataSet();
    TDBImage& view = window.image();
    ds.usePictureBudget(budget);
    view.usePictureBudget(budget);
    window.form.show();
    TContactSheet sheet(view);
    sheet.setAttribute(Qt::WA_DeleteOnClose, false);
    sheet.resize(2 * 268 + 30, 2 * 286);
    sheet.setCellSize(256); // forty thumbnails of 256 x 192: more than the budget leaves them
    sheet.show();
    const std::size_t screen = 3 * 2 * thumbnailBytes(thumbnailOf(256)); // a screen and a row

    std::size_t mostBytes = 0, mostAhead = 0, mostThumbnails = 0;
    const auto check = [&](const char* when) {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            view.prefetcher().waitUntilIdle();
            sheet.pool().waitUntilIdle();
        }
        while (!sheet.screenFilled()) {
            sheet.pool().waitUntilIdle();
            QApplication::processEvents();
        }
        // What the holders keep, each counted by itself.
        const std::size_t bytes = ds.valueBytesHeld();
        const std::size_t ahead = view.prefetcher().chargedBytes();
        const std::size_t thumbnails = sheet.thumbnails().bytesHeld();
        mostBytes = std::max(mostBytes, bytes);
        mostAhead = std::max(mostAhead, ahead);
        mostThumbnails = std::max(mostThumbnails, thumbnails);
        // Beyond the budget: the picture shown (its raster, and its bytes, the value read last),
        // and the cells in view.
        const std::size_t shown = view.prefetcher().shownBytes() + largestField + screen;
        EXPECT_LE(bytes + ahead + thumbnails, limit + shown) << when;
        EXPECT_EQ(budget->charged(), bytes + ahead + thumbnails) << when;
    };
    check("opened");
    for (int n = 2; n <= 40; ++n) {
        ds.next();
        check(("at record " + std::to_string(n)).c_str());
    }
    for (int n = 39; n >= 30; --n) {
        ds.prior();
        check(("back at record " + std::to_string(n)).c_str());
    }
    ds.first();
    check("first");
    EXPECT_GT(view.prefetcher().decodes(), 20) << "decoded ahead throughout";
    EXPECT_GT(mostBytes, 0u);
    EXPECT_GT(mostThumbnails, screen);
    EXPECT_GT(mostBytes + mostAhead + mostThumbnails, limit) << "the holders had to share";
    EXPECT_LE(budget->peak(), limit + view.prefetcher().shownBytes() + 2 * largestField + screen);
}
