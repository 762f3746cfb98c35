/*
 * Checks the text display of a run over several devices. Stage, progress and finish events arrive
 * by zero-based device index and change the board's state. From that state Running builds the live
 * block for a given width and height, while TakeFinished hands over the finished lines and empties
 * that queue. PaintFrame then turns finished lines and live block into terminal bytes, and needs
 * to know how many live lines the frame before it left on the screen.
 */
#include "fleet/FleetBoard.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace devlift {
namespace {

// Counts UTF-8 characters by leaving out continuation bytes, those of the form 10xxxxxx. "Grüße"
// has 7 bytes but gives 5. This equals terminal columns only for characters one column wide, which
// holds for the texts used here.
size_t Columns(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

FleetBoard ThreeDevices() { return FleetBoard({"10.0.0.1", "rec-long.site:2121", "10.0.0.3"}); }

TEST(FleetBoard, ShowsEachRunningDeviceWithItsStageOrItsTransfer) {
  FleetBoard board = ThreeDevices();
  board.Stage(0, "Connecting to 10.0.0.1");
  board.Stage(1, "Uploading");
  // 512 of 1024 bytes is 50%, which fills 10 of the 20 cells of the bar. While a transfer is under
  // way its text takes the place of the stage "Uploading".
  board.Progress(1, "uploading os.bin", 512, 1024);
  EXPECT_EQ(board.Running(80, 24), (std::vector<std::string>{
                                       "[1/3] 10.0.0.1            Connecting to 10.0.0.1",
                                       "[2/3] rec-long.site:2121  uploading os.bin  [##########          ]  50%",
                                       "0 of 3 finished, 2 running, 1 waiting",
                                   }));

  board.Progress(1, "uploading os.bin", 1024, 1024);
  // The percentage is padded to three digits, so "100%" ends in the same column as " 50%" did.
  EXPECT_EQ(board.Running(80, 24)[1], "[2/3] rec-long.site:2121  uploading os.bin  [####################] 100%");
  board.TransferEnded(1);
  EXPECT_EQ(board.Running(80, 24)[1], "[2/3] rec-long.site:2121  Uploading") << "back to the stage once it ends";

  // A descriptor may state no size, or a wrong one: no made-up percentage.
  board.Progress(2, "downloading os.zip", 3 << 20, 0);
  // 3 << 20 is 3145728 bytes, shown as 3.0 MiB. The device never had a stage, so progress alone is
  // enough to list it as running.
  EXPECT_EQ(board.Running(80, 24)[2], "[3/3] 10.0.0.3            downloading os.zip  3.0 MiB");
  // 2048 bytes against a stated 1024 would come to 200%, so the line falls back to the bare
  // amount.
  board.Progress(2, "downloading os.zip", 2048, 1024);
  EXPECT_EQ(board.Running(80, 24)[2], "[3/3] 10.0.0.3            downloading os.zip  2.0 KiB");
}

TEST(FleetBoard, HandsOutEachFinishedDeviceOnceInTheOrderTheyFinished) {
  FleetBoard board = ThreeDevices();
  board.Stage(0, "Connecting");
  board.Stage(1, "Connecting");
  // Device 1 finishes before device 0, so its line must come first although its number is higher.
  board.Finished(1, "failed", "Connecting to rec-long.site:2121 failed.");
  board.Finished(0, "updated", "");
  board.Finished(0, "updated", "");  // a repeated event is no second device
  EXPECT_EQ(board.TakeFinished(200), (std::vector<std::string>{
                                         "[2/3] rec-long.site:2121  finished: failed  Connecting to rec-long.site:2121 "
                                         "failed.",
                                         "[1/3] 10.0.0.1            finished: updated",
                                     }));
  EXPECT_TRUE(board.TakeFinished(200).empty()) << "a finished line scrolls once";
  EXPECT_EQ(board.Running(80, 24), std::vector<std::string>{"2 of 3 finished, 0 running, 1 waiting"})
      << "finished devices leave the live block";
}

TEST(FleetBoard, NoLiveLineIsWiderThanTheTerminal) {
  FleetBoard board({"recorder-with-a-very-long-name.site.example:2121", "10.0.0.2"});
  board.Stage(0, "Reading the device report of recorder-with-a-very-long-name");
  // 300 of 1000 gives the 30% looked for below. The umlauts near the end of the name would make a
  // count in bytes cut at the wrong place.
  board.Progress(1, "uploading a-member-with-a-long-name-Grüße.bin", 300, 1000);
  board.Finished(0, "failed", "Connecting to recorder-with-a-very-long-name.site.example:2121 failed.");
  // A wrapped finished line would leave its second row over the live block.
  const auto finished = board.TakeFinished(60);
  ASSERT_EQ(finished.size(), 1u);
  // Exactly 60 and not merely at most 60: the text is longer than that, so a cut line should use
  // the full width.
  EXPECT_EQ(Columns(finished[0]), 60u) << finished[0];
  // Starts at 0, where only empty lines or none at all can pass, and goes up through the widths at
  // which bar and name begin to fit.
  for (size_t width = 0; width <= 120; ++width)
    for (const auto& line : board.Running(width, 24)) EXPECT_LE(Columns(line), width) << "'" << line << "'";

  // The bar narrows and the file name is cut, but the percentage stays.
  const auto narrow = board.Running(60, 24);
  EXPECT_NE(narrow[0].find(" 30%"), std::string::npos) << narrow[0];
  EXPECT_EQ(narrow[0].find("Grüße"), std::string::npos) << narrow[0];
}

TEST(FleetBoard, DeviceTextsCannotMoveTheCursor) {
  // The name, the stage and the failure text each carry escape sequences, and each is printed on a
  // different path, so all three are fed in.
  FleetBoard board({"rec\x1b[2J1"});
  board.Stage(0, "model \x1b]0;title\x07 line\nbreak\r");
  board.Finished(0, "failed", "bad\x1b[H");
  for (const auto& line : board.TakeFinished(200)) EXPECT_EQ(line.find_first_of("\x1b\x07\r\n"), std::string::npos);
  // A second board is needed because the finished device above no longer appears in the live
  // block.
  FleetBoard running({"rec\x1b[2J1"});
  running.Stage(0, "model \x1b]0;title\x07 line\nbreak\r");
  for (const auto& line : running.Running(200, 24))
    EXPECT_EQ(line.find_first_of("\x1b\x07\r\n"), std::string::npos) << line;
}

TEST(FleetBoard, AShortTerminalShowsAsManyDevicesAsFitAndCountsTheRest) {
  FleetBoard board({"a", "b", "c", "d", "e", "f"});
  for (size_t i = 0; i < 6; ++i) board.Stage(i, "Connecting");
  // The height includes the count line: 3 rows leave room for 2 devices, and the other 6 - 2 = 4
  // are reported as not shown.
  EXPECT_EQ(board.Running(80, 3), (std::vector<std::string>{
                                      "[1/6] a  Connecting",
                                      "[2/6] b  Connecting",
                                      "0 of 6 finished, 6 running, 0 waiting (4 running not shown)",
                                  }));
  EXPECT_TRUE(board.Running(80, 0).empty());
}

TEST(FleetBoard, ANoteStandsAboveTheCountLineAndKeepsItsPlaceOnAShortTerminal) {
  FleetBoard board({"a", "b", "c"});
  for (size_t i = 0; i < 3; ++i) board.Stage(i, "Connecting");
  const std::string note = "stopping: no new device starts; Ctrl-C again resets running transfers";
  board.SetNote(note);
  EXPECT_EQ(board.Running(80, 24), (std::vector<std::string>{
                                       "[1/3] a  Connecting",
                                       "[2/3] b  Connecting",
                                       "[3/3] c  Connecting",
                                       note,
                                       "0 of 3 finished, 3 running, 0 waiting",
                                   }));
  // Note and count line take 2 of the 3 rows, so one device is left and 3 - 1 = 2 are hidden.
  EXPECT_EQ(board.Running(80, 3), (std::vector<std::string>{
                                      "[1/3] a  Connecting",
                                      note,
                                      "0 of 3 finished, 3 running, 0 waiting (2 running not shown)",
                                  }));
  // The note is far longer than 30 characters, so it must be cut like the device lines.
  for (const auto& line : board.Running(30, 24)) EXPECT_LE(Columns(line), 30u) << line;
}

TEST(FleetBoard, PaintFrameRedrawsTheLiveBlockInPlace) {
  struct Case {
    const char* name;
    // The number of live lines the last frame painted. Finished lines are not part of it, since
    // they have scrolled away and must not be painted over.
    size_t previous;
    std::vector<std::string> scrolled, live;
    std::string bytes;
  } cases[] = {
      {.name = "first frame moves no cursor up",
       .previous = 0,
       .scrolled = {},
       .live = {"x", "y"},
       .bytes = "\r\x1b[2Kx\r\n\x1b[2Ky\r\n\x1b[J"},
      {.name = "finished line scrolls above the live block",
       .previous = 2,
       .scrolled = {"done"},
       .live = {"x"},
       .bytes = "\r\x1b[2A\x1b[2Kdone\r\n\x1b[2Kx\r\n\x1b[J"},
      {.name = "last frame erases the live block",
       .previous = 3,
       .scrolled = {},
       .live = {},
       .bytes = "\r\x1b[3A\x1b[J"},
  };
  // In the expected bytes, 2K clears a line before it is rewritten, so no tail of a longer old
  // text stays, and the closing J clears the rows left below when the block shrinks. The first
  // frame leaves out the up move because terminals take a count of 0 as 1.
  for (const auto& c : cases) EXPECT_EQ(PaintFrame(c.previous, c.scrolled, c.live), c.bytes) << c.name;
}

TEST(FleetBoard, FitToWidthCountsCharactersNotBytes) {
  // The result is 4 bytes long for 3 characters; a cut after 3 bytes would split the "ü" and leave
  // invalid UTF-8.
  EXPECT_EQ(FitToWidth("Grüße", 3), "Grü");
  EXPECT_EQ(FitToWidth("Grüße", 10), "Grüße");
  EXPECT_EQ(FitToWidth("a\tb", 0), "");
}

}  // namespace
}  // namespace devlift
