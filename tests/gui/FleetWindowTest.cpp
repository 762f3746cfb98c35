// File → "Update Several Devices…": four simulated devices, one refusing the
// login and one canary, run from the window to their end with every answer
// given before the start; the failed device sorts first and alone is run
// again by "Retry Failed"; Stop stops the run the safe way.
#include <chrono>
#include <memory>
#include <vector>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>

#include "FormFleet.h"
#include "FormMainUpdate.h"
#include "GuiTestSupport.h"
#include "history/HistoryStore.h"
#include "settings/Paths.h"
#include "settings/WindowSettings.h"

namespace devlift::test {

using gui::TFormFleet;

namespace {

// A cell that has no item yet reads as empty text, so the tests can poll a table that is still
// being filled.
QString RunCell(TFormFleet* form, int row, int column) {
  const QTableWidgetItem* item = form->TableRun->item(row, column);
  return item ? item->text() : QString();
}

constexpr int kDeviceColumn = 0, kOutcomeColumn = 6, kErrorColumn = 7, kSentColumn = 3;

// Opens the store anew on each call and so reads the jobs as they stand at that moment; the call
// after the retry sees the fifth one.
std::vector<HistoryJob> History() {
  HistoryStore store(HistoryFilePath());
  return store.Jobs({});
}

}  // namespace

// Drives the real windows against simulated devices. In each test the settings object is declared
// first, so it is destroyed last and the windows close while the temporary settings folder still
// exists.
class FleetWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs the whole life of a fleet: start, sorted results, history, retry of the failed device,
  // and the choices a later window takes over.
  void FourDevicesOneRefusingWithACanary() {
    FreshSettings settings;
    TempDir programDir;
    ScriptedBoxes boxes;
    const KnownDevice known = MakeKnownDevice();
    ServedUpdates source(known);
    std::vector<std::unique_ptr<SimDevice>> devices;
    for (int i = 0; i < 4; ++i) {
      std::vector<std::string> options = known.Device.Options();
      // Index 2 is "Ward 2" below. The canary is index 0 and succeeds, so the run goes on to the
      // other devices.
      if (i == 2) options.push_back("--refuse-login");
      devices.push_back(std::make_unique<SimDevice>(options));
    }
    auto window = OpenMainWindow(programDir);
    window->SeveralDevices1->trigger();
    TFormFleet* form = window->FleetWindow();
    QVERIFY(form && form->isVisible());
    const std::string names[] = {"Canary", "Ward 1", "Ward 2", "Ward 3"};
    // The rows carry no password of their own; the three logins that succeed use the default
    // password set next.
    for (int i = 0; i < 4; ++i) form->AddDeviceRow(names[i], devices[i]->Address(), SimDevice::kUser, "");
    form->EditDefaultPassword->setText(SimDevice::kPassword);
    form->RadioButtonLocation->setChecked(true);
    form->EditLocation->setText(QString::fromStdString(source.Local()));
    form->SpinJobs->setValue(2);
    form->SpinCanaries->setValue(1);
    Click(form->ButtonStart);
    QVERIFY(form->Running());
    // The run advances in the event loop, which this macro keeps spinning until the run ends or
    // two minutes have passed.
    QTRY_VERIFY_WITH_TIMEOUT(!form->Running(), 120000);
    QCOMPARE(boxes.Shown.size(), size_t(0));

    // The failed device first, its whole error as the tooltip; the others in the list's order.
    QCOMPARE(form->TableRun->rowCount(), 4);
    // Table rows are not list positions: row 0 holds devices[2], and rows 1 to 3 hold devices 0, 1
    // and 3.
    QCOMPARE(RunCell(form, 0, kDeviceColumn), QString::fromStdString("Ward 2 (" + devices[2]->Address() + ")"));
    QCOMPARE(RunCell(form, 0, kOutcomeColumn), QString("failed"));
    QVERIFY(!RunCell(form, 0, kErrorColumn).isEmpty());
    // The cell has room for one line only, so a longer error must be cut at its first line break;
    // the tooltip begins with the same text.
    QVERIFY(!RunCell(form, 0, kErrorColumn).contains('\n'));
    QVERIFY(form->TableRun->item(0, kErrorColumn)->toolTip().startsWith(RunCell(form, 0, kErrorColumn)));
    for (int row = 1; row < 4; ++row) {
      QCOMPARE(RunCell(form, row, kOutcomeColumn), QString("updated and activated"));
      QVERIFY(!RunCell(form, row, kSentColumn).isEmpty());
    }
    QCOMPARE(RunCell(form, 1, kDeviceColumn), QString::fromStdString("Canary (" + devices[0]->Address() + ")"));
    QCOMPARE(form->LabelSummary->text(), QString("4 devices: 3 updated and activated, 1 failed."));
    // Exactly one event each: a device activated twice would fail here just as one never activated
    // would.
    for (int i : {0, 1, 3}) QCOMPARE(devices[i]->Events("activation").size(), size_t(1));
    QVERIFY(devices[2]->Events("activation").empty());

    // Every device's job is in the history, as a fleet's are.
    const auto jobs = History();
    QCOMPARE(jobs.size(), size_t(4));
    int updated = 0, failed = 0;
    for (const HistoryJob& job : jobs) {
      QCOMPARE(job.Kind, std::string("fleet"));
      // Jobs are matched to devices by recorded address, so the check does not depend on the order
      // in which two parallel jobs finished.
      for (int i = 0; i < 4; ++i)
        if (job.DeviceAddress == RecordedAddress(*devices[i])) QCOMPARE(job.DeviceName, names[i]);
      // Each condition adds 0 or 1. With 3 updated and 1 failed, all four jobs are accounted for.
      updated += job.Outcome == "updated" && job.ActivationConfirmed;
      failed += job.Outcome == "failed" && job.DeviceAddress == RecordedAddress(*devices[2]);
    }
    QCOMPARE(updated, 3);
    QCOMPARE(failed, 1);

    // Only the failed device runs again.
    QVERIFY(form->ButtonRetry->isEnabled());
    Click(form->ButtonRetry);
    QTRY_VERIFY_WITH_TIMEOUT(!form->Running(), 60000);
    // The retry run starts a new table with its own single row. The device still refuses the
    // login, so the history grows from 4 jobs to 5.
    QCOMPARE(form->TableRun->rowCount(), 1);
    QCOMPARE(RunCell(form, 0, kOutcomeColumn), QString("failed"));
    QCOMPARE(History().size(), size_t(5));
    // The choices are remembered for the next window, the passwords are not.
    form->TableRun->setColumnWidth(1, 222);
    // Closing the window comes before the settings are read, because the checks below look at what
    // it leaves behind.
    form->close();
    const std::string stored = ReadFile(settings.SettingsFile());
    QVERIFY(stored.find(SimDevice::kPassword) == std::string::npos);
    const WindowMemory memory = ReadWindowMemory(settings.SettingsDirectory());
    QCOMPARE(memory.Jobs, 2);
    QCOMPARE(memory.FleetColumns.at(1), 222);
    // A second window on the same settings folder has to come up with the stored 2 jobs and the
    // column width of 222.
    TFormFleet again(UpdateSource{}, false);
    QCOMPARE(again.SpinJobs->value(), 2);
    QCOMPARE(again.TableRun->columnWidth(1), 222);
  }

