// The view modes against Stretch: a record shown in Fit decodes as much as in Stretch (the
// reduced JPEG scale), and a zoom step costs a paint, not a decode.
#include "support/FixturePictures.h"
#include "view/ViewGeometry.h"
#include "view/ViewPicture.h"

#include <QPainter>
#include <benchmark/benchmark.h>

using namespace blobview;

namespace {

const TSharedPictureBytes& photo() {
    static const TSharedPictureBytes field = std::make_shared<const TPictureBytes>(
        fixtures::jpegFile(fixtures::patternImage(6000, 4000)));
    return field;
}

// 0 Stretch, 1 Fit: decoding and preparing the painted raster for a 639 x 480 view.
void BM_ShowRecord(benchmark::State& state) {
    TPaintTarget target{QSize(639, 480), 1, true};
    target.mode = state.range(0) == 0 ? TViewMode::Stretch : TViewMode::Fit;
    const TSharedPictureBytes& field = photo(); // made before the timing
    for (auto _ : state) {
        const TViewPicture shown = decodeForView(field, target);
        if (shown.error || !shown.picture) {
            state.SkipWithError("the JPEG did not decode");
            break;
        }
        benchmark::DoNotOptimize(shown.painted.constBits());
    }
    state.SetLabel(state.range(0) == 0 ? "6000x4000 JPEG, Stretch" : "6000x4000 JPEG, Fit");
}
BENCHMARK(BM_ShowRecord)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// One zoom step on the full-size raster: the part in sight painted at the new scale.
void BM_ZoomStepPaint(benchmark::State& state) {
    TPaintTarget target{QSize(639, 480), 1, true};
    target.mode = TViewMode::Zoom;
    const TViewPicture shown = decodeForView(photo(), target);
    QImage screen(639, 480, QImage::Format_RGB32);
    double zoom = 0.1;
    for (auto _ : state) {
        zoom = steppedZoom(zoom, 1);
        if (zoom >= kMaxZoom)
            zoom = 0.1;
        const QRectF picture(QPointF(0, 0), QSizeF(shown.picture->size()) * zoom);
        const QRectF visible = picture & QRectF(screen.rect());
        QPainter painter(&screen);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom <= kSmoothZoomLimit);
        painter.drawImage(visible, shown.painted,
                          QRectF(visible.topLeft() / zoom, visible.size() / zoom));
        benchmark::DoNotOptimize(screen.constBits());
    }
}
BENCHMARK(BM_ZoomStepPaint)->Unit(benchmark::kMillisecond);

} // namespace
