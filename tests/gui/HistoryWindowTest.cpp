// File → "Job History…": the window over a seeded history lists, filters,
// shows a job's files and exports what the command line prints for the same
// rows; "Activate…" activates a staged update on a simulated device and the
// activation's own row appears.
#include <chrono>
#include <memory>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "FormHistory.h"
#include "FormMainUpdate.h"
#include "GuiTestSupport.h"
#include "history/HistoryStore.h"
#include "job/JobRunner.h"
#include "settings/Paths.h"

namespace devlift::test {

using gui::TFormActivate;
using gui::TFormHistory;

namespace {

// A finished update job that starts and ends at the same moment; callers overwrite the fields that
// matter to their case.
HistoryJob Ended(const std::string& device, const std::string& started, const std::string& outcome) {
  HistoryJob job;
  job.Kind = "update";
  job.Started = started;
  job.Ended = started;
  job.DeviceAddress = device;
  job.UserName = "tech";
  job.Outcome = outcome;
  return job;
}

// The row must exist, as topLevelItem() gives null for one that does not. The tests compare the
// row count first, and a failed comparison leaves the test before this is reached.
QString Cell(QTreeWidget* list, int row, int column) { return list->topLevelItem(row)->text(column); }

}  // namespace

// Each test puts jobs into the history, by the store or by the command line program, and then
// checks the window's lists and buttons, and the device where one takes part.
class HistoryWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Seeds three jobs, narrows the list by device and by date, compares both export formats with
  // the command line's output, and last adds a job from outside while the window is open.
  void ListsFiltersShowsDetailsAndExportsAsTheCommandLine() {
    FreshSettings settings;
    TempDir programDir;
    int64_t failedId = 0;
    {
      // The inner scope closes this store before the window opens, so everything the window lists
      // comes from the file.
      HistoryStore store(HistoryFilePath());
      HistoryJob check = Ended("10.0.0.1:21", "2026-12-16T09:00:00.000Z", "offer");
      check.Kind = "check";
      check.ModelName = "Callvault 110";
      store.AddJob(check);
      HistoryJob failed = Ended("10.0.0.2:21", "2026-12-17T10:00:00.000Z", "failed");
      failed.ModelName = "Faxhaven 20";
      failed.ErrorText = "The device refused the file rootfs.img.\n550 No space left.";
      failed.BytesUploaded = 70003;
      failed.LogPath = "/home/tech/logs/10.0.0.2_21.log";
      // The id given by the store ties the member below to this job and later finds the job in the
      // window, whatever row it is in.
      failedId = store.AddJob(failed);
      HistoryMember member;
      member.JobId = failedId;
      member.Name = "kernel.bin";
      member.Size = 70003;
      member.Crc32 = 0xCAFE0001;
      member.Sending = MemberSending::Whole;
      member.ConfirmedBy = MemberConfirmation::Size;
      store.AddMember(member);
      // A field a spreadsheet would run, and a comma: the export escapes both as the command line does.
      HistoryJob odd = Ended("10.0.0.1:21", "2026-12-18T11:00:00.000Z", "failed");
      // The leading equals sign, the quotes and the comma each need their own treatment in the CSV
      // export checked further down.
      odd.ErrorText = "=HYPERLINK(\"x\"), then more";
      store.AddJob(odd);
    }
    auto window = OpenMainWindow(programDir);
    QVERIFY(window->JobHistory1->text().startsWith("Job History"));
    window->JobHistory1->trigger();
    TFormHistory* history = window->HistoryWindow();
    QVERIFY(history && history->isVisible());

    QCOMPARE(history->ListJobs->topLevelItemCount(), 3);
    // The start days are 16, 17 and 18 December, so rows 0, 1 and 2 are the odd, the failed and
    // the check job.
    QCOMPARE(Cell(history->ListJobs, 0, 1), QString("10.0.0.1:21"));  // newest first
    QCOMPARE(Cell(history->ListJobs, 1, 2), QString("Faxhaven 20"));
    QCOMPARE(Cell(history->ListJobs, 1, 6), QString("failed"));
    // The list shows wording for the user and not the stored value: "offer" is displayed as "on
    // offer".
    QCOMPARE(Cell(history->ListJobs, 2, 6), QString("on offer"));

    // The device filter, then the details of the one job left.
    const int index = history->ComboDevice->findText("10.0.0.2:21");
    // findText() gives -1 for a missing text, and entry 0 stands for all devices, so a real device
    // has an index above 0.
    QVERIFY(index > 0);
    history->ComboDevice->setCurrentIndex(index);
    // Setting the index from code does not emit activated(), which Qt keeps for the user's own
    // choice, so the test emits it.
    emit history->ComboDevice->activated(index);
    QCOMPARE(history->ListJobs->topLevelItemCount(), 1);
    QVERIFY(history->SelectJob(failedId));
    QCOMPARE(history->ListMembers->topLevelItemCount(), 1);
    QCOMPARE(Cell(history->ListMembers, 0, 0), QString("kernel.bin"));
    QCOMPARE(Cell(history->ListMembers, 0, 2), QString("CAFE0001"));
    QCOMPARE(Cell(history->ListMembers, 0, 3), QString("whole"));
    QCOMPARE(Cell(history->ListMembers, 0, 4), QString("by size"));
    QCOMPARE(history->MemoError->toPlainText(), QString("The device refused the file rootfs.img.\n550 No space left."));
    // This job failed and was never staged, so there is nothing to activate.
    QVERIFY(!history->ButtonActivate->isEnabled());
    QCOMPARE(history->LabelLog->text(), QString("/home/tech/logs/10.0.0.2_21.log"));
    QVERIFY(history->ButtonOpenLog->isEnabled());

    // The export of the filtered rows is the command line's for the same filter, byte for byte.
    TempDir out;
    for (const bool json : {false, true}) {
      const std::string path = out / (json ? "h.json" : "h.csv");
      QVERIFY(history->SaveExport(QString::fromStdString(path), json));
      const RunResult cli =
          RunProgram({BinDir() + "/devlift-cli", "history", "--device", "10.0.0.2", json ? "--json" : "--csv"});
      QCOMPARE(cli.ExitCode, 0);
      // Comparing whole files also covers the header, the line ends and the row order, not just
      // the values.
      QCOMPARE(ReadFile(path), cli.Out);
    }
    // All devices and a date range: still the command line's rows (since the day, in its UTC).
    history->ComboDevice->setCurrentIndex(0);
    emit history->ComboDevice->activated(0);
    history->EditFrom->setText("2026-12-17");
    // setText() does not emit editingFinished(), so the filter would not be applied without this.
    emit history->EditFrom->editingFinished();
    // From 17 December on, two of the three jobs remain; the check job of the 16th drops out.
    QCOMPARE(history->ListJobs->topLevelItemCount(), 2);
    const std::string path = out / "all.csv";
    QVERIFY(history->SaveExport(QString::fromStdString(path), false));
    const RunResult cli = RunProgram({BinDir() + "/devlift-cli", "history", "--since", "2026-12-17", "--csv"});
    QCOMPARE(ReadFile(path), cli.Out);
    // The apostrophe makes a spreadsheet take the field as text. The inner quotes are doubled, and
    // the comma puts the whole field in quotes.
    QVERIFY(ReadFile(path).find("\"'=HYPERLINK(\"\"x\"\"), then more\"") != std::string::npos);

    // A job recorded elsewhere shows without a click.
    {
      // A separate store writes the job, so the window can learn of it only by looking at the
      // history again.
      HistoryStore store(HistoryFilePath());
      store.AddJob(Ended("10.0.0.3:21", "2026-12-18T12:00:00.000Z", "nothing-to-do"));
    }
    // The date filter still applies: the two rows shown before and the new one make 3, though the
    // history now holds 4 jobs.
    QTRY_COMPARE_WITH_TIMEOUT(history->ListJobs->topLevelItemCount(), 3, 10000);
    // The new job started at 12:00 and the odd one at 11:00 on the same day, so the new one takes
    // row 0.
    QCOMPARE(Cell(history->ListJobs, 0, 6), QString("nothing to do"));
    // The selection stayed through the refresh; a job without a log has nothing to open.
    QCOMPARE(history->ListJobs->selectedItems().size(), 1);
    QVERIFY(history->SelectJob(history->Model().Rows()[0].JobId));
    QVERIFY(!history->ButtonOpenLog->isEnabled());
    // The refresh has to extend the device choices as well, or the new device could not be
    // filtered for.
    QVERIFY(history->ComboDevice->findText("10.0.0.3:21") > 0);
  }

