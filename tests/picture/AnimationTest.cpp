// Animated GIF, PNG and WebP frame by frame against independent decoders: ImageMagick's
// convert -coalesce (GIF, WebP) and apngdis (APNG) compose every frame on their own; each of our
// frames must match theirs. Then the play counts and delays the files give, and files made to
// cost as much as they can.
#include "picture/Animation.h"

#include "core/Errors.h"
#include "picture/GifDecoder.h"
#include "picture/PngDecoder.h"
#include "support/FixtureAnimations.h"
#include "support/FixtureDatabase.h"
#include "support/FixtureProgram.h"

#include <QDir>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace blobview;
using namespace fixtures;

namespace {

/// Mean absolute difference per channel of two rasters of one size, on premultiplied values
/// (so the colour of a fully transparent pixel counts for nothing); 255 for sizes that differ.
double meanError(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull())
        return 255;
    const QImage pa = a.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const QImage pb = b.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    double total = 0;
    for (int y = 0; y < pa.height(); ++y) {
        const uchar* ra = pa.constScanLine(y);
        const uchar* rb = pb.constScanLine(y);
        for (int x = 0; x < pa.width() * 4; ++x)
            total += std::abs(int(ra[x]) - int(rb[x]));
    }
    return total / (double(pa.width()) * pa.height() * 4);
}

/// Runs a tool in `folder`; false when it cannot be run or fails.
bool run(const QString& program, const QStringList& arguments, const QString& folder) {
    return fixtures::runProgram(program, arguments, folder.toStdString());
}

/// The frames an independent tool composes from `file`, in order: convert -coalesce, or
/// apngdis for an APNG. Empty when the tool is missing or fails.
std::vector<QImage> independentFrames(const Bytes& file, const char* extension) {
    QTemporaryDir dir;
    const QString in = QStringLiteral("in.") + extension;
    writeFile((dir.path() + "/" + in).toStdString(), file);
    const bool apng = QString(extension) == "apng";
    bool done = false;
    if (apng) {
        const QString apngdis = QStandardPaths::findExecutable("apngdis");
        QFile::rename(dir.path() + "/" + in, dir.path() + "/in.png");
        done = !apngdis.isEmpty() && run(apngdis, {"in.png", "frame"}, dir.path());
    } else {
        const QString convert = QStandardPaths::findExecutable("convert");
        done = !convert.isEmpty() &&
               run(convert, {in, "-coalesce", "PNG32:frame%05d.png"}, dir.path());
    }
    std::vector<QImage> frames;
    if (!done)
        return frames;
    const QStringList names = QDir(dir.path()).entryList({"frame*.png"}, QDir::Files, QDir::Name);
    for (const QString& name : names)
        frames.push_back(QImage(dir.path() + "/" + name).convertToFormat(QImage::Format_ARGB32));
    return frames;
}

/// Every frame of one play, then the first again.
std::vector<TAnimationFrame> framesOf(TAnimation& animation) {
    std::vector<TAnimationFrame> frames;
    for (int i = 0; i <= animation.frameCount(); ++i)
        frames.push_back(animation.next());
    return frames;
}

/// Our frames of `file` against `expected`, those an independent decoder composed.
void expectFrames(const Bytes& file, const std::vector<QImage>& expected, double tolerance) {
    if (expected.empty())
        GTEST_SKIP() << "no independent decoder";
    const auto animation = openAnimation(file);
    ASSERT_TRUE(animation);
    ASSERT_EQ(animation->frameCount(), int(expected.size()));
    const std::vector<TAnimationFrame> frames = framesOf(*animation);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(frames[i].canvas.format(), QImage::Format_ARGB32);
        EXPECT_LE(meanError(frames[i].canvas, expected[i]), tolerance) << "frame " << i;
    }
    EXPECT_EQ(frames.back().canvas, frames.front().canvas) << "the second play starts afresh";
}

void expectFramesMatch(const Bytes& file, const char* extension, double tolerance) {
    expectFrames(file, independentFrames(file, extension), tolerance);
}

QImage filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

