/*
 * Has the import tool write its sample database once, then checks the rows from several sides:
 * keys, formats, special records, the first record and the pixels of the GIFs. Pictures are
 * decoded with the same loading functions as the viewer's, so a record passes only if they can
 * show it. The tests share the folder, the tool's result and the rows through static members, and
 * must leave the file as they found it. What goes wrong while the sample is made is reported by
 * SetUp, before a test body touches the rows.
 */
#include "picture/PictureField.h"
#include "picture/PictureFormat.h"
#include "support/FixtureDatabase.h"
#include "tools/ImportToolRun.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using blobview::TPictureFormat;

namespace {

/// The sample is written once, by the real tool, for all tests of this suite.
class SampleDatabase : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fixtures::TempDir;
        run_ = new tooltest::ToolRun(tooltest::runImport(
            {"--sample", QString::fromStdString((*dir_ / "16059.mjf").string())}));
        // After a failed run there may be no file to read, and readImageRows would throw; rows_
        // then stays null for SetUp to notice.
        if (run_->exitCode == 0)
            rows_ = new std::vector<fixtures::ImageRow>(tooltest::readImageRows(path()));
    }
    static void TearDownTestSuite() {
        delete rows_;
        delete run_;
        delete dir_;
        // With --gtest_repeat the suite is set up again in the same process; a stale rows_ would
        // survive if the tool failed that time.
        rows_ = nullptr;
        run_ = nullptr;
        dir_ = nullptr;
    }
    // A fatal failure here keeps the test body from running, so rows() can dereference its pointer
    // without a check.
    void SetUp() override {
        ASSERT_EQ(run_->exitCode, 0) << run_->err.toStdString();
        ASSERT_NE(rows_, nullptr);
    }

    static std::filesystem::path path() { return *dir_ / "16059.mjf"; }
    static const std::vector<fixtures::ImageRow>& rows() { return *rows_; }

    // Copies the row's bytes into shared storage for the loader. The row must not hold NULL, as
    // the optional is dereferenced unchecked.
    static blobview::TSharedPictureBytes blob(const fixtures::ImageRow& row) {
        return std::make_shared<const blobview::TPictureBytes>(*row.imageData);
    }

    static fixtures::TempDir* dir_;
    static tooltest::ToolRun* run_;
    static std::vector<fixtures::ImageRow>* rows_;
};

fixtures::TempDir* SampleDatabase::dir_ = nullptr;
tooltest::ToolRun* SampleDatabase::run_ = nullptr;
std::vector<fixtures::ImageRow>* SampleDatabase::rows_ = nullptr;

// False for both NULL and a blob of no bytes, which the special-records test counts separately.
bool hasPicture(const fixtures::ImageRow& row) {
    return row.imageData && !row.imageData->empty();
}

} // namespace

TEST_F(SampleDatabase, HasEnoughRecordsToCrossPacketsWithKeysInOrder) {
    ASSERT_GE(rows().size(), 25u);
    // Keys must run from 1 without gaps: the row at index 24 has key 25.
    for (std::size_t i = 0; i < rows().size(); ++i)
        EXPECT_EQ(rows()[i].keyImage, std::int64_t(i + 1));
}

// Every format appears plain where content detection can find it, and behind a header; each
// picture decodes through the viewer's own loading as the format ImageType names.
TEST_F(SampleDatabase, EveryFormatIsThereAndDecodesInTheViewer) {
    // Sets, because several records may share a format; what matters is that it occurs at least
    // once in each form.
    std::set<int> plain, behindHeader;
    for (const auto& row : rows()) {
        if (!hasPicture(row))
            continue;
        const auto field = blob(row);
        const auto header = blobview::readExtensionHeader(*field);
        // A header that names a format wins; detection by content is tried only without one.
        const TPictureFormat* format =
            header.format ? header.format : blobview::detectFormat(*field);
        if (!format)
            continue; // the unrecognised field, counted below
        // Adds the record's key to the failure messages of this pass through the loop.
        SCOPED_TRACE("record " + std::to_string(*row.keyImage));
        EXPECT_EQ(row.imageType, format->order);
        const auto picture = blobview::loadPictureField(field, QSize(639, 480));
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(&picture->format(), format);
        EXPECT_GT(picture->width(), 0);
        (header.format ? behindHeader : plain).insert(format->order);
    }
    std::set<int> detectable, all;
    // The sample holds the eleven formats it was made with; rows added to the table since
    // (HEIF, AVIF, JPEG XL) come from encoders the sample tool does not link.
    for (const TPictureFormat& format : blobview::pictureFormats().first(11)) {
        all.insert(format.order);
        // Its icons and cursors are all behind a header.
        const bool icon = format.kind == blobview::TPictureKind::Icon ||
                          format.kind == blobview::TPictureKind::Cursor;
        // A format without a signature cannot be detected, so it is expected only behind a header,
        // as are icons and cursors.
        if (format.signature && !icon)
            detectable.insert(format.order);
    }
    // Equality works both ways: a missing format fails, and so does one that turns up where it is
    // not expected.
    EXPECT_EQ(plain, detectable);
    EXPECT_EQ(behindHeader, all);
}

