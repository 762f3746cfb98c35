/*
 * Puts the main window over model_, which holds the device list, the entered values and the rules
 * for what is enabled. An edit by the user goes to the model through the handlers set up in
 * Connect, and Refresh then copies the model's state back into the controls, so the model stays
 * the one source of what is shown. The update and program-update windows run modally and are
 * destroyed afterwards, while the history, fleet, proxy and connection windows are made on first
 * use and kept. Closing the window saves the settings.
 */
#include "FormMainUpdate.h"

#include <memory>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QUrl>

#include "FormApplUpdater.h"
#include "FormConnection.h"
#include "FormFleet.h"
#include "FormHistory.h"
#include "FormProxy.h"
#include "FormUpdate.h"
#include "MeroAbout.h"
#include "QtMessageBoxes.h"
#include "SelectDir.h"
#include "WidgetPlacing.h"
#include "files/ProgramLocation.h"
#include "mainwindow/MainWindowSettings.h"
#include "settings/HelpPages.h"
#include "settings/Paths.h"

namespace devlift::gui {

namespace {

// The help context of this window.
constexpr int kHelpContext = 10;

// Shows every character of a password as "#".
class HashMaskStyle : public QProxyStyle {
 public:
  // Qt asks the style for the character drawn in place of each password character. Other hints go
  // on to the base style, so the edit otherwise looks like its neighbours.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '#';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

QString Text(const std::string& text) { return QString::fromStdString(text); }

// setText does not emit textEdited, so filling a field from here does not call back into the model
// and needs no signal blocker.
void SetText(QLineEdit* edit, const std::string& text) {
  // Only a real change: setText would move the cursor while the user types.
  if (edit->text() != Text(text)) edit->setText(Text(text));
}

}  // namespace

TFormMainUpdate::TFormMainUpdate(const std::vector<std::string>& arguments, std::string programDirectory)
    : model_(ConstructMainWindow(programDirectory.empty() ? ProgramDirectory() : programDirectory, arguments,
                                 GetSettingsDirectory())) {
  setObjectName("FormMainUpdate");
  setWindowTitle("Devlift");
  // Fixed border, system menu and minimise box; no maximise box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  // Set before BuildControls: the children inherit this font, and the adjustSize calls there
  // measure their captions with it.
  setFont(DesignFont("MS Sans Serif", 11));
  // The order matters: BuildMenus attaches the popup menu to the address box, Connect needs both
  // controls and actions, and Refresh fills what they built from the model.
  BuildControls();
  BuildMenus();
  Connect();
  Refresh();
  ApplyFocus();

  // Runs once the event loop runs, after every window of the start exists.
  if (model_.AutoStart())
    QMetaObject::invokeMethod(
        this, [this] { RunHandler([this] { ButtonCheckUpdateClick(); }); }, Qt::QueuedConnection);
}

TFormMainUpdate::~TFormMainUpdate() = default;

// Controls sit at hand-set places in a client area of fixed size. No layout moves them, so a
// longer caption or an added row means changing the neighbours' numbers as well.
void TFormMainUpdate::BuildControls() {
  auto* client = new QWidget(this);
  client->setObjectName("ClientArea");
  client->setFixedSize(363, 376);
  setCentralWidget(client);

  const QFont heading = DesignFont("Arial", 13, true);
  QPalette black = palette();
  black.setColor(QPalette::WindowText, Qt::black);

  Label2 = new QLabel("Device connection settings:", client);
  Label2->setFont(heading);
  Label2->setPalette(black);
  PlaceLabel(Label2, 32, 16, 173, 16);
  LabelAddress = PlaceLabel(new QLabel("IP Address or Name :", client), 36, 44, 103, 15);
  ComboBoxIP = Place(new QComboBox(client), 144, 40, 145, 21);
  ComboBoxIP->setObjectName("ComboBoxIP");
  ComboBoxIP->setEditable(true);
  // Otherwise Enter would add the typed address to the box itself, and its list would no longer
  // match the model's devices.
  ComboBoxIP->setInsertPolicy(QComboBox::NoInsert);
  // An editable box has a completer by default, which would fill in text the user did not type.
  ComboBoxIP->setCompleter(nullptr);
  FtpPassive = Place(new QCheckBox("FTP Passive protocol", client), 145, 67, 185, 17);
  FtpPassive->setObjectName("FtpPassive");
  LabelUsername = PlaceLabel(new QLabel("FTP User Name :", client), 36, 94, 103, 15);
  EditUsername = Place(new QLineEdit(client), 144, 90, 145, 21);
  EditUsername->setObjectName("EditUsername");
  LabelPassword = PlaceLabel(new QLabel("FTP Password :", client), 36, 126, 103, 15);
  MaskEditPassword = Place(new QLineEdit(client), 144, 122, 145, 21);
  MaskEditPassword->setObjectName("MaskEditPassword");
  MaskEditPassword->setEchoMode(QLineEdit::Password);
  passwordStyle_ = new HashMaskStyle;
  // setStyle does not take ownership, so the window is made the parent and deletes the style.
  passwordStyle_->setParent(this);
  MaskEditPassword->setStyle(passwordStyle_);

  Label3 = new QLabel("Where to look for updates:", client);
  Label3->setFont(heading);
  Label3->setPalette(black);
  PlaceLabel(Label3, 32, 168, 168, 16);
  RadioButtonInternet = Place(new QRadioButton("Merolux Internet (Recommended)", client), 40, 200, 193, 17);
  RadioButtonInternet->setObjectName("RadioButtonInternet");
  RadioButtonInternet->adjustSize();
  Button1 = Place(new QPushButton("Proxy...", client), 255, 196, 75, 25);
  Button1->setObjectName("Button1");
  // Both radio buttons have the same parent and are therefore exclusive: checking one unchecks the
  // other. Refresh relies on this and checks only the chosen one.
  RadioButtonLocation = Place(new QRadioButton("This Location:", client), 40, 224, 113, 17);
  RadioButtonLocation->setObjectName("RadioButtonLocation");
  EditLocation = Place(new QLineEdit(client), 40, 248, 233, 21);
  EditLocation->setObjectName("EditLocation");
  ButtonBrowse = Place(new QPushButton("&...", client), 288, 248, 25, 17);
  ButtonBrowse->setObjectName("ButtonBrowse");
  AllowForceUpdate =
      Place(new QCheckBox("Ignore device version number (for forced updates)", client), 32, 285, 281, 17);
  AllowForceUpdate->setObjectName("AllowForceUpdate");
  AllowForceUpdate->adjustSize();
  ButtonCheckUpdate = Place(new QPushButton("Check for &Update", client), 56, 324, 121, 25);
  ButtonCheckUpdate->setObjectName("ButtonCheckUpdate");
  ButtonCancel = Place(new QPushButton("&Cancel", client), 224, 324, 75, 25);
  ButtonCancel->setObjectName("ButtonCancel");

  MeroAbout1 = new TMeroAbout(this);
  MeroAbout1->setObjectName("MeroAbout1");
}

void TFormMainUpdate::BuildMenus() {
  File1 = menuBar()->addMenu("&File");
  File1->setObjectName("File1");
  JobHistory1 = File1->addAction("Job History…");
  JobHistory1->setObjectName("JobHistory1");
  SeveralDevices1 = File1->addAction("Update Several Devices…");
  SeveralDevices1->setObjectName("SeveralDevices1");
  Connection1 = File1->addAction("Connection Settings…");
  Connection1->setObjectName("Connection1");
  File1->addSeparator();
  Exit1 = File1->addAction("E&xit");
  Exit1->setObjectName("Exit1");
  Help1 = menuBar()->addMenu("Help");
  Help1->setObjectName("Help1");
  Contents1 = Help1->addAction("Contents");
  Contents1->setObjectName("Contents1");
  CheckUpdate1 = Help1->addAction("Check for &update of Devlift");
  CheckUpdate1->setObjectName("CheckUpdate1");
  About1 = Help1->addAction("About...");
  About1->setObjectName("About1");

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  Delete1 = PopupMenu1->addAction("Delete from list");
  Delete1->setObjectName("Delete1");
  // The combo box's edit field would show its own menu otherwise.
  for (QWidget* target : {static_cast<QWidget*>(ComboBoxIP), static_cast<QWidget*>(ComboBoxIP->lineEdit())}) {
    target->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in the coordinates of the widget that was clicked. The box and its edit
    // field have different origins, so each connection maps with its own target.
    connect(target, &QWidget::customContextMenuRequested, this,
            [this, target](const QPoint& pos) { PopupMenu1->popup(target->mapToGlobal(pos)); });
  }

  // The window fits its client area plus the menu bar, and cannot be resized.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

// Fields use change, which runs the model's handler and then Refresh; buttons and menu items use
// click, whose methods refresh for themselves where needed. Both helpers are copied into the
// connections because they are locals of this function. The inner lambdas may capture by
// reference, since they run before the slot returns.
void TFormMainUpdate::Connect() {
  // A change of a field: the model's handler, then the window shows the result.
  auto change = [this](const std::function<void()>& handler) {
    RunHandler(handler);
    Refresh();
  };
  auto click = [this](void (TFormMainUpdate::*method)()) {
    return [this, method] { RunHandler([this, method] { (this->*method)(); }); };
  };

  // Typing in the address; a choice from the list arrives as activated.
  connect(ComboBoxIP->lineEdit(), &QLineEdit::textEdited, this,
          [this, change](const QString& text) { change([&] { model_.SetAddressText(text.toStdString()); }); });
  // activated is not emitted when Refresh sets the index, so only the user's choice gets here. The
  // focus is applied after Refresh has shown the chosen device's values.
  connect(ComboBoxIP, qOverload<int>(&QComboBox::activated), this, [this, change](int index) {
    change([&] { model_.ChooseDevice(index); });
    ApplyFocus();
  });
  connect(EditUsername, &QLineEdit::textEdited, this,
          [this, change](const QString& text) { change([&] { model_.SetUserName(text.toStdString()); }); });
  connect(MaskEditPassword, &QLineEdit::textEdited, this,
          [this, change](const QString& text) { change([&] { model_.SetPassword(text.toStdString()); }); });
  // Leaving the password field is caught in eventFilter, as editingFinished would also fire on
  // Enter.
  MaskEditPassword->installEventFilter(this);
  connect(EditLocation, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.SetLocationText(text.toStdString()); });
  // toggled is also emitted by setChecked, unlike clicked on the radio buttons, which is why
  // Refresh blocks the signals of both check boxes.
  connect(FtpPassive, &QCheckBox::toggled, this, [this](bool on) { model_.SetFtpPassive(on); });
  connect(AllowForceUpdate, &QCheckBox::toggled, this, [this](bool on) { model_.SetAllowForceUpdate(on); });
  connect(RadioButtonInternet, &QRadioButton::clicked, this,
          [this, change] { change([this] { model_.RadioButtonInternetClick(); }); });
  connect(RadioButtonLocation, &QRadioButton::clicked, this,
          [this, change] { change([this] { model_.RadioButtonLocationClick(); }); });
  connect(ButtonBrowse, &QPushButton::clicked, this, click(&TFormMainUpdate::ButtonBrowseClick));
  connect(Button1, &QPushButton::clicked, this, click(&TFormMainUpdate::Button1Click));
  connect(ButtonCheckUpdate, &QPushButton::clicked, this, click(&TFormMainUpdate::ButtonCheckUpdateClick));
  // Cancel and Exit both go through closeEvent, so the settings are saved on these routes too;
  // Cancel does not discard what was entered.
  connect(ButtonCancel, &QPushButton::clicked, this, &QWidget::close);
  connect(Exit1, &QAction::triggered, this, &QWidget::close);
  connect(Connection1, &QAction::triggered, this, click(&TFormMainUpdate::Connection1Click));
  connect(JobHistory1, &QAction::triggered, this, click(&TFormMainUpdate::JobHistory1Click));
  connect(SeveralDevices1, &QAction::triggered, this, click(&TFormMainUpdate::SeveralDevices1Click));
  connect(Contents1, &QAction::triggered, this, click(&TFormMainUpdate::Contents1Click));
  connect(CheckUpdate1, &QAction::triggered, this, click(&TFormMainUpdate::CheckUpdate1Click));
  connect(About1, &QAction::triggered, this, click(&TFormMainUpdate::About1Click));
  connect(Delete1, &QAction::triggered, this, click(&TFormMainUpdate::Delete1Click));
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(f1, &QShortcut::activated, this, click(&TFormMainUpdate::Contents1Click));
}

// Copies the whole model state into the controls and may be called after any change. Parts that
// already match are mostly left alone, so the text being typed and its cursor are not disturbed.
void TFormMainUpdate::Refresh() {
  const QSignalBlocker blockCombo(ComboBoxIP);
  const QSignalBlocker blockComboEdit(ComboBoxIP->lineEdit());

  QStringList addresses;
  for (const auto& entry : model_.Devices()) addresses << Text(entry.Address);
  QStringList shown;
  for (int i = 0; i < ComboBoxIP->count(); ++i) shown << ComboBoxIP->itemText(i);
  // Rebuilt only when the addresses or their order differ, because clear() also drops the current
  // index and the edit text.
  if (shown != addresses) {
    ComboBoxIP->clear();
    ComboBoxIP->addItems(addresses);
  }
  if (ComboBoxIP->currentIndex() != model_.SelectedIndex()) {
    // setCurrentIndex overwrites the edit text with the entry's, and an index of -1 empties it.
    // The typed text is therefore put back from the model, and the cursor returns to, say,
    // position 3 instead of jumping to the end.
    const int cursor = ComboBoxIP->lineEdit()->cursorPosition();
    ComboBoxIP->setCurrentIndex(model_.SelectedIndex());
    ComboBoxIP->setEditText(Text(model_.AddressText()));
    ComboBoxIP->lineEdit()->setCursorPosition(cursor);
  }
  if (ComboBoxIP->currentText() != Text(model_.AddressText())) ComboBoxIP->setEditText(Text(model_.AddressText()));

  SetText(EditUsername, model_.UserName());
  SetText(MaskEditPassword, model_.Password());
  SetText(EditLocation, model_.LocationText());
  {
    const QSignalBlocker blockPassive(FtpPassive);
    const QSignalBlocker blockForce(AllowForceUpdate);
    FtpPassive->setChecked(model_.FtpPassive());
    AllowForceUpdate->setChecked(model_.AllowForceUpdate());
  }
  (model_.Source() == SourceChoice::Location ? RadioButtonLocation : RadioButtonInternet)->setChecked(true);
  EditLocation->setEnabled(model_.LocationEnabled());
  ButtonBrowse->setEnabled(model_.LocationEnabled());
  ButtonCheckUpdate->setEnabled(model_.CheckUpdateEnabled());
  ButtonCancel->setEnabled(model_.CancelEnabled());
}

// Called at the start and after a choice from the device list, but not from Refresh, which runs on
// each keystroke and would pull the focus away.
void TFormMainUpdate::ApplyFocus() {
  switch (model_.Focus()) {
    case FocusTarget::Address:
      ComboBoxIP->setFocus();
      break;
    case FocusTarget::UserName:
      EditUsername->setFocus();
      break;
    case FocusTarget::Password:
      MaskEditPassword->setFocus();
      break;
  }
}

// Only watches: the event is passed on, since returning true would keep the edit from handling its
// own loss of focus.
bool TFormMainUpdate::eventFilter(QObject* watched, QEvent* event) {
  if (watched == MaskEditPassword && event->type() == QEvent::FocusOut) {
    model_.MaskEditPasswordExit();
    Refresh();
  }
  return QMainWindow::eventFilter(watched, event);
}

void TFormMainUpdate::ButtonCheckUpdateClick() {
  const JobInputs inputs = model_.ButtonCheckUpdateClick();
  Refresh();
  // Raises the settings-directory error; the window then stays as it is.
  auto form = std::make_unique<TFormUpdate>(this, AppMessageBoxes());
  // Set before the hook is called, so the hook sees a window that already has its inputs.
  form->Session().SetInputs(inputs);
  if (OnUpdateWindowCreated) OnUpdateWindowCreated(*form);

  // Hidden only after the form has been made, so an error raised by its constructor leaves this
  // window on the screen. ShowModal returns when the update window is done, and this one comes
  // back.
  hide();
  form->ShowModal();
  show();
  form.reset();
  model_.CheckUpdateFinished();
  Refresh();
}

void TFormMainUpdate::CheckUpdate1Click() {
  auto form = std::make_unique<TFormApplUpdater>(this, AppMessageBoxes());
  form->Model().Source.ProxyServer = model_.ProxyServer();
  form->Model().Source.ProxyPort = model_.ProxyPort();
  if (OnApplUpdaterCreated) OnApplUpdaterCreated(*form);
  const int result = form->ShowModal();
  // Destroyed before close(), while its parent window is still open.
  form.reset();
  // The new files are in place once the program has ended.
  if (result == mrOk) close();
}

// The window is made once and reused. Raising and activating it brings it forward when it is
// already open behind others.
void TFormMainUpdate::JobHistory1Click() {
  if (!formHistory_) formHistory_ = new TFormHistory(HistoryFilePath(), this);
  formHistory_->RefreshNow();
  formHistory_->show();
  formHistory_->raise();
  formHistory_->activateWindow();
}

void TFormMainUpdate::SeveralDevices1Click() {
  if (!formFleet_) {
    // These values are only starting choices for a newly made fleet window; while it exists, later
    // changes here are not carried over.
    UpdateSource source;
    source.SourceLocation = model_.Source() == SourceChoice::Location ? model_.LocationText() : "";
    source.ProxyServer = model_.ProxyServer();
    source.ProxyPort = model_.ProxyPort();
    formFleet_ = new TFormFleet(source, model_.FtpPassive(), this);
  }
  formFleet_->show();
  formFleet_->raise();
  formFleet_->activateWindow();
}

void TFormMainUpdate::About1Click() {
  MeroAbout1->AppName = "Devlift";
  MeroAbout1->Execute();
}

void TFormMainUpdate::Contents1Click() {
  // The desktop's browser shows the manual's HTML page for this window.
  const std::string page = FindHelpPage(model_.HelpFile(), kHelpContext);
  if (page.empty()) {
    AppMessageBoxes().MessageBox(HelpMissingText(HelpPageCandidates(model_.HelpFile(), kHelpContext)), "Devlift",
                                 MessageBoxes::MB_ICONWARNING);
    return;
  }
  // Made absolute first, because fromLocalFile turns a relative path into a relative URL.
  const QString path = QFileInfo(Text(page)).absoluteFilePath();
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
    AppMessageBoxes().MessageBox("No program on this desktop opened the manual " + path.toStdString(), "Devlift",
                                 MessageBoxes::MB_ICONWARNING);
}

void TFormMainUpdate::Delete1Click() {
  model_.Delete1Click();
  Refresh();
}

void TFormMainUpdate::Button1Click() {
  if (!formProxy_) formProxy_ = new TFormProxy(this);
  // Local copies for the dialog to edit; they reach the model only on mrOk, so cancelling changes
  // nothing. This window does not show the proxy, hence no Refresh.
  std::string server = model_.ProxyServer();
  std::string port = model_.ProxyPort();
  if (formProxy_->Edit(server, port) == mrOk) {
    model_.SetProxyServer(server);
    model_.SetProxyPort(port);
  }
}

void TFormMainUpdate::Connection1Click() {
  if (!formConnection_) formConnection_ = new TFormConnection(this);
  TlsMode mode = model_.Tls();
  if (formConnection_->Edit(mode) == mrOk) model_.SetTls(mode);
}

void TFormMainUpdate::ButtonBrowseClick() {
  const FolderChoice choice = BrowseForFolder(this, model_.LocationText(), "");
  if (choice.Confirmed) model_.SetLocationText(choice.Path);
  Refresh();
}

void TFormMainUpdate::closeEvent(QCloseEvent* event) {
  // Saving comes before the closed signal, so whoever receives it runs after the attempt to store
  // the settings. The event is accepted whatever the outcome of the save.
  FormClose();
  event->accept();
  emit closed();
}

void TFormMainUpdate::FormClose() {
  // A failed save is shown; the window closes all the same.
  RunHandler([this] { SaveSettings(model_); });
}

}  // namespace devlift::gui
