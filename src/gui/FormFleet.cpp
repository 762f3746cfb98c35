/*
 * Runs an update job over a table of devices and shows its progress. A start or a retry reads
 * table rows and settings into one request, checks them together and hands the request to a runner
 * on a worker thread. The worker touches no widget itself: it reports to a view model, which a
 * timer on the GUI thread copies into the run table. Once the worker has set the done flag, a poll
 * joins the thread and collects the failed rows for a retry. The worker uses the runner and the
 * view model, so it is joined before either is replaced or destroyed.
 */
#include "FormFleet.h"

#include <fstream>
#include <sstream>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "QtMessageBoxes.h"
#include "fleet/FleetFile.h"
#include "settings/Paths.h"
#include "settings/SourceSettings.h"
#include "settings/WindowSettings.h"

namespace devlift::gui {

namespace {

constexpr int kPollMilliseconds = 200;

// The last name is the number of columns, 5 here, so a new column goes before it.
enum DeviceColumn { kName, kAddress, kUser, kPassword, kCdDrive, kDeviceColumns };
// A device's own CD drive answer, in the order of the list's combo box.
const QStringList kCdAnswers = {"as for all", "has one", "has none"};
// The headings and widths in BuildControls follow this order. kRunColumns is 8, and remembered
// widths are used only when there are exactly that many.
enum RunColumn { kDevice, kStage, kProgress, kSent, kRate, kTimeLeft, kOutcome, kError, kRunColumns };

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Reads a cell whether it holds a line edit, as the password column does, or a plain item. A
// password comes back exactly as typed, spaces included; an item's text is trimmed, so " admin "
// gives "admin". A cell without an item gives an empty string.
std::string Cell(QTableWidget* table, int row, int column) {
  if (auto* edit = qobject_cast<QLineEdit*>(table->cellWidget(row, column))) return edit->text().toStdString();
  const QTableWidgetItem* item = table->item(row, column);
  return item ? item->text().trimmed().toStdString() : "";
}

// Creates the item on first use, without the editable flag. Poll comes here for every row at each
// tick, so text and tool tip are written only when they differ, which saves needless repaints. A
// call without a tip clears an earlier one.
void SetItem(QTableWidget* table, int row, int column, const QString& text, const QString& tip = {}) {
  QTableWidgetItem* item = table->item(row, column);
  if (!item) {
    item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    table->setItem(row, column, item);
  }
  if (item->text() != text) item->setText(text);
  if (item->toolTip() != tip) item->setToolTip(tip);
}

}  // namespace

// The controls must exist before values are put into them, and UpdateButtons comes last because it
// reads them. An empty source location selects the Internet button.
TFormFleet::TFormFleet(const UpdateSource& source, bool passive, QWidget* parent) : QDialog(parent) {
  setObjectName("FormFleet");
  setWindowTitle("Update Several Devices");
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  BuildControls();
  RadioButtonLocation->setChecked(!source.SourceLocation.empty());
  RadioButtonInternet->setChecked(source.SourceLocation.empty());
  EditLocation->setText(Text(source.SourceLocation));
  EditProxyServer->setText(Text(source.ProxyServer));
  EditProxyPort->setText(Text(source.ProxyPort));
  FtpPassive->setChecked(passive);
  poll_ = new QTimer(this);
  connect(poll_, &QTimer::timeout, this, [this] { Poll(); });
  // If the memory cannot be read, the window still opens, with the values that BuildControls gave
  // it.
  RunHandler([this] {
    const WindowMemory memory = ReadWindowMemory(GetSettingsDirectory());
    // The spin box clamps to its range of 1 to 64, so a remembered 0 becomes 1 and 100 becomes 64.
    SpinJobs->setValue(memory.Jobs);
    listPath_ = memory.DeviceListPath;
    if (memory.FleetColumns.size() == static_cast<size_t>(kRunColumns))
      for (int i = 0; i < kRunColumns; ++i) TableRun->setColumnWidth(i, memory.FleetColumns[static_cast<size_t>(i)]);
  });
  UpdateButtons();
}

void TFormFleet::SaveMemory() {
  RunHandler([this] {
    const std::string directory = GetSettingsDirectory();
    // The stored memory is read again first, so that fields this window does not set are written
    // back as they were.
    WindowMemory memory = ReadWindowMemory(directory);
    memory.Jobs = SpinJobs->value();
    memory.DeviceListPath = listPath_;
    memory.FleetColumns.clear();
    for (int i = 0; i < kRunColumns; ++i) memory.FleetColumns.push_back(TableRun->columnWidth(i));
    WriteWindowMemory(memory, directory);
  });
}

TFormFleet::~TFormFleet() {
  // The abort goes before the join, which would otherwise wait for the run to end by itself.
  // Destroying a std::thread that is still joinable ends the program, so the join cannot be left
  // out.
  if (runner_) runner_->AbortRunning();
  if (thread_.joinable()) thread_.join();
}

void TFormFleet::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;

