#include "history/HistoryRecords.h"

namespace devlift {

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
