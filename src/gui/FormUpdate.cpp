#include "FormUpdate.h"

#include <climits>
#include <cstdio>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "Artwork.h"
#include "MeroAbout.h"
#include "ProgressRange.h"
#include "SessionEnd.h"
#include "WidgetPlacing.h"
#include "job/JobRunner.h"
#include "settings/Paths.h"

namespace devlift::gui {

// The job's developer traces, off unless asked for as Qt's debug output is:
// QT_LOGGING_RULES="devlift.job.debug=true".
Q_LOGGING_CATEGORY(lcJob, "devlift.job", QtInfoMsg)

namespace {

QWidget* Page(QWidget* parent, const char* name) {
  auto* page = Place(new QWidget(parent), 120, 0, 393, 260);
  page->setObjectName(name);
  page->hide();
  return page;
}

QLabel* WrappingLabel(QWidget* parent, const char* name, int left, int top, int width, int height,
                      Qt::Alignment alignment) {
  auto* label = Place(new QLabel(parent), left, top, width, height);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setAlignment(alignment);
  return label;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption, int left, int top, int width, int height) {
  auto* button = Place(new QPushButton(caption, parent), left, top, width, height);
  button->setObjectName(name);
  button->setAutoDefault(false);
  return button;
}

QPlainTextEdit* Memo(QWidget* parent, const char* name, int left, int top) {
  auto* memo = Place(new QPlainTextEdit(parent), left, top, 177, 153);
  memo->setObjectName(name);
  memo->setReadOnly(true);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  QPalette palette = memo->palette();
  palette.setColor(QPalette::Base, QColor(223, 220, 206));
  palette.setColor(QPalette::Text, Qt::black);
  memo->setPalette(palette);
  return memo;
}

QString Text(const std::string& text) { return QString::fromStdString(text); }

void SetLines(QPlainTextEdit* memo, const std::vector<std::string>& lines) {
  QStringList list;
  for (const auto& line : lines) list << Text(line);
  const QString text = list.join('\n');
  // Setting the same text again would scroll the memo back to the top.
  if (memo->toPlainText() != text) memo->setPlainText(text);
}

void SetCaption(QLabel* label, const std::string& text) {
  if (label->text() != Text(text)) label->setText(Text(text));
}

}  // namespace

TFormUpdate::TFormUpdate(QWidget* owner, MessageBoxes& boxes, std::string workDirectory)
    : QDialog(owner),
      questions_(boxes),
      job_(
          std::make_unique<UpdateJob>(questions_, static_cast<UpdateJob::Observer&>(*this), std::move(workDirectory))) {
  setObjectName("FormUpdate");
  // Only the minimise box: no close box, so only the pages' buttons end the job.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
  setFont(DesignFont("MS Sans Serif", 11));
  setFixedSize(513, 260);
  setWindowTitle(Text(job_->View().Caption));

  Image1 = Place(new QLabel(this), 0, 0, 120, 260);
  Image1->setObjectName("Image1");
  Image1->setPixmap(StripArtwork(QSize(120, 260)));

  const QFont arial10 = DesignFont("Arial", 13);

  InfoPage = Page(this, "InfoPage");
  InfoLabel = WrappingLabel(InfoPage, "InfoLabel", 48, 64, 297, 97, Qt::AlignCenter);
  InfoLabel->setFont(arial10);
  InfoDetail = WrappingLabel(InfoPage, "InfoDetail", 16, 161, 361, 28, Qt::AlignCenter);
  InfoDetail->setStyleSheet("color: #a00000");
  LMDButton1 = Button(InfoPage, "LMDButton1", "Ok", 152, 192, 89, 25);

  DescriptionPage = Page(this, "DescriptionPage");
  LabelUpdate1 = WrappingLabel(DescriptionPage, "LabelUpdate1", 16, 16, 177, 41, Qt::AlignLeft | Qt::AlignTop);
  LabelUpdate2 = WrappingLabel(DescriptionPage, "LabelUpdate2", 200, 16, 177, 41, Qt::AlignLeft | Qt::AlignTop);
  MemoUpdate1 = Memo(DescriptionPage, "MemoUpdate1", 16, 56);
  MemoUpdate2 = Memo(DescriptionPage, "MemoUpdate2", 200, 56);
  ButtonUpdate = Button(DescriptionPage, "ButtonUpdate", "Do Update", 88, 216, 75, 25);
  ButtonUpdate->hide();
  ButtonCancel = Button(DescriptionPage, "ButtonCancel", "Cancel", 192, 216, 75, 25);
  ButtonCancel->hide();

  ProgressPage = Page(this, "ProgressPage");
  ProgressDescr = WrappingLabel(ProgressPage, "ProgressDescr", 40, 72, 313, 41, Qt::AlignCenter);
  ProgressBar = Place(new QProgressBar(ProgressPage), 40, 128, 315, 25);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setTextVisible(false);
  ProgressBar->setRange(0, 100);
  ButtonCloseAfterError = Button(ProgressPage, "ButtonCloseAfterError", "Close", 159, 192, 75, 25);
  ButtonCloseAfterError->hide();

  QuestionPage = Page(this, "QuestionPage");
  QuestionLabel = WrappingLabel(QuestionPage, "QuestionLabel", 8, 32, 377, 153, Qt::AlignCenter);
  QuestionLabel->setFont(arial10);
  AnswerBtn1 = Button(QuestionPage, "AnswerBtn1", "Yes", 96, 192, 89, 25);
  AnswerBtn2 = Button(QuestionPage, "AnswerBtn2", "No", 208, 192, 89, 25);

  MeroAbout1 = new TMeroAbout(this);

  StartTimer = new QTimer(this);
  StartTimer->setObjectName("StartTimer");
  StartTimer->setInterval(300);
  StartTimer->setSingleShot(true);

  ActivationTimer = new QTimer(this);
  ActivationTimer->setObjectName("ActivationTimer");
  ActivationTimer->setInterval(20);
  connect(ActivationTimer, &QTimer::timeout, this, [this] {
    if (busy_) return;
    if (!job_->PollActivation()) ActivationTimer->stop();
  });

  connect(StartTimer, &QTimer::timeout, this, [this] {
    StartTimer->stop();
    Run([this] { job_->StartTimerTimer(); });
  });
  connect(LMDButton1, &QPushButton::clicked, this, [this] { Run([this] { job_->LMDButton1Click(); }); });
  connect(ButtonUpdate, &QPushButton::clicked, this, [this] { Run([this] { job_->ButtonUpdateClick(); }); });
  connect(ButtonCancel, &QPushButton::clicked, this, [this] { Run([this] { job_->ButtonCancelClick(); }); });
  connect(AnswerBtn1, &QPushButton::clicked, this, [this] {
    Run([this] { job_->AnswerBtn1Click(); });
    ActivationTimer->start();
  });
  connect(AnswerBtn2, &QPushButton::clicked, this, [this] { Run([this] { job_->AnswerBtn2Click(); }); });
  connect(ButtonCloseAfterError, &QPushButton::clicked, this,
          [this] { Run([this] { job_->CloseAfterErrorClick(); }); });
}

TFormUpdate::~TFormUpdate() {
  // A listing started by "Yes" may still run; let it end while the window
  // can still take the events it pumps.
  job_->Finish();
  FinishHistory();
}

int TFormUpdate::ShowModal() {
  CentreOver(this, parentWidget());
  SetActiveJob(job_.get());
  const int result = exec();
  SetActiveJob(nullptr);
  job_->Finish();
  FinishHistory();
  deviceLock_.reset();
  return result == mrOk ? mrOk : mrCancel;
}

void TFormUpdate::Run(const std::function<void()>& handler) {
  // The blocking steps pump events; a second click must not start a second
  // operation inside the first.
  if (busy_) return;
  busy_ = true;
  try {
    handler();
  } catch (const std::exception& error) {
    job_->HandlerFailed(error.what());
  } catch (...) {
    job_->HandlerFailed("");
  }
  busy_ = false;
  if (job_->View().ModalResult != mrNone) done(job_->View().ModalResult);
}

void TFormUpdate::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Restoring from the task bar is no new show.
  if (event->spontaneous()) return;
  FinishHistory();
  std::string refusal;
  deviceLock_ = LockDeviceAtOnce(job_->DeviceAddress, refusal);
  if (!deviceLock_) {
    // Another job has the device: its error box, then Cancel, without a word to the device.
    QTimer::singleShot(0, this, [this, refusal] { Run([&] { job_->StartRefused(refusal); }); });
    return;
  }
  history_ = std::make_unique<JobHistoryRecorder>(HistoryFilePath(), "desktop", *job_, [](const std::string& warning) {
    std::fprintf(stderr, "%s\n", warning.c_str());
  });
  Run([this] { job_->FormShow(); });
  StartTimer->start();
}

