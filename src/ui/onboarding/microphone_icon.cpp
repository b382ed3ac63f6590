/*
 * Paints a microphone from a few fixed shapes in one colour: a filled body and cup without
 * outline, then a stem and a foot drawn as lines. The coordinates are absolute and rely on the
 * fixed widget size.
 */
#include "ui/onboarding/microphone_icon.h"

#include <QPainter>

#include "ui/common/looks.h"

namespace tavaro::onboarding {

MicrophoneIcon::MicrophoneIcon(QColor color, QWidget* parent) : QWidget(parent), color_(color) {
    setObjectName(QStringLiteral("onboarding_mic_icon"));
    setFixedSize(64, 72);
    setFocusPolicy(Qt::NoFocus);
}

void MicrophoneIcon::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), ui::color("#0d1117"));
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    // The body, then the cup: the lower half of its ellipse.
    p.drawRect(QRectF(QPointF(20, 4), QPointF(44, 44)));
    // Angles count in sixteenths of a degree from three o'clock, and a negative span runs
    // clockwise, so -180 * 16 sweeps the lower half.
    p.drawPie(QRectF(QPointF(8, 28), QPointF(56, 58)), 0, -180 * 16);
    QPen pen(color_, 3);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.drawLine(QPointF(32, 58), QPointF(32, 68));
    p.drawLine(QPointF(20, 68), QPointF(44, 68));
}

}  // namespace tavaro::onboarding
