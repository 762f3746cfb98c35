#include "WidgetPlacing.h"

#include <algorithm>

#include <QFont>
#include <QGuiApplication>
#include <QScreen>

namespace devlift::gui {

QLabel* PlaceLabel(QLabel* label, int left, int top, int width, int height) {
  const int needed = label->sizeHint().width();
  label->setGeometry(left, top, std::max(width, needed), std::max(height, label->sizeHint().height()));
  return label;
}

void CentreOver(QWidget* window, const QWidget* over) {
  QRect area;
  // A hidden window keeps its last place, so the main window hidden during a job still counts.
  if (over) {
    area = over->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  } else {
    return;
  }
  QRect frame = window->frameGeometry();
  frame.moveCenter(area.center());
  window->move(frame.topLeft());
}

QFont DesignFont(const QString& family, int pixelSize, bool bold) {
  QFont font(family);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

void RegisterFontSubstitutes() {
  // The design fonts are the maker's desktop fonts; these are the nearest
  // widths found on common desktops, narrowest first.
  const QStringList sans{"Microsoft Sans Serif",  "Liberation Sans", "Arimo", "Helvetica",
                         "DejaVu Sans Condensed", "DejaVu Sans"};
  QFont::insertSubstitutions("MS Sans Serif", sans);
  QFont::insertSubstitutions("Tahoma", QStringList{"Liberation Sans", "Arimo", "DejaVu Sans Condensed", "DejaVu Sans"});
  QFont::insertSubstitutions(
      "Arial", QStringList{"Liberation Sans", "Arimo", "Helvetica", "DejaVu Sans Condensed", "DejaVu Sans"});
}

}  // namespace devlift::gui
