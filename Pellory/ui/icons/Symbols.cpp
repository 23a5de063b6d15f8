#include "Pellory/ui/icons/Symbols.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>

#include "Pellory/ui/icons/PaintedIconEngine.h"

namespace pellory::Symbols {

namespace {

constexpr std::string_view fillSuffix = ".fill";
// Every symbol is drawn on this grid, y down.
constexpr double grid = 24;

QPainterPath circle(QPointF centre, double radius) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

QPainterPath polygon(std::initializer_list<QPointF> points, bool closed = true) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& point : points) {
        if (first)
            path.moveTo(point);
        else
            path.lineTo(point);
        first = false;
    }
    if (closed) path.closeSubpath();
    return path;
}

QPainterPath roundedRect(QRectF rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Angles in degrees, counter-clockwise from three o'clock as seen on screen.
QPainterPath arc(QPointF centre, double radius, double start, double sweep) {
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    path.arcMoveTo(box, start);
    path.arcTo(box, start, sweep);
    return path;
}

QPointF onCircle(QPointF centre, double radius, double degrees) {
    const double angle = degrees * std::numbers::pi / 180;
    return {centre.x() + radius * std::cos(angle), centre.y() - radius * std::sin(angle)};
}

// A head at the end of an arc, pointing clockwise along it.
QPainterPath arrowhead(QPointF centre, double radius, double degrees) {
    const double angle = degrees * std::numbers::pi / 180;
    const QPointF end = onCircle(centre, radius, degrees);
    const QPointF along(std::sin(angle), std::cos(angle));
    const QPointF across(-along.y(), along.x());
    return polygon({end + along * 2.6, end + across * 2.6, end - across * 2.6});
}

QPainterPath checkmark() { return polygon({{7.5, 12.3}, {10.6, 15.4}, {16.5, 8.8}}, false); }

// A concave four-pointed star.
QPainterPath sparkle(QPointF c, double r) {
    QPainterPath path;
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c, {c.x() + r, c.y()});
    path.quadTo(c, {c.x(), c.y() + r});
    path.quadTo(c, {c.x() - r, c.y()});
    path.quadTo(c, {c.x(), c.y() - r});
    return path;
}

// The pen and brush of one symbol. Marks inside a shape are cut out of it in the filled look.
struct Ink {
    QPainter& painter;
    QColor color;
    bool filled;

    void stroke(const QPainterPath& path, double width = 2) {
        QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.strokePath(path, pen);
    }
    void fill(const QPainterPath& path) { painter.fillPath(path, color); }
    void line(QPointF a, QPointF b, double width = 2) { stroke(polygon({a, b}, false), width); }
    void shape(const QPainterPath& path, double width = 2) {
        if (filled) fill(path);
        stroke(path, width);
    }
    void markStroke(const QPainterPath& path, double width = 2) {
        cutting([&] { stroke(path, width); });
    }
    void markFill(const QPainterPath& path) {
        cutting([&] { fill(path); });
    }
    void clear(const QPainterPath& path) {
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillPath(path, Qt::black);
        painter.restore();
    }

private:
    template <typename Draw>
    void cutting(Draw draw) {
        if (!filled) return draw();
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        draw();
        painter.restore();
    }
};

void drawCheckmarkCircle(Ink& ink) {
    ink.shape(circle({12, 12}, 9));
    ink.markStroke(checkmark());
}

void drawCircle(Ink& ink) { ink.shape(circle({12, 12}, 9)); }

void drawExclamationTriangle(Ink& ink) {
    ink.shape(polygon({{12, 3.5}, {21.5, 20}, {2.5, 20}}));
    ink.markStroke(polygon({{12, 9.5}, {12, 13.8}}, false));
    ink.markFill(circle({12, 16.8}, 1.2));
}

void drawExclamationCircle(Ink& ink) {
    ink.shape(circle({12, 12}, 9));
    ink.markStroke(polygon({{12, 7}, {12, 12.8}}, false));
    ink.markFill(circle({12, 16.4}, 1.2));
}

