/*
 * Keeps the display state of a list of devices and turns it into text lines and terminal bytes.
 * Stage, Progress, TransferEnded and Finished change the entry at a device's index; Running builds
 * the live block from these entries, while Finished queues a line that TakeFinished hands over
 * once. PaintFrame joins both kinds of line into one string and moves the cursor up by the height
 * of the previous live block, so the caller must remember how many live lines it painted last.
 * Indexes are not checked: they must be below the number of addresses given to the constructor.
 */
#include "fleet/FleetBoard.h"

#include <algorithm>
#include <cstdio>

#include "text/ByteCounts.h"

namespace devlift {

namespace {

// Long host names would leave no room for the stage.
constexpr size_t kMaxAddressWidth = 28;
constexpr size_t kBarWidth = 20;
constexpr size_t kMinBarWidth = 8;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts the bytes that start a UTF-8 character, one column for each: "é" is two bytes (0xC3 0xA9)
// but one column.
size_t Columns(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuationByte(c); }));
}

// "[#####     ] 45%", or the count alone when the size is unknown or wrong.
std::string Bar(uint64_t position, uint64_t size, size_t width) {
  // Size 0 would divide by zero, and a position past the size would make width - filled wrap
  // around to a huge count.
  if (size == 0 || position > size) return ByteCountText(position);
  // Rounded down, so the bar is full only at the end: 45 of 100 in a width of 20 gives 9 marks.
  const size_t filled = static_cast<size_t>(position * width / size);
  const int percent = static_cast<int>(position * 100 / size);
  char tail[8];
  std::snprintf(tail, sizeof tail, "%3d%%", percent);
  return "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "] " + tail;
}

}  // namespace

std::string FitToWidth(const std::string& text, size_t width) {
  std::string result;
  size_t columns = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!IsContinuationByte(c)) {
      // The cut falls only where a new character starts, so the last one kept has all its bytes.
      if (columns == width) break;
      ++columns;
    }
    const auto u = static_cast<unsigned char>(c);
    result += u < 0x20 || u == 0x7F ? ' ' : c;
  }
  return result;
}

FleetBoard::FleetBoard(std::vector<std::string> addresses) {
  for (auto& address : addresses) {
    addressWidth_ = std::max(addressWidth_, std::min(Columns(address), kMaxAddressWidth));
    devices_.emplace_back().Address = std::move(address);
  }
}

// Done stays as it is, so a late Stage or Progress call does not bring a finished device back into
// Running.
void FleetBoard::Start(size_t index) { devices_[index].Started = true; }

void FleetBoard::Stage(size_t index, const std::string& text) {
  Start(index);
  devices_[index].Stage = text;
  // Running prefers a transfer to the stage text, so the old transfer must go for the new stage to
  // show.
  devices_[index].Transfer.reset();
}

void FleetBoard::Progress(size_t index, const std::string& name, uint64_t position, uint64_t size) {
  Start(index);
  Device& device = devices_[index];
  device.Transfer = name;
  device.Position = position;
  device.Size = size;
}

void FleetBoard::TransferEnded(size_t index) { devices_[index].Transfer.reset(); }

void FleetBoard::Finished(size_t index, const std::string& outcome, const std::string& message) {
  Device& device = devices_[index];
  // The first outcome counts. A second call would raise finishedCount_ again, and the waiting
  // count in Running could wrap below zero.
  if (device.Done) return;
  device.Started = device.Done = true;
  device.Transfer.reset();
  ++finishedCount_;
  const std::string line = Prefix(index) + "finished: " + outcome + (message.empty() ? "" : "  " + message);
  // A text never has more columns than bytes, so this cuts nothing and only replaces control
  // characters; TakeFinished cuts to the terminal's width.
  finished_.push_back(FitToWidth(line, line.size()));
}

std::string FleetBoard::Prefix(size_t index) const {
  std::string address = FitToWidth(devices_[index].Address, kMaxAddressWidth);
  // resize counts bytes, so the missing columns are added to the byte size: 8 columns in a width
  // of 15 get 7 spaces.
  address.resize(address.size() + addressWidth_ - std::min(addressWidth_, Columns(address)), ' ');
  return "[" + std::to_string(index + 1) + "/" + std::to_string(devices_.size()) + "] " + address + "  ";
}

std::vector<std::string> FleetBoard::TakeFinished(size_t width) {
  std::vector<std::string> lines;
  lines.swap(finished_);
  for (auto& line : lines) line = FitToWidth(line, width);
  return lines;
}

std::vector<std::string> FleetBoard::Running(size_t width, size_t maxLines) const {
  if (maxLines == 0) return {};
  std::vector<std::string> lines;
  size_t running = 0, shown = 0;
  for (size_t i = 0; i < devices_.size(); ++i) {
    const Device& device = devices_[i];
    if (!device.Started || device.Done) continue;
    ++running;
    // With maxLines 5 and a note, three devices show. The loop goes on after that because running
    // must still count the others.
    if (shown + (note_.empty() ? 1 : 2) >= maxLines) continue;  // the note and the count line stay
    ++shown;
    const std::string prefix = Prefix(i);
    if (!device.Transfer) {
      lines.push_back(FitToWidth(prefix + (device.Stage.empty() ? "starting" : device.Stage), width));
      continue;
    }
    // The bar narrows first, then the file name is cut: the percentage always shows.
    const size_t room = width > Columns(prefix) ? width - Columns(prefix) : 0;
    const size_t nameWidth = Columns(*device.Transfer);
    const size_t fixed = 2 + 2 + 5;  // "  " before, "[" "]", " 100%"
    size_t barWidth = kBarWidth;
    // A name of 20 columns in a room of 45 leaves a bar of 45 - 20 - 9 = 16. In a room of 30 the
    // bar stops at 8 and the name is cut to 13.
    if (room < nameWidth + fixed + barWidth)
      barWidth = std::max(kMinBarWidth, room > nameWidth + fixed ? room - nameWidth - fixed : 0);
    const std::string bar = Bar(device.Position, device.Size, barWidth);
    const size_t nameRoom = room > Columns(bar) + 2 ? room - Columns(bar) - 2 : 0;
    lines.push_back(FitToWidth(prefix + FitToWidth(*device.Transfer, nameRoom) + "  " + bar, width));
  }
  const size_t waiting = devices_.size() - finishedCount_ - running;
  std::string count = std::to_string(finishedCount_) + " of " + std::to_string(devices_.size()) + " finished, " +
                      std::to_string(running) + " running, " + std::to_string(waiting) + " waiting";
  if (shown < running) count += " (" + std::to_string(running - shown) + " running not shown)";
  if (!note_.empty() && maxLines > 1) lines.push_back(FitToWidth(note_, width));
  lines.push_back(FitToWidth(count, width));
  return lines;
}

// With no previous lines the cursor-up sequence is left out, because terminals take a count of 0
// as 1.
std::string PaintFrame(size_t previousLines, const std::vector<std::string>& scrolled,
                       const std::vector<std::string>& live) {
  // Back to the first line of the old block; lines written over it scroll
  // the finished ones into the terminal's history like plain output.
  std::string frame = previousLines ? "\r\x1b[" + std::to_string(previousLines) + "A" : "\r";
  for (const auto* lines : {&scrolled, &live})
    for (const auto& line : *lines) frame += "\x1b[2K" + line + "\r\n";
  frame += "\x1b[J";  // what the old block had below the new one
  return frame;
}

}  // namespace devlift