/// Half the frame `colour`, half transparent, a semi-transparent stripe between.
QImage halfFilled(QSize size, QColor colour) {
    QImage image = filled(size, Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, size.width() / 2, size.height()), colour);
    QColor faint = colour;
    faint.setAlpha(100);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(size.width() / 2, 0, 2, size.height()), faint);
    return image;
}

Bytes gifWithEveryDisposal(std::optional<int> loops = 0) {
    return gifAnimation({40, 30},
                        {{QRect(0, 0, 40, 30), 0, 10, 1},
                         {QRect(5, 5, 10, 10), 2, 20, 3},            // restored to red
                         {QRect(20, 10, 12, 10), 1, 5, 2},           // cleared to transparent
                         {QRect(2, 2, 8, 8), 3, 0, 1, 0, true},      // white with holes
                         {QRect(18, 8, 16, 14), 2, 10, 0, 3, true}}, // over the cleared area
                        loops);
}

Bytes apngWithEveryOp() {
    return apngFile({30, 20},
                    {{filled({30, 20}, QColor(200, 40, 40)), {0, 0}, 1, 10, 0, 0},
                     {halfFilled({12, 10}, QColor(20, 200, 20)), {4, 4}, 1, 10, 2, 1},
                     {filled({10, 8}, QColor(20, 20, 220)), {15, 6}, 1, 10, 1, 0},
                     {halfFilled({16, 12}, QColor(240, 240, 40)), {10, 5}, 0, 0, 0, 1},
                     {halfFilled({8, 8}, QColor(90, 20, 160)), {0, 0}, 3, 100, 0, 0}},
                    3);
}

} // namespace

TEST(Animation, GifFramesMatchImageMagick) {
    expectFramesMatch(gifWithEveryDisposal(), "gif", 0.01);
    // A file ImageMagick writes itself, frames placed with -page and disposed as -dispose says.
    const QString convert = QStandardPaths::findExecutable("convert");
    if (convert.isEmpty())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(run(convert,
                    {"-size", "36x24", "xc:orange", "-dispose", "previous",   "-page",      "+4+4",
                     "-size", "10x8",  "xc:navy",   "-dispose", "background", "-page",      "+20+6",
                     "-size", "12x12", "xc:green",  "-dispose", "none",       "-page",      "+2+14",
                     "-size", "30x6",  "xc:white",  "-loop",    "2",          "written.gif"},
                    dir.path()));
    expectFramesMatch(readFile((dir.path() + "/written.gif").toStdString()), "gif", 0.01);
}

TEST(Animation, ApngFramesMatchApngdis) {
    expectFramesMatch(apngWithEveryOp(), "apng", 0.6);
    // A file apngasm writes from whole frames: it cuts them to what changed, choosing dispose
    // and blend ops of its own.
    const QString apngasm = QStandardPaths::findExecutable("apngasm");
    if (apngasm.isEmpty())
        GTEST_SKIP() << "apngasm is not installed";
    QTemporaryDir dir;
    QImage frame = filled({32, 24}, QColor(10, 120, 200));
    for (int i = 0; i < 4; ++i) {
        QPainter(&frame).fillRect(QRect(i * 6, i * 4, 8, 8), QColor(250, 200 - i * 40, 0));
        frame.save(dir.path() + QString("/f%1.png").arg(i));
    }
    ASSERT_TRUE(
        run(apngasm, {"out.png", "f0.png", "f1.png", "f2.png", "f3.png", "1", "20"}, dir.path()));
    expectFramesMatch(readFile((dir.path() + "/out.png").toStdString()), "apng", 0.6);
}

