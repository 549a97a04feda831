/*
 * Paints the sample pictures with QPainter: shape scenes, photo-like landscapes and the big record
 * number laid over both. The variation comes from the record number and from a seeded generator,
 * so the same arguments give the same shapes. The landscape is built from back to front, gets its
 * grain by direct pixel access once the painter has ended, and only then receives its number. Its
 * sun, hills and ripples draw from one generator in turn, so adding or moving a draw changes what
 * follows.
 */
#include "tools/import/SamplePictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace blobview {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Segments a (top), b (top right), c (bottom right), d (bottom), e (bottom left),
// f (top left), g (middle) as bits 0..6, for the digits 0..9.
constexpr std::array<std::uint8_t, 10> kDigitSegments = {0x3f, 0x06, 0x5b, 0x4f, 0x66,
                                                         0x6d, 0x7d, 0x07, 0x7f, 0x6f};

/// A segment: a bar with pointed ends from `from` to `to` (horizontal or vertical).
QPolygonF segment(QPointF from, QPointF to, double thickness) {
    // The ends must be given left to right or top to bottom, as the slanted corners are set
    // inwards from both. A bar counts as horizontal only if the two y values are exactly equal.
    const double h = thickness / 2;
    if (from.y() == to.y())
        return QPolygonF({from,
                          {from.x() + h, from.y() - h},
                          {to.x() - h, to.y() - h},
                          to,
                          {to.x() - h, to.y() + h},
                          {from.x() + h, from.y() + h}});
    return QPolygonF({from,
                      {from.x() + h, from.y() + h},
                      {to.x() + h, to.y() - h},
                      to,
                      {to.x() - h, to.y() - h},
                      {from.x() - h, from.y() + h}});
}

// Lays the centre lines of the outer bars half a thickness inside the cell, so that the bars reach
// just to its edges. A cell 55 wide gives bars 11 thick, sides at 5.5 and 49.5 and a top bar from
// 6.6 to 48.4. `digit` must be 0 to 9, as it indexes the table.
void drawDigit(QPainter& painter, const QRectF& cell, int digit) {
    const double w = cell.width();
    const double h = cell.height();
    const double t = w * 0.2;   // bar thickness
    const double gap = t * 0.1; // between neighbouring bars
    const double left = cell.left() + t / 2;
    const double right = cell.right() - t / 2;
    const double top = cell.top() + t / 2;
    const double middle = cell.top() + h / 2;
    const double bottom = cell.bottom() - t / 2;
    // The order is that of the bits in kDigitSegments: bar i is painted when bit i is set.
    const std::array<QPolygonF, 7> bars = {
        segment({left + gap, top}, {right - gap, top}, t),
        segment({right, top + gap}, {right, middle - gap}, t),
        segment({right, middle + gap}, {right, bottom - gap}, t),
        segment({left + gap, bottom}, {right - gap, bottom}, t),
        segment({left, middle + gap}, {left, bottom - gap}, t),
        segment({left, top + gap}, {left, middle - gap}, t),
        segment({left + gap, middle}, {right - gap, middle}, t),
    };
    for (int i = 0; i < 7; ++i)
        if (kDigitSegments[std::size_t(digit)] & (1 << i))
            painter.drawPolygon(bars[std::size_t(i)]);
}

// QColor wants a hue from 0 to 359. The remainder of a negative number is negative in C++, hence
// the second step: -30 becomes 330, and 1410 (record 30) becomes 330 too.
QColor hueColour(int degrees, int saturation, int value, int alpha = 255) {
    return QColor::fromHsv(((degrees % 360) + 360) % 360, saturation, value, alpha);
}

/// A small fast generator: the pictures must be the same on every run, and cheap per pixel.
class XorShift {
public:
    // A state of 0 would yield 0 for ever, so a seed of 0 is replaced; from any other state the
    // steps never reach 0.
    explicit XorShift(std::uint32_t seed) : state_(seed ? seed : 0x9e3779b9u) {}
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    double unit() { return (next() >> 8) / double(1 << 24); }

private:
    std::uint32_t state_;
};