void drawExclamationOctagon(Ink& ink) {
    ink.shape(polygon({{8.3, 3}, {15.7, 3}, {21, 8.3}, {21, 15.7}, {15.7, 21}, {8.3, 21}, {3, 15.7}, {3, 8.3}}));
    ink.markStroke(polygon({{12, 7}, {12, 12.8}}, false));
    ink.markFill(circle({12, 16.4}, 1.2));
}

void drawXmarkCircle(Ink& ink) {
    ink.shape(circle({12, 12}, 9));
    QPainterPath cross = polygon({{8.6, 8.6}, {15.4, 15.4}}, false);
    cross.addPath(polygon({{15.4, 8.6}, {8.6, 15.4}}, false));
    ink.markStroke(cross);
}

void drawQuestionCircle(Ink& ink) {
    ink.shape(circle({12, 12}, 9));
    QPainterPath hook;
    hook.moveTo(9.3, 9.4);
    hook.cubicTo(9.3, 7.7, 10.6, 6.8, 12, 6.8);
    hook.cubicTo(13.6, 6.8, 14.8, 7.9, 14.8, 9.3);
    hook.cubicTo(14.8, 11.3, 12, 11.5, 12, 13.4);
    ink.markStroke(hook);
    ink.markFill(circle({12, 16.6}, 1.2));
}

void drawCheckmarkSeal(Ink& ink) {
    QPainterPath seal;
    for (int i = 0; i < 24; ++i) {
        const QPointF point = onCircle({12, 12}, i % 2 == 0 ? 10 : 8.4, i * 15.0);
        if (i == 0)
            seal.moveTo(point);
        else
            seal.lineTo(point);
    }
    seal.closeSubpath();
    ink.shape(seal, 1.6);
    ink.markStroke(checkmark());
}

void drawCursorMotionLines(Ink& ink) {
    ink.shape(polygon({{10, 3.5}, {10, 19}, {13.5, 15.6}, {16, 21}, {18, 20}, {15.6, 14.6}, {20.5, 14.6}}), 1.6);
    ink.line({2.5, 8}, {6.5, 8});
    ink.line({2, 12}, {7, 12});
    ink.line({2.5, 16}, {6.5, 16});
}

void drawGear(Ink& ink) {
    QPainterPath gear;
    for (int tooth = 0; tooth < 8; ++tooth) {
        const double middle = tooth * 45.0;
        const std::array<QPointF, 4> points{onCircle({12, 12}, 7.2, middle - 17), onCircle({12, 12}, 9.8, middle - 9),
                                            onCircle({12, 12}, 9.8, middle + 9), onCircle({12, 12}, 7.2, middle + 17)};
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (tooth == 0 && i == 0)
                gear.moveTo(points[i]);
            else
                gear.lineTo(points[i]);
        }
    }
    gear.closeSubpath();
    ink.shape(gear, 1.6);
    if (ink.filled)
        ink.markFill(circle({12, 12}, 3));
    else
        ink.stroke(circle({12, 12}, 3), 1.6);
}

void drawCupAndSaucer(Ink& ink) {
    QPainterPath cup;
    cup.moveTo(4.5, 7);
    cup.lineTo(16.5, 7);
    cup.lineTo(16.5, 12);
    cup.cubicTo(16.5, 15.5, 13.8, 18, 10.5, 18);
    cup.cubicTo(7.2, 18, 4.5, 15.5, 4.5, 12);
    cup.closeSubpath();
    ink.shape(cup);
    ink.stroke(arc({18, 10.5}, 2.6, -90, 180));
    ink.line({3, 21}, {19, 21});
}

void drawTimer(Ink& ink) {
    ink.shape(circle({12, 13.5}, 8));
    ink.markStroke(polygon({{12, 13.5}, {12, 9}}, false));
    ink.line({10, 2.5}, {14, 2.5});
    ink.line({12, 2.5}, {12, 5.5});
}

void drawChartBar(Ink& ink) {
    ink.shape(roundedRect({4, 13, 4, 7}, 1), 1.6);
    ink.shape(roundedRect({10, 8, 4, 12}, 1), 1.6);
    ink.shape(roundedRect({16, 4, 4, 16}, 1), 1.6);
}

