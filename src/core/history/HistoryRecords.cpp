/*
 * Converts between the text a history record stores and the values the code works with: times
 * become seconds, and enum values become names and back. The reverse lookups compare against the
 * forward functions' results, so a stored name is spelled in one place only.
 */
#include "history/HistoryRecords.h"

#include <cstdio>

namespace devlift {

std::optional<std::time_t> HistorySecond(const std::string& time) {
  std::tm utc{};
  char t = 0;
  // All seven fields must be read: a bare date yields three and is refused. Anything after the
  // seconds, such as ".250Z", is ignored.
  if (std::sscanf(time.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &t, &utc.tm_hour,
                  &utc.tm_min, &utc.tm_sec) != 7 ||
      t != 'T')
    return std::nullopt;
  // tm counts years from 1900 and months from 0, so 2026-03 becomes 126 and 2.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return timegm(&utc);
}

const char* ConfirmationName(MemberConfirmation confirmation) {
  switch (confirmation) {
    case MemberConfirmation::None:
      return "none";
    case MemberConfirmation::Size:
      return "size";
    case MemberConfirmation::Hash:
      return "hash";
    case MemberConfirmation::ReadBack:
      return "read-back";
  }
  return "none";
}

const char* SendingName(MemberSending sending) {
  switch (sending) {
    case MemberSending::Pending:
      return "pending";
    case MemberSending::Whole:
      return "whole";
    case MemberSending::Continued:
      return "continued";
    case MemberSending::Skipped:
      return "skipped";
  }
  return "pending";
}

MemberConfirmation ConfirmationFromName(const std::string& name) {
  // None is left out because it is the fallback; a new value must be listed here or its stored
  // name reads back as None.
  for (auto value : {MemberConfirmation::Size, MemberConfirmation::Hash, MemberConfirmation::ReadBack})
    if (name == ConfirmationName(value)) return value;
  return MemberConfirmation::None;
}

MemberSending SendingFromName(const std::string& name) {
  for (auto value : {MemberSending::Whole, MemberSending::Continued, MemberSending::Skipped})
    if (name == SendingName(value)) return value;
  return MemberSending::Pending;
}

}  // namespace devlift
