#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QMainWindow>

#include "mainwindow/MainWindowModel.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QStyle;

namespace devlift::gui {

class TFormApplUpdater;
class TFormFleet;
class TFormHistory;
class TFormProxy;
class TFormConnection;
class TFormUpdate;
class TMeroAbout;

// The main window: the device connection, the update source, the proxy and
// the device history, mirrored from MainWindowModel. Each "Check for &Update"
// runs one device update job in a fresh TFormUpdate.
class TFormMainUpdate : public QMainWindow {
  Q_OBJECT

 public:
  // arguments: the command line without the program name. programDirectory
  // (ending with "/") holds the help file and an optional "firmware" folder;
  // empty: the program's own folder. Raises what loading the settings raises.
  explicit TFormMainUpdate(const std::vector<std::string>& arguments, std::string programDirectory = {});
  ~TFormMainUpdate() override;

  const MainWindowModel& Model() const { return model_; }
  // The one proxy dialog of the run; one of its own is made when none is given.
  void SetFormProxy(TFormProxy* form) { formProxy_ = form; }

  // Handlers.
  void ButtonCheckUpdateClick();
  void CheckUpdate1Click();
  void About1Click();
  void Contents1Click();
  void Delete1Click();
  void Button1Click();
  void ButtonBrowseClick();
  void Connection1Click();
  // File → "Job History…": one history window, shown again at every use.
  void JobHistory1Click();
  TFormHistory* HistoryWindow() const { return formHistory_; }
  // File → "Update Several Devices…": one window, taking this window's source and proxy when first opened.
  void SeveralDevices1Click();
  TFormFleet* FleetWindow() const { return formFleet_; }

  // Called with each fresh update window before it is shown (tests and the
  // screenshot tool drive the windows through these).
  std::function<void(TFormUpdate&)> OnUpdateWindowCreated;
  std::function<void(TFormApplUpdater&)> OnApplUpdaterCreated;

  QLabel* Label2;
  QLabel* LabelAddress;
  QComboBox* ComboBoxIP;
  QCheckBox* FtpPassive;
  QLabel* LabelUsername;
  QLineEdit* EditUsername;
  QLabel* LabelPassword;
  QLineEdit* MaskEditPassword;
  QLabel* Label3;
  QRadioButton* RadioButtonInternet;
  QPushButton* Button1;
  QRadioButton* RadioButtonLocation;
  QLineEdit* EditLocation;
  QPushButton* ButtonBrowse;
  QCheckBox* AllowForceUpdate;
  QPushButton* ButtonCheckUpdate;
  QPushButton* ButtonCancel;
  TMeroAbout* MeroAbout1;

  QMenu* File1;
  QAction* Connection1;
  QAction* JobHistory1;
  QAction* SeveralDevices1;
  QAction* Exit1;
  QMenu* Help1;
  QAction* Contents1;
  QAction* CheckUpdate1;
  QAction* About1;
  QMenu* PopupMenu1;
  QAction* Delete1;

 signals:
  // The window has closed (settings saved, or their error shown).
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void BuildMenus();
  void Connect();
  // Mirrors the model into the widgets without raising their change signals.
  void Refresh();
  void ApplyFocus();
  void FormClose();

  MainWindowModel model_;
  TFormProxy* formProxy_ = nullptr;
  TFormConnection* formConnection_ = nullptr;
  TFormHistory* formHistory_ = nullptr;
  TFormFleet* formFleet_ = nullptr;
  QStyle* passwordStyle_ = nullptr;
};

}  // namespace devlift::gui
