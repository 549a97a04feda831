/*
 * Draws the navigator's button glyphs and the application icon in code, with no picture files.
 * Each glyph is a function that draws on a painter in 16 x 16 coordinates; paintGlyph gives it a
 * fresh transparent image and painter, so a function may change the transform or pen without
 * restoring it. The icon is laid out once in 256 x 256 units and scaled to the size asked for.
 * Both are painted premultiplied and returned as plain ARGB32.
 */
#include "Glyphs.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <functional>
#include <numbers>

namespace artwork {

namespace {

// Coordinates are in pixels of a 16 x 16 glyph; a pixel centre lies at (i + 0.5, j + 0.5), so
// outlines drawn 1 pixel wide through .5 positions stay sharp.

const QColor kGreen(0x2c, 0xa8, 0x2c);
const QColor kGreenLight(0x7c, 0xdc, 0x64);
const QColor kGreenDark(0x1b, 0x62, 0x1b);
const QColor kBlue(0x2f, 0x6f, 0xd8);
const QColor kBlueLight(0x86, 0xb4, 0xf5);
const QColor kBlueDark(0x17, 0x3c, 0x86);
const QColor kRed(0xe0, 0x2a, 0x2a);
const QColor kRedDark(0x80, 0x10, 0x10);
const QColor kYellow(0xf7, 0xc8, 0x1e);
const QColor kYellowDark(0x8a, 0x64, 0x00);

QImage paintGlyph(const std::function<void(QPainter&)>& draw) {
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is converted, so all drawing is
        // finished by then.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The points are in the painter's own coordinates, and beyond them the end colours continue. From
// {0, 2} to {0, 14} the shading runs straight down, whatever the x.
QBrush shaded(const QColor& light, const QColor& base, QPointF from, QPointF to) {
    QLinearGradient g(from, to);
    g.setColorAt(0, light);
    g.setColorAt(1, base);
    return g;
}

// A left-pointing triangle, optionally against a bar on its left. Right-pointing glyphs are
// the mirror image.
void drawArrow(QPainter& p, bool bar, bool mirror) {
    // Together these map x to 16 - x. A tip at 5.5 lands on 10.5, still a .5 position, so mirrored
    // outlines stay as sharp.
    if (mirror) {
        p.translate(16, 0);
        p.scale(-1, 1);
    }
    const QPen outline(kGreenDark, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    const QBrush fill = shaded(kGreenLight, kGreen, {0, 2}, {0, 14});
    // With a bar the triangle spans 5.5 to 13.5, leaving room for the bar at 1.5 to 3.5; without
    // one it moves left to span 3.5 to 11.5.
    const double tip = bar ? 5.5 : 3.5;
    QPolygonF triangle{{tip, 8.0}, {tip + 8.0, 2.5}, {tip + 8.0, 13.5}};
    p.setPen(outline);
    p.setBrush(fill);
    p.drawPolygon(triangle);
    if (bar)
        p.drawRect(QRectF(1.5, 2.5, 2.0, 11.0));
}

void drawPlus(QPainter& p, bool vertical) {
    // One outline around the whole sign: arms 6 pixels thick, 14 long, centred on (8, 8).
    const double a = 1.5, b = 5.5, c = 10.5, d = 14.5;
    // The corners lie half a pixel inside the stated size because the pen adds half a pixel on
    // each side: 10.5 - 5.5 + 1 = 6. Without the vertical arm only the horizontal bar remains, in
    // the same place.
    QPolygonF sign;
    if (vertical)
        sign = {{b, a}, {c, a}, {c, b}, {d, b}, {d, c}, {c, c},
                {c, d}, {b, d}, {b, c}, {a, c}, {a, b}, {b, b}};
    else
        sign = {{a, b}, {d, b}, {d, c}, {a, c}};
    p.setPen(QPen(kBlueDark, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(shaded(kBlueLight, kBlue, {0, 2}, {0, 14}));
    p.drawPolygon(sign);
}

void drawPencil(QPainter& p) {
    // Drawn along the x axis, point to the left, then turned so the point is lower left.
    p.translate(8, 8);
    // With y pointing down, a negative angle turns anticlockwise. The pencil's point at (-8, 0)
    // ends up near (2.3, 13.7).
    p.rotate(-45);
    const QPen outline(kYellowDark, 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    p.setPen(outline);
    // eraser and ferrule at the upper right end
    p.setBrush(QColor(0xe8, 0x7d, 0x8c));
    p.drawRect(QRectF(5.5, -2.5, 2.5, 5.0));
    p.setBrush(QColor(0xb8, 0xb8, 0xc0));
    p.drawRect(QRectF(4.0, -2.5, 1.5, 5.0));
    // body
    p.setBrush(shaded(QColor(0xff, 0xec, 0x8a), kYellow, {0, -2.5}, {0, 2.5}));
    p.drawRect(QRectF(-3.5, -2.5, 7.5, 5.0));
    // sharpened wood and the lead
    p.setBrush(QColor(0xf0, 0xd2, 0xa6));
    p.drawPolygon(QPolygonF{{-3.5, -2.5}, {-8.0, 0.0}, {-3.5, 2.5}});
    // Without a pen the lead covers the wood's outline at the tip. At x = -6.5 the wood is about
    // 0.83 from the axis to its edge, so 0.85 covers its full width there.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x30, 0x30));
    p.drawPolygon(QPolygonF{{-6.5, -0.85}, {-8.2, 0.0}, {-6.5, 0.85}});
}

// The wide dark stroke must come first: the 2 pixel light one over it leaves a 1 pixel dark edge
// on each side. The brush is off because an open path would otherwise be filled as if it were
// closed.
void drawStroke(QPainter& p, const QPainterPath& path, const QColor& dark, const QColor& light) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(dark, 4.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(light, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

void drawTick(QPainter& p) {
    // The 4 pixel stroke reaches 2 pixels past these points, so the tick spans x from 0.5 to 15.5
    // and stays inside the glyph.
    QPainterPath path;
    path.moveTo(2.5, 8.5);
    path.lineTo(6.0, 12.0);
    path.lineTo(13.5, 3.5);
    drawStroke(p, path, kGreenDark, kGreen);
}

void drawCross(QPainter& p) {
    QPainterPath path;
    path.moveTo(3.5, 3.5);
    path.lineTo(12.5, 12.5);
    // Both bars belong to one path, so both dark strokes are laid before either light one. Drawn
    // separately, the second bar's dark edge would cut across the first at the centre.
    path.moveTo(12.5, 3.5);
    path.lineTo(3.5, 12.5);
    drawStroke(p, path, kRedDark, kRed);
}

// Two arcs of one circle, each ending in an arrow head, both turning clockwise.
void drawRefresh(QPainter& p) {
    const QPointF centre(8.0, 8.0);
    const double radius = 5.0;
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Angles count anticlockwise, so the negative sweep turns clockwise: one arc runs from 160 to
    // 45 degrees, the other from -20 to -135. The 65 degrees left between them make room for the
    // heads.
    for (double start : {160.0, -20.0}) {
        const double sweep = -115.0;
        QPainterPath arc;
        // Starts the path on the circle; arcTo alone would first draw a line from the path's
        // default position at (0, 0).
        arc.arcMoveTo(box, start);
        arc.arcTo(box, start, sweep);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kBlueDark, 3.6, Qt::SolidLine, Qt::FlatCap));
        p.drawPath(arc);
        p.setPen(QPen(kBlue, 1.8, Qt::SolidLine, Qt::FlatCap));
        p.drawPath(arc);

        // the head at the arc's end, pointing along the clockwise tangent
        const double end = (start + sweep) * std::numbers::pi / 180.0;
        // The sine is negated because y points down. At 45 degrees radial is about (0.71, -0.71),
        // up and right, and forward is (0.71, 0.71), down and right, which is clockwise.
        const QPointF radial(std::cos(end), -std::sin(end));
        const QPointF forward(std::sin(end), std::cos(end));
        const QPointF at = centre + radius * radial;
        // The base lies across the arc, 6.4 pixels wide against the arc's 3.6, and the tip is 3.4
        // pixels further on.
        QPolygonF head{at + 3.2 * radial, at + 3.4 * forward, at - 3.2 * radial};
        p.setPen(QPen(kBlueDark, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.setBrush(kBlue);
        p.drawPolygon(head);
    }
}

} // namespace

// Pairs share one drawing: first and last, like prior and next, are mirror images, and delete is
// the plus without its vertical arm.
std::vector<NamedImage> navigatorGlyphs() {
    return {
        {"DBNAVFIRST", paintGlyph([](QPainter& p) { drawArrow(p, true, false); })},
        {"DBNAVPRIOR", paintGlyph([](QPainter& p) { drawArrow(p, false, false); })},
        {"DBNAVNEXT", paintGlyph([](QPainter& p) { drawArrow(p, false, true); })},
        {"DBNAVLAST", paintGlyph([](QPainter& p) { drawArrow(p, true, true); })},
        {"DBNAVINSERT", paintGlyph([](QPainter& p) { drawPlus(p, true); })},
        {"DBNAVDELETE", paintGlyph([](QPainter& p) { drawPlus(p, false); })},
        {"DBNAVEDIT", paintGlyph(drawPencil)},
        {"DBNAVPOST", paintGlyph(drawTick)},
        {"DBNAVCANCEL", paintGlyph(drawCross)},
        {"DBNAVREFRESH", paintGlyph(drawRefresh)},
    };
}

QImage applicationIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = size / 256.0;
        p.scale(s, s);
        // Outlines stay at least one device pixel wide at the small sizes.
        auto pen = [s](const QColor& c, double width) {
            // Widths are in icon units, and 1 / s units make one device pixel. At size 16 that is
            // 16 units, so a width of 8 becomes 16; at size 256 it stays 8.
            return QPen(c, std::max(width, 1.0 / s), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        };

        // a framed photograph: light frame, landscape with sky, sun and two hills
        const QRectF frame(12, 36, 232, 184);
        p.setPen(pen(QColor(0x3a, 0x3a, 0x48), 8));
        p.setBrush(shaded(QColor(0xff, 0xff, 0xff), QColor(0xd8, 0xdc, 0xe4), frame.topLeft(),
                          frame.bottomRight()));
        p.drawRoundedRect(frame, 18, 18);

        // Leaves an even border of 24 units inside the frame on all four sides.
        const QRectF picture(36, 60, 184, 136);
        QPainterPath clip;
        clip.addRect(picture);
        // Saved so that the clip can be dropped again after the landscape, whose hills run past
        // the picture's edges.
        p.save();
        p.setClipPath(clip);
        p.setPen(Qt::NoPen);
        p.setBrush(shaded(QColor(0x5d, 0xa8, 0xf0), QColor(0xc8, 0xe6, 0xff), picture.topLeft(),
                          picture.bottomLeft()));
        p.drawRect(picture);

        // The gradient's radius of 26 exceeds the disc's 22, so the rim stops short of the full
        // outer colour.
        QRadialGradient sun(QPointF(172, 100), 26);
        sun.setColorAt(0, QColor(0xff, 0xf3, 0x9a));
        sun.setColorAt(1, QColor(0xff, 0xc0, 0x1e));
        p.setBrush(sun);
        p.drawEllipse(QPointF(172, 100), 22, 22);

        // The base at y = 200 lies below the picture's bottom edge at 196, and the ends at 30 and
        // 230 lie outside its sides, so the clip trims the hills flush.
        QPainterPath far;
        far.moveTo(30, 200);
        far.lineTo(96, 110);
        far.lineTo(150, 180);
        far.lineTo(180, 150);
        far.lineTo(230, 200);
        far.closeSubpath();
        p.setBrush(QColor(0x3f, 0x9a, 0x45));
        p.drawPath(far);

        // Painted after the far hills so that it overlaps their feet.
        QPainterPath near;
        near.moveTo(30, 200);
        near.cubicTo(90, 150, 150, 160, 230, 200);
        near.closeSubpath();
        p.setBrush(QColor(0x2c, 0x74, 0x30));
        p.drawPath(near);
        // The clip must be gone before the outline below, or the outer half of its line would be
        // cut off. This also brings back the earlier pen and brush, so both are set again.
        p.restore();

        p.setPen(pen(QColor(0x3a, 0x3a, 0x48), 4));
        p.setBrush(Qt::NoBrush);
        p.drawRect(picture);
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace artwork