void drawClipboard(Ink& ink) {
    ink.shape(roundedRect({5, 4, 14, 17}, 2));
    ink.fill(roundedRect({9, 2.5, 6, 3.5}, 1));
    ink.markStroke(polygon({{8.5, 11}, {15.5, 11}}, false), 1.6);
    ink.markStroke(polygon({{8.5, 15}, {13.5, 15}}, false), 1.6);
}

void drawTextCursor(Ink& ink) {
    ink.line({9, 4}, {15, 4});
    ink.line({9, 20}, {15, 20});
    ink.line({12, 4}, {12, 20});
}

void drawWrench(Ink& ink) {
    ink.line({5, 19}, {12.8, 11.2}, ink.filled ? 3.8 : 3.2);
    ink.stroke(arc({15.8, 8.2}, 4.4, 70, 310), ink.filled ? 3.2 : 2.4);
}

void drawLockShield(Ink& ink) {
    QPainterPath shield;
    shield.moveTo(12, 2.5);
    shield.lineTo(20, 5.5);
    shield.lineTo(20, 11);
    shield.cubicTo(20, 16.5, 16.5, 19.5, 12, 21.5);
    shield.cubicTo(7.5, 19.5, 4, 16.5, 4, 11);
    shield.lineTo(4, 5.5);
    shield.closeSubpath();
    ink.shape(shield, 1.8);
    ink.markFill(roundedRect({8.8, 11, 6.4, 5}, 0.8));
    ink.markStroke(arc({12, 11}, 2, 0, 180), 1.5);
}

void drawPower(Ink& ink) {
    ink.stroke(arc({12, 13}, 7.5, 120, 300));
    ink.line({12, 3}, {12, 11.5});
}

void drawSplitRectangle(Ink& ink) {
    ink.shape(roundedRect({3, 5, 18, 14}, 2));
    ink.markStroke(polygon({{12, 5}, {12, 19}}, false));
}

void drawKeyboard(Ink& ink) {
    ink.shape(roundedRect({2, 6, 20, 12}, 2), 1.8);
    for (double x : {5.2, 8.8, 12.4, 16.0})
        for (double y : {8.6, 11.6}) ink.markFill(roundedRect({x, y, 2, 1.8}, 0.4));
    ink.markStroke(polygon({{8, 15.2}, {16, 15.2}}, false), 1.6);
}

void drawHandRaised(Ink& ink) {
    for (auto [x, top] : std::array<std::pair<double, double>, 4>{{{8, 6}, {10.6, 4}, {13.2, 4.5}, {15.8, 6.5}}})
        ink.line({x, 13}, {x, top}, 2.4);
    ink.line({7, 16}, {4.5, 12.5}, 2.4);
    ink.shape(roundedRect({6.8, 11, 10.2, 10.5}, 4), 1.8);
}

void drawHandDraw(Ink& ink) {
    QPainterPath squiggle;
    squiggle.moveTo(3, 17);
    squiggle.cubicTo(6, 6, 9.5, 6, 11.5, 12);
    squiggle.cubicTo(13.5, 18, 17, 18, 20, 8);
    ink.stroke(squiggle);
    ink.fill(circle({20, 8}, 2.2));
}

void drawArrowClockwise(Ink& ink) {
    ink.stroke(arc({12, 12.5}, 7.5, 60, 300));
    ink.fill(arrowhead({12, 12.5}, 7.5, 60));
}

void drawArrowTwoCirclepath(Ink& ink) {
    // Two halves, each ending in a head that points on round the circle.
    ink.stroke(arc({12, 12}, 8, 160, -130));
    ink.fill(arrowhead({12, 12}, 8, 30));
    ink.stroke(arc({12, 12}, 8, 340, -130));
    ink.fill(arrowhead({12, 12}, 8, 210));
}

void drawFan(Ink& ink) {
    QPainterPath blades;
    for (int i = 0; i < 3; ++i) {
        QPainterPath blade;
        blade.moveTo(12, 12);
        blade.cubicTo(9.5, 8, 10.5, 3, 14.5, 3.5);
        blade.cubicTo(18, 4, 16.5, 9, 12, 12);
        QTransform turn;
        turn.translate(12, 12);
        turn.rotate(120.0 * i);
        turn.translate(-12, -12);
        blades.addPath(turn.map(blade));
    }
    ink.shape(blades, 1.6);
    ink.fill(circle({12, 12}, 1.8));
}

