// The update job's step for a member an earlier, cut upload may have left on
// the device: skipped when it is there whole, continued where it was cut.
#include "job/UpdateJob.h"

namespace devlift {

bool UpdateJob::SkipIfOnDevice(const std::string& localPath, const TAbZipItem& item, UploadedMember& done) {
  const std::string& name = item.FileName;
  const uint64_t size = item.UncompressedSize;
  const Transfer member{Transfer::Kind::Upload, name, size};
  // Another writer may have replaced it with bytes of the same size: without a digest it is read back.
  const MemberFinding check = CheckMemberOnDevice(*FtpClient, {name, size, item.Crc32, localPath, false});
  if (!check.Holds()) {
    Log("resume: " + name + " is sent again: " + check.Text);
    return false;
  }
  observer_.MemberResumed(member, MemberSending::Skipped, 0);
  observer_.MemberChecked(member, check.ConfirmedBy, size);
  Log("resume: " + name + " skipped, already on the device: " + check.Text);
  done.Sending = MemberSending::Skipped;
  return true;
}

bool UpdateJob::ResumeMember(const std::string& localPath, const TAbZipItem& item, ResumeStep step,
                             UploadedMember& done) {
  const std::string& name = item.FileName;
  const uint64_t size = item.UncompressedSize;
  const Transfer member{Transfer::Kind::Upload, name, size};
  if (step.Action == ResumeStep::Kind::Whole || abortRequested_.load()) return false;
  if (step.Action == ResumeStep::Kind::Skip) return SkipIfOnDevice(localPath, item, done);
  // The device's own count is where its copy ends; more than the member holds is no copy of it.
  uint64_t held = 0;
  const SizeResult sized = FtpClient->Size(name, held);
  // All of it arrived before the earlier job could hear so: checked as a confirmed one would be.
  if (sized == SizeResult::Known && held == size) return SkipIfOnDevice(localPath, item, done);
  if (sized != SizeResult::Known || held == 0 || held > size) {
    Log("resume: " + name + " is sent whole: the device holds " +
        (sized == SizeResult::Known ? std::to_string(held) + " of " + std::to_string(size) + " bytes"
                                    : "no size (" + FtpClient->LastResponse() + ")"));
    return false;
  }
  transfer_ = Transfer{Transfer::Kind::Upload, name, size - held};
  observer_.TransferStarted(*transfer_);
  observer_.MemberResumed(member, MemberSending::Continued, held);
  const ContinueResult continued = FtpClient->PutFrom(localPath, name, held);
  EndTransfer(continued == ContinueResult::Sent);
  if (continued != ContinueResult::Sent) {
    const char* why = continued == ContinueResult::RestRefused             ? "the device refused REST"
                      : continued == ContinueResult::StoreRefusedAfterRest ? "the device refused STOR after REST"
                                                                           : "the transfer failed";
    Log("resume: continuing " + name + " from " + std::to_string(held) + " failed (" + why + ": " +
        FtpClient->ErrorMessage() + "); it is sent whole");
    return false;
  }
  const MemberFinding check = CheckMemberOnDevice(*FtpClient, {name, size, item.Crc32, localPath, false});
  observer_.MemberChecked(member, check.Holds() ? check.ConfirmedBy : MemberConfirmation::None,
                          check.Holds() ? size : 0);
  if (!check.Holds()) {
    Log("resume: " + name + " continued from " + std::to_string(held) + " does not match (" + check.Text +
        "); it is sent whole");
    return false;
  }
  Log("resume: " + name + " continued from " + std::to_string(held) + ", " + check.Text);
  done.Sending = MemberSending::Continued;
  done.ContinuedFrom = held;
  return true;
}

}  // namespace devlift
