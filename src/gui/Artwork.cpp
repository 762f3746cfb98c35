/*
 * Paints the strip picture and the icon in code, sharing one palette and one arrow shape.
 * Positions are mostly fractions of the requested size, so the pictures scale with it. Painting
 * runs from back to front, and each step sets the pen and brush it needs because the painter keeps
 * them between calls. A QPixmap needs a running QGuiApplication, so both functions must be called
 * after it exists.
 */
#include "Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace devlift::gui {

namespace {

const QColor kDeep(12, 38, 84);
const QColor kMid(30, 96, 168);
const QColor kLight(126, 190, 240);

// The tip is the top centre and y grows downwards. The head takes the upper 45% of the height, and
// the shaft, 38% of the width, runs on to the bottom.
void DrawArrow(QPainter& painter, QPointF tip, qreal width, qreal height, const QColor& color) {
  QPainterPath arrow;
  const qreal shaft = width * 0.38;
  arrow.moveTo(tip);
  arrow.lineTo(tip.x() + width / 2, tip.y() + height * 0.45);
  arrow.lineTo(tip.x() + shaft / 2, tip.y() + height * 0.45);
  arrow.lineTo(tip.x() + shaft / 2, tip.y() + height);
  arrow.lineTo(tip.x() - shaft / 2, tip.y() + height);
  arrow.lineTo(tip.x() - shaft / 2, tip.y() + height * 0.45);
  arrow.lineTo(tip.x() - width / 2, tip.y() + height * 0.45);
  arrow.closeSubpath();
  painter.fillPath(arrow, color);
}

}  // namespace

QPixmap StripArtwork(QSize size) {
  QPixmap pixmap(size);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal w = size.width();
  const qreal h = size.height();

  QLinearGradient background(0, 0, w * 0.3, h);
  background.setColorAt(0, kMid);
  background.setColorAt(1, kDeep);
  painter.fillRect(pixmap.rect(), background);

  // Soft rings, as of a signal going out from the device.
  painter.setBrush(Qt::NoBrush);
  // Alpha falls from 51 to 15 as the rings grow; a seventh ring would make it negative. The outer
  // rings reach past the pixmap and are clipped.
  for (int i = 1; i <= 5; ++i) {
    QColor ring = kLight;
    ring.setAlpha(60 - i * 9);
    painter.setPen(QPen(ring, 2));
    const qreal r = i * w * 0.32;
    painter.drawEllipse(QPointF(w / 2, h * 0.72), r, r);
  }

  // The device: a small rack unit with its status lights.
  const QRectF device(w * 0.18, h * 0.66, w * 0.64, h * 0.11);
  QLinearGradient front(device.topLeft(), device.bottomLeft());
  front.setColorAt(0, QColor(224, 232, 240));
  front.setColorAt(1, QColor(150, 164, 180));
  painter.setPen(QPen(kDeep.darker(150), 1));
  painter.setBrush(front);
  painter.drawRoundedRect(device, 3, 3);
  painter.setPen(Qt::NoPen);
  // The lights have fixed pixel sizes, centred 10, 19 and 28 pixels from the device's left edge,
  // so they do not scale with the strip.
  for (int i = 0; i < 3; ++i) {
    painter.setBrush(i == 0 ? QColor(80, 220, 110) : QColor(250, 190, 60));
    painter.drawEllipse(QPointF(device.left() + 10 + i * 9, device.center().y()), 2.5, 2.5);
  }

  // The update arrow rising above it.
  QColor glow = kLight;
  glow.setAlpha(90);
  QRadialGradient halo(QPointF(w / 2, h * 0.38), w * 0.45);
  halo.setColorAt(0, glow);
  halo.setColorAt(1, Qt::transparent);
  // Beyond its radius the gradient stays transparent, so filling the whole strip leaves the rest
  // of the picture as it was.
  painter.fillRect(pixmap.rect(), halo);
  // The arrow spans 0.2 to 0.58 of the height, which leaves a gap above the device at 0.66.
  DrawArrow(painter, QPointF(w / 2, h * 0.2), w * 0.5, h * 0.38, QColor(245, 250, 255));

  painter.setPen(QColor(255, 255, 255, 200));
  QFont font = painter.font();
  font.setPixelSize(13);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRectF(0, h * 0.84, w, h * 0.1), Qt::AlignCenter, QStringLiteral("Devlift"));
  return pixmap;
}

QPixmap ProgramIcon(int size) {
  QPixmap pixmap(size, size);
  // A new pixmap's contents are undefined; without this fill the corners outside the rounded
  // square could show garbage.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient background(0, 0, size, size);
  background.setColorAt(0, kMid);
  background.setColorAt(1, kDeep);
  painter.setPen(Qt::NoPen);
  painter.setBrush(background);
  painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.18, size * 0.18);
  // Starting at 0.14 and 0.72 tall, the arrow ends at 0.86, leaving equal margins above and below.
  DrawArrow(painter, QPointF(size / 2.0, size * 0.14), size * 0.62, size * 0.72, QColor(245, 250, 255));
  return pixmap;
}

}  // namespace devlift::gui
