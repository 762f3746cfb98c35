#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/MessageBoxes.h"

namespace devlift::test {

// Answers message boxes as a user would and records every box shown. The
// answer is the next queued one, else Default's for the box (OK unless set).
class BoxRecorder : public MessageBoxes {
 public:
  struct Box {
    std::string Text;
    std::string Caption;
    unsigned Flags = 0;
  };

  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    Shown.push_back({text, caption, flags});
    if (WhileShown) WhileShown(Shown.back());
    if (Answers.empty()) return Default ? Default(Shown.back()) : IDOK;
    const int answer = Answers.front();
    Answers.pop_front();
    return answer;
  }

  // The texts of the boxes shown, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& box : Shown) texts.push_back(box.Text);
    return texts;
  }

  std::vector<Box> Shown;
  std::deque<int> Answers;
  // The answer when none is queued.
  std::function<int(const Box&)> Default;
  // Runs inside each box, as a user would act while it is open.
  std::function<void(const Box&)> WhileShown;
};

}  // namespace devlift::test