void drawNetwork(Ink& ink) {
    ink.shape(circle({12, 12}, 9));
    QPainterPath lines;
    lines.addEllipse(QRectF(8, 3, 8, 18));
    lines.addPath(polygon({{3, 12}, {21, 12}}, false));
    ink.markStroke(lines, 1.5);
}

void drawFolder(Ink& ink) { ink.shape(polygon({{3, 5.5}, {9.5, 5.5}, {11.5, 8}, {21, 8}, {21, 19}, {3, 19}})); }

void drawNoteText(Ink& ink) {
    ink.shape(roundedRect({4.5, 3, 15, 18}, 2));
    QPainterPath lines = polygon({{8, 8}, {16, 8}}, false);
    lines.addPath(polygon({{8, 12}, {16, 12}}, false));
    lines.addPath(polygon({{8, 16}, {13, 16}}, false));
    ink.markStroke(lines, 1.6);
}

void drawLaptop(Ink& ink) {
    ink.shape(roundedRect({5, 5, 14, 10}, 1.5));
    ink.line({2, 18.5}, {22, 18.5}, 2.2);
}

void drawSparkles(Ink& ink) {
    ink.fill(sparkle({10, 13.5}, 7.5));
    ink.fill(sparkle({18.5, 5.5}, 3.5));
}

void drawPin(Ink& ink) {
    ink.shape(circle({12, 7}, 4));
    ink.line({12, 11}, {12, 21});
    ink.line({7.5, 11.5}, {16.5, 11.5});
}

void drawLock(Ink& ink) {
    ink.shape(roundedRect({5, 10.5, 14, 10.5}, 2), 1.8);
    ink.stroke(arc({12, 10.5}, 4.5, 0, 180));
    ink.markFill(circle({12, 15.5}, 1.4));
}

void drawCreditCard(Ink& ink) {
    ink.shape(roundedRect({3, 6, 18, 12.5}, 2), 1.8);
    ink.line({3, 10}, {21, 10}, 2.2);
    ink.line({6, 14.5}, {10, 14.5}, 1.6);
}

void drawBuildingColumns(Ink& ink) {
    ink.shape(polygon({{12, 3}, {21, 8}, {3, 8}}), 1.6);
    for (double x : {6.0, 10.0, 14.0, 18.0}) ink.line({x, 10.5}, {x, 17.5}, 1.8);
    ink.line({3, 20}, {21, 20});
}

void drawBitcoinSignCircle(Ink& ink) {
    ink.stroke(circle({12, 12}, 9.5));
    ink.line({10, 7.5}, {10, 16.5}, 1.6);
    ink.line({10, 7.5}, {12.5, 7.5}, 1.6);
    ink.line({10, 12}, {12.8, 12}, 1.6);
    ink.line({10, 16.5}, {12.8, 16.5}, 1.6);
    ink.stroke(arc({12.5, 9.75}, 2.25, -90, 180), 1.6);
    ink.stroke(arc({12.8, 14.25}, 2.25, -90, 180), 1.6);
    ink.line({11, 6}, {11, 7.5}, 1.4);
    ink.line({11, 16.5}, {11, 18}, 1.4);
}

void drawKey(Ink& ink) {
    ink.stroke(circle({7.5, 12}, 4));
    ink.line({11.5, 12}, {21, 12});
    ink.line({18.5, 12}, {18.5, 15.5});
    ink.line({15.5, 12}, {15.5, 14.5});
}

void drawMagnifyingGlass(Ink& ink) {
    ink.stroke(circle({10.5, 10.5}, 6));
    ink.line({15, 15}, {20.5, 20.5}, 2.4);
}

void drawHammer(Ink& ink) {
    ink.line({5, 20}, {13, 12}, 2.6);
    ink.shape(polygon({{9.5, 7}, {13.5, 3}, {21, 10.5}, {18.5, 13}, {15, 9.5}, {12.5, 12}}), 1.6);
}

