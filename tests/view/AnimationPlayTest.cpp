// Playing an animated picture in the real view: the frames appear in the view one after the
// other, a record move stops the playing, --animate's setting plays each animated record as it
// is shown, and what playing holds is charged to the view's budget of decoded pictures. Every
// wait is for what the view shows.
#include "ViewHarness.h"
#include "support/FixtureAnimations.h"
#include "support/FixtureDatabase.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace harness;
using fixtures::Bytes;

namespace {

/// A 200 x 150 GIF of three whole frames: red, green, blue (fixtures::kGifColours), 50 ms each.
Bytes threeColourGif(std::optional<int> loops = 0) {
    std::vector<fixtures::GifFrame> frames;
    for (int index : {0, 1, 2})
        frames.push_back({QRect(0, 0, 200, 150), index, 5});
    return fixtures::gifAnimation({200, 150}, frames, loops);
}

struct Viewer {
    fixtures::TempDir dir;
    std::filesystem::path path = dir / "images.db";
    std::unique_ptr<Window> w;

    Viewer() {
        const QImage grey(40, 30, QImage::Format_RGB32);
        QImage still = grey;
        still.fill(qRgb(128, 128, 128));
        fixtures::writeImageDatabase(
            path, {{1, 0, threeColourGif()}, {2, 0, fixtures::qtFile(still, "png")}});
        w = std::make_unique<Window>(definitionFor(path, true, false));
        w->form.show();
        QApplication::processEvents();
    }
    TDBImage& image() { return w->image(); }
    QRgb centre() { return image().grab().toImage().pixel(320, 240); }
    /// Waits until the view's centre shows `colour`.
    bool shows(QRgb colour) {
        for (int i = 0; i < 3000; ++i) {
            if (centre() == colour)
                return true;
            QTest::qWait(10);
        }
        return false;
    }
};

} // namespace

TEST(AnimationPlay, TheMenuPlaysTheFramesInTurnAndARecordMoveStops) {
    Viewer v;
    EXPECT_FALSE(v.image().animationPlaying());
    EXPECT_EQ(v.centre(), fixtures::kGifColours[0]);
    v.image().setAnimationPlaying(true);
    ASSERT_TRUE(v.image().animationPlaying());
    for (QRgb colour :
         {fixtures::kGifColours[1], fixtures::kGifColours[2], fixtures::kGifColours[0]})
        EXPECT_TRUE(v.shows(colour)) << std::hex << colour;

    v.w->dataSet().next();
    EXPECT_FALSE(v.image().animationPlaying());
    EXPECT_EQ(v.centre(), qRgb(128, 128, 128));
    v.w->dataSet().prior();
    EXPECT_FALSE(v.image().animationPlaying()) << "coming back shows the first frame, still";
    EXPECT_EQ(v.centre(), fixtures::kGifColours[0]);

    // Stopping from the menu shows the first frame again.
    v.image().setAnimationPlaying(true);
    EXPECT_TRUE(v.shows(fixtures::kGifColours[2]));
    v.image().setAnimationPlaying(false);
    EXPECT_EQ(v.centre(), fixtures::kGifColours[0]);
    const int shown = v.image().animationPlayer().framesShown();
    QApplication::processEvents();
    EXPECT_EQ(v.image().animationPlayer().framesShown(), shown) << "a frame came after the stop";
}

TEST(AnimationPlay, AnimateSettingPlaysEachAnimatedRecordAsShown) {
    Viewer v;
    v.image().setAnimate(true);
    EXPECT_TRUE(v.image().animationPlaying());
    EXPECT_TRUE(v.shows(fixtures::kGifColours[1]));
    v.w->dataSet().next();
    EXPECT_FALSE(v.image().animationPlaying()) << "a still picture has nothing to play";
    v.w->dataSet().prior();
    EXPECT_TRUE(v.image().animationPlaying());
    EXPECT_TRUE(v.shows(fixtures::kGifColours[2]));
    v.w.reset(); // closed while it plays
}

TEST(AnimationPlay, PlayingIsChargedToTheBudgetOfDecodedPictures) {
    Viewer v;
    v.image().setPrefetch(false); // nothing decoded ahead changes the charge meanwhile
    const std::size_t before = v.image().prefetcher().chargedBytes();
    v.image().setAnimationPlaying(true);
    const std::size_t during = v.image().prefetcher().chargedBytes();
    EXPECT_GE(during, before + 3 * 200 * 150 * 4) << "the canvases and frames of the playing";
    v.image().setAnimationPlaying(false);
    EXPECT_EQ(v.image().prefetcher().chargedBytes(), before);
}
