/*
 * Runs the Python device script as a child process and reads back what it logged. The constructor
 * blocks until the script has printed its port, so the address is valid as soon as the object
 * exists. What happened afterwards is learned from the event log, parsed afresh at every call of
 * Events.
 */
#include "support/SimDevice.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace devlift::test {

std::string SimEvent::operator[](const std::string& key) const {
  auto found = Fields.find(key);
  // A key that was not logged reads as empty, just like one logged with empty text.
  return found == Fields.end() ? std::string() : found->second;
}

SimDevice::SimDevice(const std::vector<std::string>& options) {
  std::vector<std::string> argv = {Python(),     SourceDir() + "/tests/fakes/sim_device.py",
                                   "--root",     root_.Path(),
                                   "--user",     kUser,
                                   "--password", kPassword,
                                   "--events",   work_ / "events.jsonl"};
  argv.insert(argv.end(), options.begin(), options.end());
  process_ = std::make_unique<ChildProcess>(argv);
  // The time-out and an early exit of the script both give an empty line, which fails the prefix
  // check below.
  std::string first = process_->ReadLine(std::chrono::seconds(20));
  if (first.rfind("PORT ", 0) != 0)
    throw std::runtime_error("simulated device did not start (first line: \"" + first + "\")");
  // "PORT 2121" without its first five characters leaves "2121".
  port_ = std::stoi(first.substr(5));
  if (std::find(options.begin(), options.end(), "--ipv6") != options.end()) host_ = "[::1]";
}

// process_ is declared after both folders and so destroyed first: the script is dead before its
// folders are removed.
SimDevice::~SimDevice() = default;

std::vector<SimEvent> SimDevice::Events() const {
  std::vector<SimEvent> events;
  std::ifstream in(work_ / "events.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    // The false makes broken JSON come back as a discarded value instead of an exception.
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object()) continue;  // a line still being written
    SimEvent event;
    for (const auto& [key, value] : record.items()) {
      // dump() would put quotes around a string, so strings are taken as they are.
      std::string text = value.is_string() ? value.get<std::string>() : value.dump();
      if (key == "event")
        event.Kind = text;
      else
        event.Fields[key] = text;
    }
    events.push_back(std::move(event));
  }
  return events;
}

std::vector<SimEvent> SimDevice::Events(const std::string& kind) const {
  std::vector<SimEvent> matching;
  for (auto& event : Events())
    if (event.Kind == kind) matching.push_back(std::move(event));
  return matching;
}

}  // namespace devlift::test