  // Covers reading the columns by their header names, quoted fields, masked passwords, and a
  // refused file that leaves the earlier list untouched.
  void LoadsTheCommandLinesDeviceListAndRefusesABadOne() {
    FreshSettings settings;
    ScriptedBoxes boxes;
    TempDir dir;
    WriteFile(dir / "site.csv",
              "user,address,password,name\r\ntech,10.0.0.1,,Ward 1\r\nadmin,\"[::1]:2121\",\"p,w\",\r\n");
    WriteFile(dir / "bad.csv", "address,user\n10.0.0.1,tech\n10.0.0.1:21,tech\n");
    TFormFleet form(UpdateSource{}, false);
    form.show();
    QVERIFY(form.LoadDeviceList(QString::fromStdString(dir / "site.csv")));
    QCOMPARE(form.TableDevices->rowCount(), 2);
    // The file's order is user, address, password, name, while the table shows the name first,
    // then address, user and password.
    QCOMPARE(form.TableDevices->item(0, 0)->text(), QString("Ward 1"));
    QCOMPARE(form.TableDevices->item(1, 0)->text(), QString(""));
    QCOMPARE(form.TableDevices->item(1, 1)->text(), QString("[::1]:2121"));
    QCOMPARE(form.TableDevices->item(1, 2)->text(), QString("admin"));
    // The quotes keep "p,w" one field in spite of its comma. Passwords sit in a line edit rather
    // than a table item, so that they can be masked.
    QCOMPARE(qobject_cast<QLineEdit*>(form.TableDevices->cellWidget(1, 3))->text(), QString("p,w"));
    QCOMPARE(qobject_cast<QLineEdit*>(form.TableDevices->cellWidget(1, 3))->echoMode(), QLineEdit::Password);
    // A device listed twice: the problem named, the list loaded before kept.
    QVERIFY(!form.LoadDeviceList(QString::fromStdString(dir / "bad.csv")));
    QCOMPARE(boxes.Shown.size(), size_t(1));
    QVERIFY(boxes.Shown[0].Text.find("line 3") != std::string::npos);
    QCOMPARE(form.TableDevices->rowCount(), 2);
    form.close();
    // The path remembered is that of the last list that loaded; the refused file did not replace
    // it.
    QCOMPARE(QString::fromStdString(ReadWindowMemory(settings.SettingsDirectory()).DeviceListPath),
             QString::fromStdString(dir / "site.csv"));
    QVERIFY(ReadFile(settings.SettingsFile()).find("p,w") == std::string::npos);
  }