TEST_F(SampleDatabase, HoldsTheListedSpecialRecords) {
    // Sorts each record into the special kinds it belongs to and expects exactly one of each, so
    // another such record in the sample needs a new count here. A picture can count for more than
    // one kind, for example both large and grey.
    int nulls = 0, empty = 0, unrecognised = 0, large = 0, transparent = 0, grey = 0;
    for (const auto& row : rows()) {
        if (!row.imageData) {
            ++nulls;
            continue;
        }
        if (row.imageData->empty()) {
            ++empty;
            continue;
        }
        const auto picture = blobview::loadPictureField(blob(row), {});
        if (!picture) {
            ++unrecognised;
            // What the loader cannot recognise must have NULL as its ImageType, not a number.
            EXPECT_EQ(row.imageType, std::nullopt);
            continue;
        }
        const QImage& raster = picture->raster();
        if (picture->format().kind == blobview::TPictureKind::Jpeg && picture->width() >= 6000 &&
            picture->height() >= 4000)
            ++large;
        if (picture->format().kind == blobview::TPictureKind::Png && raster.hasAlphaChannel()) {
            const QImage argb = raster.convertToFormat(QImage::Format_ARGB32);
            // An alpha channel alone is not enough: the PNG must have at least one fully clear and
            // one fully opaque pixel. The two flags together add at most 1 per record.
            bool clear = false, opaque = false;
            for (int y = 0; y < argb.height(); ++y)
                for (int x = 0; x < argb.width(); ++x) {
                    clear |= qAlpha(argb.pixel(x, y)) == 0;
                    opaque |= qAlpha(argb.pixel(x, y)) == 255;
                }
            transparent += clear && opaque;
        }
        if (raster.allGray())
            ++grey;
    }
    EXPECT_EQ(nulls, 1);
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(unrecognised, 1);
    EXPECT_EQ(large, 1);
    EXPECT_EQ(transparent, 1);
    EXPECT_EQ(grey, 1);
}

// The viewer shows record 1 at start-up: an ordinary picture found by its content.
TEST_F(SampleDatabase, StartsWithAPlainJpeg) {
    const auto field = blob(rows().front());
    // No format from a header means that the loader below has to go by the content.
    EXPECT_EQ(blobview::readExtensionHeader(*field).format, nullptr);
    const auto picture = blobview::loadPictureField(field, {});
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->format().kind, blobview::TPictureKind::Jpeg);
}

// Runs the tool again on the path of the shared sample, which the other tests still rely on, and
// expects a refusal that leaves the bytes alone. The second run shows that missing parent folders
// are an error and are not created.
TEST_F(SampleDatabase, IsNeverWrittenOverAnExistingFile) {
    const fixtures::Bytes before = fixtures::readFile(path());
    const auto again = tooltest::runImport({"--sample", QString::fromStdString(path().string())});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains("already exists")) << again.err.toStdString();
    EXPECT_TRUE(fixtures::readFile(path()) == before);

    const auto nowhere = tooltest::runImport(
        {"--sample", QString::fromStdString((*dir_ / "no/such/folder.db").string())});
    EXPECT_EQ(nowhere.exitCode, 1);
    EXPECT_TRUE(nowhere.err.contains("cannot be created")) << nowhere.err.toStdString();
}

// The GIF records' decoded pixels, taken from the sample as it was written before GIFs were
// encoded with giflib: the encoder may change, the pictures may not.
TEST_F(SampleDatabase, GifRecordsKeepTheirPixels) {
    std::vector<std::string> digests;
    for (const fixtures::ImageRow& row : rows()) {
        // ImageType is one more than the enumerator's value. A NULL type compares unequal to the
        // number, so such rows are skipped too.
        if (row.imageType != int(blobview::TPictureKind::Gif) + 1)
            continue;
        const auto picture = blobview::loadPictureField(blob(row), {});
        ASSERT_NE(picture, nullptr);
        const QImage pixels = picture->raster().convertToFormat(QImage::Format_ARGB32);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // Hashing width * 4 bytes of each row takes in the ARGB32 pixels only, so the digest does
        // not depend on how the image's rows are laid out in memory.
        for (int y = 0; y < pixels.height(); ++y)
            hash.addData(QByteArrayView(reinterpret_cast<const char*>(pixels.constScanLine(y)),
                                        pixels.width() * 4));
        // Sixteen hex digits are the first eight bytes of the SHA-256, enough to tell the pictures
        // apart.
        digests.push_back(hash.result().toHex().left(16).toStdString());
    }
    // Checks number and order as well: exactly three GIF records, in the order of their keys.
    EXPECT_EQ(digests, std::vector<std::string>(
                           {"c0cb9de277f2f42d", "73251f734cbe803c", "d3529b85e7f8b931"}));
}