void TFormUpdate::closeEvent(QCloseEvent* event) {
  // Only the pages' buttons end the job.
  if (job_->View().ModalResult == mrNone) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TFormUpdate::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TFormUpdate::reject() {
  if (job_->View().ModalResult != mrNone) QDialog::reject();
}

void TFormUpdate::ViewChanged(const WizardView& view) {
  if (windowTitle() != Text(view.Caption)) setWindowTitle(Text(view.Caption));
  InfoPage->setVisible(view.InfoPageVisible);
  DescriptionPage->setVisible(view.DescriptionPageVisible);
  ProgressPage->setVisible(view.ProgressPageVisible);
  QuestionPage->setVisible(view.QuestionPageVisible);

  SetCaption(InfoLabel, view.InfoLabel);
  SetCaption(InfoDetail, view.InfoDetail);
  SetCaption(LabelUpdate1, view.LabelUpdate1);
  SetCaption(LabelUpdate2, view.LabelUpdate2);
  SetLines(MemoUpdate1, view.MemoUpdate1);
  SetLines(MemoUpdate2, view.MemoUpdate2);
  MemoUpdate1->setVisible(view.MemoUpdate1Visible);
  MemoUpdate2->setVisible(view.MemoUpdate2Visible);
  ButtonUpdate->setText(Text(view.ButtonUpdateCaption));
  ButtonUpdate->setVisible(view.ButtonUpdateVisible);
  ButtonCancel->setText(Text(view.ButtonCancelCaption));
  ButtonCancel->setVisible(view.ButtonCancelVisible);
  SetCaption(ProgressDescr, view.ProgressDescr);
  ProgressChanged(view.ProgressBar);
  ButtonCloseAfterError->setVisible(view.CloseAfterErrorVisible);
  SetCaption(QuestionLabel, view.QuestionLabel);
  emit viewChanged();
}

void TFormUpdate::ProgressChanged(const WizardView::Bar& bar) {
  const ProgressRange range = ScaleProgress(bar.Position, bar.Max);
  if (ProgressBar->maximum() != range.Max) ProgressBar->setMaximum(range.Max);
  ProgressBar->setValue(range.Position);
  ProgressBar->setVisible(bar.Visible);
}

void TFormUpdate::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TFormUpdate::Debug(const std::string& line) { qCDebug(lcJob).noquote() << QString::fromStdString(line); }

void TFormUpdate::StageChanged(JobStage stage, const std::string& text) {
  if (history_) history_->StageChanged(stage, text);
}

void TFormUpdate::TransferStarted(const Transfer& transfer) {
  if (history_) history_->TransferStarted(transfer);
}

void TFormUpdate::TransferProgress(const Transfer& transfer, uint64_t position) {
  if (history_) history_->TransferProgress(transfer, position);
}

void TFormUpdate::TransferEnded(const Transfer& transfer, bool complete) {
  if (history_) history_->TransferEnded(transfer, complete);
}

void TFormUpdate::ArchiveOpened(const std::string& archiveName, const std::string& sha256,
                                const std::vector<TAbZipItem>& members) {
  if (history_) history_->ArchiveOpened(archiveName, sha256, members);
}

void TFormUpdate::MemberChecked(const Transfer& member, MemberConfirmation how, uint64_t bytes) {
  if (history_) history_->MemberChecked(member, how, bytes);
}

void TFormUpdate::FinishHistory() {
  if (!history_) return;
  const std::string& stage = history_->Job().Stage;
  JobOutcome outcome = JobOutcome::Offer;  // also when "Cancel" turned the offer down
  switch (job_->State()) {
    case JobState::ActivationQuestion:
    case JobState::Updated:
      outcome = JobOutcome::Updated;
      break;
    case JobState::NotUpgradable:
      outcome = JobOutcome::NotUpgradable;
      break;
    case JobState::Failed:
      outcome = JobOutcome::Failed;
      break;
    case JobState::Cancelled:
      outcome = JobOutcome::Cancelled;
      break;
    case JobState::Working:
      // The window went while a stage ran: a cut download or upload is a failure.
      if (stage == "download" || stage == "upload" || stage == "activation") outcome = JobOutcome::Failed;
      break;
    default:
      break;
  }
  history_->Finish(OutcomeName(outcome), job_->FailureReason());
  history_.reset();
}

}  // namespace devlift::gui
