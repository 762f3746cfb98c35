// The main window and its small dialogs, driven as a user drives them.
#include <filesystem>
#include <memory>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QUrl>

#include "FormApplUpdater.h"
#include "FormConnection.h"
#include "FormMainUpdate.h"
#include "FormProxy.h"
#include "FormUpdate.h"
#include "GuiTestSupport.h"
#include "MeroAbout.h"
#include "settings/BuildSettings.h"

using namespace devlift;
using namespace devlift::gui;
using namespace devlift::test;

namespace fs = std::filesystem;

// Receives what the windows ask the desktop to open.
class OpenedUrls : public QObject {
  Q_OBJECT

 public:
  // Takes over the given URL schemes, so that QDesktopServices::openUrl() calls the slot below
  // instead of starting a desktop program. The slot is found by its name in the string "open", at
  // run time, so renaming it means changing the string as well.
  explicit OpenedUrls(const QStringList& schemes) : schemes_(schemes) {
    for (const auto& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  // URL handlers are registered for the whole process, not for this object. They are taken back
  // here so that a later test does not reach an object that is gone.
  ~OpenedUrls() override {
    for (const auto& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
  }
  // Kept in order of arrival and with duplicates: the help test expects the same page twice, the
  // about box test reads the entries by position.
  QList<QUrl> Urls;

 public slots:
  void open(const QUrl& url) { Urls << url; }

 private:
  QStringList schemes_;
};

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// one it is named after. The helpers stand in the plain private section so that they are not taken
// for tests. Dialogs that block are handled by a Script started beforehand, which acts on the
// dialog while the triggering call is still waiting.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // Both are made anew by init() for each test and each data row, so a row starts from its own
  // settings and its own program folder.
  std::unique_ptr<FreshSettings> settings_;
  std::unique_ptr<TempDir> programDir_;

  // The caller owns the window. Calling this twice within a test gives a second window on the same
  // program folder and settings, which is how a test can check what the first one saved.
  std::unique_ptr<TFormMainUpdate> OpenMain(const std::vector<std::string>& arguments = {}) {
    return OpenMainWindow(*programDir_, arguments);
  }

  // Has to come before OpenMain() when the window is to start from this text. The folder may
  // already exist: create_directories() does not treat that as an error.
  void WriteSettings(const std::string& text) {
    fs::create_directories(settings_->SettingsDirectory());
    WriteFile(settings_->SettingsFile(), text);
  }

  // Picks a list entry with the mouse, from the opened drop-down list.
  static void ChooseFromList(QComboBox* combo, int index) {
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    // The row's rectangle is asked for once the list is visible and laid out. When this check
    // fails it returns from this helper alone; the calling test runs on with its failure recorded.
    QTRY_VERIFY(view->isVisible());
    const QRect item = view->visualRect(view->model()->index(index, 0));
    // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the
    // view around it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    QTRY_VERIFY(!view->isVisible());
  }

  // Runs the proxy dialog: types the given texts (when set) and ends it.
  static void EditProxy(TFormMainUpdate& window, const QString& server, const QString& port, const QString& how,
                        QString* shownServer = nullptr, QString* shownPort = nullptr) {
    // The script must be started before the click on Button1: the dialog is modal, so the click
    // does not return until the dialog has ended. The lambdas may hold references to locals and
    // parameters because their work is done before this function returns.
    Script script;
    script.Then(
        "proxy dialog open", [] { return qobject_cast<TFormProxy*>(QApplication::activeModalWidget()) != nullptr; },
        [&] {
          auto* dialog = qobject_cast<TFormProxy*>(QApplication::activeModalWidget());
          // Read before anything is typed, so the caller learns what the dialog opened with. A
          // null pointer means the caller does not ask for that text.
          if (shownServer) *shownServer = dialog->ProxyServerEdit->text();
          if (shownPort) *shownPort = dialog->ProxyPortEdit->text();
          // Type() adds to the text already there, so the field is emptied first. Without this,
          // typing 3128 into a field that opens with 80 would not leave 3128.
          Empty(dialog->ProxyServerEdit);
          Type(dialog->ProxyServerEdit, server);
          Empty(dialog->ProxyPortEdit);
          Type(dialog->ProxyPortEdit, port);
          if (how == "ok")
            Click(dialog->Button1);
          else if (how == "enter")
            QTest::keyClick(dialog->ProxyPortEdit, Qt::Key_Return);
          else if (how == "cancel")
            Click(dialog->Button2);
          else
            dialog->close();  // the close box
        });
    script.Start();
    Click(window.Button1);
    QVERIFY2(script.Finished(), script.Waiting().c_str());
  }

 private slots:
  void init() {
    settings_ = std::make_unique<FreshSettings>();
    programDir_ = std::make_unique<TempDir>();
  }

  void cleanup() {
    // Reverse order of init(). The windows are locals of the test functions, so they are already
    // destroyed when the folders go, and cleanup() also runs after a failed test.
    programDir_.reset();
    settings_.reset();
  }

  void checkButtonFollowsTheThreeFields_data() {
    QTest::addColumn<int>("emptied");  // 0 address, 1 user name, 2 password
    QTest::newRow("emptying the address disables") << 0;
    QTest::newRow("emptying the user name disables") << 1;
    QTest::newRow("emptying the password disables") << 2;
  }

  void checkButtonFollowsTheThreeFields() {
    QFETCH(int, emptied);
    auto window = OpenMain();
    // The order has to match the numbers in the "emptied" column: 0 address, 1 user name, 2
    // password.
    QLineEdit* fields[] = {window->ComboBoxIP->lineEdit(), window->EditUsername, window->MaskEditPassword};
    QVERIFY(!window->ButtonCheckUpdate->isEnabled());
    Type(fields[0], "10.0.0.20");
    Type(fields[1], "admin");
    // Two of three fields are filled here, which is not enough.
    QVERIFY(!window->ButtonCheckUpdate->isEnabled());
    // A blank is a character: nothing is trimmed.
    Type(fields[2], " ");
    QVERIFY(window->ButtonCheckUpdate->isEnabled());

    Empty(fields[emptied]);
    QVERIFY(!window->ButtonCheckUpdate->isEnabled());
    // A single "x" is enough even in the address field: the button depends on the fields being
    // non-empty, not on the address being well formed.
    Type(fields[emptied], "x");
    QVERIFY(window->ButtonCheckUpdate->isEnabled());
    QVERIFY(window->ButtonCancel->isEnabled());
  }

  void passwordShowsHashes() {
    auto window = OpenMain();
    Type(window->MaskEditPassword, "s3cret");
    // One hash per character, six for "s3cret". Only the display is masked; the model must receive
    // the typed text, which the next check confirms.
    QCOMPARE(window->MaskEditPassword->displayText(), QString("######"));
    QCOMPARE(window->Model().Password(), std::string("s3cret"));
  }

  void choosingADeviceFillsItsUserName_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("focused");
    // Sorted ignoring case: Alpha-box, beta-box.
    QTest::newRow("remembered name fills the field, focus to the password") << 0 << "admin"
                                                                            << "MaskEditPassword";
    QTest::newRow("no remembered name empties the field, focus to it") << 1 << ""
                                                                       << "EditUsername";
  }

  void choosingADeviceFillsItsUserName() {
    QFETCH(int, index);
    QFETCH(QString, userName);
    QFETCH(QString, focused);
    // The entries stand in the file in the opposite order to the list, so the rows pass only if
    // the window sorts them: index 0 is Alpha-box with "admin", index 1 is beta-box with an empty
    // name.
    WriteSettings("[Devices]\nbeta-box=\nAlpha-box=admin\n");
    auto window = OpenMain();
    QCOMPARE(window->ComboBoxIP->count(), 2);
    // Both fields get a text first, so the checks below can tell a replaced or emptied field from
    // one that was never touched.
    Type(window->EditUsername, "someone");
    Type(window->MaskEditPassword, "pw");

    ChooseFromList(window->ComboBoxIP, index);
    QCOMPARE(window->ComboBoxIP->currentText(), window->ComboBoxIP->itemText(index));
    QCOMPARE(window->EditUsername->text(), userName);
    QCOMPARE(window->MaskEditPassword->text(), QString());
    QVERIFY(!window->ButtonCheckUpdate->isEnabled());
    QCOMPARE(QApplication::focusWidget()->objectName(), focused);
    QCOMPARE(window->Model().SelectedIndex(), index);

    // Typing the password is all that is missing for a remembered name.
    Type(window->EditUsername, "u");
    Type(window->MaskEditPassword, "pw");
    QVERIFY(window->ButtonCheckUpdate->isEnabled());
  }

  void typingAnAddressLeavesNoEntrySelected() {
    // Selection is a zero-based index into the device list, so 0 picks the one entry and its user
    // name is filled in at the start.
    WriteSettings("[Device]\nSelection=0\n[Devices]\n10.0.0.20=admin\n");
    auto window = OpenMain();
    QCOMPARE(window->Model().SelectedIndex(), 0);
    QCOMPARE(window->EditUsername->text(), QString("admin"));
    Type(window->ComboBoxIP->lineEdit(), "1");
    QCOMPARE(window->Model().SelectedIndex(), -1);
    QCOMPARE(window->ComboBoxIP->currentText(), QString("10.0.0.201"));
  }

  void deleteFromList_data() {
    QTest::addColumn<bool>("select");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("with nothing selected nothing goes") << false << QStringList{"10.0.0.20", "10.0.0.31"};
    QTest::newRow("the selected entry goes, also from the file") << true << QStringList{"10.0.0.31"};
  }

  void deleteFromList() {
    QFETCH(bool, select);
    QFETCH(QStringList, left);
    WriteSettings("[Devices]\n10.0.0.20=admin\n10.0.0.31=service\n");
    auto window = OpenMain();
    // Without this step nothing is selected, as the settings above hold no Selection, and the
    // delete command must leave both entries alone.
    if (select) ChooseFromList(window->ComboBoxIP, 0);

    // The context menu of the address field offers "Delete from list".
    QLineEdit* edit = window->ComboBoxIP->lineEdit();
    // The event carries the same point twice, in the field's own coordinates and in screen
    // coordinates. It is sent straight to the line edit, the child of the combo box that the user
    // would right-click.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), edit->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(edit, &menuEvent);
    QTRY_VERIFY(window->PopupMenu1->isVisible());
    QCOMPARE(window->Delete1->text(), QString("Delete from list"));
    // actionGeometry() is relative to the menu, so the menu itself is clicked at the centre of
    // that entry.
    QTest::mouseClick(window->PopupMenu1, Qt::LeftButton, {},
                      window->PopupMenu1->actionGeometry(window->Delete1).center());
    QTRY_VERIFY(!window->PopupMenu1->isVisible());

    QStringList shown;
    for (int i = 0; i < window->ComboBoxIP->count(); ++i) shown << window->ComboBoxIP->itemText(i);
    QCOMPARE(shown, left);
    // The settings are written when the window closes, so the file is read after this.
    window->close();
    const std::string file = ReadFile(settings_->SettingsFile());
    // Compares two truths: the deleted address may be in the file exactly when nothing was
    // selected. The other entry must survive with its user name in both rows.
    QCOMPARE(file.find("10.0.0.20=") != std::string::npos, !select);
    QVERIFY(file.find("10.0.0.31=service") != std::string::npos);
  }

  void proxyDialog_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("expectServer");
    QTest::addColumn<QString>("expectPort");
    QTest::newRow("OK takes both texts") << "ok"
                                         << "proxy.lan"
                                         << "3128"
                                         << "proxy.lan"
                                         << "3128";
    QTest::newRow("Enter is OK") << "enter"
                                 << "proxy.lan"
                                 << "3128"
                                 << "proxy.lan"
                                 << "3128";
    QTest::newRow("OK with both emptied gives empty texts") << "ok"
                                                            << ""
                                                            << ""
                                                            << ""
                                                            << "";
    QTest::newRow("the port stays text, not validated") << "ok"
                                                        << "p"
                                                        << "eighty"
                                                        << "p"
                                                        << "eighty";
    // For the rows that give up the edit, the expected values are the ones a fresh window starts
    // with: an empty server and port 80.
    QTest::newRow("Cancel after editing keeps the old values") << "cancel"
                                                               << "x"
                                                               << "1"
                                                               << ""
                                                               << "80";
    QTest::newRow("the close box is Cancel") << "close"
                                             << "x"
                                             << "1"
                                             << ""
                                             << "80";
  }

