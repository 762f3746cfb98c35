#pragma once

#include <string>

class QWidget;

namespace devlift::gui {

struct FolderChoice {
  std::string Path;  // empty when cancelled
  bool Confirmed = false;
};

// The directories-only chooser of the main window, opening at initialDirectory
// when that is not empty. Cancelling gives (empty text, false).
FolderChoice BrowseForFolder(QWidget* owner, const std::string& initialDirectory, const std::string& title);

}  // namespace devlift::gui
