// Screenshots of every window: devlift-screenshots OUTPUT_FOLDER
// Run under a real X server (scripts/screenshots.sh starts one with xvfb-run).
// The windows run for real: a job against the simulated device, a self-update
// check against the loopback server; each picture is taken as the state shows.
#include <cstdio>
#include <filesystem>
#include <memory>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>

#include "FormApplUpdater.h"
#include "FormFleet.h"
#include "FormHistory.h"
#include "FormMainUpdate.h"
#include "FormProxy.h"
#include "FormUpdate.h"
#include "GuiTestSupport.h"
#include "MeroAbout.h"
#include "history/HistoryStore.h"
#include "settings/Paths.h"
#include "support/LoopbackServers.h"

using namespace devlift;
using namespace devlift::gui;
using namespace devlift::test;

namespace fs = std::filesystem;

namespace {

// Drives the real windows through a fixed sequence and saves a PNG of the states worth showing.
// main sets the output folder, prepares the settings and opens one main window, which the four
// steps then use in turn, filling its fields and setting its callbacks. Windows that open on a
// click are handled by a Script started before that click, because Check follows the click
// directly and expects the script to be done. Problems are mostly counted rather than thrown, so
// one lost picture does not stop the later ones.
QString g_output;
// Raised where a picture cannot be written, a script stalls or a run does not end; main turns a
// count above 0 into exit code 1.
int g_failures = 0;

// The window's contents under a plain title bar, since Xvfb draws no frames.
void Shot(QWidget* window, const QString& name) {
  // Pending layout and paint events are handled first, so the grab shows the state just reached.
  QApplication::processEvents();
  const QPixmap contents = window->grab();
  const int bar = 24;
  // Leaves a frame of one pixel at the left, right and bottom, with the title bar on top: contents
  // of 800 by 600 give an image of 802 by 625.
  QImage image(contents.width() + 2, contents.height() + bar + 1, QImage::Format_RGB32);
  image.fill(QColor(60, 80, 110));
  QPainter painter(&image);
  QFont font = painter.font();
  font.setPixelSize(12);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(8, 0, image.width() - 16, bar), Qt::AlignVCenter | Qt::AlignLeft, window->windowTitle());
  painter.drawPixmap(1, bar, contents);
  // Ends the painting by hand, since the painter would otherwise still be active on the image
  // while it is saved.
  painter.end();
  const QString path = g_output + "/" + name + ".png";
  // The image format follows from the .png suffix. A failed save is counted and the run goes on.
  if (!image.save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    ++g_failures;
  } else {
    std::printf("%s\n", qPrintable(path));
  }
}

// Counts a script with steps left as one failure and prints the step it is stuck on. Call it after
// the click or trigger that lets the script run.
void Check(const Script& script) {
  if (script.Finished()) return;
  std::fprintf(stderr, "screenshots: still waiting for %s\n", script.Waiting().c_str());
  ++g_failures;
}

// Takes the untouched main window first, then opens the proxy dialog and the about box in turn.
// Each has its own script, because the second may start only after the first dialog has been left.
void MainWindowAndDialogs(TFormMainUpdate& window) {
  Shot(&window, "01-main-window");
  Script script;
  // qobject_cast yields null both for no modal window and for one of another class, so the step
  // waits until the right dialog is up.
  script.Then(
      "proxy dialog", [] { return qobject_cast<TFormProxy*>(QApplication::activeModalWidget()) != nullptr; },
      [] {
        // The condition hands over no pointer, so the dialog is looked up again.
        auto* dialog = qobject_cast<TFormProxy*>(QApplication::activeModalWidget());
        Shot(dialog, "02-proxy-dialog");
        Click(dialog->Button2);
      });
  script.Start();
  Click(window.Button1);
  Check(script);

  Script about;
  about.Then(
      "about box", [] { return qobject_cast<TFormMeroAbout*>(QApplication::activeModalWidget()) != nullptr; },
      [] {
        auto* dialog = qobject_cast<TFormMeroAbout*>(QApplication::activeModalWidget());
        Shot(dialog, "09-about-box");
        Click(dialog->OkButton);
      });
  about.Start();
  window.About1->trigger();
  Check(about);
}

