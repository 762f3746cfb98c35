/*
 * Derives the wizard's page flags, captions and buttons from one job display, starting from fresh
 * defaults on each call, so nothing carries over from an earlier display.
 */
#include "job/WizardView.h"

namespace devlift {

WizardView WizardView::Of(const JobDisplay& display) {
  WizardView view;
  // Only the JobDisplay part is overwritten; the view's own captions keep their defaults unless a
  // line below replaces them.
  static_cast<JobDisplay&>(view) = display;
  if (!display.Title.empty()) view.Caption = display.Title;
  view.InfoPageVisible = display.Shown == Page::Info;
  view.DescriptionPageVisible = display.Shown == Page::Description;
  view.ProgressPageVisible = display.Shown == Page::Progress;
  view.QuestionPageVisible = display.Shown == Page::Question;
  // The offer's buttons take their keyboard accelerators once they show.
  view.ButtonUpdateVisible = display.UpdateOffered;
  if (display.UpdateOffered) view.ButtonUpdateCaption = "Do &Update";
  view.ButtonCancelVisible = display.CancelOffered;
  if (display.CancelOffered) view.ButtonCancelCaption = "&Cancel";
  view.CloseAfterErrorVisible = display.ErrorEscaped;
  return view;
}

}  // namespace devlift