/// A range of hills across the picture: the area under a sum of waves.
QPolygonF ridge(QSizeF size, double baseline, double amplitude, XorShift& random) {
    std::array<double, 3> frequency{}, phase{};
    for (std::size_t i = 0; i < 3; ++i) {
        // Wave i runs through i + 1 times 1.5 to 5 periods across the width and has 1/(i + 1) of
        // the height, so the sum stays within 1 + 1/2 + 1/3, about 1.83 times `amplitude`, of the
        // baseline.
        frequency[i] = (1.5 + 3.5 * random.unit()) * double(i + 1);
        phase[i] = 2 * kPi * random.unit();
    }
    QPolygonF outline;
    constexpr int kSteps = 240;
    for (int step = 0; step <= kSteps; ++step) {
        const double x = double(step) / kSteps;
        double y = 0;
        for (std::size_t i = 0; i < 3; ++i)
            y += std::sin(frequency[i] * x * 2 * kPi + phase[i]) / double(i + 1);
        outline << QPointF(x * size.width(), baseline - amplitude * y);
    }
    outline << QPointF(size.width(), size.height()) << QPointF(0, size.height());
    return outline;
}

/// Grain and a darkened border, as a camera gives them.
void addGrainAndVignette(QImage& image, std::uint32_t seed) {
    const int w = image.width();
    const int h = image.height();
    // Separable fall-off, in 1/256: cheap enough for pictures of tens of megapixels.
    auto falloff = [](int i, int n) {
        // d runs from -1 at the first pixel through 0 in the middle towards 1, so the result is
        // 199 at the edge and 256 in the middle.
        const double d = (2.0 * i - n) / n;
        return int(256 * (1.0 - 0.22 * d * d));
    };
    std::vector<int> across(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x)
        across[std::size_t(x)] = falloff(x, w);
    XorShift random(seed);
    for (int y = 0; y < h; ++y) {
        const int down = falloff(y, h);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // At the top left corner 199 * 199 = 39601, so a channel of 200 falls to 120 before
            // the grain; in the middle 65536 leaves it as it is. The largest product, 255 * 65536,
            // still fits an int.
            const int factor = across[std::size_t(x)] * down; // in 1/65536
            const int grain = int(random.next() % 17) - 8;
            const QRgb p = line[x];
            auto channel = [&](int v) { return std::clamp(((v * factor) >> 16) + grain, 0, 255); };
            line[x] = qRgb(channel(qRed(p)), channel(qGreen(p)), channel(qBlue(p)));
        }
    }
}

} // namespace

void drawRecordNumber(QPainter& painter, const QRectF& box, int number) {
    // `number` must not be negative: each character is turned into a digit index, and a minus sign
    // is none.
    const std::string digits = std::to_string(number);
    const int n = int(digits.size());
    // Digit cells are 0.55 as wide as high, with a fifth of a cell between them and a margin.
    const double cellsWide = n * 0.55 + (n - 1) * 0.11 + 0.5;
    // Widths are counted in cell heights, and the plate is 1.45 cells high; the tighter of box
    // height and box width sets the scale. For 12 in a box of 640 x 201.6 the plate is 1.71 cells
    // wide, the height decides, and a cell is about 139 high and 76 wide.
    const double high = std::min(box.height(), box.width() / cellsWide * 1.45);
    const double cellH = high / 1.45;
    const double cellW = cellH * 0.55;
    const QSizeF plate(cellsWide * cellH, high);
    const QRectF plateRect(box.center() - QPointF(plate.width() / 2, plate.height() / 2), plate);

    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 150));
    painter.drawRoundedRect(plateRect, cellH * 0.12, cellH * 0.12);
    painter.setPen(QPen(QColor(20, 20, 20), std::max(1.0, cellW * 0.03)));
    painter.setBrush(QColor(255, 250, 225));
    double x = plateRect.left() + cellH * 0.25;
    for (char c : digits) {
        drawDigit(painter, QRectF(x, plateRect.top() + (high - cellH) / 2, cellW, cellH), c - '0');
        x += cellW + cellH * 0.11;
    }
    painter.restore();
}