  // Follows a staged update from the command line's upload to its activation in the window,
  // checking the device's own event log before and after.
  void ActivatesAStagedUpdateAndListsTheActivation() {
    FreshSettings settings;
    TempDir programDir;
    ScriptedBoxes boxes;
    const KnownDevice known = MakeKnownDevice();
    ServedUpdates source(known);
    SimDevice device(known.Device.Options());
    // The command line stages the update: everything sent, nothing activated.
    const RunResult staged =
        RunProgram({BinDir() + "/devlift-cli", "update", "--ip", device.Address(), "--user", SimDevice::kUser,
                    "--password", SimDevice::kPassword, "--source", source.Local(), "--activate", "no"});
    QCOMPARE(staged.ExitCode, 0);
    QVERIFY(device.Events("activation").empty());

    auto window = OpenMainWindow(programDir);
    window->JobHistory1->trigger();
    TFormHistory* history = window->HistoryWindow();
    QCOMPARE(history->ListJobs->topLevelItemCount(), 1);
    QCOMPARE(Cell(history->ListJobs, 0, 6), QString("staged"));
    // The id is kept because the activation's own row will push the staged job from row 0 to row
    // 1.
    const int64_t stagedId = history->Model().Rows()[0].JobId;
    QVERIFY(history->SelectJob(stagedId));
    QVERIFY(history->ButtonActivate->isEnabled());
    // A single job carries the files of both updates: two for the OS and one for the application,
    // three in all.
    QCOMPARE(history->ListMembers->topLevelItemCount(),
             static_cast<int>(known.Os.Members.size() + known.App.Members.size()));

    // The hook fills in the dialog before it opens. Accepting is queued, so that it happens in the
    // dialog's own event loop and not before that loop runs.
    history->OnActivateDialogCreated = [](TFormActivate& dialog) {
      QCOMPARE(dialog.EditUsername->text(), QString(SimDevice::kUser));
      QVERIFY(dialog.MaskEditPassword->text().isEmpty());
      dialog.MaskEditPassword->setText(SimDevice::kPassword);
      QMetaObject::invokeMethod(&dialog, "accept", Qt::QueuedConnection);
    };
    Click(history->ButtonActivate);
    // The click returns once the dialog has been accepted, while the activation itself is still
    // going on.
    QVERIFY(history->ActivationRunning());
    QVERIFY(!history->ButtonActivate->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!history->ActivationRunning(), 60000);
    // One event on the device itself shows that the activation arrived there, apart from what the
    // window reports.
    QCOMPARE(device.Events("activation").size(), size_t(1));
    QVERIFY2(history->LabelStatus->text().contains("confirmed the activation"),
             qPrintable(history->LabelStatus->text()));
    QCOMPARE(boxes.Shown.size(), size_t(0));

    // The activation's row, newest first; the staging is spent.
    QCOMPARE(history->ListJobs->topLevelItemCount(), 2);
    QCOMPARE(Cell(history->ListJobs, 0, 3), QString("activate"));
    QCOMPARE(Cell(history->ListJobs, 0, 6), QString("updated and activated"));
    QVERIFY(history->SelectJob(stagedId));
    // The same job could be activated before; now that its staging is used up, the button must
    // stay off so that it is not sent twice.
    QVERIFY(!history->ButtonActivate->isEnabled());
    // The password went with the run: nothing of it in the settings.
    QVERIFY(ReadFile(settings.SettingsFile()).find(SimDevice::kPassword) == std::string::npos);
  }

