// The program's own update, from the menu item to the end of the program.
#include <filesystem>
#include <memory>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include "FormApplUpdater.h"
#include "FormMainUpdate.h"
#include "GuiTestSupport.h"
#include "settings/Paths.h"
#include "support/LoopbackServers.h"
#include "updater/Updater.h"

using namespace devlift;
using namespace devlift::gui;
using namespace devlift::test;

namespace fs = std::filesystem;

namespace {

// Tests the program's self-update by letting the main window's menu item open the update window
// while a loopback server delivers the descriptor. One test follows an offer through the download
// to the end of the program; the other runs a table of cases in which the program must keep
// running. Both set OnApplUpdaterCreated before triggering the menu item, because that callback
// hands them the window and redirects its program folder. A Script then presses the buttons, and
// the values it collects are checked after the trigger has returned.
const std::string kNewProgram(70000, 'n');

// A descriptor offering one file; %BASE% becomes the server's address.
std::string Descriptor(const std::string& latest, const std::string& source) {
  // Size is computed from kNewProgram, 70000 here, so a server that delivers that text agrees with
  // the descriptor.
  return "[General]\r\nLatestVersion=" + latest +
         "\r\nVersionCount=1\r\nVersionSection0=All\r\n"
         "[All]\r\nMask=*\r\nFileCount=1\r\nFileSection0=Program\r\nDescriptionCount=2\r\n"
         "Description0=Devices are found faster.\r\nDescription1=Long names are shown in full.\r\n"
         "[Program]\r\nSource=" +
         source + "\r\nTarget=%MAIN_DIR%\\devlift\r\nSize=" + std::to_string(kNewProgram.size()) + "\r\nUseTemp=1\r\n";
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// init and cleanup surround each run of a test, data rows included, so no row sees the settings or
// the program folder of another.
class SelfUpdateTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<FreshSettings> settings_;
  std::unique_ptr<TempDir> programDir_;

  // Needs the folder that init has made.
  std::unique_ptr<TFormMainUpdate> OpenMain() { return OpenMainWindow(*programDir_); }

 private slots:
  // Qt Test calls this before each test function and again before each data row.
  void init() {
    settings_ = std::make_unique<FreshSettings>();
    programDir_ = std::make_unique<TempDir>();
    // A copy of the program that replaces itself: FileCopy lies beside it.
    WriteFile(*programDir_ / "FileCopy", "helper");
  }

  // The self-update window judges the program folder the test names.
  void UseProgramFolder(TFormApplUpdater& form) { form.Model().ProgramFolder = programDir_->Path() + "/"; }

  // Runs after a failed check too. The folder goes before the settings, the reverse of the order
  // in init.
  void cleanup() {
    programDir_.reset();
    settings_.reset();
  }

  // Follows the good case: check, offer, download, start of the file-copy program, end of the main
  // window. The start is intercepted, so no real program is replaced.
  void updateOfferedDownloadedAndTheProgramEnds() {
    ScriptedBoxes boxes;
    TempDir root;
    fs::create_directories(root / "softwupd");
    fs::create_directories(root / "files");
    HttpTestServer server(root.Path());
    // The descriptor needs the running server's address for its Source, so it is written after the
    // server has started.
    WriteFile(root / "softwupd/Devlift.ini", Descriptor("99.0.0.0", server.Url("files/devlift.new")));
    WriteFile(root / "files/devlift.new", kNewProgram);
    EnvGuard env({{"DEVLIFT_UPDATE_SERVER", server.BaseUrl()}});

    auto window = OpenMain();
    // Created before the update begins, so that no closed signal can be missed.
    QSignalSpy closed(window.get(), &TFormMainUpdate::closed);
    TFormApplUpdater* form = nullptr;
    std::vector<std::string> started;
    std::string copyCommand;
    bool barTookOver = false;
    window->OnApplUpdaterCreated = [&](TFormApplUpdater& created) {
      form = &created;
      UseProgramFolder(created);
      // Takes the place of the real process start and just records the call.
      form->Model().ApplUpdater.StartProcess = [&](const std::string& program, const std::vector<std::string>& args) {
        started = args;
        // The program goes in front of its arguments, so started[0] is the program itself.
        started.insert(started.begin(), program);
        copyCommand = form->Model().ApplUpdater.CopyCommandLine();
      };
      // The first progress event of the download puts the bar in the memo's place.
      connect(form, &TFormApplUpdater::viewChanged, form, [&] {
        // Evaluated at each change while the bar is visible, so the last such change decides the
        // result.
        if (form->ProgressBar1->isVisible()) barTookOver = !form->MemoUpdate->isVisible();
      });
    };
    QString caption, label, memo, downloading;
    bool checkCovered = false;
    Script script;
    script
        .Then(
            "the window activated", [&] { return form && form->windowTitle().startsWith("Current version"); },
            [&] {
              // Copied now and compared at the end, when this window may be gone.
              caption = form->windowTitle();
              // A failed check here leaves just this lambda, before the click; the test is still
              // marked as failed.
              QVERIFY(!form->SimplePanelUpdate->isVisible());
              Click(form->ButtonCheckUpdate);
            })
        .Then(
            "the offer", [&] { return !form->Busy() && form->SimplePanelUpdate->isVisible(); },
            [&] {
              checkCovered = !form->ButtonCheckUpdate->isEnabled();
              label = form->LabelUpdate->text();
              memo = form->MemoUpdate->toPlainText();
              connect(form, &TFormApplUpdater::viewChanged, form, [&] {
                // Connected right before the click and filled once, so it keeps the first text
                // shown after the download was asked for.
                if (downloading.isEmpty()) downloading = form->LabelUpdate->text();
              });
              Click(form->ButtonUpdate);
            });
    script.Start();
    // The steps run while the trigger is still being handled, so the script has to be finished on
    // the next line.
    window->CheckUpdate1->trigger();
    QVERIFY2(script.Finished(), ("still waiting for " + script.Waiting()).c_str());

    QCOMPARE(caption, QString("Current version " DEVLIFT_TEST_FILE_VERSION));
    QVERIFY(checkCovered);
    QCOMPARE(label, QString("There is an Update available from v" DEVLIFT_TEST_FILE_VERSION " to v99.0.0.0"));
    QCOMPARE(memo, QString("Devices are found faster.\nLong names are shown in full."));
    QCOMPARE(downloading, QString("Downloading  v99.0.0.0"));
    QVERIFY(barTookOver);
    QCOMPARE(boxes.Shown.size(), size_t(0));

    // The new program waits beside its target for the file-copy program.
    const std::string target = GetUpdateDirectory() + "devlift";
    QVERIFY(ReadFile(target + ".temp") == kNewProgram);
    // The target does not exist yet, since the intercepted start means that no copy program has
    // moved the .temp file.
    QVERIFY(!fs::exists(target));
    // More than one entry means the program and at least one argument.
    QCOMPARE(started.size() > 1, true);
    QVERIFY2(copyCommand.find(" -f \"" + target + "\"") != std::string::npos, copyCommand.c_str());

    // OK ends the main window, which saves the settings.
    QCOMPARE(closed.count(), 1);
    QVERIFY(!window->isVisible());
    QVERIFY(fs::exists(settings_->SettingsFile()));
  }

  // Each row pairs a descriptor with the label, buttons and message boxes it must lead to. A box
  // text of "*" accepts any message.
  void noUpdateLeavesTheProgramRunning_data() {
    QTest::addColumn<QString>("descriptor");  // "-": the server is not there
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("downloadOffered");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("fileCopyBeside");  // false: installed by the package manager

    // The offered version equals the running one, so it is not newer and the file named in Source
    // is not needed.
    QTest::newRow("no newer version") << QString::fromStdString(Descriptor(DEVLIFT_TEST_FILE_VERSION, "%BASE%x"))
                                      << "There is no update available" << false << QStringList{} << true;
    QTest::newRow("descriptor without a latest version")
        << "[General]\r\n"
        << "Could not get update from Merolux server" << false << QStringList{} << true;
    // The offer itself appears, because the descriptor is fine; the failure comes after the
    // download button has been pressed.
    QTest::newRow("only non-http files: the download fails")
        << QString::fromStdString(Descriptor("99.0.0.0", "https://127.0.0.1:9/devlift.new"))
        << "There is an Update available from v" DEVLIFT_TEST_FILE_VERSION " to v99.0.0.0" << true
        << QStringList{"Failed to download"} << true;
    // The error box text is left open with "*", while the label is still compared exactly.
    QTest::newRow("server not there: the error, then Cancel is the way out")
        << "-"
        << "Could not get update from Merolux server" << false << QStringList{"*"} << true;
    // Without FileCopy in the program folder the newer version is named but the download button
    // stays hidden.
    QTest::newRow("installed by the package manager: the newer version named, nothing downloaded")
        << QString::fromStdString(Descriptor("99.0.0.0", "%BASE%devlift.new"))
        << "This copy of Devlift was installed by the package manager; update it with the package manager. "
           "Version 99.0.0.0 is available."
        << false << QStringList{} << false;
  }

  // Runs one row: opens the window, checks for an update, presses the button the row allows and
  // makes sure that the main window stays open.
  void noUpdateLeavesTheProgramRunning() {
    QFETCH(QString, descriptor);
    QFETCH(QString, label);
    QFETCH(bool, downloadOffered);
    QFETCH(QStringList, boxes);
    QFETCH(bool, fileCopyBeside);
    // init puts FileCopy into the folder for all rows, so this row has to take it away again.
    if (!fileCopyBeside) fs::remove(*programDir_ / "FileCopy");
    ScriptedBoxes shown;
    TempDir root;
    fs::create_directories(root / "softwupd");
    HttpTestServer server(root.Path());
    // For "-" the address names a free port with no server behind it. The test server still runs
    // but is not asked.
    const std::string base =
        descriptor == "-" ? "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/" : server.BaseUrl();
    // %BASE% can be filled in only now, because the server's address is not known when the rows
    // are built.
    if (descriptor != "-")
      WriteFile(root / "softwupd/Devlift.ini", Replace(descriptor.toStdString(), "%BASE%", server.BaseUrl()));
    EnvGuard env({{"DEVLIFT_UPDATE_SERVER", base}});

    auto window = OpenMain();
    QSignalSpy closed(window.get(), &TFormMainUpdate::closed);
    TFormApplUpdater* form = nullptr;
    window->OnApplUpdaterCreated = [&](TFormApplUpdater& created) {
      form = &created;
      UseProgramFolder(created);
    };
    QString shownLabel;
    bool downloadVisible = false;
    Script script;
    script
        .Then(
            "the window activated", [&] { return form && form->windowTitle().startsWith("Current version"); },
            [&] {
              // No border icons: closing from outside is refused, only the buttons end it.
              form->close();
              // close() must have been refused; if the window were gone, the click below would
              // have no target.
              QVERIFY(form->isVisible());
              Click(form->ButtonCheckUpdate);
            })
        .Then(
            "the result", [&] { return !form->Busy() && form->SimplePanelUpdate->isVisible(); },
            [&] {
              shownLabel = form->LabelUpdate->text();
              downloadVisible = form->ButtonUpdate->isVisible();
              // Presses the download button where it is offered, so that row reaches its failure;
              // in the other rows Cancel ends the window.
              Click(downloadVisible ? form->ButtonUpdate : form->ButtonCancel);
            });
    script.Start();
    window->CheckUpdate1->trigger();
    QVERIFY2(script.Finished(), ("still waiting for " + script.Waiting()).c_str());

    QCOMPARE(shownLabel, label);
    QCOMPARE(downloadVisible, downloadOffered);
    // Compared before the loop, which uses the row's index on the recorded boxes; a different
    // count ends the test here.
    QCOMPARE(int(shown.Shown.size()), int(boxes.size()));
    for (int i = 0; i < boxes.size(); ++i)
      if (boxes[i] != "*") QCOMPARE(QString::fromStdString(shown.Shown[i].Text), boxes[i]);
    // The opposite of the successful update: leaving the update window must not close the main
    // window.
    QCOMPARE(closed.count(), 0);
    QVERIFY(window->isVisible());
  }
};

DEVLIFT_GUI_TEST_MAIN(SelfUpdateTest)
#include "SelfUpdateTest.moc"