void drawGauge(Ink& ink) {
    const QPointF centre(12, 15.5);
    ink.stroke(arc(centre, 9, 0, 180));
    for (double degrees : {160.0, 125.0, 90.0, 55.0, 20.0}) ink.fill(circle(onCircle(centre, 6.2, degrees), 0.9));
    ink.line(centre, onCircle(centre, 5.5, 120));
    ink.fill(circle(centre, 1.8));
}

void drawThreeLines(Ink& ink) {
    for (double y : {7.0, 12.0, 17.0}) ink.line({4, y}, {20, y});
}

void drawRectangleOnRectangle(Ink& ink) {
    ink.shape(roundedRect({8, 4, 13, 10}, 1.5), 1.6);
    const QPainterPath front = roundedRect({3.5, 9.5, 13, 10}, 1.5);
    ink.clear(front);
    ink.shape(front, 1.6);
}

void drawPlus(Ink& ink) {
    ink.line({5, 12}, {19, 12});
    ink.line({12, 5}, {12, 19});
}

void drawMinus(Ink& ink) { ink.line({5, 12}, {19, 12}); }

void drawDocOnDoc(Ink& ink) {
    ink.stroke(roundedRect({8.5, 3, 11.5, 14}, 2), 1.6);
    const QPainterPath front = roundedRect({4, 7, 11.5, 14}, 2);
    ink.clear(front);
    ink.shape(front, 1.6);
}

void drawCheckmark(Ink& ink) { ink.stroke(polygon({{5, 12.5}, {10, 17.5}, {19, 6.5}}, false), 2.4); }

void drawXmark(Ink& ink) {
    ink.line({6, 6}, {18, 18}, 2.2);
    ink.line({18, 6}, {6, 18}, 2.2);
}

void drawArrowUpRightSquare(Ink& ink) {
    ink.shape(roundedRect({3.5, 3.5, 17, 17}, 3.5), 1.8);
    QPainterPath arrow = polygon({{9, 15}, {15, 9}}, false);
    arrow.addPath(polygon({{10, 9}, {15, 9}, {15, 14}}, false));
    ink.markStroke(arrow, 1.8);
}

void drawBookClosed(Ink& ink) {
    ink.shape(roundedRect({5, 3, 14, 18}, 2), 1.8);
    ink.markStroke(polygon({{8.5, 3.5}, {8.5, 20.5}}, false), 1.4);
    QPainterPath letter = polygon({{11, 15}, {13.5, 8}, {16, 15}}, false);
    letter.addPath(polygon({{12, 12.5}, {15, 12.5}}, false));
    ink.markStroke(letter, 1.4);
}

void drawSum(Ink& ink) { ink.stroke(polygon({{18, 4.5}, {6, 4.5}, {12.5, 12}, {6, 19.5}, {18, 19.5}}, false), 2); }

void drawCharacterBubble(Ink& ink) {
    QPainterPath bubble = roundedRect({3, 3.5, 18, 13.5}, 4);
    bubble.addPath(polygon({{7, 16}, {7, 21}, {12, 16.5}}));
    ink.shape(bubble.simplified(), 1.8);
    QPainterPath letter = polygon({{8.5, 14}, {12, 6.5}, {15.5, 14}}, false);
    letter.addPath(polygon({{10, 11.3}, {14, 11.3}}, false));
    ink.markStroke(letter, 1.5);
}

void drawNoteTextBadgePlus(Ink& ink) {
    ink.shape(roundedRect({3.5, 3, 13, 16}, 2), 1.8);
    QPainterPath lines = polygon({{6.5, 7.5}, {13.5, 7.5}}, false);
    lines.addPath(polygon({{6.5, 11}, {12, 11}}, false));
    ink.markStroke(lines, 1.4);
    const QPainterPath badge = circle({17, 17}, 5.5);
    ink.clear(badge);
    ink.fill(badge);
    QPainterPath plus = polygon({{14.3, 17}, {19.7, 17}}, false);
    plus.addPath(polygon({{17, 14.3}, {17, 19.7}}, false));
    // The plus is always cut out of the badge, in the outline look too.
    ink.painter.save();
    ink.painter.setCompositionMode(QPainter::CompositionMode_Clear);
    ink.stroke(plus, 1.6);
    ink.painter.restore();
}