  // Cancelling the question must end the activation before anything reaches the device, and the
  // status line has to say so.
  void TheCdDriveQuestionIsAskedInTheWindowsBox() {
    FreshSettings settings;
    TempDir programDir;
    ScriptedBoxes boxes;
    // The queued answer is spent on the first box; the count checked below shows that no other box
    // came up.
    boxes.Answers = {MessageBoxes::IDCANCEL};
    // A device that cannot tell whether it has a CD drive, with an update staged on it.
    DeviceProfile profile{.OsName = "FHB-OS", .Model = "Faxhaven 20"};
    SimDevice device(profile.Options());
    {
      HistoryStore store(HistoryFilePath());
      // The job is written straight into the store, without an upload. Its address has to be in
      // the recorded form for the activation to reach this simulated device.
      HistoryJob staged = Ended(RecordedDeviceAddress(device.Address()), "2026-12-17T10:00:00.000Z", "updated");
      staged.Stage = "upload";
      staged.Staged = true;
      store.AddJob(staged);
    }
    auto window = OpenMainWindow(programDir);
    window->JobHistory1->trigger();
    TFormHistory* history = window->HistoryWindow();
    QVERIFY(history->SelectJob(history->Model().Rows()[0].JobId));
    history->OnActivateDialogCreated = [](TFormActivate& dialog) {
      dialog.MaskEditPassword->setText(SimDevice::kPassword);
      QMetaObject::invokeMethod(&dialog, "accept", Qt::QueuedConnection);
    };
    Click(history->ButtonActivate);
    QTRY_VERIFY_WITH_TIMEOUT(!history->ActivationRunning(), 60000);
    QCOMPARE(boxes.Shown.size(), size_t(1));
    QVERIFY(boxes.Shown[0].Text.find("CD drive") != std::string::npos);
    QCOMPARE(history->LabelStatus->text(), QString("The CD drive question was cancelled; nothing was sent."));
    QVERIFY(device.Events("activation").empty());
  }

