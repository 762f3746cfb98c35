#pragma once

#include <string>
#include <vector>

#include "job/JobRunner.h"
#include "settings/SettingsStore.h"

namespace devlift {

// Which of the two radio buttons is checked: the update server or a local folder.
enum class SourceChoice { Internet, Location };

// The control that has the input focus after the last handler that moved it.
enum class FocusTarget { Address, UserName, Password };

// The values of the main window TFormMainUpdate and its handlers, without
// widgets: the GUI mirrors these values and calls the handlers.
class MainWindowModel {
 public:
  // First values before start-up fills them: every text empty, both flags
  // off, the update server chosen, the local directory and "Check for &Update"
  // disabled, "&Cancel" enabled.
  MainWindowModel() = default;

  const std::string& AddressText() const { return address_; }
  const std::vector<DeviceEntry>& Devices() const { return devices_; }
  int SelectedIndex() const { return selected_; }
  const std::string& UserName() const { return userName_; }
  const std::string& Password() const { return password_; }
  bool FtpPassive() const { return ftpPassive_; }
  bool AllowForceUpdate() const { return allowForceUpdate_; }
  SourceChoice Source() const { return source_; }
  const std::string& LocationText() const { return location_; }
  // EditLocation and ButtonBrowse share this.
  bool LocationEnabled() const { return locationEnabled_; }
  bool CheckUpdateEnabled() const { return checkUpdateEnabled_; }
  bool CancelEnabled() const { return cancelEnabled_; }
  FocusTarget Focus() const { return focus_; }
  const std::string& ProxyServer() const { return proxyServer_; }
  const std::string& ProxyPort() const { return proxyPort_; }
  const std::string& HelpFile() const { return helpFile_; }
  // Start-up asked for "Check for &Update" to run once the event loop runs.
  bool AutoStart() const { return autoStart_; }

  // Typing (or "-ip"): no entry stays selected; the check button is re-evaluated.
  void SetAddressText(const std::string& text);
  // Both re-evaluate the check button, as the fields' change handler does.
  // A non-empty password also guards the process (GuardSecret).
  void SetUserName(const std::string& text);
  void SetPassword(const std::string& text);
  void SetFtpPassive(bool on) { ftpPassive_ = on; }
  void SetAllowForceUpdate(bool on) { allowForceUpdate_ = on; }
  // The connection settings dialog's choice, for every job the window starts.
  TlsMode Tls() const { return tls_; }
  void SetTls(TlsMode mode) { tls_ = mode; }
  void SetLocationText(const std::string& text) { location_ = text; }
  void SetProxyServer(const std::string& text) { proxyServer_ = text; }
  void SetProxyPort(const std::string& text) { proxyPort_ = text; }
  void SetHelpFile(const std::string& path) { helpFile_ = path; }
  void SetAutoStart(bool on) { autoStart_ = on; }
  void SetFocus(FocusTarget target) { focus_ = target; }

  // Puts the entry at its place in the list sorted by address, ignoring case
  // (behind entries that compare equal); the selected entry stays selected.
  void AddDevice(const DeviceEntry& entry);
  // Selects an entry without running the selection handler; a negative or
  // too large index selects nothing.
  void SetSelectedIndex(int index);
  // The user chooses an entry from the drop-down list.
  void ChooseDevice(int index);

  // Address, user name and password all non-empty; blanks count, nothing is trimmed.
  bool InputsComplete() const;

  // Change of the address, the user name or the password.
  void MaskEditPasswordChange();
  // The password field loses the focus.
  void MaskEditPasswordExit();
  void ComboBoxIPExit() {}
  // Shows the selected entry: its address, its user name (focus to the
  // password) or an empty user name (focus to the user name); empties the
  // password. Nothing happens when no entry is selected.
  void ComboBoxIPSelect();
  void RadioButtonLocationClick();
  void RadioButtonInternetClick();
  // Removes the selected entry; nothing happens when none is selected.
  void Delete1Click();

  // First steps of "Check for &Update": disables both buttons, remembers the
  // device and returns the inputs for the device update window. The caller
  // shows that window and calls CheckUpdateFinished when it has closed; if
  // the window cannot be created, both buttons stay disabled until the next
  // change of address, user name or password.
  JobInputs ButtonCheckUpdateClick();
  // The device update window has closed: both buttons enabled, unconditionally.
  void CheckUpdateFinished();

 private:
  std::string address_;
  std::vector<DeviceEntry> devices_;
  int selected_ = -1;
  std::string userName_;
  std::string password_;
  bool ftpPassive_ = false;
  bool allowForceUpdate_ = false;
  TlsMode tls_ = TlsMode::Auto;
  SourceChoice source_ = SourceChoice::Internet;
  std::string location_;
  bool locationEnabled_ = false;
  bool checkUpdateEnabled_ = false;
  bool cancelEnabled_ = true;
  FocusTarget focus_ = FocusTarget::Address;
  std::string proxyServer_;
  std::string proxyPort_;
  std::string helpFile_;
  bool autoStart_ = false;
};

// Applies the options "-ip", "-usr", "-pwd", "-psrv" and "-pport" (exact,
// case-sensitive prefixes; the value is the rest of the same argument; the
// last one wins) to the model. Returns how often "-ip", "-usr" or "-pwd"
// appeared. arguments are the command line without the program name.
int ApplyCommandLine(MainWindowModel& model, const std::vector<std::string>& arguments);

// The main window's construction: help file beside the program, empty
// connection fields, the settings of settingsDirectory ("" uses the bare
// file name), a "firmware" folder beside the program choosing the local
// source, proxy port "80", the command line (without the program name) and
// the auto-start flag when "-ip", "-usr" and "-pwd" appeared three or more
// times. programDirectory ends with "/". Raises what LoadSettings raises.
MainWindowModel ConstructMainWindow(const std::string& programDirectory, const std::vector<std::string>& arguments,
                                    const std::string& settingsDirectory);

}  // namespace devlift
