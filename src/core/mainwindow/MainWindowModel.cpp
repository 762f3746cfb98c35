/*
 * Keeps the main window's field values and remembered devices, and turns them into the inputs of
 * an update job. Address, user name and password each re-evaluate the check button when they
 * change, and selected_ links the fields to an entry of the sorted device list, with -1 for none.
 * Start-up fills the model in layers: empty fields, stored settings, a firmware folder beside the
 * program, then the command line, where a later layer replaces what an earlier one set.
 */
#include "mainwindow/MainWindowModel.h"

#include <algorithm>
#include <filesystem>

#include "mainwindow/MainWindowSettings.h"
#include "secrets/SecretGuard.h"
#include "settings/SourceSettings.h"
#include "text/Strings.h"
#include "text/TextRoutines.h"

namespace devlift {

// Dropping the selection makes ButtonCheckUpdateClick add this address as a new entry instead of
// changing the user name of the one chosen before.
void MainWindowModel::SetAddressText(const std::string& text) {
  address_ = text;
  selected_ = -1;
  MaskEditPasswordChange();
}

void MainWindowModel::SetUserName(const std::string& text) {
  userName_ = text;
  MaskEditPasswordChange();
}

void MainWindowModel::SetPassword(const std::string& text) {
  // Typed or given with -pwd, the password is in memory from here on.
  GuardSecret(text);
  password_ = text;
  MaskEditPasswordChange();
}

void MainWindowModel::AddDevice(const DeviceEntry& entry) {
  // upper_bound relies on the list being sorted already, so new entries must come in through here.
  auto place = std::upper_bound(
      devices_.begin(), devices_.end(), entry,
      [](const DeviceEntry& a, const DeviceEntry& b) { return LessIgnoringCase(a.Address, b.Address); });
  const int index = static_cast<int>(place - devices_.begin());
  devices_.insert(place, entry);
  // An entry put at or before the selected one pushes it back: with 2 selected, an insertion at 1
  // makes it 3. With nothing selected, -1 is below every index and stays.
  if (selected_ >= index) ++selected_;
}

void MainWindowModel::SetSelectedIndex(int index) {
  selected_ = (index >= 0 && index < static_cast<int>(devices_.size())) ? index : -1;
}

void MainWindowModel::ChooseDevice(int index) {
  SetSelectedIndex(index);
  ComboBoxIPSelect();
}

bool MainWindowModel::InputsComplete() const { return !address_.empty() && !userName_.empty() && !password_.empty(); }

void MainWindowModel::MaskEditPasswordChange() { checkUpdateEnabled_ = InputsComplete(); }

void MainWindowModel::MaskEditPasswordExit() { checkUpdateEnabled_ = InputsComplete(); }

void MainWindowModel::ComboBoxIPSelect() {
  if (selected_ < 0) return;
  const DeviceEntry& entry = devices_[static_cast<size_t>(selected_)];
  address_ = entry.Address;
  if (entry.UserName) {
    userName_ = *entry.UserName;
    focus_ = FocusTarget::Password;
  } else {
    userName_.clear();
    focus_ = FocusTarget::UserName;
  }
  // The password was entered for what the fields showed before; emptying it also leaves the check
  // button disabled until a new one is set.
  password_.clear();
  MaskEditPasswordChange();
}

void MainWindowModel::RadioButtonLocationClick() {
  source_ = SourceChoice::Location;
  locationEnabled_ = true;
}

void MainWindowModel::RadioButtonInternetClick() {
  source_ = SourceChoice::Internet;
  locationEnabled_ = false;
}

void MainWindowModel::Delete1Click() {
  if (selected_ < 0) return;
  devices_.erase(devices_.begin() + selected_);
  selected_ = -1;
}

JobInputs MainWindowModel::ButtonCheckUpdateClick() {
  cancelEnabled_ = false;
  checkUpdateEnabled_ = false;

  if (selected_ < 0) {
    // The new entry goes to its sorted place but does not become selected.
    // Blanks at either end of a typed address are a slip of the keyboard, and
    // a settings key cannot hold them.
    AddDevice(DeviceEntry{Trim(address_, " \t\r\v\f"), userName_});
  } else if (auto& remembered = devices_[static_cast<size_t>(selected_)].UserName) {
    // An entry kept without a user name stays without one; only a name already remembered is
    // replaced.
    remembered = userName_;
  }

  JobInputs inputs;
  inputs.DeviceAddress = address_;
  inputs.UserName = userName_;
  inputs.Password = password_;
  inputs.PassiveMode = ftpPassive_;
  inputs.ForceUpdate = allowForceUpdate_;
  inputs.Tls = tls_;
  inputs.SourceLocation = source_ == SourceChoice::Internet ? std::string() : location_;
  inputs.ProxyServer = proxyServer_;
  inputs.ProxyPort = proxyPort_;
  ConfigureSignedSource(inputs);
  return inputs;
}

void MainWindowModel::CheckUpdateFinished() {
  checkUpdateEnabled_ = true;
  cancelEnabled_ = true;
}

int ApplyCommandLine(MainWindowModel& model, const std::vector<std::string>& arguments) {
  int count = 0;
  for (const auto& argument : arguments) {
    // The first option word the argument begins with wins, in this order.
    if (StartsWith(argument, "-ip")) {
      // CopyFrom counts from 1, so 4 is the first character after "-ip"; likewise "-usradmin" read
      // from 5 gives "admin".
      model.SetAddressText(CopyFrom(argument, 4));
      ++count;
    } else if (StartsWith(argument, "-usr")) {
      model.SetUserName(CopyFrom(argument, 5));
      ++count;
    } else if (StartsWith(argument, "-pwd")) {
      model.SetPassword(CopyFrom(argument, 5));
      ++count;
    } else if (StartsWith(argument, "-psrv")) {
      model.SetProxyServer(CopyFrom(argument, 6));
    } else if (StartsWith(argument, "-pport")) {
      model.SetProxyPort(CopyFrom(argument, 7));
    }
  }
  return count;
}

MainWindowModel ConstructMainWindow(const std::string& programDirectory, const std::vector<std::string>& arguments,
                                    const std::string& settingsDirectory) {
  std::string directory = programDirectory;
  directory = WithTrailingSeparator(directory);

  MainWindowModel model;
  model.SetProxyServer("");
  model.SetProxyPort("");
  model.SetHelpFile(directory + "Devlift.chm");
  model.SetAddressText("");
  model.SetUserName("");
  model.SetPassword("");

  // Runs before the command line, so that an address given there drops the restored selection and
  // replaces the stored address.
  LoadSettings(model, settingsDirectory);

  const std::string firmware = directory + "firmware";
  std::error_code ec;
  if (std::filesystem::is_directory(firmware, ec)) {
    model.SetLocationText(firmware);
    model.RadioButtonLocationClick();
  }

  // Set ahead of the command line, so "-psrv" and "-pport" can still replace them.
  model.SetProxyPort("80");
  model.SetProxyServer("");

  // Proxy options are not counted, while repeats are: "-ip" twice and "-usr" once make 3.
  if (ApplyCommandLine(model, arguments) > 2) model.SetAutoStart(true);
  return model;
}

}  // namespace devlift
