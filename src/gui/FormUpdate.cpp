/*
 * Shows one device update job as a modal window and feeds the user's clicks back into it.
 * ShowModal enters the modal loop; showEvent then starts the session and arms a timer for its
 * check. Clicks and that timer call session steps through Run, which refuses re-entry, and the
 * session answers through the observer methods that update the widgets. A step that leaves a modal
 * result in the session's view ends the window. A repeated show replaces the session, so the
 * handlers look up session_ when they run.
 */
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
#include "settings/Paths.h"

namespace devlift::gui {

// The job's developer traces, off unless asked for as Qt's debug output is:
// QT_LOGGING_RULES="devlift.job.debug=true".
Q_LOGGING_CATEGORY(lcJob, "devlift.job", QtInfoMsg)

namespace {

// The pages share one rectangle to the right of the picture (120 + 393 = 513, the window's width)
// and start hidden; ViewChanged decides which is seen.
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
  // As no button here is default or auto-default, Enter presses none of them, so a stray Enter
  // cannot start an installation.
  button->setAutoDefault(false);
  return button;
}

QPlainTextEdit* Memo(QWidget* parent, const char* name, int left, int top) {
  auto* memo = Place(new QPlainTextEdit(parent), left, top, 177, 153);
  memo->setObjectName(name);
  memo->setReadOnly(true);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Background and text colour are set together, so a dark theme cannot put light text on this
  // light background.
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

// NewSession reads boxes_ and workDirectory_, so both must stay declared before session_ in the
// class. The session starts with empty inputs, which the caller fills through Session() before
// ShowModal. It also receives this window as observer before any widget exists, so it must not
// report anything until the constructor has finished. The boxes are held by reference and must
// outlive the window.
TFormUpdate::TFormUpdate(QWidget* owner, MessageBoxes& boxes, std::string workDirectory)
    : QDialog(owner), boxes_(boxes), workDirectory_(std::move(workDirectory)), session_(NewSession({})) {
  setObjectName("FormUpdate");
  // Only the minimise box: no close box, so only the pages' buttons end the job.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
  setFont(DesignFont("MS Sans Serif", 11));
  setFixedSize(513, 260);
  setWindowTitle(Text(session_->View().Caption));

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

  // Check runs 300 ms after the show, from the event loop, which lets showEvent return and the
  // first page be painted before it.
  StartTimer = new QTimer(this);
  StartTimer->setObjectName("StartTimer");
  StartTimer->setInterval(300);
  StartTimer->setSingleShot(true);

  ActivationTimer = new QTimer(this);
  ActivationTimer->setObjectName("ActivationTimer");
  ActivationTimer->setInterval(20);
  connect(ActivationTimer, &QTimer::timeout, this, [this] {
    // A running step pumps events, so this tick can arrive inside it; polling then would enter the
    // session a second time. The tick is skipped but the timer keeps running, so a later one does
    // the work.
    if (busy_) return;
    if (!session_->PollActivation()) ActivationTimer->stop();
  });

  connect(StartTimer, &QTimer::timeout, this, [this] {
    StartTimer->stop();
    Run([this] { session_->Check(); });
  });
  connect(LMDButton1, &QPushButton::clicked, this, [this] { Run([this] { session_->Close(); }); });
  connect(ButtonUpdate, &QPushButton::clicked, this, [this] { Run([this] { session_->Install(); }); });
  connect(ButtonCancel, &QPushButton::clicked, this, [this] { Run([this] { session_->Cancel(); }); });
  connect(AnswerBtn1, &QPushButton::clicked, this, [this] {
    Run([this] { session_->Activate(); });
    // Started whatever Activate did: the first poll that returns false stops the timer again.
    ActivationTimer->start();
  });
  connect(AnswerBtn2, &QPushButton::clicked, this, [this] { Run([this] { session_->KeepStaged(); }); });
  connect(ButtonCloseAfterError, &QPushButton::clicked, this, [this] { Run([this] { session_->CloseAfterError(); }); });
}

TFormUpdate::~TFormUpdate() {
  // A listing started by "Yes" may still run; let it end while the window
  // can still take the events it pumps.
  session_->Finish();
}

// Ties a session to this window: its questions go to boxes_, its reports to the observer methods.
// The request carries raw pointers to both, so they have to outlive the session.
std::unique_ptr<JobSession> TFormUpdate::NewSession(JobInputs inputs) {
  JobRequest request;
  request.Inputs = std::move(inputs);
  request.WizardBoxes = &boxes_;
  request.Observer = this;
  request.WorkDirectory = workDirectory_;
  request.HistoryFile = HistoryFilePath();
  // History warnings go to stderr instead of a box, so they do not interrupt the job with a
  // question.
  request.OnHistoryWarning = [](const std::string& warning) { std::fprintf(stderr, "%s\n", warning.c_str()); };
  request.Resume = true;
  return std::make_unique<JobSession>(std::move(request));
}

int TFormUpdate::ShowModal() {
  CentreOver(this, parentWidget());
  SetActiveJob(&session_->Interrupt());
  const int result = exec();
  // Withdrawn as soon as the loop ends, so the pointer into the session does not stay registered
  // after the window is gone.
  SetActiveJob(nullptr);
  session_->Finish();
  return result == mrOk ? mrOk : mrCancel;
}

// Runs a step with busy_ set and hands what it throws to the session, so no exception travels
// through Qt's event loop. Calls made while another step runs are dropped, not queued.
void TFormUpdate::Run(const std::function<void()>& step) {
  // The blocking steps pump events; a second click must not start a second
  // operation inside the first.
  if (busy_) return;
  busy_ = true;
  try {
    step();
  } catch (const std::exception& error) {
    session_->StepFailed(error.what());
  } catch (...) {
    session_->StepFailed("");
  }
  // Both catch branches arrive here too, so a failed step neither leaves the window locked nor
  // skips the check for a modal result. If the view holds mrOk, done(1) ends exec and ShowModal
  // returns 1.
  busy_ = false;
  if (session_->View().ModalResult != mrNone) done(session_->View().ModalResult);
}

void TFormUpdate::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Restoring from the task bar is no new show.
  if (event->spontaneous()) return;
  // Shown again: a new job with the same inputs.
  if (session_->Started()) {
    session_->Finish();
    // The inputs are copied into the new session before the assignment destroys the old one;
    // Finish has already ended whatever that one still had running.
    session_ = NewSession(session_->Inputs());
  }
  // The refusal is queued because exec enters its loop only after this handler returns; a done
  // called before that would have no loop to end. StartTimer stays off on this path, so Check is
  // not run.
  if (!session_->Start()) {
    // Another job has the device: its error box, then Cancel, without a word to the device.
    QTimer::singleShot(0, this, [this] { Run([this] { session_->RefuseStart(); }); });
    return;
  }
  Run([this] { session_->Show(); });
  StartTimer->start();
}

void TFormUpdate::closeEvent(QCloseEvent* event) {
  // Only the pages' buttons end the job.
  if (session_->View().ModalResult == mrNone) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TFormUpdate::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Consumed here, because QDialog would answer Escape with a reject.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// QDialog's own close handling also ends here. While the view has no modal result the call is
// dropped and the modal loop goes on.
void TFormUpdate::reject() {
  if (session_->View().ModalResult != mrNone) QDialog::reject();
}

// Mirrors the complete view at each call, whichever part changed. The helpers compare texts first,
// so memos keep their scroll position while other fields change.
void TFormUpdate::ViewChanged(const JobDisplay& shown) {
  const WizardView view = WizardView::Of(shown);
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
  // Emitted last, so a listener finds all the widgets already in the new state.
  emit viewChanged();
}

// Also called by the job directly when only the bar moves. Byte counts beyond int are halved
// together: 3,000,000,000 of 4,000,000,000 becomes 1,500,000,000 of 2,000,000,000, still 75
// percent.
void TFormUpdate::ProgressChanged(const WizardView::Bar& bar) {
  const ProgressRange range = ScaleProgress(bar.Position, bar.Max);
  // The maximum goes first, because QProgressBar ignores a value above its current maximum.
  if (ProgressBar->maximum() != range.Max) ProgressBar->setMaximum(range.Max);
  ProgressBar->setValue(range.Position);
  ProgressBar->setVisible(bar.Visible);
}

// AllEvents includes user input, so clicks and timers can fire in the middle of a step; busy_ is
// what keeps them from starting another one.
void TFormUpdate::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// Without noquote, a QString would be printed in quotation marks with its special characters
// escaped.
void TFormUpdate::Debug(const std::string& line) { qCDebug(lcJob).noquote() << QString::fromStdString(line); }

}  // namespace devlift::gui
