#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QDialog>

#include "fleet/FleetRunner.h"
#include "fleet/FleetView.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace devlift::gui {

// File → "Update Several Devices…": a device list (typed, or the command
// line's fleet CSV), the run's choices, and a live table over the fleet
// runner and FleetViewModel. Every answer is given before the start, so no
// box stops the run; passwords stay in the window and are never stored.
class TFormFleet : public QDialog {
  Q_OBJECT

 public:
  // source: the main window's update source and proxy, the first choice here.
  TFormFleet(const UpdateSource& source, bool passive, QWidget* parent = nullptr);
  ~TFormFleet() override;

  // Replaces the device list with the file's; false (and the problems shown) when it is not a fleet file.
  bool LoadDeviceList(const QString& path);
  void AddDeviceRow(const std::string& name, const std::string& address, const std::string& user,
                    const std::string& password);
  bool Running() const { return runner_ != nullptr; }

  // Handlers.
  void LoadClick();
  void StartClick();
  void StopClick();
  void RetryFailedClick();

  QTableWidget* TableDevices;
  QPushButton* ButtonLoad;
  QPushButton* ButtonAdd;
  QPushButton* ButtonRemove;
  QLineEdit* EditDefaultPassword;
  QRadioButton* RadioButtonInternet;
  QRadioButton* RadioButtonLocation;
  QLineEdit* EditLocation;
  QLineEdit* EditProxyServer;
  QLineEdit* EditProxyPort;
  QCheckBox* FtpPassive;
  QSpinBox* SpinJobs;
  QSpinBox* SpinCanaries;
  QLineEdit* EditMaxFailures;
  QComboBox* ComboActivation;
  QLineEdit* EditWindowFrom;
  QLineEdit* EditWindowTo;
  QComboBox* ComboCdDrive;
  QTableWidget* TableRun;
  QLabel* LabelSummary;
  QPushButton* ButtonStart;
  QPushButton* ButtonStop;
  QPushButton* ButtonRetry;
  QPushButton* ButtonClose;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void Run(const std::vector<size_t>& rows);
  void Poll();
  void Finish();
  void UpdateButtons();
  // Devices at once, the last list's path and the column widths, for the next time.
  void SaveMemory();

  std::vector<FleetDevice> devices_;  // of the run going on or ended last
  std::vector<size_t> tableRows_;     // each run device's row in TableDevices
  std::unique_ptr<FleetViewModel> view_;
  std::unique_ptr<FleetRunner> runner_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  int stops_ = 0;
  QTimer* poll_;
  std::string listPath_;
  std::vector<size_t> failed_;  // TableDevices rows that failed in the last run
};

}  // namespace devlift::gui