TEST(Animation, WebpFramesMatchImageMagick) {
    const QString gif2webp = QStandardPaths::findExecutable("gif2webp");
    const QString img2webp = QStandardPaths::findExecutable("img2webp");
    if (gif2webp.isEmpty() || img2webp.isEmpty())
        GTEST_SKIP() << "the webp tools are not installed";
    QTemporaryDir dir;
    writeFile((dir.path() + "/in.gif").toStdString(), gifWithEveryDisposal());
    ASSERT_TRUE(run(gif2webp, {"in.gif", "-o", "fromgif.webp"}, dir.path()));
    // ImageMagick's WebP reader leaves out the disposal to the background: the GIF gif2webp
    // read, as ImageMagick composes it, is the reference.
    expectFrames(readFile((dir.path() + "/fromgif.webp").toStdString()),
                 independentFrames(gifWithEveryDisposal(), "gif"), 0.01);
    // Lossy frames with alpha, blended by libwebp's encoder as it chooses.
    halfFilled({24, 16}, QColor(200, 30, 30)).save(dir.path() + "/a.png");
    halfFilled({24, 16}, QColor(30, 30, 200)).mirrored(true, false).save(dir.path() + "/b.png");
    ASSERT_TRUE(
        run(img2webp, {"-lossy", "-d", "80", "a.png", "b.png", "-o", "lossy.webp"}, dir.path()));
    expectFramesMatch(readFile((dir.path() + "/lossy.webp").toStdString()), "webp", 1.0);
}

TEST(Animation, PlaysAndDelaysAreTheFilesOwn) {
    struct Case {
        const char* name;
        Bytes file;
        int plays;
        std::vector<int> delays;
    };
    const auto gif = [](std::optional<int> loops, int firstDelay) {
        return gifAnimation(
            {4, 4}, {{QRect(0, 0, 4, 4), 0, firstDelay}, {QRect(0, 0, 4, 4), 1, 25}}, loops);
    };
    const auto apng = [](int plays, int numerator, int denominator) {
        return apngFile({4, 4},
                        {{filled({4, 4}, Qt::red), {0, 0}, numerator, denominator},
                         {filled({4, 4}, Qt::blue), {0, 0}, 3, 0}},
                        plays);
    };
    const std::vector<Case> cases = {
        {"gif looping for ever", gif(0, 7), 0, {70, 250}},
        // Browsers repeat the animation as often as the loop count says, after the first play.
        {"gif looping twice more", gif(2, 1), 3, {100, 250}},
        {"gif without a loop count", gif(std::nullopt, 0), 1, {100, 250}},
        {"apng of 4 plays", apng(4, 1, 25), 4, {40, 30}},
        {"apng for ever, zero delay", apng(0, 0, 0), 0, {100, 30}},
        {"apng of 10 ms", apng(1, 1, 100), 1, {100, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto animation = openAnimation(c.file);
        ASSERT_TRUE(animation);
        EXPECT_EQ(animation->plays(), c.plays);
        ASSERT_EQ(animation->frameCount(), int(c.delays.size()));
        for (int delay : c.delays)
            EXPECT_EQ(animation->next().delay, delay);
    }
    const QString img2webp = QStandardPaths::findExecutable("img2webp");
    if (img2webp.isEmpty())
        GTEST_SKIP() << "img2webp is not installed";
    QTemporaryDir dir;
    filled({6, 6}, Qt::red).save(dir.path() + "/a.png");
    filled({6, 6}, Qt::green).save(dir.path() + "/b.png");
    ASSERT_TRUE(run(img2webp,
                    {"-loop", "5", "-d", "1", "a.png", "-d", "340", "b.png", "-o", "a.webp"},
                    dir.path()));
    const Bytes webp = readFile((dir.path() + "/a.webp").toStdString());
    const auto animation = openAnimation(webp);
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->plays(), 5);
    EXPECT_EQ(animation->next().delay, 100);
    EXPECT_EQ(animation->next().delay, 340);
}

TEST(Animation, FirstFrameIsTheStillPicture) {
    const Bytes gif = gifWithEveryDisposal();
    const QImage still = decodeGif(gif).raster.convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(openAnimation(gif)->next().canvas, still);
    const Bytes apng = apngWithEveryOp();
    EXPECT_EQ(openAnimation(apng)->next().canvas,
              decodePng(apng).raster.convertToFormat(QImage::Format_ARGB32));
}

TEST(Animation, NoAnimationInStillsAndJunk) {
    const Bytes one = gifAnimation({4, 4}, {{QRect(0, 0, 4, 4), 0}});
    const Bytes png = qtFile(filled({5, 5}, Qt::red), "png");
    const Bytes apngOfOne = apngFile({5, 5}, {{filled({5, 5}, Qt::red)}});
    const Bytes junk = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3};
    for (const Bytes* file : {&one, &png, &apngOfOne, &junk})
        EXPECT_FALSE(openAnimation(*file));
    EXPECT_FALSE(openAnimation({}));
}

