/*
 * Builds a fixed-size modal dialog with two text edits and passes their contents to and from the
 * caller through Edit. The caller's strings go into the edits before the modal loop and are
 * written back only when it ends with mrOk, so a cancelled dialog leaves them untouched. Edit
 * refills the widgets at each use, so text typed before a Cancel does not come back.
 */
#include "FormProxy.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "WidgetPlacing.h"
#include "ui/MessageBoxes.h"

namespace devlift::gui {

TFormProxy::TFormProxy(QWidget* parent) : QDialog(parent) {
  setObjectName("FormProxy");
  setWindowTitle("Proxy settings");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFont(DesignFont("Tahoma", 11));
  setFixedSize(268, 138);

  Label1 = PlaceLabel(new QLabel("Proxy server:", this), 24, 16, 66, 13);
  ProxyServerEdit = Place(new QLineEdit(this), 112, 13, 121, 21);
  ProxyServerEdit->setObjectName("ProxyServerEdit");
  Label2 = PlaceLabel(new QLabel("Proxy Port:", this), 24, 48, 55, 13);
  ProxyPortEdit = Place(new QLineEdit("80", this), 112, 45, 121, 21);
  ProxyPortEdit->setObjectName("ProxyPortEdit");
  Button1 = Place(new QPushButton("OK", this), 56, 96, 75, 25);
  Button1->setObjectName("Button1");
  Button1->setDefault(true);
  Button2 = Place(new QPushButton("Cancel", this), 144, 96, 75, 25);
  Button2->setObjectName("Button2");
  // With auto-default off, Enter still presses OK while this button has the focus.
  Button2->setAutoDefault(false);
  connect(Button1, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(Button2, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

int TFormProxy::Edit(std::string& proxyServer, std::string& proxyPort) {
  ProxyServerEdit->setText(QString::fromStdString(proxyServer));
  ProxyPortEdit->setText(QString::fromStdString(proxyPort));
  CentreOver(this, parentWidget());
  // The close box (reject) gives Cancel as well.
  setResult(mrCancel);
  // A reject ends exec with 0, which is neither of the two results, so everything except mrOk is
  // folded into mrCancel.
  const int result = exec() == mrOk ? mrOk : mrCancel;
  if (result == mrOk) {
    proxyServer = ProxyServerEdit->text().toStdString();
    proxyPort = ProxyPortEdit->text().toStdString();
  }
  return result;
}

void TFormProxy::keyPressEvent(QKeyEvent* event) {
  // No key is bound to "Cancel": Escape does not close the dialog.
  if (event->key() == Qt::Key_Escape) {
    // QDialog's own handler would turn Escape into a reject, so the key must not reach it.
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace devlift::gui