  // A refused login must leave its own failed row and keep the staged update available.
  void AWrongPasswordIsRefusedAndNothingIsActivated() {
    FreshSettings settings;
    TempDir programDir;
    ScriptedBoxes boxes;
    const KnownDevice known = MakeKnownDevice();
    ServedUpdates source(known);
    SimDevice device(known.Device.Options());
    // The exit code is compared at once, since without a successful staging the rest of the test
    // would prove nothing.
    QCOMPARE(RunProgram({BinDir() + "/devlift-cli", "update", "--ip", device.Address(), "--user", SimDevice::kUser,
                         "--password", SimDevice::kPassword, "--source", source.Local(), "--activate", "no"})
                 .ExitCode,
             0);
    auto window = OpenMainWindow(programDir);
    window->JobHistory1->trigger();
    TFormHistory* history = window->HistoryWindow();
    QVERIFY(history->SelectJob(history->Model().Rows()[0].JobId));
    history->OnActivateDialogCreated = [](TFormActivate& dialog) {
      dialog.MaskEditPassword->setText("wrong");
      QMetaObject::invokeMethod(&dialog, "accept", Qt::QueuedConnection);
    };
    Click(history->ButtonActivate);
    QTRY_VERIFY_WITH_TIMEOUT(!history->ActivationRunning(), 60000);
    QVERIFY(device.Events("activation").empty());
    // The failed attempt is recorded too: the staging's row and the attempt's row make two, the
    // newer one on top.
    QCOMPARE(history->ListJobs->topLevelItemCount(), 2);
    QCOMPARE(Cell(history->ListJobs, 0, 6), QString("failed"));
    // Still staged: the activation can be tried again.
    QVERIFY(history->SelectJob(history->Model().Rows()[1].JobId));
    // Unlike after a successful activation, the button is enabled again for the older row.
    QVERIFY(history->ButtonActivate->isEnabled());
  }
};

}  // namespace devlift::test

DEVLIFT_GUI_TEST_MAIN(devlift::test::HistoryWindowTest)
#include "HistoryWindowTest.moc"
