#include "DevliftApplication.h"

#include <exception>
#include <memory>

#include <QIcon>

#include "Artwork.h"
#include "FormApplUpdater.h"
#include "FormMainUpdate.h"
#include "FormProxy.h"
#include "FormUpdate.h"
#include "QtMessageBoxes.h"
#include "SessionEnd.h"
#include "WidgetPlacing.h"

namespace devlift::gui {

DevliftApplication::DevliftApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("Devlift");
  setOrganizationName("Merolux");
  setWindowIcon(QIcon(ProgramIcon(64)));
  RegisterFontSubstitutes();
  // The main window hides itself during a job; the program ends when it closes, not before.
  setQuitOnLastWindowClosed(false);
}

bool DevliftApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowErrorBox(error.what());
  } catch (...) {
    ShowErrorBox("");
  }
  return false;
}

StartWindows CreateStartWindows(const std::vector<std::string>& arguments, const std::string& programDirectory) {
  StartWindows windows;
  auto main = std::make_unique<TFormMainUpdate>(arguments, programDirectory);
  CentreOver(main.get(), nullptr);
  main->show();
  // Never shown: each use makes a fresh one. They go with the main window.
  windows.ApplUpdater = new TFormApplUpdater(main.get(), AppMessageBoxes());
  windows.Update = new TFormUpdate(main.get(), AppMessageBoxes());
  windows.Proxy = new TFormProxy(main.get());
  main->SetFormProxy(windows.Proxy);
  windows.Main = main.release();
  return windows;
}

int RunDevlift(int argc, char** argv) {
  DevliftApplication app(argc, argv);
  std::vector<std::string> arguments;
  const QStringList all = QCoreApplication::arguments();
  for (qsizetype i = 1; i < all.size(); ++i) arguments.push_back(all[i].toStdString());
  try {
    const StartWindows windows = CreateStartWindows(arguments);
    std::unique_ptr<TFormMainUpdate> main(windows.Main);
    QObject::connect(main.get(), &TFormMainUpdate::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // At logout: a running job's transfer is already reset; the settings are
    // saved as on closing, and every event loop (a job's window too) ends.
    HandleSessionEnd([window = main.get()] {
      window->close();
      QCoreApplication::exit(0);
    });
    app.exec();
  } catch (const std::exception& error) {
    ShowErrorBox(error.what());
  } catch (...) {
    ShowErrorBox("");
  }
  return 0;
}

}  // namespace devlift::gui
