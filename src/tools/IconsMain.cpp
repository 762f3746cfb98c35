// devlift-icons OUTPUT_FOLDER NAME SIZE...: renders the program's icon as
// OUTPUT_FOLDER/hicolor/SIZExSIZE/apps/NAME.png for the desktop's icon theme.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include "Artwork.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: devlift-icons OUTPUT_FOLDER NAME SIZE...\n");
    return 2;
  }
  // Drawing needs no screen: the build machine may have none.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString output = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  for (int i = 3; i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    if (*argv[i] == '\0' || *end != '\0' || size < 8 || size > 1024) {
      std::fprintf(stderr, "devlift-icons: '%s' is no icon size (8 to 1024)\n", argv[i]);
      return 2;
    }
    const QString folder = QString("%1/hicolor/%2x%2/apps").arg(output).arg(size);
    const QString file = folder + "/" + name + ".png";
    if (!QDir().mkpath(folder) || !devlift::gui::ProgramIcon(static_cast<int>(size)).save(file, "PNG")) {
      std::fprintf(stderr, "devlift-icons: cannot write %s\n", file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
