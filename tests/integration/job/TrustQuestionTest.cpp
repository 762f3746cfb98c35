// The desktop program's question on first contact with a device whose
// certificate no trusted authority signed: "Trust this device?" through the
// message boxes, with the fingerprint; No sends nothing and pins nothing.
#include "JobFixture.h"
#include "ftp/FtpHostName.h"
#include "settings/KnownDevices.h"
#include "support/TestCertificates.h"

// Case rows name only the fields they use; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace devlift::test {
namespace {

TEST_F(JobTest, TheDesktopAsksBeforeItTrustsADevice) {
  auto certificate = MakeSelfSignedCertificate(*work_, "device");
  StartDevice({.Extra = {"--tls", certificate.Pem}});
  const std::string pins = home_->Path() + "/Merolux/Devlift/known-devices";
  struct Case {
    const char* name;
    int answer;
    bool trusted;
  } cases[] = {{"No: nothing sent, nothing pinned", MessageBoxes::IDNO, false},
               {"Yes: pinned, the job goes on", MessageBoxes::IDYES, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.Shown.clear();
    boxes_.Answers = {c.answer};
    auto job = MakeJob(device_->Address());
    job->SourceLocation = work_->Path();
    Start(*job);
    ASSERT_FALSE(boxes_.Shown.empty());
    const auto& asked = boxes_.Shown[0];
    EXPECT_EQ(asked.Caption, "Trust this device?");
    EXPECT_NE(asked.Text.find("SHA256:" + certificate.Sha256), std::string::npos) << asked.Text;
    EXPECT_NE(asked.Text.find("Trust this device?"), std::string::npos) << asked.Text;
    EXPECT_EQ(asked.Flags & 0xF, MessageBoxes::MB_YESNO);
    EXPECT_EQ(asked.Flags & 0xF00, MessageBoxes::MB_DEFBUTTON2) << "No is the default answer";
    const auto pinned = KnownDevices(pins).Find(DeviceAddressKey(device_->Address()));
    if (!c.trusted) {
      EXPECT_FALSE(pinned.has_value());
      EXPECT_TRUE(device_->Events("login").empty()) << "a login went to a device that was not trusted";
      EXPECT_NE(job->ErrorText.find("was not trusted; nothing was sent"), std::string::npos) << job->ErrorText;
      continue;
    }
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(pinned->Fingerprint, certificate.Sha256);
    EXPECT_EQ(job->View().VisiblePage(), JobDisplay::Page::Description);
    EXPECT_TRUE(job->SessionEncrypted);
    EXPECT_EQ(boxes_.Shown.size(), 1u) << "one question, no further box";
  }
  // Pinned now: the next job asks nothing.
  boxes_.Shown.clear();
  auto again = MakeJob(device_->Address());
  again->SourceLocation = work_->Path();
  Start(*again);
  EXPECT_TRUE(boxes_.Shown.empty());
  EXPECT_EQ(again->View().VisiblePage(), JobDisplay::Page::Description);
}

}  // namespace
}  // namespace devlift::test