  // Presses Stop twice: the first press lets the running device go on and holds back the rest, the
  // second cuts the running transfer as well.
  void StopStartsNoNewDeviceThenResetsTheRunningOne() {
    FreshSettings settings;
    TempDir programDir;
    ScriptedBoxes boxes;
    const KnownDevice known = MakeKnownDevice();
    ServedUpdates source(known);
    std::vector<std::unique_ptr<SimDevice>> devices;
    for (int i = 0; i < 3; ++i) {
      std::vector<std::string> options = known.Device.Options();
      // Slow uploads: the first device is still sending when Stop is pressed.
      options.insert(options.end(), {"--throttle-read", "20000"});
      devices.push_back(std::make_unique<SimDevice>(options));
    }
    auto window = OpenMainWindow(programDir);
    window->SeveralDevices1->trigger();
    TFormFleet* form = window->FleetWindow();
    for (int i = 0; i < 3; ++i) form->AddDeviceRow("", devices[i]->Address(), SimDevice::kUser, SimDevice::kPassword);
    form->RadioButtonLocation->setChecked(true);
    form->EditLocation->setText(QString::fromStdString(source.Local()));
    // With one job at a time, devices 1 and 2 are still waiting when the first Stop comes.
    form->SpinJobs->setValue(1);
    Click(form->ButtonStart);
    // Text in the sent column shows that the first upload is under way; stopping earlier would not
    // test a cut transfer.
    QTRY_VERIFY_WITH_TIMEOUT(!RunCell(form, 0, kSentColumn).isEmpty(), 60000);
    Click(form->ButtonStop);
    QVERIFY(form->LabelSummary->text().contains("no further device starts"));
    // The button stays enabled after the first press because the second one has a meaning of its
    // own.
    QVERIFY(form->ButtonStop->isEnabled());
    Click(form->ButtonStop);
    QVERIFY(!form->ButtonStop->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!form->Running(), 60000);

    for (const auto& device : devices) QVERIFY(device->Events("activation").empty());
    QCOMPARE(RunCell(form, 0, kOutcomeColumn), QString("failed"));
    QCOMPARE(RunCell(form, 1, kOutcomeColumn), QString("not started"));
    QCOMPARE(RunCell(form, 2, kOutcomeColumn), QString("not started"));
    QCOMPARE(form->LabelSummary->text(), QString("3 devices: 1 failed, 2 not started."));
    const auto jobs = History();
    // Devices that never started get a history job too, hence three jobs for one device that ran.
    QCOMPARE(jobs.size(), size_t(3));
    for (const HistoryJob& job : jobs) QVERIFY(!job.ActivationConfirmed && !job.ActivationSent);
  }

 private:
  // Kept out of the private slots, since Qt Test would otherwise look at it as a test function.
  static std::string RecordedAddress(const SimDevice& device) { return RecordedDeviceAddress(device.Address()); }
};

}  // namespace devlift::test

DEVLIFT_GUI_TEST_MAIN(devlift::test::FleetWindowTest)
#include "FleetWindowTest.moc"