TEST(Animation, HostileFilesAreBoundedByWhatTheyHold) {
    // Frames reaching outside the canvas are clipped to it.
    const Bytes gifOutside = gifAnimation(
        {40, 30}, {{QRect(0, 0, 40, 30), 0}, {QRect(30, 25, 20, 20), 2}, {QRect(0, 0, 2, 2), 1}});
    auto animation = openAnimation(gifOutside);
    ASSERT_TRUE(animation);
    animation->next();
    QImage frame = animation->next().canvas;
    EXPECT_EQ(frame.size(), QSize(40, 30));
    EXPECT_EQ(frame.pixel(39, 29), kGifColours[2]);
    EXPECT_EQ(frame.pixel(29, 24), kGifColours[0]);
    const Bytes apngOutside =
        apngFile({20, 20}, {{filled({20, 20}, Qt::red)}, {filled({30, 30}, Qt::blue), {15, 15}}});
    animation = openAnimation(apngOutside);
    ASSERT_TRUE(animation);
    animation->next();
    frame = animation->next().canvas;
    EXPECT_EQ(frame.pixel(19, 19), qRgb(0, 0, 255));
    EXPECT_EQ(frame.pixel(14, 14), qRgb(255, 0, 0));

    // An fcTL of the largest size at the largest offset (its CRC left as it was: the frame's
    // own data decides) is refused when its frame comes, with no arithmetic overflowing.
    Bytes farOut = apngFile({20, 20}, {{filled({20, 20}, Qt::red)}, {filled({4, 4}, Qt::blue)}});
    const std::string text(farOut.begin(), farOut.end());
    const std::size_t second = text.find("fcTL", text.find("fcTL") + 4);
    ASSERT_NE(second, std::string::npos);
    std::fill_n(farOut.begin() + long(second + 8), 16, std::uint8_t{0xff}); // size, offset
    animation = openAnimation(farOut);
    ASSERT_TRUE(animation);
    animation->next();
    EXPECT_THROW(animation->next(), EInvalidGraphic);

    // A frame claiming far more pixels than its data could fill is refused before decoding.
    const Bytes huge =
        gifAnimation({8, 8}, {{QRect(0, 0, 8, 8), 0}, {QRect(0, 0, 60000, 60000), 1}});
    animation = openAnimation(huge);
    ASSERT_TRUE(animation);
    animation->next();
    EXPECT_THROW(animation->next(), EInvalidGraphic);

    // Frame counts are those of the frames there, at most kMaxAnimationFrames.
    const Bytes claims = apngFile(
        {4, 4},
        {{filled({4, 4}, Qt::red)}, {filled({4, 4}, Qt::green)}, {filled({4, 4}, Qt::blue)}}, 0,
        0x7fffffffu);
    EXPECT_EQ(openAnimation(claims)->frameCount(), 3);
    std::vector<GifFrame> tiny(std::size_t(kMaxAnimationFrames) + 100, {QRect(0, 0, 1, 1), 1, 0});
    EXPECT_EQ(openAnimation(gifAnimation({1, 1}, tiny))->frameCount(), kMaxAnimationFrames);

    // A file cut short plays the frames it holds whole.
    const Bytes cutGif = truncated(gifWithEveryDisposal(), gifWithEveryDisposal().size() - 40);
    animation = openAnimation(cutGif);
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->frameCount(), 4);
    const Bytes apng = apngWithEveryOp();
    animation = openAnimation(truncated(apng, apng.size() - 30));
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->frameCount(), 4);
}

TEST(Animation, ACancelledFrameStops) {
    const Bytes gif = gifWithEveryDisposal();
    const Bytes apng = apngWithEveryOp();
    for (const Bytes* file : {&gif, &apng}) {
        const auto animation = openAnimation(*file);
        ASSERT_TRUE(animation);
        TDecodeCancel cancel;
        cancel.request();
        EXPECT_THROW(animation->next({nullptr, &cancel}), EDecodeCancelled);
    }
}
