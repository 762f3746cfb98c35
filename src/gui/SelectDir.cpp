/*
 * Runs a modal folder chooser and returns the pick as a native path. Callers have to read both
 * fields, since an accepted dialog with no selection gives Confirmed with an empty Path.
 */
#include "SelectDir.h"

#include <QDir>
#include <QFileDialog>

namespace devlift::gui {

FolderChoice BrowseForFolder(QWidget* owner, const std::string& initialDirectory, const std::string& title) {
  QFileDialog dialog(owner, QString::fromStdString(title));
  dialog.setObjectName("BrowseForFolder");
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (!initialDirectory.empty()) {
    // Open in the folder's parent with the folder itself selected.
    const QString initial = QDir::cleanPath(QString::fromStdString(initialDirectory));
    dialog.setDirectory(initial);
    dialog.selectFile(initial);
  }
  FolderChoice choice;
  if (dialog.exec() != QDialog::Accepted) return choice;
  choice.Confirmed = true;
  const QStringList chosen = dialog.selectedFiles();
  // Qt reports paths with forward slashes; the conversion matters only where the platform's
  // separator differs.
  if (!chosen.isEmpty()) choice.Path = QDir::toNativeSeparators(chosen.first()).toStdString();
  return choice;
}

}  // namespace devlift::gui