  void proxyDialog() {
    QFETCH(QString, how);
    QFETCH(QString, server);
    QFETCH(QString, port);
    QFETCH(QString, expectServer);
    QFETCH(QString, expectPort);
    auto window = OpenMain();
    QString shownServer, shownPort;
    EditProxy(*window, server, port, how, &shownServer, &shownPort);
    QCOMPARE(shownServer, QString());
    QCOMPARE(shownPort, QString("80"));
    QCOMPARE(QString::fromStdString(window->Model().ProxyServer()), expectServer);
    QCOMPARE(QString::fromStdString(window->Model().ProxyPort()), expectPort);

    // The next showing starts from the values now held, not from the last edit.
    EditProxy(*window, "", "", "cancel", &shownServer, &shownPort);
    QCOMPARE(shownServer, expectServer);
    QCOMPARE(shownPort, expectPort);
  }

  // The connection settings dialog from the File menu: its choice goes into
  // the model and, when the window closes, into settings.ini; Cancel changes nothing.
  void connectionSettingsDialogStoresTheTlsChoice() {
    auto window = OpenMain();
    QCOMPARE(window->Model().Tls(), TlsMode::Auto);
    // Opens the dialog, reports the row it opened with, selects another and ends it with Button1
    // or Button2. A failed check in here leaves the lambda, not the test.
    auto edit = [&](int row, bool ok, int* shownRow) {
      Script script;
      script.Then(
          "connection dialog open",
          [] { return qobject_cast<TFormConnection*>(QApplication::activeModalWidget()) != nullptr; },
          [&] {
            auto* dialog = qobject_cast<TFormConnection*>(QApplication::activeModalWidget());
            *shownRow = dialog->TlsBox->currentIndex();
            dialog->TlsBox->setCurrentIndex(row);
            Click(ok ? dialog->Button1 : dialog->Button2);
          });
      script.Start();
      window->Connection1->trigger();
      QVERIFY2(script.Finished(), script.Waiting().c_str());
    };
    int shown = -1;
    edit(1, true, &shown);
    // The dialog opens at row 0 for Auto, and OK on row 1 makes the model Required. The second run
    // must open at row 1; its choice of row 2 is cancelled, so the model stays Required.
    QCOMPARE(shown, 0);
    QCOMPARE(window->Model().Tls(), TlsMode::Required);
    edit(2, false, &shown);
    QCOMPARE(shown, 1);
    QCOMPARE(window->Model().Tls(), TlsMode::Required);
    window->close();
    QVERIFY(ReadFile(settings_->SettingsFile()).find("Tls=required") != std::string::npos);
    // A second window has its own model, so finding Required here shows that the value was read
    // back from the file.
    auto again = OpenMain();
    QCOMPARE(again->Model().Tls(), TlsMode::Required);
  }

