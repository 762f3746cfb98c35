// An update server (or proxy) that fails while the job checks for updates or
// downloads an archive: the HTTP client's error reaches the user, the window
// offers its way out, and no piece of an archive is left in the updates folder.
#include <filesystem>

#include "FaultFixture.h"
#include "support/LoopbackServers.h"

namespace fs = std::filesystem;

namespace devlift::test {
namespace {

using Page = JobDisplay::Page;

enum class Stage { Check, Download };

struct ServerFault {
  const char* name;
  // Path on the test server that misbehaves; the rest of the address follows
  // it as a query, so the server still sees the fault's path.
  std::string path;
  std::string expected;  // part of the message
};

const ServerFault kServerFaults[] = {
    {"404 taken for a document", "status/404?", "HTTP 404 Not Found from http://127.0.0.1:"},
    {"500 taken for a document", "status/500?", "HTTP 500 Internal Server Error from http://127.0.0.1:"},
    {"redirection loop followed for ever", "redirect-loop?", "Too many redirections (more than 5)"},
    {"body that stops half-way taken as complete", "truncated?", "broke off"},
    {"trickle slower than the time-out waited for",
     "trickle?bytes=20&interval=4&rest=", "for 1 s; the request timed out"},
};

class ServerFaultTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    server_ = std::make_unique<HttpTestServer>(sourceDir_.Path());
  }

  // Runs a job against a healthy device to the point where the server's
  // error escaped a handler; false when it got no error.
  std::unique_ptr<UpdateJob> RunIntoTheFault(Stage stage, const std::string& serverBase) {
    device_ = StartSimDevice();
    auto job = MakeJob(*device_);
    job->UpdateServerBase = serverBase;
    escaped_ = Start(*job);
    if (stage == Stage::Download && !escaped_) {
      EXPECT_EQ(job->View().VisiblePage(), Page::Description);
      escaped_ = Run(*job, [&] { job->ButtonUpdateClick(); });
    }
    return job;
  }

  void ExpectShownAndClosed(UpdateJob& job, const std::string& expected) {
    ASSERT_TRUE(escaped_) << "no error";
    EXPECT_NE(escaped_->find(expected), std::string::npos) << *escaped_;
    ASSERT_EQ(boxes_.Shown.size(), 1u);
    EXPECT_EQ(boxes_.Shown[0].Text, *escaped_) << "the component's message, as it is";
    EXPECT_EQ(boxes_.Shown[0].Caption, "Devlift");
    EXPECT_EQ(job.View().VisiblePage(), Page::Progress);
    EXPECT_TRUE(job.View().ErrorEscaped) << "the progress page has no button of its own";
    ExpectClosedAfterError(job);
  }

  std::vector<std::string> UpdatesFolder() const {
    std::vector<std::string> names;
    const std::string folder = home_ / "Merolux/Updates";
    if (fs::exists(folder))
      for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
  }

  TempDir sourceDir_;
  std::unique_ptr<HttpTestServer> server_;
  std::unique_ptr<SimDevice> device_;
  std::optional<std::string> escaped_;
};

TEST_F(ServerFaultTest, FaultWhileCheckingShowsTheHttpError) {
  for (const auto& fault : kServerFaults) {
    SCOPED_TRACE(fault.name);
    boxes_.Shown.clear();
    auto job = RunIntoTheFault(Stage::Check, server_->Url(fault.path));
    ExpectShownAndClosed(*job, fault.expected);
  }
}

TEST_F(ServerFaultTest, FaultWhileDownloadingAnArchiveLeavesNoPieceOfIt) {
  LocalUpdateSource source(sourceDir_.Path());
  WriteFile(sourceDir_ / "softwupd/CV110.ini", "[General]\nLatestVersion=0\n");  // no application update
  for (const auto& fault : kServerFaults) {
    SCOPED_TRACE(fault.name);
    boxes_.Shown.clear();
    // The descriptor comes whole from the server; the archive's address is the fault.
    source.Add(StandardOsUpdate(), server_->Url(fault.path));
    auto job = RunIntoTheFault(Stage::Download, server_->BaseUrl());
    ExpectShownAndClosed(*job, fault.expected);
    EXPECT_EQ(UpdatesFolder(), std::vector<std::string>{}) << "neither the archive nor a part of it";
    EXPECT_EQ(device_->Events("login").size(), 1u) << "no connection for an upload";
  }
}

TEST_F(ServerFaultTest, ProxyThatRefusesIsNamed) {
  device_ = StartSimDevice();
  auto job = MakeJob(*device_);
  job->UpdateServerBase = server_->BaseUrl();
  job->ProxyServer = "127.0.0.1";
  job->ProxyPort = std::to_string(FreeLoopbackPort());
  escaped_ = Start(*job);
  ExpectShownAndClosed(*job, "Could not connect to the proxy 127.0.0.1");
}

}  // namespace
}  // namespace devlift::test
