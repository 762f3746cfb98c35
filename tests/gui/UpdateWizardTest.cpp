// Whole device update jobs through the windows, against the simulated device.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "FormMainUpdate.h"
#include "FormUpdate.h"
#include "GuiTestSupport.h"
#include "devicemodel/DeviceModelTable.h"
#include "history/HistoryStore.h"
#include "job/JobRunner.h"
#include "settings/Paths.h"
#include "support/LoopbackServers.h"

using namespace devlift;
using namespace devlift::gui;
using namespace devlift::test;

namespace {

// Generous: a job on a loaded machine; only a hang runs into it.
constexpr int kJobBound = 240000;

// Options of a device of OS family 6, which asks whether it has a CD drive.
std::vector<std::string> CdQuestionDevice() {
  // The table counts from 0, so OS family 6 stands at index 5.
  return {"--os-line",     OsFamilies()[5].OsName + " 3.0.0.1 x",
          "--cpu-line",    "CPU AT91R40008 -32MHz Desktop",
          "--report-line", "Storage: Hard Disk 80GB",
          "--model",       DeviceModels()[8].ModelNames.front()};
}

// Debug messages of the job's logging category, while a capture lives.
class JobDebugCapture {
 public:
  // Installs Handle for the whole process and keeps the earlier handler. The list is static and
  // may hold messages of an earlier capture, so it is cleared.
  JobDebugCapture() : previous_(qInstallMessageHandler(&Handle)) { Messages().clear(); }
  // Puts the earlier handler back, also when a failed check leaves the test early.
  ~JobDebugCapture() { qInstallMessageHandler(previous_); }
  // A copy would put the handler back a second time, so copying is ruled out.
  JobDebugCapture(const JobDebugCapture&) = delete;
  JobDebugCapture& operator=(const JobDebugCapture&) = delete;
  // The handler is a plain function without an object, so the messages have to live in static
  // storage. The list is created at first use.
  static QStringList& Messages() {
    static QStringList messages;
    return messages;
  }

 private:
  // Keeps a message if it is of debug level and its category is exactly devlift.job; other
  // messages are dropped while the capture lives. The category can be null, so it is tested before
  // its text is compared.
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtDebugMsg && context.category && QLatin1String(context.category) == QLatin1String("devlift.job"))
      Messages() << text;
  }
  QtMessageHandler previous_;
};

}  // namespace

