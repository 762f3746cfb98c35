#pragma once

#include <string>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace devlift::gui {

// The proxy dialog: one instance for the whole run, shown again at every use.
// It holds no logic: the caller fills the edits and reads them back on OK.
class TFormProxy : public QDialog {
  Q_OBJECT

 public:
  explicit TFormProxy(QWidget* parent = nullptr);

  // Puts the values into the edits, shows the dialog modally and, on OK,
  // writes the edits back. Returns the modal result (1 OK, 2 Cancel).
  int Edit(std::string& proxyServer, std::string& proxyPort);

  QLabel* Label1;
  QLineEdit* ProxyServerEdit;
  QLabel* Label2;
  QLineEdit* ProxyPortEdit;
  QPushButton* Button1;
  QPushButton* Button2;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace devlift::gui
