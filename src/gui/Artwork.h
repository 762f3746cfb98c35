#pragma once

#include <QPixmap>
#include <QSize>

namespace devlift::gui {

// The picture strip on the left of the two update windows: a blue gradient
// with an upward arrow over a device outline, drawn at the given size.
QPixmap StripArtwork(QSize size);

// The program's icon, drawn in the same colours.
QPixmap ProgramIcon(int size);

}  // namespace devlift::gui
