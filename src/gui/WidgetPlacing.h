#pragma once

#include <QLabel>
#include <QWidget>

namespace devlift::gui {

// Puts a control at its place in the client area (left, top, width, height).
template <class W>
W* Place(W* widget, int left, int top, int width, int height) {
  widget->setGeometry(left, top, width, height);
  return widget;
}

// A one-line label at its place; widened when the substituted font needs
// more room than the design width, so no caption is cut.
QLabel* PlaceLabel(QLabel* label, int left, int top, int width, int height);

// Centres a window over another (or over the screen when there is none).
void CentreOver(QWidget* window, const QWidget* over);

// A font by family and pixel size, with the fallbacks this platform has.
QFont DesignFont(const QString& family, int pixelSize, bool bold = false);

// Registers substitutes for the design fonts; called once by the application.
void RegisterFontSubstitutes();

}  // namespace devlift::gui