void drawLink(Ink& ink) {
    QTransform turn;
    turn.translate(12, 12);
    turn.rotate(-45);
    turn.translate(-12, -12);
    ink.stroke(turn.map(roundedRect({3.5, 9, 10, 6}, 3)), 2);
    ink.stroke(turn.map(roundedRect({10.5, 9, 10, 6}, 3)), 2);
}

struct Entry {
    std::string_view name;
    void (*draw)(Ink&);
};

// The one list of names the shell shows.
constexpr std::array catalogue{
    Entry{"checkmark.circle", drawCheckmarkCircle},
    Entry{"circle", drawCircle},
    Entry{"exclamationmark.triangle", drawExclamationTriangle},
    Entry{"exclamationmark.circle", drawExclamationCircle},
    Entry{"exclamationmark.octagon", drawExclamationOctagon},
    Entry{"xmark.circle", drawXmarkCircle},
    Entry{"questionmark.circle", drawQuestionCircle},
    Entry{"checkmark.seal", drawCheckmarkSeal},
    Entry{"cursorarrow.motionlines", drawCursorMotionLines},
    Entry{"gearshape", drawGear},
    Entry{"cup.and.saucer", drawCupAndSaucer},
    Entry{"timer", drawTimer},
    Entry{"chart.bar", drawChartBar},
    Entry{"doc.on.clipboard", drawClipboard},
    Entry{"text.cursor", drawTextCursor},
    Entry{"wrench.adjustable", drawWrench},
    Entry{"lock.shield", drawLockShield},
    Entry{"power", drawPower},
    Entry{"rectangle.split.2x1", drawSplitRectangle},
    Entry{"keyboard", drawKeyboard},
    Entry{"hand.raised", drawHandRaised},
    Entry{"hand.draw", drawHandDraw},
    Entry{"arrow.clockwise", drawArrowClockwise},
    Entry{"arrow.triangle.2.circlepath", drawArrowTwoCirclepath},
    Entry{"fan", drawFan},
    Entry{"network", drawNetwork},
    Entry{"folder", drawFolder},
    Entry{"note.text", drawNoteText},
    Entry{"laptopcomputer", drawLaptop},
    Entry{"sparkles", drawSparkles},
    Entry{"pin", drawPin},
    Entry{"lock", drawLock},
    Entry{"creditcard", drawCreditCard},
    Entry{"building.columns", drawBuildingColumns},
    Entry{"bitcoinsign.circle", drawBitcoinSignCircle},
    Entry{"key", drawKey},
    Entry{"magnifyingglass", drawMagnifyingGlass},
    Entry{"hammer", drawHammer},
    Entry{"gauge.with.dots.needle.33percent", drawGauge},
    Entry{"line.3.horizontal", drawThreeLines},
    Entry{"rectangle.on.rectangle", drawRectangleOnRectangle},
    Entry{"plus", drawPlus},
    Entry{"minus", drawMinus},
    Entry{"doc.on.doc", drawDocOnDoc},
    Entry{"checkmark", drawCheckmark},
    Entry{"xmark", drawXmark},
    Entry{"arrow.up.right.square", drawArrowUpRightSquare},
    Entry{"character.book.closed", drawBookClosed},
    Entry{"sum", drawSum},
    Entry{"character.bubble", drawCharacterBubble},
    Entry{"note.text.badge.plus", drawNoteTextBadgePlus},
    Entry{"link", drawLink},
};

struct Lookup {
    const Entry* entry = nullptr;
    bool filled = false;
};

Lookup lookup(std::string_view name) {
    Lookup found;
    if (name.ends_with(fillSuffix)) {
        name.remove_suffix(fillSuffix.size());
        found.filled = true;
    }
    const auto match = std::ranges::find(catalogue, name, &Entry::name);
    if (match != catalogue.end()) found.entry = &*match;
    return found;
}

