#include "job/WizardView.h"

namespace devlift {

WizardView::Page WizardView::VisiblePage() const {
  if (InfoPageVisible) return Page::Info;
  if (DescriptionPageVisible) return Page::Description;
  if (QuestionPageVisible) return Page::Question;
  if (ProgressPageVisible) return Page::Progress;
  return Page::None;
}

}  // namespace devlift