// The tests share one pattern: start a simulated device and an update source, open the main
// window, set OnUpdateWindowCreated to get hold of the wizard, then let a Script press the
// buttons. init and cleanup give each test and data row its own settings, which the exact job
// counts in the history rely on.
class UpdateWizardTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<FreshSettings> settings_;
  std::unique_ptr<TempDir> programDir_;

  // prepare receives the window while OpenMainWindow is still at work. The automatic start needs
  // this, because its callbacks have to be in place before the job begins.
  std::unique_ptr<TFormMainUpdate> OpenMain(const std::vector<std::string>& arguments = {},
                                            const std::function<void(TFormMainUpdate&)>& prepare = {}) {
    return OpenMainWindow(*programDir_, arguments, prepare);
  }

  // One whole desktop job on the local source: check, "Do Update", "Yes", "Ok".
  static void UpdateThroughTheWizard(TFormMainUpdate& window, const std::string& local) {
    Click(window.RadioButtonLocation);
    // An earlier job of the same test may have left its location here, so the field is emptied
    // before typing.
    window.EditLocation->clear();
    Type(window.EditLocation, QString::fromStdString(local));
    // Null until the wizard is created; the conditions below test it for that reason.
    TFormUpdate* form = nullptr;
    window.OnUpdateWindowCreated = [&](TFormUpdate& created) { form = &created; };
    // Builds a condition for one page. The page is passed as a pointer to member and copied, while
    // form is held by reference, so a condition made now sees the wizard that is created later.
    const auto idleOn = [&](QWidget* TFormUpdate::*page) {
      return [&form, page] { return form && !form->Busy() && (form->*page)->isVisible(); };
    };
    Script script;
    script.Then("description page", idleOn(&TFormUpdate::DescriptionPage), [&] { Click(form->ButtonUpdate); })
        .Then("activation question", idleOn(&TFormUpdate::QuestionPage), [&] { Click(form->AnswerBtn1); })
        .Then("information page", idleOn(&TFormUpdate::InfoPage), [&] { Click(form->LMDButton1); });
    // The script has to run before the click, since its steps are carried out while the click is
    // still being handled.
    script.Start();
    Click(window.ButtonCheckUpdate);
    // A failure here returns from this helper, not from the calling test, which goes on although
    // it is already marked as failed.
    QVERIFY2(script.Finished(), ("still waiting for the " + script.Waiting()).c_str());
    // The callback refers to the local form, so it must not outlive this function.
    window.OnUpdateWindowCreated = {};
  }

  // Types into the fields without emptying them, which suits a window just opened on fresh
  // settings.
  static void FillConnection(TFormMainUpdate& window, const SimDevice& device) {
    Type(window.ComboBoxIP->lineEdit(), QString::fromStdString(device.Address()));
    Type(window.EditUsername, SimDevice::kUser);
    Type(window.MaskEditPassword, SimDevice::kPassword);
  }

 private slots:
  // Called by Qt Test before each test function and each data row, so the history and the
  // remembered devices start empty.
  void init() {
    settings_ = std::make_unique<FreshSettings>();
    programDir_ = std::make_unique<TempDir>();
  }

  // Runs even after a failed check, and drops the folder before the settings.
  void cleanup() {
    programDir_.reset();
    settings_.reset();
  }

  // Both rows expect the same pages, files and activation; they differ in where the archives come
  // from.
  void wholeJobFromCheckToTheInformationPage_data() {
    QTest::addColumn<bool>("localSource");
    QTest::newRow("archives downloaded from the update server") << false;
    QTest::newRow("archives taken from a local directory") << true;
  }

  // Takes a job through all its pages and then checks it from three sides: the inputs the wizard
  // was given, what its pages showed, and what the device received.
  void wholeJobFromCheckToTheInformationPage() {
    QFETCH(bool, localSource);
    ScriptedBoxes boxes;
    const KnownDevice known = MakeKnownDevice();
    SimDevice device(known.Device.Options());
    ServedUpdates source(known);

    auto window = OpenMain();
    FillConnection(*window, device);
    // Without this choice the main window keeps its default source, the update server.
    if (localSource) {
      Click(window->RadioButtonLocation);
      Type(window->EditLocation, QString::fromStdString(source.Local()));
    }

    TFormUpdate* form = nullptr;
    JobInputs inputs;
    window->OnUpdateWindowCreated = [&](TFormUpdate& created) {
      form = &created;
      // The inputs are copied as the wizard is created, so they can still be compared once it has
      // closed.
      inputs = created.Session().Inputs();
    };
    bool mainHidden = false, stayedOpen = false;
    QString caption, memo1, memo2, question, info;
    // The start value -1 cannot be a size, so a step that did not run is noticed in the checks
    // below.
    int barMax = -1, barValue = -1;
    // Same helper as in UpdateThroughTheWizard; this test needs its own copy because its steps
    // also collect values.
    const auto idleOn = [&](QWidget* TFormUpdate::*page) {
      return [&form, page] { return form && !form->Busy() && (form->*page)->isVisible(); };
    };
    Script script;
    script
        .Then("description page", idleOn(&TFormUpdate::DescriptionPage),
              [&] {
                // The main window has to be hidden while the wizard is up. This can be seen only
                // now, so it is noted here and checked at the end.
                mainHidden = !window->isVisible();
                caption = form->windowTitle();
                memo1 = form->MemoUpdate1->toPlainText();
                memo2 = form->MemoUpdate2->toPlainText();
                // No close box: only the pages' buttons end the job.
                form->close();
                stayedOpen = form->isVisible();
                // A failed comparison leaves this lambda before the click, and the script then
                // cannot reach the next page.
                QCOMPARE(form->ButtonUpdate->text(), QString("Do &Update"));
                Click(form->ButtonUpdate);
              })
        .Then("activation question", idleOn(&TFormUpdate::QuestionPage),
              [&] {
                // Read on the question page, when the upload is over and the bar has its final
                // values.
                barMax = form->ProgressBar->maximum();
                barValue = form->ProgressBar->value();
                question = form->QuestionLabel->text();
                Click(form->AnswerBtn1);
              })
        // The key sequence leaves when "Yes" is pressed, while the page waits for "Ok".
        .Then(
            "information page with the activation on the device",
            [&] { return idleOn(&TFormUpdate::InfoPage)() && !device.Events("activation").empty(); },
            [&] {
              info = form->InfoLabel->text();
              Click(form->LMDButton1);
            });
    // Started before the click, because the whole wizard runs while that click is being handled.
    script.Start();
    Click(window->ButtonCheckUpdate);
    QVERIFY2(script.Finished(), ("still waiting for the " + script.Waiting()).c_str());

    // The job got the main window's values.
    QCOMPARE(inputs.DeviceAddress, device.Address());
    QCOMPARE(inputs.UserName, std::string(SimDevice::kUser));
    QCOMPARE(inputs.Password, std::string(SimDevice::kPassword));
    QCOMPARE(inputs.SourceLocation, localSource ? source.Local() : std::string());
    // The test types no port, so this is the value the main window supplies by itself.
    QCOMPARE(inputs.ProxyPort, std::string("80"));

    QVERIFY(mainHidden);
    QVERIFY(stayedOpen);
    QCOMPARE(caption, QString::fromStdString("Update " + DeviceModels()[0].ModelNames[0] + " at " + device.Address()));
    // The name of the update file follows this text, so just the beginning is compared.
    QVERIFY2(memo1.startsWith("Faster boot.\nNew network stack.\n(Update File="), qPrintable(memo1));
    QVERIFY2(memo2.startsWith("Longer recordings.\n(Update File="), qPrintable(memo2));
    // The bar followed the upload of the last member to its end.
    QCOMPARE(barMax, int(known.App.Members.back().Content.size()));
    // A full bar. Had the step been skipped, both values would be -1 and equal here, but the
    // comparison above would already have failed.
    QCOMPARE(barValue, barMax);
    QVERIFY(question.startsWith("The update is uploaded."));
    QVERIFY(info.startsWith("Manually select 'Stop' on the device"));
    QCOMPARE(boxes.Shown.size(), size_t(0));

    // Compares what the device stored with the offered bytes, for the members of both updates.
    for (const auto* update : {&known.Os, &known.App})
      for (const auto& member : update->Members)
        QVERIFY2(ReadFile(device.PathOf(member.Name)) == member.Content, member.Name.c_str());
    const auto activation = device.Events("activation");
    // The count is checked first, because the next line reads the first entry.
    QCOMPARE(activation.size(), size_t(1));
    QCOMPARE(activation[0]["key"], std::string("[K]20593137"));

    // Back in the main window: shown, both buttons back, the device remembered.
    QVERIFY(window->isVisible());
    QVERIFY(window->ButtonCheckUpdate->isEnabled());
    QVERIFY(window->ButtonCancel->isEnabled());
    // The settings began empty, so the device of this job is the single entry.
    QCOMPARE(window->ComboBoxIP->count(), 1);
    QCOMPARE(window->ComboBoxIP->itemText(0), QString::fromStdString(device.Address()));
  }

  // The arguments for the user, password and address are enough to start a job without a click.
  // The job is cancelled on the description page, so the device sees a login but no activation.
  void autoStartFromTheCommandLineRunsAJobByItself() {
    ScriptedBoxes boxes;
    const KnownDevice known = MakeKnownDevice();
    SimDevice device(known.Device.Options());
    ServedUpdates source(known);

    // In any order, each value in its own argument.
    TFormUpdate* form = nullptr;
    // The steps may need the main window before OpenMain has returned it, so the pointer is taken
    // in the prepare callback.
    TFormMainUpdate* main = nullptr;
    bool mainHidden = false;
    Script script;
    script.Then(
        "description page", [&] { return form && !form->Busy() && form->DescriptionPage->isVisible(); },
        [&] {
          mainHidden = !main->isVisible();
          Click(form->ButtonCancel);
        });
    // The value follows its switch without a space: "-ip" is joined directly to the address.
    auto window = OpenMain(
        {"-usr" + std::string(SimDevice::kUser), "-pwd" + std::string(SimDevice::kPassword), "-ip" + device.Address()},
        [&](TFormMainUpdate& created) {
          main = &created;
          main->OnUpdateWindowCreated = [&](TFormUpdate& update) { form = &update; };
          // The script is started inside prepare, so it is already waiting when the posted request
          // opens the wizard.
          script.Start();
        });
    // Nothing is clicked: the request posted at construction starts the job.
    QTRY_VERIFY_WITH_TIMEOUT(script.Finished() && window->isVisible(), kJobBound);
    QVERIFY(mainHidden);
    // Exactly one login shows that the request ran once and that no second job followed the
    // cancelled one.
    QCOMPARE(device.Events("login").size(), size_t(1));
    // Cancelling on the description page comes before the upload, so nothing may have been
    // activated.
    QCOMPARE(device.Events("activation").size(), size_t(0));
    QCOMPARE(window->ComboBoxIP->itemText(0), QString::fromStdString(device.Address()));
    QVERIFY(window->ButtonCheckUpdate->isEnabled());
    QCOMPARE(boxes.Shown.size(), size_t(0));
  }

  // The first row sets no rule and expects silence; the second turns on the debug level of
  // devlift.job.
  void reportRequestIsTracedInTheJobsLoggingCategory_data() {
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QStringList>("traced");
    QTest::newRow("off by default") << QString() << QStringList{};
    // The complete list is compared, so a further debug message in this category would fail the
    // row.
    QTest::newRow("devlift.job.debug=true") << "devlift.job.debug=true" << QStringList{"Test report2"};
  }

  // Runs a job up to the description page, cancels it there and compares the captured messages
  // with the row.
  void reportRequestIsTracedInTheJobsLoggingCategory() {
    QFETCH(QString, rules);
    QFETCH(QStringList, traced);
    ScriptedBoxes boxes;
    const KnownDevice known = MakeKnownDevice();
    SimDevice device(known.Device.Options());
    ServedUpdates source(known);
    // The rules hold for the whole process and have to be in force before the job writes its first
    // message.
    QLoggingCategory::setFilterRules(rules);
    JobDebugCapture capture;

    auto window = OpenMain();
    FillConnection(*window, device);
    TFormUpdate* form = nullptr;
    window->OnUpdateWindowCreated = [&](TFormUpdate& created) { form = &created; };
    Script script;
    script.Then(
        "description page", [&] { return form && !form->Busy() && form->DescriptionPage->isVisible(); },
        [&] { Click(form->ButtonCancel); });
    script.Start();
    Click(window->ButtonCheckUpdate);
    // Reset before the checks, because a failed check returns at once and would leave the rule to
    // the tests that follow.
    QLoggingCategory::setFilterRules(QString());
    QVERIFY2(script.Finished(), ("still waiting for the " + script.Waiting()).c_str());
    QCOMPARE(JobDebugCapture::Messages(), traced);
  }

  // Each row gives the device options or server state that stops the job, the one message box
  // expected, and the outcome the history must record.
  void jobThatFailsReturnsToTheMainWindow_data() {
    QTest::addColumn<QStringList>("deviceOptions");
    QTest::addColumn<bool>("serverReachable");
    QTest::addColumn<QString>("boxText");  // prefix
    QTest::addColumn<QString>("boxCaption");
    QTest::addColumn<unsigned>("boxFlags");
    QTest::addColumn<bool>("closeOffered");
    QTest::addColumn<QString>("recorded");  // the outcome the job's history records

    QStringList cdDevice;
    for (const auto& option : CdQuestionDevice()) cdDevice << QString::fromStdString(option);
    // closeOffered is false: after the box the wizard goes away by itself, so no button has to be
    // pressed.
    QTest::newRow("refused login: error box, the window closes")
        << QStringList{"--refuse-login"} << true << "Password or username wrong \nErrorMessage : "
        << "Devlift Error" << unsigned(MessageBoxes::MB_ICONERROR) << false << "failed";
    // This row is recorded as cancelled rather than failed, so the history must hold no error text
    // for it.
    QTest::newRow("CD question cancelled: the window closes without an error")
        << cdDevice << true << "Could not automatically determine if a CD drive is present."
        << "Device update question"
        << unsigned(MessageBoxes::MB_YESNOCANCEL | MessageBoxes::MB_ICONWARNING | MessageBoxes::MB_DEFBUTTON3) << false
        << "cancelled";
    // The device works normally here, so the job gets as far as asking the server. The wizard then
    // stays open on its progress page until Close is pressed.
    QTest::newRow("update server unreachable: error box, then Close")
        << QStringList{} << false << ""
        << "Devlift" << unsigned(MessageBoxes::MB_ICONERROR) << true << "failed";
  }

  // Whatever stops the job, the outcome for the user is the same: one box, one history record, and
  // a main window ready for the next try.
  void jobThatFailsReturnsToTheMainWindow() {
    QFETCH(QStringList, deviceOptions);
    QFETCH(bool, serverReachable);
    QFETCH(QString, boxText);
    QFETCH(QString, boxCaption);
    QFETCH(unsigned, boxFlags);
    QFETCH(bool, closeOffered);
    QFETCH(QString, recorded);
    ScriptedBoxes boxes;
    std::vector<std::string> options = MakeKnownDevice().Device.Options();
    for (const auto& option : deviceOptions) options.push_back(option.toStdString());
    SimDevice device(options);
    TempDir sourceDir;
    test::LocalUpdateSource source(sourceDir.Path());
    // In the reachable rows the job ends at the login or at the CD question, before the server
    // matters. In the other row the address names a free port with no server behind it.
    const std::string serverBase =
        serverReachable ? "file-server-unused/" : "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
    EnvGuard env({{"DEVLIFT_UPDATE_SERVER", serverBase}});

    auto window = OpenMain();
    FillConnection(*window, device);
    TFormUpdate* form = nullptr;
    window->OnUpdateWindowCreated = [&](TFormUpdate& created) { form = &created; };
    bool onProgressPage = false;
    Script script;
    // The other rows add no step, and a script without steps counts as finished, so the check
    // below holds for them too.
    if (closeOffered)
      script.Then(
          "Close after the error", [&] { return form && !form->Busy() && form->ButtonCloseAfterError->isVisible(); },
          [&] {
            // Noted before the click, since Close ends the wizard.
            onProgressPage = form->ProgressPage->isVisible();
            Click(form->ButtonCloseAfterError);
          });
    script.Start();
    Click(window->ButtonCheckUpdate);
    QVERIFY2(script.Finished(), ("still waiting for the " + script.Waiting()).c_str());
    // In the rows without a Close button the flag keeps its first value, false, which is also what
    // they expect.
    QCOMPARE(onProgressPage, closeOffered);

    // Must come before the lines that read the first box.
    QCOMPARE(boxes.Shown.size(), size_t(1));
    QVERIFY2(QString::fromStdString(boxes.Shown[0].Text).startsWith(boxText), boxes.Shown[0].Text.c_str());
    QCOMPARE(QString::fromStdString(boxes.Shown[0].Caption), boxCaption);
    QCOMPARE(boxes.Shown[0].Flags, boxFlags);
    // The history has the window's job as it ended, with the error box's text as its reason.
    const std::vector<HistoryJob> jobs = HistoryStore(HistoryFilePath()).Jobs({});
    // One job, even though it ended early: a failed or cancelled job leaves a record too.
    QCOMPARE(jobs.size(), size_t(1));
    QCOMPARE(QString::fromStdString(jobs[0].Outcome), recorded);
    // A failed job stores the text the user saw in the box; a cancelled one stores none.
    QCOMPARE(jobs[0].ErrorText, recorded == "failed" ? boxes.Shown[0].Text : std::string());
    QVERIFY(window->isVisible());
    QVERIFY(window->ButtonCheckUpdate->isEnabled());
    QVERIFY(window->ButtonCancel->isEnabled());
  }

  // Runs two jobs on one device. The first is interrupted while three.bin is being sent; the
  // second has to skip what arrived whole, continue the cut member at the right byte and send the
  // rest.
  void aDesktopJobContinuesTheUploadAnEarlierDesktopJobLeftCut() {
    ScriptedBoxes boxes;
    KnownDevice known = MakeKnownDevice();
    // The third member is large enough that a slow device still takes it when the first job is cut.
    known.App.Members = {{"one.bin", RandomBytes(3000, 1)},
                         {"two.bin", RandomBytes(5000, 2)},
                         {"three.bin", RandomBytes(2 * 1024 * 1024, 3)},
                         {"four.bin", RandomBytes(7000, 4)},
                         {"five.bin", RandomBytes(900, 5)}};
    ServedUpdates source(known);
    std::vector<std::string> options = known.Device.Options();
    // Slows the device's reading, so that the 50 ms timer below can catch the third member
    // halfway.
    options.insert(options.end(), {"--throttle-read", "400000"});
    SimDevice device(options);
    auto window = OpenMain();
    FillConnection(*window, device);
    Click(window->RadioButtonLocation);
    Type(window->EditLocation, QString::fromStdString(source.Local()));

    // The first job ends as the session's end ends it, during the third member.
    TFormUpdate* form = nullptr;
    window->OnUpdateWindowCreated = [&](TFormUpdate& created) { form = &created; };
    // Set once three.bin has been seen in progress; from then on the timer waits for the Close
    // button.
    bool cut = false;
    QTimer watch;
    watch.setInterval(50);
    // Works in two phases. Until the cut it looks in the history for three.bin with bytes sent and
    // then asks the session to stop. After the cut it presses Close as soon as the wizard is idle
    // and offers it.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (!form) return;
      if (!cut) {
        // The job records its progress while it runs, so a store opened here sees how far the
        // upload has come.
        const auto running = HistoryStore(HistoryFilePath()).LastJobEndedDuringUpload(device.Address());
        // No upload has been recorded yet; the next tick looks again.
        if (!running) return;
        for (const auto& member : running->Members)
          if (member.Name == "three.bin" && member.BytesSent > 0) cut = true;
        // Asks for the stop through the session rather than a button, and on the same tick that
        // saw the member begin.
        if (cut) form->Session().Interrupt().Request();
      } else if (!form->Busy() && form->ButtonCloseAfterError->isVisible()) {
        Click(form->ButtonCloseAfterError);
      }
    });
    Script first;
    first.Then(
        "description page", [&] { return form && !form->Busy() && form->DescriptionPage->isVisible(); },
        [&] {
          // Started right before the upload is asked for, as there is nothing to watch earlier.
          watch.start();
          Click(form->ButtonUpdate);
        });
    first.Start();
    Click(window->ButtonCheckUpdate);
    // The handler belongs to the first job; it must not run on into the second, whose wizard is
    // not the one form refers to.
    watch.stop();
    QVERIFY2(first.Finished(), ("still waiting for the " + first.Waiting()).c_str());
    // Names the reason when the first job ended without the interruption, which would make the
    // rest of the test meaningless.
    QVERIFY2(cut, "the third member never started");
    window->OnUpdateWindowCreated = {};
    // What was queued still arrives; the part is the device's once its transfer ended.
    const auto thirdEnded = [&device] {
      // A cut transfer can show up in the device's log as complete or as incomplete, so either
      // kind of event ends the wait.
      for (const char* kind : {"upload", "upload_incomplete"})
        for (const auto& event : device.Events(kind))
          if (event["name"] == "three.bin") return true;
      return false;
    };
    // The size is measured after this wait, because the file may still grow while queued bytes
    // arrive.
    QTRY_VERIFY_WITH_TIMEOUT(thirdEnded(), 30000);
    // The number of bytes the device really holds, which is where the second job has to continue.
    const uint64_t held = std::filesystem::file_size(device.PathOf("three.bin"));
    // Together with the next line this puts the size strictly between 0 and 2097152; at either end
    // there would be no cut member to continue.
    QVERIFY(held > 0);
    QVERIFY2(held < known.App.Members[2].Content.size(), "the cut came too late to leave a cut member");

    // Marks the end of the first job's commands, so that the search below looks at the second job
    // alone.
    const size_t before = device.Events("command").size();
    // The main window forgets the password once a job has ended.
    window->MaskEditPassword->clear();
    Type(window->MaskEditPassword, SimDevice::kPassword);
    UpdateThroughTheWizard(*window, source.Local());
    for (const OfferedUpdate* update : {&known.Os, &known.App})
      for (const auto& member : update->Members)
        QVERIFY2(ReadFile(device.PathOf(member.Name)) == member.Content, member.Name.c_str());
    // One activation over both jobs: the first was cut before it came to that.
    QCOMPARE(device.Events("activation").size(), size_t(1));

    // The second job skipped what the first got there whole and continued the cut member.
    HistoryStore store(HistoryFilePath());
    // The newest job comes first, so index 0 is the second job and index 1 the interrupted one.
    const std::vector<HistoryJob> jobs = store.Jobs({});
    QCOMPARE(jobs.size(), size_t(2));
    QCOMPARE(jobs[1].Outcome, std::string("failed"));
    // The single box belongs to the interrupted job; the second job added none.
    QCOMPARE(boxes.Shown.size(), size_t(1));
    QCOMPARE(boxes.Shown[0].Text, std::string("Interrupted during the upload of three.bin"));
    QCOMPARE(jobs[0].Outcome, std::string("updated"));
    const auto members = store.Members(jobs[0].Id);
    // Five application members from the list above plus two of the OS update. Skipped members have
    // rows as well.
    QCOMPARE(members.size(), size_t(7));
    for (const auto& member : members) {
      // three.bin was cut, and four.bin and five.bin come after it, so they are sent whole. The
      // rest, one.bin, two.bin and the OS members, had arrived before the cut.
      const MemberSending expected = member.Name == "three.bin"                               ? MemberSending::Continued
                                     : member.Name == "four.bin" || member.Name == "five.bin" ? MemberSending::Whole
                                                                                              : MemberSending::Skipped;
      QVERIFY2(member.Sending == expected, member.Name.c_str());
      // Holds for skipped and continued members too: what is confirmed is the full size, not the
      // bytes this job sent.
      QCOMPARE(member.BytesConfirmed, member.Size);
    }
    bool continuedFromHeld = false;
    const auto commands = device.Events("command");
    // REST is the FTP command that sets the offset of the next transfer. If the device held
    // 1000000 bytes, the line to be found is "REST 1000000".
    for (size_t i = before; i < commands.size(); ++i)
      if (commands[i]["line"] == "REST " + std::to_string(held)) continuedFromHeld = true;
    QVERIFY(continuedFromHeld);
  }

  // Updates one device twice from the same source, first through the windows and then with the
  // command line program, and expects both history records to agree in what they say about the
  // job.
  void aDesktopJobAndTheCommandLineRecordTheSameRow() {
    ScriptedBoxes boxes;
    const KnownDevice known = MakeKnownDevice();
    ServedUpdates source(known);
    SimDevice device(known.Device.Options());
    auto window = OpenMain();
    FillConnection(*window, device);
    UpdateThroughTheWizard(*window, source.Local());
    // The same device and source, updated again from the command line of the same user.
    ChildProcess cli({BinDir() + "/devlift-cli", "update", "--ip", device.Address(), "--user", SimDevice::kUser,
                      "--password", SimDevice::kPassword, "--source", source.Local(), "--activate", "yes"});
    // Reads until ReadLine returns an empty string, since a child whose output is not taken could
    // stall before it ends.
    while (!cli.ReadLine(std::chrono::seconds(60)).empty()) {
    }
    // The exit code must be 0, and the wait also makes sure that the child has written its history
    // record.
    QCOMPARE(cli.Wait(std::chrono::seconds(60)), 0);

    HistoryStore store(HistoryFilePath());
    const std::vector<HistoryJob> jobs = store.Jobs({});
    QCOMPARE(jobs.size(), size_t(2));
    // The newest job comes first, so the command line's job, which ran second, is at index 0.
    const HistoryJob& line = jobs[0];
    const HistoryJob& desktop = jobs[1];
    QCOMPARE(desktop.Kind, std::string("desktop"));
    QCOMPARE(line.Kind, std::string("update"));
    // Leaves out the id, the kind and the times, which differ between two jobs. Numbers are turned
    // into text so that one vector can hold all the fields.
    const auto fields = [](const HistoryJob& job) {
      return std::vector<std::string>{job.DeviceAddress,
                                      job.UserName,
                                      job.ModelName,
                                      job.OsVersion,
                                      job.OsLatestVersion,
                                      job.AppVersion,
                                      job.AppLatestVersion,
                                      job.Stage,
                                      job.Outcome,
                                      job.ErrorText,
                                      std::to_string(job.BytesDownloaded),
                                      std::to_string(job.BytesUploaded),
                                      std::to_string(job.ActivationSent),
                                      std::to_string(job.ActivationConfirmed),
                                      std::to_string(job.Staged)};
    };
    QCOMPARE(fields(desktop), fields(line));
    // Equal records alone would not do, as two jobs that failed in the same way would also be
    // equal.
    QCOMPARE(desktop.Outcome, std::string("updated"));
    QVERIFY(desktop.ActivationConfirmed);
    // Makes one line of text from each member, so the comparison covers the order of the members
    // as well as their values.
    const auto memberFields = [&store](const HistoryJob& job) {
      std::vector<std::string> rows;
      for (const auto& m : store.Members(job.Id))
        rows.push_back(m.ArchiveName + " " + m.ArchiveSha256 + " " + m.ArchivePath + " " + m.Name + " " +
                       std::to_string(m.Size) + " " + std::to_string(m.Crc32) + " " + std::to_string(m.BytesSent) +
                       " " + std::to_string(m.BytesConfirmed) + " " + ConfirmationName(m.ConfirmedBy) + " " +
                       SendingName(m.Sending));
      return rows;
    };
    // Checked first, because two empty lists would pass the comparison below.
    QCOMPARE(memberFields(desktop).size(), size_t(3));
    QCOMPARE(memberFields(desktop), memberFields(line));
  }

  // Two ways to spoil the jobs folder: no right to write into it, or a folder where the lock file
  // belongs.
  void aWorkingFolderThatCannotBeMadeEndsTheStartWithItsBox_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("the jobs folder unwritable") << "unwritable";
    QTest::newRow("jobs/.jobs.lock a folder") << "lock folder";
  }

  // The start tick makes the job's folder before any page shows: its failure
  // must still end the window, with its box and Cancel, not leave it blank.
  void aWorkingFolderThatCannotBeMadeEndsTheStartWithItsBox() {
    QFETCH(QString, fault);
    ScriptedBoxes boxes;
    SimDevice device(MakeKnownDevice().Device.Options());
    // The name is appended without a separator, so the settings directory has to end in a slash.
    const std::string jobs = settings_->SettingsDirectory() + "jobs";
    // Made in advance, so that the fault can be put in place before the job looks at the folder.
    std::filesystem::create_directories(jobs);
    if (fault == "unwritable") {
      // Permission bits do not hold root back, so the fault would not occur and the row would
      // prove nothing.
      if (::geteuid() == 0) QSKIP("root writes into any folder");
      ::chmod(jobs.c_str(), 0555);
    } else {
      // A folder cannot be opened for writing as a file, so the lock cannot be taken.
      std::filesystem::create_directories(jobs + "/.jobs.lock");
    }

    auto window = OpenMain();
    FillConnection(*window, device);
    // Empty until the wizard has finished, which keeps "did not end" apart from each possible
    // result code.
    std::optional<int> ended;
    bool pageBehindTheBox = false;
    TFormUpdate* form = nullptr;
    window->OnUpdateWindowCreated = [&](TFormUpdate& created) {
      form = &created;
      // Captures the result through the signal, as the test does not get the dialog's return value
      // from the click.
      QObject::connect(&created, &QDialog::finished, [&ended](int result) { ended = result; });
    };
    // The pages are looked at while the box is up, because the wizard ends once the box has been
    // answered.
    boxes.WhileShown = [&](const BoxRecorder::Box&) {
      // Exactly one page stands behind the box: the progress page.
      pageBehindTheBox = form && form->ProgressPage->isVisible() && !form->InfoPage->isVisible() &&
                         !form->DescriptionPage->isVisible() && !form->QuestionPage->isVisible();
    };
    // The wizard has come and gone when this returns. The folder's rights are restored right after
    // it, before a check can leave the test, so that cleanup is able to remove the folder.
    Click(window->ButtonCheckUpdate);
    ::chmod(jobs.c_str(), 0755);

    QCOMPARE(ended, std::optional<int>(mrCancel));
    QCOMPARE(boxes.Shown.size(), size_t(1));
    // The message has to name the folder concerned, so the user knows where to look.
    QVERIFY2(boxes.Shown[0].Text.find(jobs) != std::string::npos, boxes.Shown[0].Text.c_str());
    QCOMPARE(QString::fromStdString(boxes.Shown[0].Caption), QString("Devlift Error"));
    QCOMPARE(boxes.Shown[0].Flags, unsigned(MessageBoxes::MB_ICONERROR));
    QVERIFY(pageBehindTheBox);
    // The folder is made before the first contact, so a failure there must leave the device's log
    // without a login.
    QVERIFY2(device.Events("login").empty(), "the device was contacted without a working folder");
    QVERIFY(window->isVisible());
    QVERIFY(window->ButtonCheckUpdate->isEnabled());
  }

  // The test itself holds the device's lock while the main window asks for a job. The wizard has
  // to give up with one box that names the holder, and the device must not receive anything.
  void aDeviceAnotherJobHasIsRefusedBeforeAWordReachesIt() {
    ScriptedBoxes boxes;
    SimDevice device(MakeKnownDevice().Device.Options());
    // Another job of this user has the device, as a command line update would.
    std::string refusal;
    // held keeps the lock until the test ends. If the lock is not granted, refusal has the reason,
    // which the next line prints.
    const std::optional<DeviceLock> held = LockDeviceAtOnce(device.Address(), refusal);
    QVERIFY2(held, refusal.c_str());

    auto window = OpenMain();
    FillConnection(*window, device);
    std::optional<int> ended;
    window->OnUpdateWindowCreated = [&](TFormUpdate& created) {
      // Records how the wizard ended, to be compared with mrCancel below.
      QObject::connect(&created, &QDialog::finished, [&ended](int result) { ended = result; });
    };
    Click(window->ButtonCheckUpdate);

    QCOMPARE(boxes.Shown.size(), size_t(1));
    const std::string text = boxes.Shown[0].Text;
    // The lock is held by this very process, so the message must show the test's own process id.
    // The start time after it varies, which is why the beginning and the end are compared
    // separately.
    const std::string expected =
        device.Address() + " is being updated by another job (pid " + std::to_string(::getpid()) + ", started ";
    // rfind with position 0 can match only at the start, so this tests the beginning of the text.
    QVERIFY2(text.rfind(expected, 0) == 0, text.c_str());
    QVERIFY2(text.ends_with("); nothing was sent"), text.c_str());
    QCOMPARE(QString::fromStdString(boxes.Shown[0].Caption), QString("Devlift"));
    QCOMPARE(boxes.Shown[0].Flags, unsigned(MessageBoxes::MB_ICONERROR));
    QCOMPARE(ended, std::optional<int>(mrCancel));
    // Stricter than looking for a login, as a single command of any kind would show up here.
    QVERIFY2(device.Events("command").empty(), "the refused window spoke to the device");
    QVERIFY(device.Events("login").empty());
    QVERIFY(window->isVisible());
    QVERIFY(window->ButtonCheckUpdate->isEnabled());
  }

  // Runs a desktop job and a command line update at the same time under one user, each with its
  // own device and source. The files on both devices must be those of their own job, although the
  // two jobs share the settings folder.
  void aJobBesideACommandLineUpdateOfAnotherDeviceSendsOnlyItsOwnBytes() {
    ScriptedBoxes boxes;
    const KnownDevice known = MakeKnownDevice();
    ServedUpdates source(known);
    // The command line's update: the same member names and sizes, other bytes.
    TempDir otherDir;
    test::LocalUpdateSource other(otherDir.Path());
    // Names and sizes are the same on purpose: if one job took the other's files, it would show in
    // the bytes alone.
    const OfferedUpdate otherOs = WithOtherBytes(known.Os), otherApp = WithOtherBytes(known.App);
    other.Add(otherOs);
    other.Add(otherApp);
    // Slow uploads keep both jobs busy at the same time.
    std::vector<std::string> options = known.Device.Options();
    options.insert(options.end(), {"--throttle-read", "400000"});
    SimDevice device(options);
    // The same options give a second device of the same model, told apart by its address.
    SimDevice cliDevice(options);
    // The same user: the command line shares this test's settings folder.
    ChildProcess cli({BinDir() + "/devlift-cli", "update", "--ip", cliDevice.Address(), "--user", SimDevice::kUser,
                      "--password", SimDevice::kPassword, "--source", other.Local(), "--activate", "yes"});

    // Opened while the command line program is already at work, so the two jobs overlap.
    auto window = OpenMain();
    FillConnection(*window, device);
    Click(window->RadioButtonLocation);
    Type(window->EditLocation, QString::fromStdString(source.Local()));
    TFormUpdate* form = nullptr;
    window->OnUpdateWindowCreated = [&](TFormUpdate& created) { form = &created; };
    // As in the other tests, form is held by reference because the wizard does not exist yet.
    const auto idleOn = [&](QWidget* TFormUpdate::*page) {
      return [&form, page] { return form && !form->Busy() && (form->*page)->isVisible(); };
    };
    Script script;
    // The last step also waits for the activation event, so the device has received it before the
    // wizard is left.
    script.Then("description page", idleOn(&TFormUpdate::DescriptionPage), [&] { Click(form->ButtonUpdate); })
        .Then("activation question", idleOn(&TFormUpdate::QuestionPage), [&] { Click(form->AnswerBtn1); })
        .Then(
            "information page",
            [&] { return idleOn(&TFormUpdate::InfoPage)() && !device.Events("activation").empty(); },
            [&] { Click(form->LMDButton1); });
    script.Start();
    Click(window->ButtonCheckUpdate);
    QVERIFY2(script.Finished(), ("still waiting for the " + script.Waiting()).c_str());
    // The child's output is collected after the wizard is done, so that the test does not hold up
    // the desktop job.
    while (!cli.ReadLine(std::chrono::seconds(60)).empty()) {
    }
    QCOMPARE(cli.Wait(std::chrono::seconds(60)), 0);
    // No box may have appeared: a job on another device is no reason to refuse this one.
    QCOMPARE(boxes.Shown.size(), size_t(0));

    // Pairs each update with the device it was meant for: the known bytes with the wizard's
    // device, the other bytes with the command line's.
    for (const auto& [update, on] : {std::pair{&known.Os, &device}, std::pair{&known.App, &device},
                                     std::pair{&otherOs, &cliDevice}, std::pair{&otherApp, &cliDevice}})
      for (const auto& member : update->Members)
        QVERIFY2(ReadFile(on->PathOf(member.Name)) == member.Content, (on->Address() + " " + member.Name).c_str());
  }
};

DEVLIFT_GUI_TEST_MAIN(UpdateWizardTest)
#include "UpdateWizardTest.moc"
