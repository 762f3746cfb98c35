#pragma once

#include <string>
#include <vector>

#include <QApplication>

namespace devlift::gui {

class TFormApplUpdater;
class TFormMainUpdate;
class TFormProxy;
class TFormUpdate;

// The application object: an error raised in an event handler goes to the
// standard error box, and the program goes on.
class DevliftApplication : public QApplication {
  Q_OBJECT

 public:
  DevliftApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// The windows of the start, owned by the main window.
struct StartWindows {
  TFormMainUpdate* Main = nullptr;
  TFormApplUpdater* ApplUpdater = nullptr;
  TFormUpdate* Update = nullptr;
  TFormProxy* Proxy = nullptr;
};

// Creates the windows in their order (the main window is shown at once) and
// hands the proxy dialog to the main window. arguments: the command line
// without the program name. Raises what the main window's construction
// raises; nothing is left behind then. The caller owns Main.
StartWindows CreateStartWindows(const std::vector<std::string>& arguments, const std::string& programDirectory = {});

// The program: start, event loop until the main window closes, 0 in every case.
int RunDevlift(int argc, char** argv);

}  // namespace devlift::gui