  void proxyValuesFromTheCommandLineAppearInTheDialog() {
    auto window = OpenMain({"-psrv10.0.0.1", "-pport81"});
    QString shownServer, shownPort;
    EditProxy(*window, "", "", "cancel", &shownServer, &shownPort);
    QCOMPARE(shownServer, QString("10.0.0.1"));
    QCOMPARE(shownPort, QString("81"));
  }

  void localSourceEnablesItsFieldAndBrowseButton() {
    auto window = OpenMain();
    QVERIFY(window->RadioButtonInternet->isChecked());
    QVERIFY(!window->EditLocation->isEnabled());
    QVERIFY(!window->ButtonBrowse->isEnabled());
    Click(window->RadioButtonLocation);
    QVERIFY(window->EditLocation->isEnabled());
    QVERIFY(window->ButtonBrowse->isEnabled());
    Type(window->EditLocation, "/srv/updates");
    // The model follows the typing directly; no button has to be pressed first.
    QCOMPARE(window->Model().LocationText(), std::string("/srv/updates"));
    Click(window->RadioButtonInternet);
    QVERIFY(!window->EditLocation->isEnabled());
    QVERIFY(!window->ButtonBrowse->isEnabled());
  }

  void firmwareFolderBesideTheProgramChoosesTheLocalSource() {
    // The saved directory is there to be overruled: a firmware folder beside the program takes
    // precedence over it, for the chosen source as well as for the text of the field.
    WriteSettings("[Local]\nDirectory=/elsewhere\n");
    fs::create_directories(*programDir_ / "firmware");
    auto window = OpenMain();
    QVERIFY(window->RadioButtonLocation->isChecked());
    QCOMPARE(window->EditLocation->text(), QString::fromStdString(*programDir_ / "firmware"));
    QVERIFY(window->EditLocation->isEnabled());
    QVERIFY(window->ButtonBrowse->isEnabled());
  }