  auto* list = new QGroupBox("Devices", this);
  auto* listLayout = new QVBoxLayout(list);
  TableDevices = new QTableWidget(0, kDeviceColumns, list);
  TableDevices->setObjectName("TableDevices");
  TableDevices->setHorizontalHeaderLabels({"Name", "Address", "FTP User", "FTP Password", "CD drive"});
  TableDevices->horizontalHeader()->setStretchLastSection(true);
  TableDevices->verticalHeader()->setVisible(false);
  TableDevices->setColumnWidth(kName, 110);
  TableDevices->setColumnWidth(kAddress, 140);
  TableDevices->setColumnWidth(kUser, 90);
  TableDevices->setColumnWidth(kPassword, 140);
  listLayout->addWidget(TableDevices);
  auto* listButtons = new QHBoxLayout;
  ButtonLoad = new QPushButton("&Load List\u2026", list);
  ButtonLoad->setObjectName("ButtonLoad");
  ButtonAdd = new QPushButton("A&dd", list);
  ButtonAdd->setObjectName("ButtonAdd");
  ButtonRemove = new QPushButton("&Remove", list);
  ButtonRemove->setObjectName("ButtonRemove");
  listButtons->addWidget(ButtonLoad);
  listButtons->addWidget(ButtonAdd);
  listButtons->addWidget(ButtonRemove);
  listButtons->addStretch(1);
  listLayout->addLayout(listButtons);
  auto* defaults = new QFormLayout;
  EditDefaultPassword = new QLineEdit(list);
  EditDefaultPassword->setObjectName("EditDefaultPassword");
  EditDefaultPassword->setEchoMode(QLineEdit::Password);
  defaults->addRow("Password for devices without one:", EditDefaultPassword);
  listLayout->addLayout(defaults);
  top->addWidget(list, 3);

