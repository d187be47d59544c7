/*
 * Paints the program's icons with vector drawing calls, so no image files are needed. KelvaraIcon
 * asks render for a pixmap at each of four sizes, render scales a painter so that 24 units fill
 * the pixmap, and draw picks the shapes for the kind. The helpers leave their pen and brush set in
 * the shared painter, so each step sets what it needs before it draws.
 */
#include "widgets/app_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Every icon is drawn on a 24 x 24 canvas and scaled by the painter.
constexpr qreal kCanvas = 24.0;

// Shared colours: a change to kGreen, for example, alters SelectAll, Refresh and Help together.
const QColor kInk(52, 64, 84);
const QColor kBlue(46, 110, 190);
const QColor kRed(196, 48, 48);
const QColor kGreen(40, 150, 80);
const QColor kPaper(250, 250, 250);

// Leaves no pen and the sun's yellow brush behind, so callers set their own before drawing more.
void photo(QPainter& p, const QRectF& r) {
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(kPaper);
    p.drawRect(r);
    // A mountain and a sun: reads as "picture" at any size.
    QPainterPath hill;
    // The hill stays 1 unit inside the frame at the sides and bottom, clear of the outline, which
    // reaches 0.6 inward. Its peaks are fractions of r, so the picture fits any frame.
    hill.moveTo(r.left() + 1, r.bottom() - 1);
    hill.lineTo(r.left() + r.width() * 0.4, r.top() + r.height() * 0.45);
    hill.lineTo(r.left() + r.width() * 0.65, r.top() + r.height() * 0.7);
    hill.lineTo(r.left() + r.width() * 0.8, r.top() + r.height() * 0.55);
    hill.lineTo(r.right() - 1, r.bottom() - 1);
    hill.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 170, 120));
    p.drawPath(hill);
    p.setBrush(QColor(240, 180, 40));
    p.drawEllipse(QPointF(r.right() - r.width() * 0.25, r.top() + r.height() * 0.28),
                  r.width() * 0.1, r.width() * 0.1);
}