// Runs one whole update job from the filled main window to the information page. The pages are
// pictured by the script, the upload by a signal handler.
void DeviceJob(TFormMainUpdate& window) {
  KnownDevice known = MakeKnownDevice();
  // Large enough for the bar to show a part of it.
  known.Os.Members = {{"kernel.bin", std::string(1 << 20, 'k')}};
  SimDevice device(known.Device.Options());
  // Built after known.Os was changed, so the served update contains the member of 1048576 bytes.
  ServedUpdates served(known);

  // The settings written by main name remembered devices, so the fields may already hold text that
  // has to go before typing.
  Empty(window.ComboBoxIP->lineEdit());
  Type(window.ComboBoxIP->lineEdit(), QString::fromStdString(device.Address()));
  Empty(window.EditUsername);
  Type(window.EditUsername, SimDevice::kUser);
  Type(window.MaskEditPassword, SimDevice::kPassword);
  Shot(&window, "01-main-window-filled");

  TFormUpdate* form = nullptr;
  // Keeps the upload picture to one, and tells at the end whether it was taken at all.
  bool progressShot = false;
  window.OnUpdateWindowCreated = [&](TFormUpdate& created) {
    form = &created;
    // On loopback the upload is too quick for a timer: the picture is taken
    // as the window shows the upload's text.
    QObject::connect(form, &TFormUpdate::viewChanged, form, [&] {
      // Visibility alone is not enough, as the page may show another text; the description must
      // mention the upload too.
      if (progressShot || !form->ProgressPage->isVisible() || !form->ProgressDescr->text().contains("Uploading"))
        return;
      // Set before Shot, because Shot processes events and a further viewChanged could enter this
      // lambda again.
      progressShot = true;
      Shot(form, "03-wizard-progress-page");
    });
  };
  Script script;
  // form is null until the wizard has been created, so the first condition tests it; the later
  // steps can rely on it.
  script
      .Then(
          "description page", [&] { return form && !form->Busy() && form->DescriptionPage->isVisible(); },
          [&] {
            Shot(form, "04-wizard-description-page");
            Click(form->ButtonUpdate);
          })
      .Then(
          "question page", [&] { return !form->Busy() && form->QuestionPage->isVisible(); },
          [&] {
            Shot(form, "05-wizard-question-page");
            Click(form->AnswerBtn1);
          })
      .Then(
          "information page", [&] { return !form->Busy() && form->InfoPage->isVisible(); },
          [&] {
            Shot(form, "06-wizard-info-page");
            Click(form->LMDButton1);
          });
  script.Start();
  Click(window.ButtonCheckUpdate);
  Check(script);
  // The comma operator puts both the message and the count under the one if.
  if (!progressShot) std::fprintf(stderr, "screenshots: the upload went by unseen\n"), ++g_failures;
}

void SelfUpdate(TFormMainUpdate& window) {
  TempDir root;
  fs::create_directories(root / "softwupd");
  HttpTestServer server(root.Path());
  // Written once the server runs, because the Source entry contains the server's own address.
  WriteFile(root / "softwupd/Devlift.ini",
            "[General]\nLatestVersion=3.2.0.0\nVersionCount=1\nVersionSection0=All\n[All]\nFileCount=1\n"
            "FileSection0=P\nDescriptionCount=3\nDescription0=Devices are found faster.\n"
            "Description1=Long device names are shown in full.\nDescription2=The proxy port is kept for the run.\n"
            "[P]\nSource=" +
                server.Url("files/devlift") + "\nTarget=%MAIN_DIR%\\devlift\nSize=1\nUseTemp=1\n");
  // Set before the menu item is triggered, so that the check asks the loopback server.
  EnvGuard env({{"DEVLIFT_UPDATE_SERVER", server.BaseUrl()}});
  TFormApplUpdater* form = nullptr;
  // A copy that replaces itself (FileCopy beside it), so the offer shows "&Download".
  TempDir program;
  WriteFile(program / "FileCopy", "helper");
  window.OnApplUpdaterCreated = [&](TFormApplUpdater& created) {
    form = &created;
    form->Model().ProgramFolder = program.Path() + "/";
  };
  Script script;
  script
      .Then(
          "self-update window", [&] { return form && form->windowTitle().startsWith("Current version"); },
          [&] {
            Shot(form, "07-self-update-window");
            Click(form->ButtonCheckUpdate);
          })
      .Then(
          "the offer", [&] { return !form->Busy() && form->SimplePanelUpdate->isVisible(); },
          [&] {
            Shot(form, "08-self-update-offer");
            Click(form->ButtonCancel);
          });
  script.Start();
  window.CheckUpdate1->trigger();
  Check(script);
}

