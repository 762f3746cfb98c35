/*
 * Shows the program's own update as a modal window driven by a model: clicks and activation go to
 * the model, which answers through observer calls that copy its view into the widgets. ShowModal
 * gives the model a work folder and then blocks in the dialog's event loop. Because events can be
 * pumped in the middle of a job, a shared busy flag lets one handler run at a time. Once a handler
 * has left a modal result in the view, the window ends with it.
 */
#include "FormApplUpdater.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>

#include <optional>

#include "Artwork.h"
#include "ProgressRange.h"
#include "QtMessageBoxes.h"
#include "WidgetPlacing.h"
#include "files/JobWorkFolder.h"
#include "settings/Paths.h"

namespace devlift::gui {

namespace {

constexpr int kStripWidth = 120;

const char kFlatButtonStyle[] =
    "QPushButton { border: 1px solid #7a8ca5; border-radius: 2px; background: #eef3f9; padding: 2px 10px; }"
    "QPushButton:hover { background: #dbe7f5; }"
    "QPushButton:pressed { background: #c3d6ee; }"
    "QPushButton:disabled { color: #8a8a8a; border-color: #b8c2cf; background: #f2f2f2; }";

QPushButton* FlatButton(QWidget* parent, const char* name, const char* caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setFlat(true);
  // A push button in a QDialog is auto-default otherwise, and Enter would then click it.
  button->setAutoDefault(false);
  button->setStyleSheet(kFlatButtonStyle);
  return button;
}

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The cast to Observer is made here because that base is private: inside make_unique the
// conversion from this class would not be accessible.
TFormApplUpdater::TFormApplUpdater(QWidget* owner, MessageBoxes& boxes)
    : QDialog(owner),
      model_(std::make_unique<ApplUpdaterModel>(boxes, static_cast<ApplUpdaterModel::Observer&>(*this))) {
  setObjectName("FormApplUpdater");
  // A sizeable tool window without border icons.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFont(DesignFont("MS Sans Serif", 11));
  resize(539, 260);
  setMinimumSize(400, 200);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setScaledContents(true);
  Image1->setPixmap(StripArtwork(QSize(kStripWidth, 260)));

  ButtonCheckUpdate = FlatButton(this, "ButtonCheckUpdate", "Check Update");

  SimplePanelUpdate = new QWidget(this);
  SimplePanelUpdate->setObjectName("SimplePanelUpdate");
  SimplePanelUpdate->setAutoFillBackground(true);
  SimplePanelUpdate->hide();
  LabelUpdate = new QLabel("LabelUpdate", SimplePanelUpdate);
  LabelUpdate->setObjectName("LabelUpdate");
  LabelUpdate->setWordWrap(true);
  LabelUpdate->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ProgressBar1 = new QProgressBar(SimplePanelUpdate);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setTextVisible(false);
  ProgressBar1->hide();
  MemoUpdate = new QPlainTextEdit(SimplePanelUpdate);
  MemoUpdate->setObjectName("MemoUpdate");
  MemoUpdate->setReadOnly(true);
  MemoUpdate->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ButtonUpdate = FlatButton(SimplePanelUpdate, "ButtonUpdate", "&Download");
  ButtonCancel = FlatButton(SimplePanelUpdate, "ButtonCancel", "&Cancel");

  // An error in the check or the download is shown by the model, which
  // leaves "&Cancel" as the way out.
  auto failing = [this](void (ApplUpdaterModel::*handler)()) {
    // The slot follows the same steps as Run apart from the way errors are shown. busy_ is cleared
    // after the catch blocks, so the buttons answer again after a failed job, and the modal result
    // is looked at last, when the handler is over.
    return [this, handler] {
      if (busy_) return;
      busy_ = true;
      try {
        ((*model_).*handler)();
      } catch (const std::exception& error) {
        model_->HandlerFailed(error.what());
      } catch (...) {
        model_->HandlerFailed("");
      }
      busy_ = false;
      if (model_->View().ModalResult != mrNone) done(model_->View().ModalResult);
    };
  };
  connect(ButtonCheckUpdate, &QPushButton::clicked, this, failing(&ApplUpdaterModel::ButtonCheckUpdateClick));
  connect(ButtonUpdate, &QPushButton::clicked, this, failing(&ApplUpdaterModel::ButtonUpdateClick));
  connect(ButtonCancel, &QPushButton::clicked, this, [this] { Run([this] { model_->ButtonCancelClick(); }); });
}

TFormApplUpdater::~TFormApplUpdater() = default;

int TFormApplUpdater::ShowModal() {
  CentreOver(this, parentWidget());
  // "uappl.ini" goes into a folder of this run; without a settings folder the
  // program's own update keeps its rules.
  std::optional<JobWorkFolder> run;
  // A work directory that was already set is kept, and no folder is made.
  if (model_->WorkDirectory.empty() && !RoamingAppDataFolder().empty()) {
    run.emplace(JobsDirectory(), "self-update");
    model_->WorkDirectory = run->Path();
  }
  const int result = exec() == mrOk ? mrOk : mrCancel;
  // The path is taken back only if it was set here, and before run goes out of scope, so the model
  // does not keep the path of a finished run.
  if (run) model_->WorkDirectory.clear();
  return result;
}

bool TFormApplUpdater::Run(const std::function<void()>& handler) {
  // A click while the check or the download pumps events is ignored.
  if (busy_) return true;
  busy_ = true;
  const bool ok = RunHandler(handler);
  busy_ = false;
  // done ends the event loop that exec started in ShowModal, and its value comes back there.
  if (model_->View().ModalResult != mrNone) done(model_->View().ModalResult);
  return ok;
}

void TFormApplUpdater::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // Losing the activation sends the same event type, so the window's present state has to be asked
  // as well.
  if (event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
  if (skipNextActivate_) {
    skipNextActivate_ = false;
    return;
  }
  // Run gives true when it ignores a call, so an activation during a running handler does not set
  // the flag; a failed FormActivate does.
  if (!Run([this] { model_->FormActivate(); })) skipNextActivate_ = true;
}

void TFormApplUpdater::closeEvent(QCloseEvent* event) {
  // No border icons: the window ends through its buttons only.
  if (model_->View().ModalResult == mrNone) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TFormApplUpdater::keyPressEvent(QKeyEvent* event) {
  // QDialog would reject the dialog on Escape and so go round the model.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TFormApplUpdater::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  const int w = width();
  const int h = height();
  Image1->setGeometry(0, 0, kStripWidth, h);
  const int areaWidth = w - kStripWidth;
  ButtonCheckUpdate->setGeometry(kStripWidth + (areaWidth - 121) / 2, (h - 29) / 2, 121, 29);
  SimplePanelUpdate->setGeometry(kStripWidth, 0, areaWidth, h);
  const int inner = areaWidth - 32;
  LabelUpdate->setGeometry(16, 16, inner, 34);
  MemoUpdate->setGeometry(16, 56, inner, h - 56 - 52);
  // The bar lies in the middle of the memo's space: at height 260 the memo is 152 high from y =
  // 56, and the bar starts at 56 + 63 = 119.
  ProgressBar1->setGeometry(16, 56 + (h - 56 - 52 - 25) / 2, inner, 25);
  ButtonCancel->setGeometry(areaWidth - 16 - 85, h - 41, 85, 25);
  ButtonUpdate->setGeometry(areaWidth - 16 - 85 - 8 - 85, h - 41, 85, 25);
}

void TFormApplUpdater::ViewChanged(const ApplUpdaterView& view) {
  setWindowTitle(Text(view.Caption));
  ButtonCheckUpdate->setEnabled(view.ButtonCheckUpdateEnabled);
  SimplePanelUpdate->setVisible(view.SimplePanelUpdateVisible);
  // The panel covers "Check Update" once it is shown.
  if (view.SimplePanelUpdateVisible) SimplePanelUpdate->raise();
  LabelUpdate->setText(Text(view.LabelUpdate));
  QStringList lines;
  for (const auto& line : view.MemoUpdate) lines << Text(line);
  // Setting the text again would throw the reader's scroll position away, so an unchanged memo is
  // left alone.
  if (MemoUpdate->toPlainText() != lines.join('\n')) MemoUpdate->setPlainText(lines.join('\n'));
  MemoUpdate->setVisible(view.MemoUpdateVisible);
  ProgressChanged(view.ProgressBar1);
  ButtonUpdate->setVisible(view.ButtonUpdateVisible);
  ButtonUpdate->setEnabled(view.ButtonUpdateEnabled);
  ButtonCancel->setVisible(view.ButtonCancelVisible);
  ButtonCancel->setEnabled(view.ButtonCancelEnabled);
  emit viewChanged();
}

void TFormApplUpdater::ProgressChanged(const ApplUpdaterView::Bar& bar) {
  const ProgressRange range = ScaleProgress(bar.Position, bar.Max);
  // The maximum goes first, since QProgressBar ignores a value outside its range.
  if (ProgressBar1->maximum() != range.Max) ProgressBar1->setMaximum(range.Max);
  ProgressBar1->setValue(range.Position);
  ProgressBar1->setVisible(bar.Visible);
}

// This delivers mouse clicks and keys too, which is why the handlers test busy_ before they start.
void TFormApplUpdater::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace devlift::gui