  auto* choices = new QGroupBox("Choices", this);
  auto* form = new QFormLayout(choices);
  // The two radio buttons exclude each other because they have the same parent, although they
  // stand in different layouts.
  RadioButtonInternet = new QRadioButton("Merolux Internet", choices);
  RadioButtonInternet->setObjectName("RadioButtonInternet");
  RadioButtonLocation = new QRadioButton("This location:", choices);
  RadioButtonLocation->setObjectName("RadioButtonLocation");
  EditLocation = new QLineEdit(choices);
  EditLocation->setObjectName("EditLocation");
  auto* location = new QHBoxLayout;
  location->addWidget(RadioButtonLocation);
  location->addWidget(EditLocation, 1);
  form->addRow("Updates from:", RadioButtonInternet);
  form->addRow("", location);
  EditProxyServer = new QLineEdit(choices);
  EditProxyServer->setObjectName("EditProxyServer");
  EditProxyPort = new QLineEdit(choices);
  EditProxyPort->setObjectName("EditProxyPort");
  EditProxyPort->setMaximumWidth(70);
  auto* proxy = new QHBoxLayout;
  proxy->addWidget(EditProxyServer, 1);
  proxy->addWidget(new QLabel("Port:", choices));
  proxy->addWidget(EditProxyPort);
  form->addRow("Proxy:", proxy);
  FtpPassive = new QCheckBox("FTP Passive protocol", choices);
  FtpPassive->setObjectName("FtpPassive");
  form->addRow("", FtpPassive);
  SpinJobs = new QSpinBox(choices);
  SpinJobs->setObjectName("SpinJobs");
  SpinJobs->setRange(1, 64);
  SpinJobs->setValue(4);
  form->addRow("Devices at once:", SpinJobs);
  SpinCanaries = new QSpinBox(choices);
  SpinCanaries->setObjectName("SpinCanaries");
  SpinCanaries->setRange(0, 1000);
  form->addRow("Canaries (updated first):", SpinCanaries);
  EditMaxFailures = new QLineEdit(choices);
  EditMaxFailures->setObjectName("EditMaxFailures");
  EditMaxFailures->setPlaceholderText("none, or N, or P%");
  form->addRow("Stop after failures:", EditMaxFailures);
  ComboActivation = new QComboBox(choices);
  ComboActivation->setObjectName("ComboActivation");
  // Run goes by the row number: 0 activates, 1 leaves staged, 2 activates within the window, whose
  // two boxes UpdateButtons enables for that row only.
  ComboActivation->addItems({"Activate at once", "Leave staged", "Activate within a window"});
  form->addRow("Activation:", ComboActivation);
  EditWindowFrom = new QLineEdit(choices);
  EditWindowFrom->setObjectName("EditWindowFrom");
  EditWindowFrom->setPlaceholderText("HH:MM");
  EditWindowTo = new QLineEdit(choices);
  EditWindowTo->setObjectName("EditWindowTo");
  EditWindowTo->setPlaceholderText("HH:MM");
  auto* window = new QHBoxLayout;
  window->addWidget(EditWindowFrom);
  window->addWidget(new QLabel("\u2013", choices));
  window->addWidget(EditWindowTo);
  form->addRow("Window:", window);
  ComboCdDrive = new QComboBox(choices);
  ComboCdDrive->setObjectName("ComboCdDrive");
  ComboCdDrive->addItems({"has no CD drive", "has a CD drive"});
  form->addRow("A device that cannot tell:", ComboCdDrive);
  top->addWidget(choices, 2);
  layout->addLayout(top);

  TableRun = new QTableWidget(0, kRunColumns, this);
  TableRun->setObjectName("TableRun");
  TableRun->setHorizontalHeaderLabels({"Device", "Stage", "Progress", "Sent", "Rate", "Time left", "Outcome", "Error"});
  TableRun->horizontalHeader()->setStretchLastSection(true);
  TableRun->verticalHeader()->setVisible(false);
  TableRun->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TableRun->setWordWrap(false);
  const int widths[] = {210, 150, 100, 160, 90, 70, 150, 200};
  for (int i = 0; i < kRunColumns; ++i) TableRun->setColumnWidth(i, widths[i]);
  layout->addWidget(TableRun, 1);
  LabelSummary = new QLabel(this);
  LabelSummary->setObjectName("LabelSummary");
  layout->addWidget(LabelSummary);

  auto* buttons = new QHBoxLayout;
  ButtonStart = new QPushButton("&Start", this);
  ButtonStart->setObjectName("ButtonStart");
  ButtonStop = new QPushButton("S&top", this);
  ButtonStop->setObjectName("ButtonStop");
  ButtonRetry = new QPushButton("Retry &Failed", this);
  ButtonRetry->setObjectName("ButtonRetry");
  ButtonClose = new QPushButton("Close", this);
  ButtonClose->setObjectName("ButtonClose");
  buttons->addWidget(ButtonStart);
  buttons->addWidget(ButtonStop);
  buttons->addWidget(ButtonRetry);
  buttons->addStretch(1);
  buttons->addWidget(ButtonClose);
  layout->addLayout(buttons);
  resize(1180, 700);

