// The view modes against Stretch: a record shown in Fit decodes as much as in Stretch (the
// reduced JPEG scale), zoomed out no more than the scale shown, and a zoom step costs a paint,
// not a decode.
#include "support/FixturePictures.h"
#include "view/ViewGeometry.h"
#include "view/ViewPicture.h"

#include <QPainter>
#include <benchmark/benchmark.h>
#include <string>

using namespace blobview;

namespace {

const TSharedPictureBytes& photo() {
    static const TSharedPictureBytes field = std::make_shared<const TPictureBytes>(
        fixtures::jpegFile(fixtures::patternImage(6000, 4000)));
    return field;
}

// 0 Stretch, 1 Fit, 2 zoomed out to 1/8, 3 zoomed to 1/2, 4 at 100 %: decoding and preparing
// the painted raster for a 639 x 480 view.
void BM_ShowRecord(benchmark::State& state) {
    TPaintTarget target{QSize(639, 480), 1, true};
    static const TViewMode modes[] = {TViewMode::Stretch, TViewMode::Fit, TViewMode::Zoom,
                                      TViewMode::Zoom, TViewMode::Zoom};
    static const double zooms[] = {1, 1, 1.0 / 8, 0.5, 1};
    static const char* const labels[] = {"Stretch", "Fit", "zoom 1/8", "zoom 1/2", "zoom 100 %"};
    target.mode = modes[state.range(0)];
    target.zoom = zooms[state.range(0)];
    const TSharedPictureBytes& field = photo(); // made before the timing
    for (auto _ : state) {
        const TViewPicture shown = decodeForView(field, target);
        if (shown.error || !shown.picture) {
            state.SkipWithError("the JPEG did not decode");
            break;
        }
        benchmark::DoNotOptimize(shown.painted.constBits());
    }
    state.SetLabel(std::string("6000x4000 JPEG, ") + labels[state.range(0)]);
}
BENCHMARK(BM_ShowRecord)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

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
