/*
 * Lets the user choose how connections are encrypted, in a fixed-size modal dialog. Edit turns the
 * caller's mode into a row of the box, runs the dialog and, on OK alone, turns the chosen row back
 * into a mode.
 */
#include "FormConnection.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "WidgetPlacing.h"
#include "ui/MessageBoxes.h"

namespace devlift::gui {

namespace {

// The box's rows, in order.
constexpr TlsMode kModes[] = {TlsMode::Auto, TlsMode::Required, TlsMode::Off};

}  // namespace

TFormConnection::TFormConnection(QWidget* parent) : QDialog(parent) {
  setObjectName("FormConnection");
  setWindowTitle("Connection settings");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFont(DesignFont("Tahoma", 11));
  setFixedSize(360, 110);

  Label1 = PlaceLabel(new QLabel("Encryption (TLS):", this), 16, 19, 100, 13);
  TlsBox = Place(new QComboBox(this), 120, 15, 224, 21);
  TlsBox->setObjectName("TlsBox");
  // The rows must stand in the order of kModes, because Edit converts by index alone: row 1,
  // "Required", is TlsMode::Required.
  TlsBox->addItem("Where the device offers it");
  TlsBox->addItem("Required");
  TlsBox->addItem("Off (plain FTP)");
  Button1 = Place(new QPushButton("OK", this), 100, 68, 75, 25);
  Button1->setObjectName("Button1");
  Button1->setDefault(true);
  Button2 = Place(new QPushButton("Cancel", this), 188, 68, 75, 25);
  Button2->setObjectName("Button2");
  Button2->setAutoDefault(false);
  connect(Button1, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(Button2, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

int TFormConnection::Edit(TlsMode& mode) {
  for (int row = 0; row < 3; ++row)
    if (kModes[row] == mode) TlsBox->setCurrentIndex(row);
  CentreOver(this, parentWidget());
  setResult(mrCancel);  // the close box gives Cancel as well
  const int result = exec() == mrOk ? mrOk : mrCancel;
  // The index is -1 when no row is chosen; mode then keeps its value, as it does on Cancel.
  if (result == mrOk && TlsBox->currentIndex() >= 0) mode = kModes[TlsBox->currentIndex()];
  return result;
}

}  // namespace devlift::gui
