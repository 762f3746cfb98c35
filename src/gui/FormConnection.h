#pragma once

#include <QDialog>

#include "settings/TlsMode.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace devlift::gui {

// The connection settings dialog, reached from the File menu: how device
// sessions are secured. It holds no logic: the caller passes the value in and
// reads it back on OK.
class TFormConnection : public QDialog {
  Q_OBJECT

 public:
  explicit TFormConnection(QWidget* parent = nullptr);

  // Shows the dialog modally with mode chosen; on OK, mode takes the choice.
  // Returns the modal result (1 OK, 2 Cancel).
  int Edit(TlsMode& mode);

  QLabel* Label1;
  QComboBox* TlsBox;
  QPushButton* Button1;
  QPushButton* Button2;
};

}  // namespace devlift::gui