// The several-devices window after a run over four simulated devices, one
// refusing the login, then the history those jobs (and a few older ones) left.
void SiteWindows(TFormMainUpdate& window) {
  // Shared by the served updates and the four devices, so the offer fits the devices' model.
  const KnownDevice known = MakeKnownDevice();
  ServedUpdates served(known);
  {
    // Older jobs, so the history shows more than one kind and outcome.
    HistoryStore store(HistoryFilePath());
    HistoryJob check;
    check.Kind = "check";
    check.Started = check.Ended = "2026-12-16T08:12:40.000Z";
    check.DeviceAddress = "10.0.0.31:21";
    check.ModelName = "Faxhaven 20";
    check.OsVersion = "3.0.2.0";
    check.OsLatestVersion = "3.1.0.0";
    check.AppVersion = "2.4.0.0";
    check.Outcome = "offer";
    store.AddJob(check);
    // The copy keeps the device, model and versions of the first job; the lines below change what
    // makes it a staged desktop job.
    HistoryJob staged = check;
    staged.Kind = "desktop";
    staged.Started = staged.Ended = "2026-12-16T09:03:11.000Z";
    staged.Stage = "upload";
    staged.Outcome = "updated";
    staged.Staged = true;
    staged.BytesUploaded = 5'242'880;
    // The job goes in first, because its id is what ties the member row below to it.
    const int64_t id = store.AddJob(staged);
    HistoryMember member;
    member.JobId = id;
    member.Name = "faxos310.bin";
    member.Size = 5'242'880;
    member.Crc32 = 0x3C91A5E7;
    member.Sending = MemberSending::Whole;
    member.ConfirmedBy = MemberConfirmation::Hash;
    store.AddMember(member);
  }
  // Keeps the simulated devices alive until the function ends, well past the run that talks to
  // them.
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int i = 0; i < 4; ++i) {
    std::vector<std::string> options = known.Device.Options();
    // Index 2 is the row called Ward 2 further down, so that device ends up as the failed one.
    if (i == 2) options.push_back("--refuse-login");
    devices.push_back(std::make_unique<SimDevice>(options));
  }
  window.SeveralDevices1->trigger();
  TFormFleet* fleet = window.FleetWindow();
  const char* names[] = {"Reception", "Ward 1", "Ward 2", "Ward 3"};
  for (int i = 0; i < 4; ++i) fleet->AddDeviceRow(names[i], devices[i]->Address(), SimDevice::kUser, "");
  fleet->EditDefaultPassword->setText(SimDevice::kPassword);
  fleet->RadioButtonLocation->setChecked(true);
  fleet->EditLocation->setText(QString::fromStdString(served.Local()));
  fleet->SpinCanaries->setValue(1);
  fleet->SpinJobs->setValue(2);
  // A quarter of four devices is one device, which matches the single refused login.
  fleet->EditMaxFailures->setText("25%");
  if (!QTest::qWaitForWindowExposed(fleet)) std::fprintf(stderr, "the several-devices window did not show\n");
  Click(fleet->ButtonStart);
  // Polls up to 1200 times at 100 ms, about two minutes. qWait keeps the event loop turning, which
  // the run and its window need.
  for (int i = 0; i < 1200 && fleet->Running(); ++i) QTest::qWait(100);
  if (fleet->Running()) std::fprintf(stderr, "screenshots: the fleet run did not end\n"), ++g_failures;
  Shot(fleet, "10-several-devices");
  fleet->close();

  window.JobHistory1->trigger();
  TFormHistory* history = window.HistoryWindow();
  if (!QTest::qWaitForWindowExposed(history)) std::fprintf(stderr, "the history window did not show\n");
  // Goes through all rows without stopping, so the last failed job in the model's order is the one
  // selected last.
  for (const HistoryRow& row : history->Model().Rows())
    if (row.Outcome == "failed") history->SelectJob(row.JobId);
  Shot(history, "11-job-history");
  // The same walk for rows that can be activated, such as the staged job stored above.
  for (const HistoryRow& row : history->Model().Rows())
    if (row.CanActivate) history->SelectJob(row.JobId);
  Shot(history, "12-job-history-staged");
  history->close();
}

}  // namespace

// Returns 2 for a wrong call, 1 when the folder cannot be made, an exception ends the run or a
// failure was counted, and 0 otherwise.
int main(int argc, char** argv) {
  DevliftApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: devlift-screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  g_output = QDir(argv[1]).absolutePath();
  // mkpath also succeeds when the folder is already there, so a repeated run writes into the same
  // place.
  if (!QDir().mkpath(g_output)) {
    std::fprintf(stderr, "cannot create %s\n", qPrintable(g_output));
    return 1;
  }
  try {
    FreshSettings settings;
    TempDir programDir;
    fs::create_directories(settings.SettingsDirectory());
    // Written before the main window is constructed, so the window can start with two remembered
    // devices.
    WriteFile(settings.SettingsFile(), "[Device]\nSelection=0\n[Devices]\n10.0.0.20=admin\n10.0.0.31=service\n");
    ScriptedBoxes boxes;
    TFormMainUpdate window({}, programDir.Path() + "/");
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "the main window did not show\n");
    // This step comes first because it pictures the main window before DeviceJob types into its
    // fields.
    MainWindowAndDialogs(window);
    DeviceJob(window);
    SelfUpdate(window);
    SiteWindows(window);
    // Prints the recorded message boxes, which helps to explain a stalled script. They do not
    // count as failures by themselves.
    for (const auto& box : boxes.Shown) std::fprintf(stderr, "message box: %s\n", box.Text.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "screenshots: %s\n", error.what());
    return 1;
  }
  return g_failures == 0 ? 0 : 1;
}