  connect(ButtonLoad, &QPushButton::clicked, this, [this] { RunHandler([this] { LoadClick(); }); });
  // The new row starts empty, with its address cell open for typing.
  connect(ButtonAdd, &QPushButton::clicked, this, [this] {
    AddDeviceRow("", "", "", "");
    TableDevices->setCurrentCell(TableDevices->rowCount() - 1, kAddress);
    TableDevices->editItem(TableDevices->item(TableDevices->rowCount() - 1, kAddress));
  });
  connect(ButtonRemove, &QPushButton::clicked, this, [this] {
    if (!Running() && TableDevices->currentRow() >= 0) TableDevices->removeRow(TableDevices->currentRow());
  });
  connect(ButtonStart, &QPushButton::clicked, this, [this] { RunHandler([this] { StartClick(); }); });
  connect(ButtonStop, &QPushButton::clicked, this, [this] { StopClick(); });
  connect(ButtonRetry, &QPushButton::clicked, this, [this] { RunHandler([this] { RetryFailedClick(); }); });
  connect(ButtonClose, &QPushButton::clicked, this, &QDialog::close);
  // Connected after the box is filled: addItems moves the index from -1 to 0, and UpdateButtons
  // would then reach buttons that are not created yet. qOverload picks the int signal, since Qt 5
  // also has one with a QString.
  connect(ComboActivation, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { UpdateButtons(); });
}

void TFormFleet::AddDeviceRow(const std::string& name, const std::string& address, const std::string& user,
                              const std::string& password) {
  const int row = TableDevices->rowCount();
  TableDevices->insertRow(row);
  TableDevices->setItem(row, kName, new QTableWidgetItem(Text(name)));
  TableDevices->setItem(row, kAddress, new QTableWidgetItem(Text(address)));
  TableDevices->setItem(row, kUser, new QTableWidgetItem(Text(user)));
  // A table item would show the password in clear text, while a line edit can mask it. Cell looks
  // for this widget when it reads the column.
  auto* edit = new QLineEdit(Text(password), TableDevices);
  edit->setEchoMode(QLineEdit::Password);
  edit->setFrame(false);
  TableDevices->setCellWidget(row, kPassword, edit);
  auto* cd = new QComboBox(TableDevices);
  cd->addItems(kCdAnswers);
  cd->setFrame(false);
  TableDevices->setCellWidget(row, kCdDrive, cd);
}

