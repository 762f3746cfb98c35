#pragma once

#include <cstddef>
#include <string>

namespace devlift {

// Whole lines to a file or a FIFO for another program to follow, written so
// that the reader never holds the writer up: a line the reader has no room
// for is dropped, a reader that went away ends the writing, and a FIFO
// without a reader yet is opened again at each line until one comes. Lines
// up to 4096 bytes reach a FIFO whole or not at all. The process must
// ignore SIGPIPE. Not thread-safe: the caller serialises.
class EventSink {
 public:
  // Raises std::runtime_error naming the file when it cannot be written.
  explicit EventSink(std::string path);
  ~EventSink();
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  // line ends with '\n'.
  void Write(const std::string& line);
  size_t Dropped() const { return dropped_; }

 private:
  bool Open();

  std::string path_;
  int fd_ = -1;
  bool fifo_ = false;
  bool ended_ = false;  // the reader went away or the file failed: nothing more is written
  size_t dropped_ = 0;
};

}  // namespace devlift