QImage drawScene(int record, QSize size, TSceneStyle style, const QString& caption) {
    const bool flat = style == TSceneStyle::Flat;
    const bool clear = style == TSceneStyle::Transparent;
    QImage image(size, clear ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(clear ? Qt::transparent : Qt::white);
    const double w = size.width();
    const double h = size.height();
    // 47 shares no factor with 360, so a hue returns only after 360 records, and neighbours are 47
    // degrees apart.
    const int hue = record * 47;

    QPainter painter(&image);
    // Smooth edges would mix in many extra colours, which the flat style has to avoid for
    // palettes.
    painter.setRenderHint(QPainter::Antialiasing, !flat);
    painter.setPen(Qt::NoPen);
    if (flat) {
        painter.fillRect(image.rect(), hueColour(hue, 120, 230));
        painter.fillRect(QRectF(0, h * 0.62, w, h * 0.38), hueColour(hue + 30, 140, 170));
    } else if (!clear) {
        QLinearGradient background(0, 0, w, h);
        background.setColorAt(0, hueColour(hue, 150, 250));
        background.setColorAt(1, hueColour(hue + 70, 200, 120));
        painter.fillRect(image.rect(), background);
    }

    // A sun-like disc, a tilted card and a triangle, placed by the record number.
    const QPointF discCentre(w * (0.2 + 0.06 * (record % 5)), h * 0.3);
    const double radius = std::min(w, h) * 0.22;
    if (flat) {
        painter.setBrush(hueColour(hue + 180, 200, 240));
    } else {
        QRadialGradient glow(discCentre, radius, discCentre - QPointF(radius, radius) * 0.3);
        glow.setColorAt(0, hueColour(hue + 180, 60, 255, clear ? 230 : 255));
        glow.setColorAt(1, hueColour(hue + 180, 230, 200, clear ? 90 : 255));
        painter.setBrush(glow);
    }
    painter.drawEllipse(discCentre, radius, radius);

    // Moves the origin to the card's centre so that it turns about itself, by -12 to 24 degrees;
    // without the restore the triangle and what follows would be turned too.
    painter.save();
    painter.translate(w * 0.72, h * 0.42);
    painter.rotate(-12.0 + 6.0 * (record % 7));
    painter.setBrush(hueColour(hue + 120, 180, 210, clear ? 140 : 255));
    painter.drawRoundedRect(QRectF(-w * 0.18, -h * 0.16, w * 0.36, h * 0.32), 12, 12);
    painter.restore();

    painter.setBrush(hueColour(hue + 250, 190, 180, clear ? 170 : 255));
    painter.drawPolygon(
        QPolygonF({{w * 0.08, h * 0.95}, {w * 0.3, h * 0.55}, {w * 0.52, h * 0.95}}));
    if (!flat) {
        painter.setPen(QPen(hueColour(hue + 60, 100, 255, 200), std::max(1.0, h / 120)));
        for (int i = 0; i < 5; ++i)
            painter.drawLine(QPointF(w * 0.55, h * (0.68 + 0.06 * i)),
                             QPointF(w * 0.97, h * (0.62 + 0.06 * i)));
        painter.setPen(Qt::NoPen);
    }

    const bool captioned = !caption.isEmpty() && h >= 200;
    // With a caption the number is centred in the upper nine tenths: at height 480 it spans 115.2
    // to 316.8, above the band that starts at 412.8. A 128-pixel icon is too low for a caption.
    const double numberHeight = h * (captioned ? 0.42 : 0.6);
    drawRecordNumber(painter,
                     QRectF(0, (h * (captioned ? 0.9 : 1.0) - numberHeight) / 2, w, numberHeight),
                     record);
    if (captioned) {
        QFont font("DejaVu Sans");
        font.setPixelSize(std::max(10, int(h * 0.055)));
        font.setBold(true);
        if (flat)
            font.setStyleStrategy(QFont::NoAntialias);
        painter.setFont(font);
        const QRectF band(0, h * 0.86, w, h * 0.12);
        // Opaque in the flat style, so that the band adds one colour instead of a blend with what
        // lies below.
        painter.fillRect(band, QColor(0, 0, 0, flat ? 255 : 140));
        painter.setPen(Qt::white);
        painter.drawText(band, Qt::AlignCenter, caption);
    }
    return image;
}

QImage drawLandscape(int record, QSize size, unsigned seed) {
    QImage image(size, QImage::Format_RGB32);
    const double w = size.width();
    const double h = size.height();
    const double horizon = h * 0.62;
    XorShift random(seed * 2654435761u + 1);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QLinearGradient sky(0, 0, 0, horizon);
    sky.setColorAt(0, QColor(24, 46, 112));
    sky.setColorAt(0.55, QColor(120, 130, 190));
    sky.setColorAt(1, QColor(250, 184, 128));
    painter.fillRect(QRectF(0, 0, w, horizon + 1), sky);

    const QPointF sun(w * (0.55 + 0.3 * random.unit()), horizon * 0.42);
    QRadialGradient glow(sun, w * 0.3);
    glow.setColorAt(0, QColor(255, 250, 220, 255));
    glow.setColorAt(0.06, QColor(255, 236, 180, 240));
    glow.setColorAt(0.2, QColor(255, 190, 120, 90));
    glow.setColorAt(1, QColor(255, 170, 100, 0));
    painter.setBrush(glow);
    painter.drawRect(QRectF(0, 0, w, horizon));

    // Ranges of hills, fading into the haze the further away they are.
    constexpr int kRanges = 4;
    // Painted from the furthest range to the nearest, so that nearer hills cover further ones: the
    // baseline sinks from 0.62 to 0.92 of the horizon and the amplitude grows from 0.05 to 0.11 of
    // the height.
    for (int i = 0; i < kRanges; ++i) {
        const double nearness = double(i) / (kRanges - 1);
        const QColor far(150 - int(100 * nearness), 140 - int(80 * nearness),
                         175 - int(120 * nearness));
        QLinearGradient fill(0, horizon * (0.45 + 0.12 * i), 0, horizon);
        fill.setColorAt(0, far);
        fill.setColorAt(1, far.darker(130));
        painter.setBrush(fill);
        painter.drawPolygon(
            ridge(QSizeF(w, horizon), horizon * (0.62 + 0.1 * i), h * (0.05 + 0.02 * i), random));
    }

    // The lake mirrors the sky, darker, with a few bright ripples.
    QLinearGradient water(0, horizon, 0, h);
    water.setColorAt(0, QColor(210, 150, 120));
    water.setColorAt(0.3, QColor(70, 80, 130));
    water.setColorAt(1, QColor(14, 24, 60));
    // Has to follow the hills: the nearest range can dip to about 0.77 of the height, below the
    // horizon at 0.62, and the lake covers that part.
    painter.fillRect(QRectF(0, horizon, w, h - horizon), water);
    painter.setBrush(QColor(255, 225, 170, 110));
    for (int i = 0; i < 40; ++i) {
        // The product of two random values favours small ones, so ripples crowd near the horizon;
        // they stay in the upper half of the lake.
        const double y = horizon + (h - horizon) * 0.5 * random.unit() * random.unit();
        const double length = w * (0.01 + 0.05 * random.unit());
        painter.drawRect(QRectF(sun.x() - length / 2 + w * 0.04 * (random.unit() - 0.5), y, length,
                                std::max(1.0, h / 700)));
    }
    painter.end();

    // The number is painted after this step so that neither grain nor darkening touches it.
    addGrainAndVignette(image, seed + 17);
    QPainter overlay(&image);
    overlay.setRenderHint(QPainter::Antialiasing);
    drawRecordNumber(overlay, QRectF(w * 0.04, h * 0.66, w * 0.36, h * 0.3), record);
    return image;
}

} // namespace blobview
