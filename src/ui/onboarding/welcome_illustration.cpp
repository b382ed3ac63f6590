/*
 * Paints a fixed picture from hard-coded pixel coordinates, anew on each paint event and without
 * keeping any state. The frames, captions and arrows come first, from two small tables, and the
 * four symbols are then drawn over them, so the order of the blocks is the stacking order. The
 * helpers change the painter's pen, font or brush and do not restore them, so each block sets what
 * it needs before it draws.
 */
#include "ui/onboarding/welcome_illustration.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <array>

#include "ui/common/fonts.h"
#include "ui/common/looks.h"

namespace tavaro::onboarding {
namespace {

struct Panel {
    int centre_x;
    QColor fill;
    QColor outline;
    const char* caption;
};

// Centres lie 148 px apart and each frame reaches 54 px to either side, so the first spans 24 to
// 132 and the last ends at 576, leaving 24 px at both edges of the 600.
constexpr std::array<Panel, 4> kPanels{{
    {78, ui::color("#1c2a3a"), ui::color("#2d4a6e"), "Press hotkey"},
    {226, ui::color("#1a0f28"), ui::color("#5a2d82"), "Speak freely"},
    {374, ui::color("#0a1f0d"), ui::color("#1a7a1a"), "AI cleanup"},
    {522, ui::color("#1a1500"), ui::color("#b8860b"), "Text pasted"},
}};
// Midpoints between neighbouring panel centres, such as (78 + 226) / 2 = 152; move these along
// with the panels.
constexpr std::array<int, 3> kArrowX{152, 300, 448};

// Text centred on a point: the picture places its captions and symbols by
// their centres.
void centred_text(QPainter& p, QPointF at, const QString& text, const QFont& font,
                  const QColor& color) {
    p.setFont(font);
    p.setPen(color);
    const QRectF box(at.x() - 150, at.y() - 40, 300, 80);
    p.drawText(box, Qt::AlignCenter, text);
}

QPen line(const QColor& color, qreal width) {
    QPen pen(color, width);
    // Qt's default square cap lengthens a line by half its width at both ends; the flat cap makes
    // it stop exactly at the given points.
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

// Corners must run in order around the outline, since the polygon joins them as given and closes
// itself.
void diamond(QPainter& p, const QColor& color, std::array<QPointF, 4> corners) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(corners.data(), static_cast<int>(corners.size()));
}

}  // namespace

WelcomeIllustration::WelcomeIllustration(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("onboarding_illustration"));
    setFixedSize(600, 148);
    setFocusPolicy(Qt::NoFocus);
}

void WelcomeIllustration::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), ui::color("#0d1117"));

    for (const Panel& panel : kPanels) {
        p.setPen(line(panel.outline, 2));
        p.setBrush(panel.fill);
        p.drawRect(QRectF(panel.centre_x - 54, 8, 108, 88));
        centred_text(p, QPointF(panel.centre_x, 112), QString::fromUtf8(panel.caption),
                     ui::font(10), ui::color("#6e7681"));
    }
    for (int x : kArrowX) {
        centred_text(p, QPointF(x, 52), QStringLiteral("\u2192"), ui::font(18, true),
                     ui::color("#3d4a5d"));
    }

    // Panel 1: the key cap.
    p.setPen(Qt::NoPen);
    p.setBrush(ui::color("#2d4a6e"));
    // Built from two corners: 88 x 74 px around (78, 52), the centre of the first frame and of the
    // text drawn next.
    p.drawRect(QRectF(QPointF(34, 15), QPointF(122, 89)));
    centred_text(p, QPointF(78, 52), QStringLiteral("F9"), ui::font(22, true),
                 ui::color("#e6edf3"));

    // Panel 2: the speaking figure and its sound waves.
    p.setPen(line(ui::color("#c084fc"), 2));
    p.setBrush(ui::color("#c084fc"));
    p.drawEllipse(QPointF(216, 27), 11, 11);
    p.drawLine(QPointF(216, 38), QPointF(216, 70));
    p.drawLine(QPointF(216, 48), QPointF(198, 64));
    p.drawLine(QPointF(216, 48), QPointF(230, 60));
    p.drawLine(QPointF(216, 70), QPointF(202, 90));
    p.drawLine(QPointF(216, 70), QPointF(230, 90));
    p.setBrush(Qt::NoBrush);
    const std::array<std::pair<int, QColor>, 3> waves{
        {{10, ui::color("#e9d5ff")}, {20, ui::color("#c084fc")}, {30, ui::color("#7c3aed")}}};
    // Each arc is the right-hand quarter of a circle around (226, 30), from 45 degrees below to 45
    // above, so the waves open away from the head.
    for (const auto& [radius, color] : waves) {
        p.setPen(line(color, 2));
        // Angles in 1/16 degree, counter-clockwise from three o'clock.
        p.drawArc(QRectF(226 - radius, 30 - radius, 2 * radius, 2 * radius), 315 * 16, 90 * 16);
    }

    // Panel 3: the clean-up sparkles.
    diamond(p, ui::color("#3fb950"),
            {QPointF(368, 24), QPointF(386, 52), QPointF(368, 80), QPointF(350, 52)});
    diamond(p, ui::color("#79c0ff"),
            {QPointF(388, 28), QPointF(395, 37), QPointF(388, 46), QPointF(381, 37)});
    diamond(p, ui::color("#ffa657"),
            {QPointF(390, 58), QPointF(397, 67), QPointF(390, 76), QPointF(383, 67)});

    // Panel 4: the page with its lines and the caret.
    p.setPen(line(ui::color("#b8860b"), 1));
    p.setBrush(ui::color("#222000"));
    p.drawRect(QRectF(QPointF(494, 18), QPointF(544, 86)));
    p.setPen(line(ui::color("#d4a017"), 2));
    p.drawLine(QPointF(498, 32), QPointF(540, 32));
    p.drawLine(QPointF(498, 50), QPointF(540, 50));
    p.drawLine(QPointF(498, 68), QPointF(528, 68));
    p.setPen(line(ui::color("#facc15"), 2));
    // Stands 2 px past the end of the short last line and is centred on its height, y = 68.
    p.drawLine(QPointF(530, 62), QPointF(530, 74));
}

}  // namespace tavaro::onboarding
