/*
 * Reads a fleet list in CSV form and gathers the problems it finds, so that one attempt can report
 * several. ParseFleetFile cuts the text into lines and SplitCsv cuts each line into fields;
 * ReadHeader then maps the header's names to column numbers, by which the later lines are read
 * into devices. FindDuplicateDevices checks the list as a whole at the end. A single problem is
 * enough for a FleetFileError, so a list is returned only when there was none.
 */
#include "fleet/FleetFile.h"

#include <map>

#include "files/DeviceFileName.h"
#include "ftp/FtpHostName.h"
#include "settings/KnownDevices.h"
#include "text/Strings.h"

namespace devlift {

namespace {

// Splits one CSV line; false when a quoted field is not closed.
bool SplitCsv(const std::string& line, std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  bool quoted = false, wasQuoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // A doubled quote inside a quoted field stands for one quote: "a""b" is read as a"b.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && Trim(field).empty()) {
      // A quote opens a quoted field only at its start, where blanks before it are dropped; in
      // ab"c it is an ordinary character.
      quoted = wasQuoted = true;
      field.clear();
    } else if (c == ',') {
      // Quoting keeps blanks at the ends, which a password may need; an unquoted field is trimmed.
      fields.push_back(wasQuoted ? field : Trim(field));
      field.clear();
      wasQuoted = false;
    } else {
      field += c;
    }
  }
  // Lines are split one at a time, so a quoted field cannot run on into the next line.
  if (quoted) return false;
  // The last field has no comma after it. A line ending in a comma thus gets an empty last field:
  // "a,b," has three.
  fields.push_back(wasQuoted ? field : Trim(field));
  return true;
}

// Finds the columns in the header; false when address or user is missing.
bool ReadHeader(const std::vector<std::string>& fields, const std::string& where, int& addressColumn, int& userColumn,
                int& passwordColumn, int& nameColumn, int& fingerprintColumn, std::vector<std::string>& problems) {
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string name = ToLowerAscii(fields[i]);
    int* column = name == "address"           ? &addressColumn
                  : name == "user"            ? &userColumn
                  : name == "password"        ? &passwordColumn
                  : name == "name"            ? &nameColumn
                  : name == "tls_fingerprint" ? &fingerprintColumn
                                              : nullptr;
    // A column number of -1 means not seen yet. Unknown and repeated columns are noted without
    // stopping, so the lines below are still checked.
    if (!column)
      problems.push_back(where + "unknown column '" + fields[i] + "'");
    else if (*column >= 0)
      problems.push_back(where + "column '" + fields[i] + "' appears twice");
    else
      *column = static_cast<int>(i);
  }
  if (addressColumn >= 0 && userColumn >= 0) return true;
  problems.push_back(where + "the header must name the columns address and user (and optionally password and name)");
  return false;
}

}  // namespace

std::string DeviceLabel(const FleetDevice& device) {
  return device.Name.empty() ? device.Address : device.Name + " " + device.Address;
}

std::vector<std::string> FindDuplicateDevices(const std::vector<FleetDevice>& devices) {
  std::vector<std::string> problems;
  std::map<std::string, const FleetDevice*> addresses;
  std::map<std::string, const FleetDevice*> folders;
  for (const auto& device : devices) {
    // Empty addresses would all count as duplicates of each other; ParseFleetFile reports them
    // itself.
    if (device.Address.empty()) continue;
    const std::string where = "line " + std::to_string(device.Line) + ": ";
    // emplace keeps the entry already there, so a third copy is also reported against the first
    // one's line. The map points into devices, which must not change meanwhile.
    const auto [same, added] = addresses.emplace(DeviceAddressKey(device.Address), &device);
    if (!added) {
      problems.push_back(where + "device " + device.Address + " is already listed on line " +
                         std::to_string(same->second->Line));
      // A repeated address would give the same folder name too, and one problem is enough for it.
      continue;
    }
    // Addresses that differ only in characters a file name cannot hold
    // would share a working folder and a job log.
    const auto [clash, fresh] = folders.emplace(DeviceFileName(device.Address), &device);
    if (!fresh)
      problems.push_back(where + "device " + device.Address + " would share its working folder and job log with " +
                         clash->second->Address + " on line " + std::to_string(clash->second->Line));
  }
  return problems;
}

// The base class is initialised before problems_, so front() is read before the vector is moved
// away.
FleetFileError::FleetFileError(std::vector<std::string> problems)
    : std::runtime_error(problems.empty() ? "fleet file is not valid" : problems.front()),
      problems_(std::move(problems)) {}

std::vector<FleetDevice> ParseFleetFile(const std::string& text) {
  std::vector<std::string> problems;
  std::vector<FleetDevice> devices;
  int addressColumn = -1, userColumn = -1, passwordColumn = -1, nameColumn = -1, fingerprintColumn = -1;
  size_t columns = 0;
  bool headerRead = false;
  int lineNumber = 0;
  std::vector<std::string> fields;

  size_t start = 0;
  // start may equal the size, so an empty text or one ending in a line break gives one last empty
  // line, where the loop breaks. "a\nb" is read at 0 and 2, and start 4 ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Trim(line).empty()) {
      if (end == text.size()) break;
      continue;
    }
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    if (!SplitCsv(line, fields)) {
      problems.push_back(where + "a quoted field is not closed");
      continue;
    }
    if (!headerRead) {
      // Set before the header is checked, so a bad header is not reported as an empty file as
      // well. Without its columns no later line can be read, hence the break.
      headerRead = true;
      columns = fields.size();
      if (!ReadHeader(fields, where, addressColumn, userColumn, passwordColumn, nameColumn, fingerprintColumn,
                      problems))
        break;
      continue;
    }
    // This also keeps the column numbers used below within fields.
    if (fields.size() != columns) {
      problems.push_back(where + "expected " + std::to_string(columns) + " fields, found " +
                         std::to_string(fields.size()));
      continue;
    }
    FleetDevice device;
    // Blank lines are counted too, so the number matches what an editor shows.
    device.Line = lineNumber;
    device.Address = fields[static_cast<size_t>(addressColumn)];
    device.User = fields[static_cast<size_t>(userColumn)];
    if (passwordColumn >= 0 && !fields[static_cast<size_t>(passwordColumn)].empty())
      device.Password = fields[static_cast<size_t>(passwordColumn)];
    if (nameColumn >= 0) device.Name = fields[static_cast<size_t>(nameColumn)];
    if (fingerprintColumn >= 0 && !fields[static_cast<size_t>(fingerprintColumn)].empty()) {
      const std::string& given = fields[static_cast<size_t>(fingerprintColumn)];
      if (auto parsed = ParseFingerprint(given))
        device.TlsFingerprint = *parsed;
      else
        problems.push_back(where + "tls_fingerprint wants sha256: and 64 hex digits, not '" + given + "'");
    }
    if (device.Address.empty()) problems.push_back(where + "the address is empty");
    if (device.User.empty()) problems.push_back(where + "the user is empty");
    // A device with a problem is still added, so that its address takes part in the duplicate
    // check.
    devices.push_back(std::move(device));
  }
  if (!headerRead) problems.push_back("line 1: the file is empty; it needs a header: address,user[,password]");
  const auto duplicates = FindDuplicateDevices(devices);
  problems.insert(problems.end(), duplicates.begin(), duplicates.end());
  if (!problems.empty()) throw FleetFileError(problems);
  return devices;
}

}  // namespace devlift
