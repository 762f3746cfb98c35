#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devlift {

// What a fleet's live display shows, from plain values only, so it is
// checked without a terminal: a line per running device with its stage and a
// progress bar, and a line per finished device, handed out once to scroll
// above the running ones. Not thread-safe: the caller serialises.
class FleetBoard {
 public:
  explicit FleetBoard(std::vector<std::string> addresses);

  void Stage(size_t index, const std::string& text);
  // size 0: unknown, the byte count alone.
  void Progress(size_t index, const std::string& name, uint64_t position, uint64_t size);
  void TransferEnded(size_t index);
  // A line above the count line from now on ("stopping: …").
  void SetNote(std::string note) { note_ = std::move(note); }
  // outcome as the table names it; message: why, when it failed.
  void Finished(size_t index, const std::string& outcome, const std::string& message);

  // The finished lines not taken yet, in the order the devices finished,
  // none wider than width columns: a line the terminal wraps would leave its
  // second row over the live block the frame clears line by line. The table
  // at the end keeps the whole message.
  std::vector<std::string> TakeFinished(size_t width);
  // One line per running device in the fleet's order, then a count of
  // finished, running and waiting devices; none wider than width columns,
  // at most maxLines lines (a short terminal cannot move its cursor above
  // its top, so a taller block would not be redrawn in place).
  std::vector<std::string> Running(size_t width, size_t maxLines) const;

 private:
  struct Device {
    std::string Address;
    bool Started = false;
    bool Done = false;
    std::string Stage;
    std::optional<std::string> Transfer;  // the file moving, if any
    uint64_t Position = 0;
    uint64_t Size = 0;
  };

  std::string Prefix(size_t index) const;
  void Start(size_t index);

  std::vector<Device> devices_;
  std::vector<std::string> finished_;  // lines not taken yet
  std::string note_;
  size_t finishedCount_ = 0;
  size_t addressWidth_ = 0;
};

// The bytes that turn a terminal's live block of previousLines lines (the
// cursor below it) into the scrolled lines followed by the new live lines,
// with the cursor below them again: one write, so the frame does not flicker.
std::string PaintFrame(size_t previousLines, const std::vector<std::string>& scrolled,
                       const std::vector<std::string>& live);

// The text cut to width columns (UTF-8 aware), control characters as spaces:
// device texts must not move the cursor.
std::string FitToWidth(const std::string& text, size_t width);

}  // namespace devlift
