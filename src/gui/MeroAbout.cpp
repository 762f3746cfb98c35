#include "MeroAbout.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

#include "Artwork.h"
#include "WidgetPlacing.h"
#include "files/ProgramLocation.h"
#include "settings/BuildSettings.h"
#include "ui/MessageBoxes.h"
#include "version/VersionInfo.h"

namespace devlift::gui {

namespace {

QLabel* LinkLabel(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  QFont font = label->font();
  font.setUnderline(true);
  label->setFont(font);
  label->setCursor(Qt::PointingHandCursor);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 0, 204));
  label->setPalette(palette);
  return label;
}

}  // namespace

TFormMeroAbout::TFormMeroAbout(QWidget* owner) : QDialog(owner) {
  setObjectName("FormMeroAbout");
  setWindowTitle("About");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFont(DesignFont("Tahoma", 11));
  setFixedSize(445, 272);

  AppNameLabel = new QLabel("Application Name", this);
  AppNameLabel->setObjectName("AppNameLabel");
  AppNameLabel->setFont(DesignFont("Tahoma", 29));
  // Placed without a fixed size because its width follows the text; Execute measures it again once
  // the real name and font are set.
  AppNameLabel->move(128, 32);
  AppNameLabel->adjustSize();
  VersionLabel = PlaceLabel(new QLabel("Version X.X.X", this), 128, 83, 200, 13);
  VersionLabel->setObjectName("VersionLabel");
  CopyrightLabel = PlaceLabel(new QLabel("Copyright (c) Merolux", this), 128, 128, 280, 13);
  CopyrightLabel->setObjectName("CopyrightLabel");
  WebLabel = PlaceLabel(LinkLabel(WebAddress(), this), 128, 155, 200, 13);
  WebLabel->setObjectName("WebLabel");
  EmailLabel = PlaceLabel(LinkLabel(SupportEmail(), this), 128, 182, 200, 13);
  EmailLabel->setObjectName("EmailLabel");
  Image1 = Place(new QLabel(this), 32, 32, 64, 64);
  Image1->setObjectName("Image1");
  OkButton = Place(new QPushButton("OK", this), 128, 229, 97, 25);
  OkButton->setObjectName("OkButton");
  OkButton->setDefault(true);
  connect(OkButton, &QPushButton::clicked, this, [this] { done(mrOk); });
  WebLabel->installEventFilter(this);
  EmailLabel->installEventFilter(this);
}

bool TFormMeroAbout::eventFilter(QObject* watched, QEvent* event) {
  // The event type is tested before the cast, which is valid only for mouse events.
  if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (watched == WebLabel) {
      WebLabelClick();
      return true;
    }
    if (watched == EmailLabel) {
      EmailLabelClick();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Failures to open are not reported: a desktop without a browser or an
// e-mail program simply does nothing.
void TFormMeroAbout::WebLabelClick() { QDesktopServices::openUrl(QUrl::fromUserInput(WebLabel->text())); }

// The address is taken from the label, so the mail program gets exactly what the user sees.
void TFormMeroAbout::EmailLabelClick() { QDesktopServices::openUrl(QUrl("mailto:" + EmailLabel->text())); }

// The application name is copied once, here; a name set on the application later does not reach
// AppName. The owner is both the QObject parent, which deletes this component, and the parent of
// each dialog.
TMeroAbout::TMeroAbout(QWidget* owner)
    : QObject(owner),
      AppName(QApplication::applicationName().toStdString()),
      ProgramPath(ExecutablePath()),
      owner_(owner) {}

void TMeroAbout::Execute() {
  TFormMeroAbout dialog(owner_);
  dialog.AppNameLabel->setText(QString::fromStdString(AppName));
  QFont font = dialog.AppNameLabel->font();
  font.setPointSize(AppNameSize);
  dialog.AppNameLabel->setFont(font);
  dialog.AppNameLabel->adjustSize();
  // A long name keeps a 20-pixel margin on the right; the dialog never shrinks.
  const int needed = dialog.AppNameLabel->x() + dialog.AppNameLabel->width() + 20;
  // For a name 320 pixels wide, 128 + 320 + 20 = 468 exceeds 445 and the dialog widens to 468; at
  // 200 pixels the sum is 348 and the width stays.
  if (dialog.width() < needed) dialog.setFixedWidth(needed);

  const VersionInfo info(ProgramPath);
  const std::string version = info.Read("FileVersion");
  if (!version.empty()) dialog.VersionLabel->setText(QString::fromStdString("Version " + version));
  const std::string copyright = info.Read("LegalCopyright");
  if (!copyright.empty()) dialog.CopyrightLabel->setText(QString::fromStdString(copyright));
  dialog.VersionLabel->adjustSize();
  dialog.CopyrightLabel->adjustSize();

  QPixmap icon = QApplication::windowIcon().pixmap(64, 64);
  // With no window icon set, the pixmap is null and the program's own drawn icon is used.
  dialog.Image1->setPixmap(icon.isNull() ? ProgramIcon(64) : icon);
  // Centred only now, because the width may have changed above.
  CentreOver(&dialog, owner_);
  dialog.exec();
}

}  // namespace devlift::gui