  void browseForFolder_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("expect");  // relative to the temp folder; "-" = unchanged
    QTest::newRow("confirming keeps the folder it opened at") << "confirm"
                                                              << "updates";
    QTest::newRow("another folder chosen") << "choose"
                                           << "other";
    QTest::newRow("cancel leaves the text") << "cancel"
                                            << "-";
  }

  void browseForFolder() {
    QFETCH(QString, how);
    QFETCH(QString, expect);
    TempDir folders;
    fs::create_directories(folders / "updates");
    fs::create_directories(folders / "other");
    auto window = OpenMain();
    Click(window->RadioButtonLocation);
    // The picker is expected to open with this folder selected, so its list shows the parent,
    // which holds "updates" and "other".
    Type(window->EditLocation, QString::fromStdString(folders / "updates"));

    QStringList offered;
    Script script;
    // The picker lists its folder in the background; a user acts once the list is there.
    const auto folderList = []() -> QListView* {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      auto* list = dialog ? dialog->findChild<QListView*>("listView") : nullptr;
      // The 2 stands for the two folders created above; a test with another number of folders has
      // to change it, or the script waits for a list that never matches. The count is taken below
      // the root index, since the model may hold more of the file system.
      return list && list->model()->rowCount(list->rootIndex()) == 2 ? list : nullptr;
    };
    script.Then(
        "folder picker listing its folder", [&] { return folderList() != nullptr; },
        [&] {
          auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
          QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
          QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
          // Taken before any click, so it tells which folder the picker offered on its own. The
          // check after the script compares it with the text of the field.
          offered = dialog->selectedFiles();
          if (how == "choose") {
            QListView* list = folderList();
            const QModelIndexList found =
                list->model()->match(list->model()->index(0, 0, list->rootIndex()), Qt::DisplayRole, "other");
            QCOMPARE(found.size(), 1);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(found[0]).center());
          }
          // accept() is protected in QFileDialog, so it is called by name through the meta-object;
          // reject() is public and can be called directly.
          if (how == "cancel")
            dialog->reject();
          else
            QMetaObject::invokeMethod(dialog, "accept");
        });
    script.Start();
    Click(window->ButtonBrowse);
    QVERIFY2(script.Finished(), script.Waiting().c_str());
    QCOMPARE(offered, QStringList{QString::fromStdString(folders / "updates")});
    // "-" stands for the text typed before browsing, so the cancel row expects "updates" just as
    // the confirm row does. The field and the model must agree on the result.
    const QString expected = QString::fromStdString(folders / (expect == "-" ? "updates" : expect.toStdString()));
    QCOMPARE(window->EditLocation->text(), expected);
    QCOMPARE(window->Model().LocationText(), expected.toStdString());
  }

  void settingsAreSavedOnEveryWayOfClosing_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("E&xit") << "exit";
    QTest::newRow("&Cancel") << "cancel";
    QTest::newRow("close box") << "close";
  }

  void settingsAreSavedOnEveryWayOfClosing() {
    QFETCH(QString, how);
    WriteSettings("[Devices]\n10.0.0.20=admin\n10.0.0.31=service\n");
    auto window = OpenMain();
    ChooseFromList(window->ComboBoxIP, 1);
    Click(window->RadioButtonLocation);
    Type(window->EditLocation, "/srv/updates");
    // The spy has to exist before the window is closed, as it counts only signals sent after its
    // creation. Each way of closing must give exactly one.
    QSignalSpy closed(window.get(), &TFormMainUpdate::closed);
    if (how == "exit")
      window->Exit1->trigger();
    else if (how == "cancel")
      Click(window->ButtonCancel);
    else
      window->close();
    QCOMPARE(closed.count(), 1);
    QVERIFY(!window->isVisible());
    const std::string file = ReadFile(settings_->SettingsFile());
    // The second list entry was chosen, index 1, hence Selection=1. The whole file is printed on
    // failure.
    QVERIFY2(file.find("Selection=1") != std::string::npos, file.c_str());
    QVERIFY2(file.find("Directory=/srv/updates") != std::string::npos, file.c_str());
  }

  void checkWithoutASettingsFolderStopsBeforeTheJob() {
    ScriptedBoxes boxes;
    auto window = OpenMain();
    Type(window->ComboBoxIP->lineEdit(), "10.0.0.99");
    Type(window->EditUsername, "admin");
    Type(window->MaskEditPassword, "pw");
    // The folder is gone and a file holds its name: it cannot be made again.
    fs::remove_all(settings_->SettingsDirectory());
    // substr() drops the last character of the directory, its trailing separator, so that the file
    // takes the very name the folder had. With the separator left on, the path would still mean a
    // folder.
    WriteFile(settings_->SettingsDirectory().substr(0, settings_->SettingsDirectory().size() - 1), "in the way");

    Click(window->ButtonCheckUpdate);
    QCOMPARE(boxes.Shown.size(), size_t(1));
    QVERIFY2(boxes.Shown[0].Text.rfind("Cannot create settings directory ", 0) == 0, boxes.Shown[0].Text.c_str());
    // The flags are masked first because a box may carry further bits, for its buttons for
    // instance; just the icon matters here.
    QCOMPARE(boxes.Shown[0].Flags & MessageBoxes::MB_ICONERROR, unsigned(MessageBoxes::MB_ICONERROR));
    QVERIFY(window->isVisible());
    // The address typed above has entered the list, although the check stopped at the missing
    // folder.
    QCOMPARE(window->ComboBoxIP->count(), 1);
    QVERIFY(!window->ButtonCheckUpdate->isEnabled());
    // After the stop both buttons are off, even though all three fields still hold text. It takes
    // a change of a field, below, to have the check button evaluated again.
    QVERIFY(!window->ButtonCancel->isEnabled());
    // The next change of a field brings the check button back.
    Type(window->MaskEditPassword, "2");
    QVERIFY(window->ButtonCheckUpdate->isEnabled());
  }

  // The program lives in bin/ of a prefix, as an installed one does in /usr/bin.
  void helpOpensTheManualsPageForTheMainWindow_data() {
    QTest::addColumn<QStringList>("files");  // below the prefix
    QTest::addColumn<QString>("opened");     // below the prefix; empty: nothing, a box says so
    // Both pages exist in this row, so it settles the order: the page beside the program comes
    // before the installed one.
    QTest::newRow("the page beside the program")
        << QStringList{"bin/help/10.html", "share/doc/devlift/html/10.html"} << "bin/help/10.html";
    QTest::newRow("the installed manual, no help/ beside the program")
        << QStringList{"share/doc/devlift/html/10.html"} << "share/doc/devlift/html/10.html";
    QTest::newRow("the help file itself") << QStringList{"bin/Devlift.chm"} << "bin/Devlift.chm";
    // A page exists here, but not the one for the main window. Another page must not be opened in
    // its place.
    QTest::newRow("no manual anywhere") << QStringList{"share/doc/devlift/html/11.html"} << "";
  }

  void helpOpensTheManualsPageForTheMainWindow() {
    QFETCH(QStringList, files);
    QFETCH(QString, opened);
    ScriptedBoxes boxes;
    TempDir prefix;
    fs::create_directories(prefix / "bin");
    for (const auto& file : files) {
      const fs::path path = prefix / file.toStdString();
      fs::create_directories(path.parent_path());
      WriteFile(path, "<h1>Main window</h1>");
    }
    // Catches "file" URLs, so the test sees the page that would be opened and no browser starts.
    OpenedUrls urls({"file"});
    // The program folder is bin/ below the prefix, not programDir_, so OpenMain() cannot be used
    // here.
    auto window = OpenMainWindow(prefix / "bin/");
    window->Contents1->trigger();
    // The menu entry and F1 are two ways to the same help, so the checks below expect everything
    // twice: two equal URLs, or two equal boxes.
    QTest::keyClick(window.get(), Qt::Key_F1);
    if (!opened.isEmpty()) {
      const QUrl page = QUrl::fromLocalFile(QString::fromStdString(prefix / opened.toStdString()));
      QCOMPARE(urls.Urls, QList<QUrl>(2, page));
      QCOMPARE(boxes.Shown.size(), size_t(0));
      return;
    }
    QCOMPARE(urls.Urls, QList<QUrl>{});
    // The box lists the three places in the order they are searched, as full paths. The / binds
    // tighter than the +, so each path is joined to the prefix before the text is put together.
    const std::string told = "The manual was not found. It was looked for in:\n" + prefix / "bin/help/10.html\n" +
                             prefix / "share/doc/devlift/html/10.html\n" + prefix / "bin/Devlift.chm";
    QCOMPARE(boxes.Texts(), (std::vector<std::string>{told, told}));
  }

  void aboutBoxShowsTheProgramsVersionBlock() {
    auto window = OpenMain();
    OpenedUrls urls({"mailto", "http", "https"});
    QString name, version, copyright;
    int width = 0;
    Script script;
    script.Then(
        "about box open", [] { return qobject_cast<TFormMeroAbout*>(QApplication::activeModalWidget()) != nullptr; },
        [&] {
          auto* dialog = qobject_cast<TFormMeroAbout*>(QApplication::activeModalWidget());
          // The texts are copied while the dialog is open and compared after it has ended. The two
          // links are clicked before OK for the same reason.
          name = dialog->AppNameLabel->text();
          version = dialog->VersionLabel->text();
          copyright = dialog->CopyrightLabel->text();
          width = dialog->width();
          QTest::mouseClick(dialog->EmailLabel, Qt::LeftButton);
          QTest::mouseClick(dialog->WebLabel, Qt::LeftButton);
          Click(dialog->OkButton);
        });
    script.Start();
    window->About1->trigger();
    QVERIFY2(script.Finished(), script.Waiting().c_str());
    QCOMPARE(name, QString("Devlift"));
    // The macro must expand to a string literal, as it is joined to "Version " by the
    // preprocessor's neighbouring literals.
    QCOMPARE(version, QString("Version " DEVLIFT_TEST_FILE_VERSION));
    QCOMPARE(copyright, QString(DEVLIFT_TEST_COPYRIGHT));
    QCOMPARE(width, 445);
    QCOMPARE(urls.Urls.size(), 2);
    // No subject, no body: only the address.
    QCOMPARE(urls.Urls[0], QUrl(QString::fromStdString("mailto:" + SupportEmail())));
    // fromUserInput() adds a scheme when the address is written without one, so the comparison
    // holds for both spellings.
    QCOMPARE(urls.Urls[1], QUrl::fromUserInput(QString::fromStdString(WebAddress())));
  }

  void aboutBoxWidensForALongNameOnly_data() {
    QTest::addColumn<QString>("appName");
    QTest::addColumn<bool>("widened");
    QTest::newRow("a short name leaves 445") << "Devlift" << false;
    QTest::newRow("a long name keeps a 20 pixel margin") << "Devlift Device Update Manager Professional" << true;
  }

  void aboutBoxWidensForALongNameOnly() {
    QFETCH(QString, appName);
    QFETCH(bool, widened);
    QWidget owner;
    TMeroAbout about(&owner);
    about.AppName = appName.toStdString();
    int width = 0, labelRight = 0;
    QString version;
    Script script;
    script.Then(
        "about box open", [] { return qobject_cast<TFormMeroAbout*>(QApplication::activeModalWidget()) != nullptr; },
        [&] {
          auto* dialog = qobject_cast<TFormMeroAbout*>(QApplication::activeModalWidget());
          width = dialog->width();
          // QRect::right() is left + width - 1, so 1 is added to get the true edge: a label at 10
          // that is 100 wide has right() 109 and ends at 110.
          labelRight = dialog->AppNameLabel->geometry().right() + 1;
          version = dialog->VersionLabel->text();
          Click(dialog->OkButton);
        });
    script.Start();
    about.Execute();
    QVERIFY2(script.Finished(), script.Waiting().c_str());
    if (widened) {
      // The width follows the label: an edge at 480 asks for a dialog 500 wide. Up to an edge of
      // 425 the 20 pixel margin fits into 445, and the dialog keeps that width, as the other
      // branch checks.
      QCOMPARE(width, labelRight + 20);
    } else {
      QCOMPARE(width, 445);
      QVERIFY(labelRight + 20 <= 445);
    }
  }

  void aboutBoxWithoutAVersionBlockKeepsItsTexts() {
    TempDir dir;
    WriteFile(dir / "plain", "no version block here");
    QWidget owner;
    TMeroAbout about(&owner);
    // Points the box at a file without a version block instead of the running program. Its labels
    // must then keep the texts they were designed with.
    about.ProgramPath = dir / "plain";
    QString version, copyright;
    Script script;
    script.Then(
        "about box open", [] { return qobject_cast<TFormMeroAbout*>(QApplication::activeModalWidget()) != nullptr; },
        [&] {
          auto* dialog = qobject_cast<TFormMeroAbout*>(QApplication::activeModalWidget());
          version = dialog->VersionLabel->text();
          copyright = dialog->CopyrightLabel->text();
          Click(dialog->OkButton);
        });
    script.Start();
    about.Execute();
    QVERIFY2(script.Finished(), script.Waiting().c_str());
    QCOMPARE(version, QString("Version X.X.X"));
    QCOMPARE(copyright, QString("Copyright (c) Merolux"));
  }

  void startWithoutASettingsFolderRaisesAndLeavesNoWindow() {
    // XDG_CONFIG_HOME names a file, so the folder below it cannot be made.
    const std::string blocked = settings_->Dir() / "blocked";
    WriteFile(blocked, "a file");
    EnvGuard env({{"XDG_CONFIG_HOME", blocked}});
    // The widgets are counted before and after, because a window created ahead of the exception
    // and not deleted would still be in the application's list.
    const auto before = QApplication::topLevelWidgets().size();
    try {
      CreateStartWindows({}, programDir_->Path() + "/");
      QFAIL("the start went on without a settings folder");
    } catch (const std::exception& error) {
      QCOMPARE(QString(error.what()),
               QString::fromStdString("Cannot create settings directory " + blocked + "/Merolux/Devlift"));
    }
    QCOMPARE(QApplication::topLevelWidgets().size(), before);
  }

  void startWithoutHomeShowsWhatToSetAndLeavesNoWindow() {
    // nullopt removes a variable rather than setting it to an empty text. Both have to go, since
    // either one is enough to locate a settings folder.
    EnvGuard env({{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}});
    const auto before = QApplication::topLevelWidgets().size();
    try {
      CreateStartWindows({}, programDir_->Path() + "/");
      QFAIL("the start went on without HOME");
    } catch (const std::exception& error) {
      const QString text = QString(error.what());
      QVERIFY2(text.contains("HOME") && text.contains("XDG_CONFIG_HOME"), qPrintable(text));
    }
    QCOMPARE(QApplication::topLevelWidgets().size(), before);
    // The failed start must not fall back to writing into the program folder either.
    QVERIFY(QDir(QString::fromStdString(programDir_->Path())).isEmpty());
  }

  void startCreatesTheWindowsInOrderAndShowsOnlyTheMainWindow() {
    StartWindows windows = CreateStartWindows({}, programDir_->Path() + "/");
    // The main window is taken into ownership here; the other windows are used through plain
    // pointers for as long as it lives.
    std::unique_ptr<TFormMainUpdate> main(windows.Main);
    QVERIFY(main->isVisible());
    QVERIFY(!windows.ApplUpdater->isVisible());
    QVERIFY(!windows.Update->isVisible());
    QVERIFY(!windows.Proxy->isVisible());
    QCOMPARE(main->windowTitle(), QString("Devlift"));
    // Measured on the central widget, so the menu bar and the window frame, which differ between
    // desktops, do not count.
    QCOMPARE(main->centralWidget()->size(), QSize(363, 376));
    QVERIFY(!(main->windowFlags() & Qt::WindowMaximizeButtonHint));
    // The proxy dialog of the start is the one "Proxy..." shows.
    bool sameDialog = false;
    Script script;
    script.Then(
        "proxy dialog open", [] { return QApplication::activeModalWidget() != nullptr; },
        [&] {
          // Compares addresses, not contents: a second proxy dialog with the same fields would not
          // pass. The flag starts as false, so a script that never ran fails the test too.
          sameDialog = QApplication::activeModalWidget() == windows.Proxy;
          Click(windows.Proxy->Button2);
        });
    script.Start();
    Click(main->Button1);
    QVERIFY(sameDialog);
  }

  void errorInAHandlerIsShownAndTheProgramGoesOn() {
    ScriptedBoxes boxes;
    QPushButton button("fails");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
      // Counted before the throw, so a final count of 2 proves that the second click still reached
      // the handler after the first one had failed.
      ++clicks;
      throw std::runtime_error("the handler failed");
    });
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    Click(&button);
    Click(&button);
    QCOMPARE(clicks, 2);
    QCOMPARE(boxes.Shown.size(), size_t(2));
    QCOMPARE(boxes.Shown[0].Text, std::string("the handler failed"));
    QCOMPARE(boxes.Shown[0].Caption, std::string("Devlift"));
    // Here the flags are compared whole, without a mask: the error icon and nothing else.
    QCOMPARE(boxes.Shown[0].Flags, unsigned(MessageBoxes::MB_ICONERROR));
  }
};

DEVLIFT_GUI_TEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