bool TFormFleet::LoadDeviceList(const QString& path) {
  std::ifstream file(path.toStdString(), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // This catches a file that did not open. An empty file gets past it, since inserting nothing
  // marks text as failed and not file, and reaches the parser as an empty string.
  if (!file) {
    ShowErrorBox("Cannot read the device list " + path.toStdString());
    return false;
  }
  std::vector<FleetDevice> devices;
  try {
    devices = ParseFleetFile(text.str());
  } catch (const FleetFileError& error) {
    std::string message = "The device list " + path.toStdString() + " cannot be used:";
    for (const auto& problem : error.Problems()) message += "\n" + problem;
    ShowErrorBox(message);
    return false;
  }
  // The old list goes only after the whole file has been parsed, so a rejected file leaves the
  // table as it was.
  TableDevices->setRowCount(0);
  for (const FleetDevice& device : devices)
    AddDeviceRow(device.Name, device.Address, device.User, device.Password.value_or(""));
  // The next file dialog starts from this path and SaveMemory stores it; a failed load does not
  // change it.
  listPath_ = path.toStdString();
  return true;
}

void TFormFleet::LoadClick() {
  const QString path =
      QFileDialog::getOpenFileName(this, "Load Device List", Text(listPath_), "Device lists (*.csv);;All files (*)");
  if (!path.isEmpty()) LoadDeviceList(path);
}

void TFormFleet::StartClick() {
  std::vector<size_t> rows;
  for (int row = 0; row < TableDevices->rowCount(); ++row) rows.push_back(static_cast<size_t>(row));
  Run(rows);
}

void TFormFleet::RetryFailedClick() {
  if (!Running() && !failed_.empty()) Run(failed_);
}

// Starts a run for the given table rows. Input problems are gathered and shown in one box, and the
// results of the last run are replaced only after that test, so a refused start leaves its run
// table and its failed rows in place.
void TFormFleet::Run(const std::vector<size_t>& rows) {
  if (Running()) return;
  // Assigning to a std::thread that is still joinable ends the program, so an earlier thread is
  // joined before thread_ is set below.
  if (thread_.joinable()) thread_.join();
  FleetRequest request;
  std::vector<std::string> names;
  std::vector<std::string> problems;
  for (const size_t row : rows) {
    FleetDevice device;
    device.Line = static_cast<int>(row) + 1;
    device.Address = Cell(TableDevices, static_cast<int>(row), kAddress);
    device.User = Cell(TableDevices, static_cast<int>(row), kUser);
    const std::string password = Cell(TableDevices, static_cast<int>(row), kPassword);
    // An empty cell leaves the device without a password of its own; the default password travels
    // in the job's inputs instead.
    if (!password.empty()) device.Password = password;
    // Row 0, "as for all", leaves CdDrive untouched; row 1 gives true and row 2 false.
    if (auto* cd = qobject_cast<QComboBox*>(TableDevices->cellWidget(static_cast<int>(row), kCdDrive));
        cd && cd->currentIndex() > 0)
      device.CdDrive = cd->currentIndex() == 1;
    if (device.Address.empty() || device.User.empty())
      problems.push_back("row " + std::to_string(row + 1) + ": an address and an FTP user are needed");
    device.Name = Cell(TableDevices, static_cast<int>(row), kName);
    names.push_back(device.Name);
    request.Devices.push_back(std::move(device));
  }
  for (const auto& problem : FindDuplicateDevices(request.Devices)) problems.push_back(problem);
  if (request.Devices.empty()) problems.push_back("The list holds no device.");
  std::optional<FailureLimit> limit;
  // An empty box means no limit and is no error; text that the parser refuses is one.
  if (const std::string text = EditMaxFailures->text().trimmed().toStdString(); !text.empty()) {
    limit = ParseFailureLimit(text);
    if (!limit) problems.push_back("The failure limit is a number of devices, or a percentage such as 25%.");
  }
  if (ComboActivation->currentIndex() == 2) {
    // 01:00 and 04:00 become "01:00-04:00"; two empty boxes give just "-".
    const std::string text =
        EditWindowFrom->text().trimmed().toStdString() + "-" + EditWindowTo->text().trimmed().toStdString();
    request.Job.ActivateWithin = ParseActivationWindow(text);
    if (!request.Job.ActivateWithin)
      problems.push_back("The activation window is two times HH:MM, e.g. 01:00 and 04:00.");
  }
  if (!problems.empty()) {
    std::string message;
    for (const auto& problem : problems) message += (message.empty() ? "" : "\n") + problem;
    ShowErrorBox(message);
    return;
  }
  request.Job.Inputs.Password = EditDefaultPassword->text().toStdString();
  request.Job.Inputs.PassiveMode = FtpPassive->isChecked();
  // Text in the location box is ignored while the Internet button is chosen; as in the
  // constructor, an empty location stands for the Internet.
  request.Job.Inputs.SourceLocation = RadioButtonLocation->isChecked() ? EditLocation->text().toStdString() : "";
  request.Job.Inputs.ProxyServer = EditProxyServer->text().toStdString();
  request.Job.Inputs.ProxyPort = EditProxyPort->text().toStdString();
  ConfigureSignedSource(request.Job.Inputs);
  request.Job.Install = true;
  request.Jobs = static_cast<size_t>(SpinJobs->value());
  request.Canaries = static_cast<size_t>(SpinCanaries->value());
  request.MaxFailures = limit;
  // Every answer is given here: no box may stop a device halfway.
  request.Job.CdDrive = ComboCdDrive->currentIndex() == 1;
  // Rows 0 and 2 both activate; for row 2, ActivateWithin holds the window read above.
  request.Job.Activate = ComboActivation->currentIndex() != 1;
  request.Job.HistoryFile = HistoryFilePath();
  request.Job.Resume = true;

  // Copied here because the request is moved into the runner below.
  devices_ = request.Devices;
  // On a retry, rows refers to failed_ itself, so it must be copied before failed_ is cleared
  // below.
  tableRows_ = rows;
  view_ = std::make_unique<FleetViewModel>(devices_, names);
  runner_ = std::make_unique<FleetRunner>(std::move(request));
  done_ = false;
  stops_ = 0;
  failed_.clear();
  // Going through 0 rows removes the items and progress bars of the last run.
  TableRun->setRowCount(0);
  TableRun->setRowCount(static_cast<int>(devices_.size()));
  LabelSummary->setText("Running\u2026");
  // done_ is reset before the thread starts and set as the worker's last act, so Poll can notice
  // the end of the run without blocking.
  thread_ = std::thread([this] {
    runner_->Run(view_.get());
    done_ = true;
  });
  poll_->start(kPollMilliseconds);
  Poll();
  UpdateButtons();
}

void TFormFleet::StopClick() {
  if (!runner_) return;
  // The first click asks for a stop, the second aborts the running transfers; Run sets the count
  // back to 0.
  ++stops_;
  if (stops_ == 1) {
    runner_->RequestStop();
    LabelSummary->setText("Stopping: no further device starts. Stop again to reset the running transfers.");
  } else {
    runner_->AbortRunning();
    LabelSummary->setText("Stopping: the running transfers are reset; nothing is activated.");
  }
  UpdateButtons();
}

// Copies the view model's rows into the run table. It is called on the GUI thread, by the timer
// and once directly by Run, so it may touch widgets.
void TFormFleet::Poll() {
  if (!view_) return;
  const std::vector<FleetRow> rows = view_->Rows();
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const FleetRow& row = rows[static_cast<size_t>(i)];
    SetItem(TableRun, i, kDevice, Text(row.Device));
    SetItem(TableRun, i, kStage, Text(row.Stage), Text(row.Stage));
    auto* bar = qobject_cast<QProgressBar*>(TableRun->cellWidget(i, kProgress));
    if (!bar) {
      bar = new QProgressBar(TableRun);
      bar->setRange(0, 100);
      TableRun->setCellWidget(i, kProgress, bar);
    }
    bar->setValue(row.Percent);
    SetItem(TableRun, i, kSent, Text(row.Bytes));
    SetItem(TableRun, i, kRate, Text(row.Rate));
    SetItem(TableRun, i, kTimeLeft, Text(row.TimeLeft));
    SetItem(TableRun, i, kOutcome, Text(row.Outcome));
    SetItem(TableRun, i, kError, Text(row.Error), Text(row.ErrorText));
    const QColor colour = row.Failed ? QColor(0xB0, 0x00, 0x00) : palette().color(QPalette::Text);
    // The progress column holds a widget and no item, so item() gives null there.
    for (int column = 0; column < kRunColumns; ++column)
      if (QTableWidgetItem* item = TableRun->item(i, column)) item->setForeground(colour);
  }
  if (done_) Finish();
}