// The tick starts at its left end and is s wide. For SelectAll it runs from (12, 17) down to
// (15.5, 20.5) and up to (22, 12.5).
void check(QPainter& p, QPointF at, qreal s, const QColor& c) {
    p.setPen(QPen(c, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(at);
    path.lineTo(at + QPointF(s * 0.35, s * 0.35));
    path.lineTo(at + QPointF(s, -s * 0.45));
    p.drawPath(path);
}

void circularArrow(QPainter& p, const QColor& c) {
    p.setPen(QPen(c, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF ring(4, 4, 16, 16);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // arc goes from 60 to 340 degrees and leaves a gap of 80 for the arrow.
    p.drawArc(ring, 60 * 16, 280 * 16);
    // Arrow head at the start of the arc (60 degrees), pointing along it.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPolygonF head;
    head << QPointF(14.5, 1.0) << QPointF(20.5, 5.5) << QPointF(13.0, 8.5);
    p.drawPolygon(head);
}

// Later shapes cover earlier ones, so the order inside a case matters. A kind without a case
// leaves the pixmap transparent.
void draw(QPainter& p, TKelvaraIcon kind) {
    switch (kind) {
        case TKelvaraIcon::SelectAll:
            photo(p, QRectF(2.5, 2.5, 13, 11));
            photo(p, QRectF(7.5, 8.5, 13, 11));
            check(p, QPointF(12, 17), 10, kGreen);
            break;
        case TKelvaraIcon::Deselect:
            photo(p, QRectF(4.5, 5.5, 15, 13));
            p.setPen(QPen(kInk, 1.2, Qt::DashLine));
            // The dashed frame surrounds the photo; with the brush photo left behind, it would be
            // filled and hide the picture.
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(1.5, 2.5, 21, 19));
            break;
        case TKelvaraIcon::Delete:
            photo(p, QRectF(2.5, 3.5, 15, 13));
            p.setPen(QPen(kRed, 3.0, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(13, 13), QPointF(21, 21));
            p.drawLine(QPointF(21, 13), QPointF(13, 21));
            break;
        // The braces are needed because doc is declared here and the jump to a later case may not
        // pass its initialisation.
        case TKelvaraIcon::Convert: {
            photo(p, QRectF(1.5, 4.5, 11, 10));
            p.setPen(QPen(kInk, 1.2));
            p.setBrush(kPaper);
            QPainterPath doc;
            doc.moveTo(14.5, 9.5);
            doc.lineTo(19.5, 9.5);
            doc.lineTo(22.5, 12.5);
            doc.lineTo(22.5, 22.5);
            doc.lineTo(14.5, 22.5);
            doc.closeSubpath();
            p.drawPath(doc);
            p.setPen(QPen(kBlue, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawLine(QPointF(5, 19), QPointF(11, 19));
            p.drawLine(QPointF(9, 16.5), QPointF(11.5, 19));
            p.drawLine(QPointF(9, 21.5), QPointF(11.5, 19));
            break;
        }
        case TKelvaraIcon::View:
            photo(p, QRectF(1.5, 1.5, 15, 13));
            p.setPen(QPen(kInk, 2.0));
            // An alpha of 200 lets the photo show faintly through the lens.
            p.setBrush(QColor(220, 235, 250, 200));
            p.drawEllipse(QPointF(13, 13), 5.5, 5.5);
            p.setPen(QPen(kInk, 3.0, Qt::SolidLine, Qt::RoundCap));
            // Starts at the lens rim: 13 plus 5.5 times 0.707 is about 16.9.
            p.drawLine(QPointF(17, 17), QPointF(22, 22));
            break;
        case TKelvaraIcon::Update:
            circularArrow(p, kBlue);
            p.setPen(QPen(kBlue, 2.2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(12, 8), QPointF(12, 16));
            p.drawLine(QPointF(9, 13), QPointF(12, 16));
            p.drawLine(QPointF(15, 13), QPointF(12, 16));
            break;
        case TKelvaraIcon::Refresh:
            circularArrow(p, kGreen);
            break;
        case TKelvaraIcon::About:
        case TKelvaraIcon::Help: {
            p.setPen(Qt::NoPen);
            p.setBrush(kind == TKelvaraIcon::About ? kBlue : kGreen);
            p.drawEllipse(QRectF(2, 2, 20, 20));
            QFont f("DejaVu Sans");
            // Pixel size follows the painter's scale, not the screen's DPI: 15 units become 30
            // pixels in the 48-pixel icon.
            f.setPixelSize(15);
            f.setBold(true);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(QRectF(2, 2, 20, 20), Qt::AlignCenter,
                       kind == TKelvaraIcon::About ? "i" : "?");
            break;
        }
        case TKelvaraIcon::Home: {
            p.setPen(QPen(kInk, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(QColor(240, 200, 120));
            QPolygonF house;
            house << QPointF(12, 3) << QPointF(21, 11) << QPointF(18.5, 11) << QPointF(18.5, 21)
                  << QPointF(5.5, 21) << QPointF(5.5, 11) << QPointF(3, 11);
            p.drawPolygon(house);
            p.setBrush(kBlue);
            p.drawRect(QRectF(10, 14, 4, 7));
            break;
        }
        case TKelvaraIcon::Exit:
            p.setPen(QPen(kRed, 2.6, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            // Starts at 120 degrees and runs 300, which leaves a 60-degree gap at the top for the
            // upright bar.
            p.drawArc(QRectF(4, 5, 16, 16), 120 * 16, 300 * 16);
            p.drawLine(QPointF(12, 2.5), QPointF(12, 12));
            break;
        case TKelvaraIcon::Application: {
            // An aperture: six blades around a dark centre.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(40, 48, 60));
            p.drawEllipse(QRectF(1, 1, 22, 22));
            const QColor blades[] = {QColor(230, 90, 60),  QColor(240, 170, 50),
                                     QColor(120, 190, 80), QColor(60, 160, 200),
                                     QColor(90, 110, 210), QColor(170, 90, 190)};
            for (int i = 0; i < 6; ++i) {
                // Each blade turns about the centre by its own angle, 120 degrees for i = 2.
                // Without save and restore the shifts and turns would add up from blade to blade.
                p.save();
                p.translate(12, 12);
                p.rotate(i * 60);
                p.setBrush(blades[i]);
                QPolygonF blade;
                blade << QPointF(0, -9.5) << QPointF(8, -4.5) << QPointF(2.5, -1.5)
                      << QPointF(-1.5, -3.5);
                p.drawPolygon(blade);
                p.restore();
            }
            break;
        }
    }
}

QPixmap render(TKelvaraIcon kind, int size) {
    QPixmap pm(size, size);
    // A new pixmap holds undefined pixels, so it is cleared before painting.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // kCanvas is a qreal, so 16 / 24 gives about 0.67 and not an integer zero.
    p.scale(size / kCanvas, size / kCanvas);
    draw(p, kind);
    return pm;
}

}  // namespace

QIcon KelvaraIcon(TKelvaraIcon kind) {
    QIcon icon;
    // Each size is drawn afresh rather than resized from one bitmap, and QIcon picks the best
    // match when shown. Nothing is cached, so every call paints all four. Pixmaps need a running
    // QGuiApplication.
    for (int size : {16, 24, 32, 48}) icon.addPixmap(render(kind, size));
    return icon;
}