void drawNeutralDot(Ink& ink) { ink.fill(circle({12, 12}, 3.5)); }

// Paints on demand, so the symbol is sharp at every size and follows the palette it is shown in.
class SymbolEngine final : public PaintedIconEngine {
public:
    SymbolEngine(std::string name, std::optional<QColor> color) : name_(std::move(name)), color_(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        draw(*painter, name_, QRectF(rect), colorFor(mode));
    }
    QIconEngine* clone() const override { return new SymbolEngine(name_, color_); }
    QString key() const override { return QStringLiteral("PellorySymbol"); }
    QString iconName() override { return QString::fromStdString(name_); }

private:
    QColor colorFor(QIcon::Mode mode) const {
        const QPalette palette = QGuiApplication::palette();
        if (mode == QIcon::Disabled) {
            if (!color_) return palette.color(QPalette::Disabled, QPalette::WindowText);
            QColor dimmed = *color_;
            dimmed.setAlphaF(dimmed.alphaF() * 0.4f);
            return dimmed;
        }
        if (color_) return *color_;
        return palette.color(mode == QIcon::Selected ? QPalette::HighlightedText : QPalette::WindowText);
    }

    std::string name_;
    std::optional<QColor> color_;
};

}  // namespace

QIcon icon(std::string_view name) { return QIcon(new SymbolEngine(std::string(name), std::nullopt)); }

QIcon icon(std::string_view name, const QColor& color) { return QIcon(new SymbolEngine(std::string(name), color)); }

bool isKnown(std::string_view name) { return lookup(name).entry != nullptr; }

namespace {

// A window draws the same few symbols at the same sizes on every paint: each picture is drawn once.
class SymbolLayers {
public:
    QImage layer(std::string_view name, int pixels, const QColor& color) {
        Key key{std::string(name), pixels, color.rgba64()};
        {
            std::lock_guard guard(mutex_);
            if (auto found = layers_.find(key); found != layers_.end()) return found->second;
        }
        QImage drawn = paint(name, pixels, color);
        std::lock_guard guard(mutex_);
        // Enough for every symbol a window shows; a changing colour cannot grow it without end.
        if (layers_.size() >= capacity) layers_.clear();
        layers_.emplace(std::move(key), drawn);
        return drawn;
    }

    void clear() {
        std::lock_guard guard(mutex_);
        layers_.clear();
    }

private:
    static constexpr std::size_t capacity = 512;
    using Key = std::tuple<std::string, int, quint64>;

    static QImage paint(std::string_view name, int pixels, const QColor& color) {
        QImage layer(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            QPainter layerPainter(&layer);
            layerPainter.setRenderHint(QPainter::Antialiasing);
            layerPainter.scale(pixels / grid, pixels / grid);
            const Lookup found = lookup(name);
            Ink ink{layerPainter, color, found.filled};
            (found.entry != nullptr ? found.entry->draw : drawNeutralDot)(ink);
        }
        // An image once painted keeps its paint engine, with the engine's path and stroke
        // buffers, as long as it lives: several times the pixels of a symbol. The copy kept is
        // the pixels alone.
        return layer.copy();
    }

    std::mutex mutex_;
    std::map<Key, QImage> layers_;
};

SymbolLayers& symbolLayers() {
    static SymbolLayers layers;
    return layers;
}

}  // namespace

void dropDrawnLayers() { symbolLayers().clear(); }

void draw(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& color) {
    const double side = std::min(rect.width(), rect.height());
    if (!(side > 0)) return;
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    // Drawn into a layer of the device's resolution first, so marks cut out of a filled shape
    // leave holes in the symbol only, never in what lies under it.
    const double deviceScale = painter.deviceTransform().mapRect(square).width() / side;
    const int pixels = std::max(1, static_cast<int>(std::ceil(side * deviceScale)));
    const QImage layer = symbolLayers().layer(name, pixels, color);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(square, layer);
    painter.restore();
}

std::vector<std::string_view> names() {
    std::vector<std::string_view> all;
    all.reserve(catalogue.size());
    for (const Entry& entry : catalogue) all.push_back(entry.name);
    return all;
}

}  // namespace pellory::Symbols