void TFormFleet::Finish() {
  poll_->stop();
  if (thread_.joinable()) thread_.join();
  // The view model counts devices within the run, not table rows. After a retry of rows 2 and 5,
  // tableRows_ is {2, 5}, so a failure at index 1 is table row 5.
  for (const size_t index : view_->FailedDevices()) failed_.push_back(tableRows_[index]);
  LabelSummary->setText(Text(view_->Summary()));
  // The worker has been joined and no longer uses the runner. view_ is kept, while StopClick does
  // nothing without a runner.
  runner_.reset();
  UpdateButtons();
}

void TFormFleet::UpdateButtons() {
  const bool running = Running();
  ButtonStart->setEnabled(!running);
  // Stop can be pressed twice in a run, once for each stage of StopClick.
  ButtonStop->setEnabled(running && stops_ < 2);
  ButtonRetry->setEnabled(!running && !failed_.empty());
  ButtonLoad->setEnabled(!running);
  ButtonAdd->setEnabled(!running);
  ButtonRemove->setEnabled(!running);
  const bool window = ComboActivation->currentIndex() == 2;
  EditWindowFrom->setEnabled(window);
  EditWindowTo->setEnabled(window);
}

void TFormFleet::closeEvent(QCloseEvent* event) {
  // Closing while devices run stops them the safe way: transfers reset, nothing activated.
  if (runner_) runner_->AbortRunning();
  // This blocks the window until the worker has returned.
  if (thread_.joinable()) thread_.join();
  // After a run that ended earlier the runner is already gone, and the test keeps Finish from
  // adding the failed rows a second time.
  if (view_ && runner_) Finish();
  SaveMemory();
  QDialog::closeEvent(event);
}

}  // namespace devlift::gui
