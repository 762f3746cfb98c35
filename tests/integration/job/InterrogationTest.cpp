// The check of one device against the simulated device: interrogation,
// recognition and descriptor selection, with every failure's exact text.
#include "JobFixture.h"
#include "support/FreePort.h"

// Case rows name only the device fields they change; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace devlift::test {
namespace {

using Page = JobDisplay::Page;

TEST_F(JobTest, ReadsTheDeviceAndNamesItsDescriptors) {
  StartDevice({});
  auto job = MakeJob(device_->Address());
  job->SourceLocation = work_->Path();  // no descriptors there: nothing on offer
  Start(*job);

  EXPECT_EQ(job->View().VisiblePage(), Page::Description);
  EXPECT_EQ(job->OsName, "CVA-OS");
  EXPECT_EQ(job->OsVersion, "4.1.0.0");
  EXPECT_EQ(job->ModelName, "Callvault 110");
  EXPECT_EQ(job->AppVersion, "6.0.0.0");
  EXPECT_EQ(job->DeviceKind, 1);
  EXPECT_EQ(job->DeviceModel, 1);
  EXPECT_EQ(job->CpuType, 2);
  EXPECT_EQ(job->CpuClock, 2);
  EXPECT_EQ(job->Enclosure, 1);
  EXPECT_EQ(job->DiskKind, 1);
  EXPECT_EQ(job->OsDescriptor, "CVAi64hd.ini");
  EXPECT_EQ(job->AppDescriptor, "CV110.ini");
  EXPECT_EQ(job->View().Title, "Update Callvault 110 at " + device_->Address());
  // An ASSERT, because the next line indexes the report and must not run on an empty one.
  ASSERT_GE(job->DeviceReport.size(), 3u);
  // In an FTP reply of several lines, the first has a hyphen after its code, here "226-", and the
  // job keeps that prefix in DeviceReport.
  EXPECT_EQ(job->DeviceReport[0], "226-CVA-OS 4.1.0.0 build 42") << "the report's first line keeps its code";
  EXPECT_TRUE(boxes_.Shown.empty());
  EXPECT_EQ(device_->Events("quit").size(), 1u) << "interrogation closes its connection";
}

// These failures cancel the job and show one error box, unlike a device that is read but gets no
// descriptor, which ends on the information page without a box.
TEST_F(JobTest, EndsWithTheExactTextOfEachInterrogationFailure) {
  const std::string cannot = kCannotUpgradeText;
  // The row without a CPU line expects a text that begins with a space: the message is the model
  // name, " version ", the OS version and the refusal, and here the model name is still empty.
  struct Case {
    const char* name;
    DeviceProfile setup;
    std::string expected;  // "@" stands for the device's address
  } cases[] = {
      {"login refused", {.Extra = {"--refuse-login"}}, "Password or username wrong \nErrorMessage : "},
      {"report of two lines", {.Extra = {"--bare-report"}}, cannot},
      {"no CPU line", {.CpuLine = "Board rev. 3", .ReportLines = {"Hard Disk"}}, " version 4.1.0.0\n" + cannot},
      {"no boot file", {.Extra = {"--no-boot"}}, cannot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorded boxes outlast a case, so without this the count of exactly one would fail from
    // the second row on.
    boxes_.Shown.clear();
    StartDevice(c.setup);
    auto job = MakeJob(device_->Address());
    job->SourceLocation = work_->Path();
    Start(*job);
    EXPECT_EQ(job->View().ModalResult, mrCancel);
    ASSERT_EQ(boxes_.Shown.size(), 1u);
    EXPECT_EQ(boxes_.Shown[0].Caption, "Devlift Error");
    // Masking tests for the error icon alone and leaves the box free to carry other flags.
    EXPECT_EQ(boxes_.Shown[0].Flags & MessageBoxes::MB_ICONERROR, MessageBoxes::MB_ICONERROR);
    // The looser check is picked by the row's name, so renaming that row sends it to the exact
    // comparison, which fails because the FTP client's own message follows the fixed text.
    if (std::string(c.name) == "login refused") {
      // rfind with position 0 can match only at the start, so a result of 0 means that the text
      // begins with the expected words.
      EXPECT_EQ(job->ErrorText.rfind(c.expected, 0), 0u) << job->ErrorText;
      EXPECT_GT(job->ErrorText.size(), c.expected.size()) << "the FTP client's error message follows";
      // The error text is shown to the user and includes what the FTP client reported, so the
      // password must not appear in it.
      EXPECT_EQ(job->ErrorText.find(SimDevice::kPassword), std::string::npos);
    } else {
      EXPECT_EQ(job->ErrorText, c.expected);
    }
  }
}

TEST_F(JobTest, NoDeviceAtTheAddress) {
  // No device is started, so the connection attempt fails at a free loopback port. The job ends
  // there, which is why no source location is set.
  const std::string address = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  auto job = MakeJob(address);
  Start(*job);
  EXPECT_EQ(job->ErrorText, "Connecting to " + address + " failed.");
  EXPECT_EQ(job->View().ModalResult, mrCancel);
}

TEST_F(JobTest, DescriptorNamesForEverySuffixGroup) {
  // The OS descriptor name is pieced together from what was read. CVAi64hd.ini is CVA, i for the
  // CPU, 64 for the clock and hd for the hard disk; another CPU without a clock gives CVAehd.ini.
  // In group C, VXAcocdr.ini is VXA, co for the codec, cd for the drive and r for a rack, while
  // VXBnonod.ini has neither codec nor drive and ends in d for desktop.
  struct Case {
    const char* name;
    DeviceProfile setup;
    std::string os, app;
  } cases[] = {
      {"A: AT91R40008 at 64 MHz on a hard disk", {}, "CVAi64hd.ini", "CV110.ini"},
      {"A: on an SSD takes the s", {.ReportLines = {"SSD 32GB"}}, "CVAi64hds.ini", "CV110.ini"},
      {"A: other CPU, no clock", {.CpuLine = "CPU ARM9 Desktop"}, "CVAehd.ini", "CV110.ini"},
      {"A: -32MHz and 64MHz, 64 wins", {.CpuLine = "CPU X -32MHz 64MHz Desktop"}, "CVAe64hd.ini", "CV110.ini"},
      {"B: CD-RW",
       {.OsName = "FHA-OS", .Model = "Faxhaven 10", .ReportLines = {"Hard Disk", "CD-RW"}},
       "FHAcd.ini",
       "FH10.ini"},
      {"C: codec, CD, rack marker wins over Desktop",
       {.OsName = "VXA-OS",
        .Model = "Voxharbor V1",
        .ReportLines = {"Hard Disk", "CODEC", "CD-RW"},
        .Extra = {"--rack-marker"}},
       "VXAcocdr.ini",
       "VX1.ini"},
      {"C: rack from the B.19 probe",
       {.OsName = "VXB-OS", .Model = "Voxharbor V2", .CpuLine = "CPU X", .Extra = {"--with-b19"}},
       "VXBnonor.ini",
       "VX2.ini"},
      {"C: desktop when B.19 is missing",
       {.OsName = "VXB-OS", .Model = "Voxharbor V2", .CpuLine = "CPU X"},
       "VXBnonod.ini",
       "VX2.ini"},
      {"D: shared model under kind 11", {.OsName = "CVS-OS", .Model = "Callvault Duo"}, "CVSnod.ini", "CVDUO.ini"},
      {"E: rack always",
       {.OsName = "VXR-OS", .Model = "Voxharbor Pro", .ReportLines = {"Hard Disk", "CD-RW"}},
       "VXRcdr.ini",
       "VXPRO.ini"},
      {"F: SD card",
       {.OsName = "CVM-OS", .Model = "Callvault Mini", .ReportLines = {"Hard Disk", "SD-Card"}},
       "CVMsd.ini",
       "CVMINI.ini"},
      {"G: flash ROM-disk",
       {.OsName = "EBA-OS", .Model = "Edgebox 18", .ReportLines = {"Flash Rom-Disk"}},
       "EBA18sdrom.ini",
       "EBA18cpy.ini"},
      {"G: second name of model 30", {.OsName = "EBXRT", .Model = "Edgebox 20 Plus"}, "EBX24sdrom.ini", "EBC20cpy.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartDevice(c.setup);
    // Made after StartDevice, since the address comes from the device that this case has just
    // started.
    auto job = MakeJob(device_->Address());
    job->SourceLocation = work_->Path();
    Start(*job);
    // Only the names are compared; the source folder holds no such files, and the job still has to
    // work them out.
    EXPECT_EQ(job->OsDescriptor, c.os);
    EXPECT_EQ(job->AppDescriptor, c.app);
    EXPECT_EQ(job->View().VisiblePage(), Page::Description);
  }
}

TEST_F(JobTest, DevicesThatGetNoDescriptorEndOnTheInformationPage) {
  // ReportLines replaces the default lines instead of adding to them, so a row listing only
  // "Memory 64MB" has no storage marker left. "Rom Disk" is refused here for the default model,
  // while "Flash Rom-Disk" on an Edgebox 18 gets a descriptor in the table above.
  struct Case {
    const char* name;
    DeviceProfile setup;
  } cases[] = {
      {"ROM disk", {.ReportLines = {"Rom Disk"}}},
      {"flash disk", {.ReportLines = {"Flash Disk"}}},
      {"no storage marker", {.ReportLines = {"Memory 64MB"}}},
      {"kind-2 OS with a foreign model", {.OsName = "CVB-OS", .Model = "Callvault 110"}},
      {"unknown OS", {.OsName = "XYZ-OS"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartDevice(c.setup);
    auto job = MakeJob(device_->Address());
    job->SourceLocation = work_->Path();
    Start(*job);
    EXPECT_EQ(job->View().VisiblePage(), Page::Info);
    EXPECT_EQ(job->View().InfoLabel, c.setup.Model + " version " + c.setup.OsVersion + "\n" + kCannotUpgradeText);
    EXPECT_TRUE(job->OsDescriptor.empty());
    EXPECT_TRUE(boxes_.Shown.empty());
  }
}

// The Faxhaven 20 used here reports no CD-RW line, so the job must ask unless the device offers
// I.COPY. Yes gives the cd descriptor and no gives the no one.
TEST_F(JobTest, AsksForTheCdDriveOnlyWhenItCannotTell) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::deque<int> answers;
    bool asked;
    int modalResult;
    std::string os;
  } cases[] = {
      {.name = "yes", .answers = {MessageBoxes::IDYES}, .asked = true, .modalResult = mrNone, .os = "FHBcd.ini"},
      {.name = "no", .answers = {MessageBoxes::IDNO}, .asked = true, .modalResult = mrNone, .os = "FHBno.ini"},
      {.name = "cancel closes without a box",
       .answers = {MessageBoxes::IDCANCEL},
       .asked = true,
       .modalResult = mrCancel,
       .os = ""},
      {.name = "I.COPY present: not asked",
       .extra = {"--with-icopy"},
       .asked = false,
       .modalResult = mrNone,
       .os = "FHBcd.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the shown boxes and the prepared answers are reset, so neither carries over from the
    // row before.
    boxes_.Shown.clear();
    boxes_.Answers = c.answers;
    StartDevice({.OsName = "FHB-OS", .Model = "Faxhaven 20", .Extra = c.extra});
    auto job = MakeJob(device_->Address());
    job->SourceLocation = work_->Path();
    Start(*job);
    // An ASSERT, since the checks below read the first box and there is none if the question was
    // not asked.
    ASSERT_EQ(boxes_.Shown.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(boxes_.Shown[0].Caption, "Device update question");
      EXPECT_EQ(boxes_.Shown[0].Text,
                "Could not automatically determine if a CD drive is present.\nDoes the device at " +
                    device_->Address() + " has a CD drive?\nWhen unsure, press Cancel.");
      // The flags are compared as a whole, 0x233, and not bit by bit, so any added or dropped flag
      // fails the test.
      EXPECT_EQ(boxes_.Shown[0].Flags, 0x3u | 0x30u | 0x200u);
    }
    EXPECT_EQ(job->View().ModalResult, c.modalResult);
    EXPECT_EQ(job->OsDescriptor, c.os);
    // Cancelling is the user's choice and not a failure: the job closes with no error text, and
    // the count above shows that no error box followed the question.
    if (c.modalResult == mrCancel) {
      EXPECT_TRUE(job->ErrorText.empty());
    }
  }
}

// In active mode the device opens the data connection to the job, in passive mode the job opens it
// to the device. The mode has to be set before Start, which runs the whole interrogation.
TEST_F(JobTest, WorksInActiveAndPassiveMode) {
  for (bool passive : {false, true}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    StartDevice({});
    auto job = MakeJob(device_->Address());
    job->PassiveMode = passive;
    job->SourceLocation = work_->Path();
    Start(*job);
    EXPECT_EQ(job->View().VisiblePage(), Page::Description);
    EXPECT_EQ(job->ModelName, "Callvault 110") << "the boot file came over the data connection";
  }
}

TEST_F(JobTest, AReportCommandThatFailsLateReconnects) {
  // "Hard Disk" must stay in the list, since without a storage marker the job would end on the
  // information page even after a good reconnect. The single letters only lengthen the report.
  StartDevice({.ReportLines = {"Hard Disk", "a", "b", "c", "d", "e"}, .Extra = {"--fail-report-after", "7"}});
  auto job = MakeJob(device_->Address());
  job->SourceLocation = work_->Path();
  Start(*job);
  // Two logins show that the job came back in a new session, and the Description page below shows
  // that the second attempt went through. A report past the size limits, by contrast, is not asked
  // for again.
  EXPECT_EQ(device_->Events("login").size(), 2u);
  EXPECT_EQ(job->View().VisiblePage(), Page::Description);
}

}  // namespace
}  // namespace devlift::test
