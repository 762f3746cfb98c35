// The HTTP adapter against the test update server on loopback, directly and
// through a real tinyproxy.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/HttpClient.h"
#include "support/LoopbackServers.h"
#include "support/TestSupport.h"

namespace devlift {
namespace {

using test::HttpTestServer;
using test::TempDir;

// Sets an environment variable for one scope, restoring what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct Fetched {
  std::string body;
  int chunks = 0;
  int ends = 0;
  bool endAfterData = true;
};

std::string PseudoRandom(size_t size) {
  std::string data(size, '\0');
  uint32_t x = 2463534242u;
  for (auto& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return data;
}

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir;
    test::WriteFile(*root_ / "small.txt", "LatestVersion=1.2.3.4\n");
    test::WriteFile(*root_ / "big.bin", PseudoRandom(3 * 1024 * 1024 + 17));
    server_ = new HttpTestServer(root_->Path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
  }

  static std::string Url(const std::string& path) { return server_->Url(path); }

  // Fetches url and records what the handlers saw.
  static Fetched Fetch(HttpClient& client, const std::string& url) {
    Fetched got;
    client.Get(
        url,
        [&](const char* data, size_t length) {
          if (got.ends) got.endAfterData = false;
          got.body.append(data, length);
          ++got.chunks;
        },
        [&] { ++got.ends; });
    return got;
  }

  static TempDir* root_;
  static HttpTestServer* server_;
};

TempDir* HttpClientTest::root_ = nullptr;
HttpTestServer* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, BodyArrivesWholeInOrderInSeveralChunksThenEndOnce) {
  HttpClient client;
  Fetched got = Fetch(client, Url("big.bin"));
  EXPECT_EQ(got.body, test::ReadFile(*root_ / "big.bin"));
  EXPECT_GT(got.chunks, 1) << "the body must stream, not arrive whole";
  EXPECT_EQ(got.ends, 1);
  EXPECT_TRUE(got.endAfterData);
}

TEST_F(HttpClientTest, FollowsUpToFiveRedirections) {
  HttpClient client;
  EXPECT_EQ(Fetch(client, Url("redirect/5/small.txt")).body, "LatestVersion=1.2.3.4\n");
}

TEST_F(HttpClientTest, HeadersTellSizeAndTimeWithoutTheBody) {
  HttpClient client;
  std::vector<std::string> log;
  client.Log = [&](const std::string& line) { log.push_back(line); };
  const auto modified = std::filesystem::last_write_time(*root_ / "big.bin");
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(modified).time_since_epoch())
          .count();
  const HttpResponseInfo head = client.Head(Url("big.bin"));
  EXPECT_EQ(head.ContentLength, 3 * 1024 * 1024 + 17);
  EXPECT_EQ(head.LastModified, seconds);
  EXPECT_EQ(log, std::vector<std::string>{"HEAD " + Url("big.bin") + " -> 200"});
  // A GET tells the same of its document.
  Fetch(client, Url("small.txt"));
  EXPECT_EQ(client.LastResponse().ContentLength, 22);
  // A failing status is told apart from other failures, for HEAD and GET alike.
  struct Case {
    const char* name;
    std::function<void()> request;
    long status;
  } cases[] = {
      {.name = "HEAD of a missing file", .request = [&] { client.Head(Url("missing.bin")); }, .status = 404},
      {.name = "GET of a missing file", .request = [&] { Fetch(client, Url("missing.bin")); }, .status = 404},
      {.name = "GET of a server error", .request = [&] { Fetch(client, Url("status/503")); }, .status = 503},
      {.name = "nobody listens",
       .request = [&] { Fetch(client, "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/x"); },
       .status = 0},
  };
  for (const auto& c : cases) {
    long status = -1;
    try {
      c.request();
    } catch (const HttpError& error) {
      status = error.Status();
    }
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(client.LastResponse().ContentLength, -1) << c.name << ": nothing is told of a failed request";
  }
}

TEST_F(HttpClientTest, SendsTheUserAgentOfTheComponent) {
  HttpClient client;
  EXPECT_NE(Fetch(client, Url("echo-headers")).body.find("User-Agent: Mozilla/4.0\n"), std::string::npos);
}

TEST_F(HttpClientTest, LogsOneLinePerRequest) {
  HttpClient client;
  std::vector<std::string> lines;
  client.Log = [&](const std::string& line) { lines.push_back(line); };
  Fetch(client, Url("small.txt"));
  EXPECT_THROW(Fetch(client, Url("status/404")), HttpError);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "GET " + Url("small.txt") + " -> 200");
  EXPECT_EQ(lines[1].rfind("GET " + Url("status/404") + " -> HTTP 404", 0), 0u) << lines[1];
}

TEST_F(HttpClientTest, FailuresRaiseAMessageNamingWhatWentWrongAndNeverEnd) {
  const std::string closedPort = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/x";
  struct Case {
    const char* name;
    std::string url;
    std::string expected;  // the message contains this
    bool bodyMayArrive;    // only a transfer that broke off delivers part of a body
  };
  const Case cases[] = {
      {"404 passed off as a document", Url("status/404"), "HTTP 404 Not Found from " + Url("status/404"), false},
      {"500 passed off as a document", Url("status/500"), "HTTP 500 Internal Server Error from " + Url("status/500"),
       false},
      {"403 passed off as a document", Url("status/403"), "HTTP 403 Forbidden", false},
      {"401 login page stored as the file", Url("status/401"), "HTTP 401 Unauthorized", false},
      {"407 proxy login page stored as the file", Url("status/407"), "HTTP 407", false},
      {"missing file on the server", Url("no-such-file.ini"), "HTTP 404", false},
      {"error after redirections names both addresses", Url("redirect/2/status/404"),
       "HTTP 404 Not Found from " + Url("status/404") + " (redirected from " + Url("redirect/2/status/404") + ")",
       false},
      {"more than five redirections followed", Url("redirect/6/small.txt"), "Too many redirections (more than 5)",
       false},
      {"redirection loop followed for ever", Url("redirect-loop"), "Too many redirections", false},
      {"redirection without a target taken as success", Url("redirect-nowhere"), "HTTP 302 Found", false},
      {"body cut short taken as complete", Url("truncated"), "broke off", true},
      {"refused connection", closedPort, "Could not connect to the server of " + closedPort, false},
      {"scheme other than http fetched", "ftp://127.0.0.1/x", "only http and https", false},
      {"password in the address shown",
       "http://tech:secret@127.0.0.1:" + std::to_string(server_->Port()) + "/status/404", "from http://***@127.0.0.1",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client;
    std::string logged;
    client.Log = [&](const std::string& line) { logged += line; };
    Fetched got;
    try {
      got = Fetch(client, c.url);
      ADD_FAILURE() << "no error for " << c.url;
    } catch (const HttpError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
      EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
      EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
    }
    EXPECT_EQ(got.ends, 0);
    if (!c.bodyMayArrive) {
      EXPECT_EQ(got.body, "");
    }
  }
}

TEST_F(HttpClientTest, SilenceLongerThanTheIdleTimeOutEndsTheRequest) {
  HttpClient client;
  client.IdleTimeoutSeconds = 1;
  int pumps = 0;
  client.Pump = [&] { ++pumps; };
  try {
    Fetch(client, Url("trickle?bytes=3&interval=4"));
    FAIL() << "a silent server must time out";
  } catch (const HttpError& error) {
    EXPECT_NE(std::string(error.what()).find("timed out"), std::string::npos) << error.what();
  }
  EXPECT_GT(pumps, 0) << "the pump must run while the request waits";
}

// A slow but steady body outlasts the idle limit as a whole: the limit is on
// silence, not on the length of the transfer.
TEST_F(HttpClientTest, SteadyTrickleLongerThanTheIdleTimeOutSucceeds) {
  HttpClient client;
  client.IdleTimeoutSeconds = 4;
  EXPECT_EQ(Fetch(client, Url("trickle?bytes=24&interval=0.25")).body, std::string(24, 't'));
}

TEST_F(HttpClientTest, ErrorFromThePumpCancelsTheRequest) {
  HttpClient client;
  client.Pump = [] { throw std::runtime_error("cancelled by the user"); };
  EXPECT_THROW(Fetch(client, Url("trickle?bytes=5&interval=1")), std::runtime_error);
  // The client is still usable afterwards.
  client.Pump = nullptr;
  EXPECT_EQ(Fetch(client, Url("small.txt")).body, "LatestVersion=1.2.3.4\n");
}

TEST_F(HttpClientTest, ErrorFromTheDataHandlerLeavesGetUnchangedAndSkipsTheEnd) {
  HttpClient client;
  int ends = 0;
  EXPECT_THROW(client.Get(
                   Url("big.bin"), [](const char*, size_t) { throw std::runtime_error("disk full"); }, [&] { ++ends; }),
               std::runtime_error);
  EXPECT_EQ(ends, 0);
}

class HttpClientProxyTest : public HttpClientTest {
 protected:
  test::TinyProxy proxy_;
};

TEST_F(HttpClientProxyTest, ProxyChoiceIsOursAloneWhateverTheEnvironmentSays) {
  const std::string deadProxy = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
  struct Case {
    const char* name;
    bool useProxy;
    const char* httpProxy;
    const char* noProxy;
    bool expectVia;
  };
  const Case cases[] = {
      {"explicit proxy ignored", true, nullptr, nullptr, true},
      {"explicit proxy skipped for a host in no_proxy", true, nullptr, "127.0.0.1,localhost", true},
      {"explicit proxy skipped for no_proxy=*", true, nullptr, "*", true},
      {"empty proxy falls back to http_proxy", false, deadProxy.c_str(), nullptr, false},
      {"explicit proxy replaced by http_proxy", true, deadProxy.c_str(), nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv http("http_proxy", c.httpProxy), no("no_proxy", c.noProxy), noUpper("NO_PROXY", c.noProxy);
    HttpClient client;
    if (c.useProxy) {
      client.ProxyServer = "127.0.0.1";
      client.ProxyPort = std::to_string(proxy_.Port());
    }
    std::string body;
    ASSERT_NO_THROW(body = Fetch(client, Url("echo-headers")).body);
    EXPECT_EQ(body.find("Via:") != std::string::npos, c.expectVia) << body;
  }
  EXPECT_NE(proxy_.LogText().find("echo-headers"), std::string::npos);
}

TEST_F(HttpClientProxyTest, DownloadAndErrorsPassThroughTheProxy) {
  HttpClient client;
  client.ProxyServer = "127.0.0.1";
  client.ProxyPort = std::to_string(proxy_.Port());
  EXPECT_EQ(Fetch(client, Url("big.bin")).body, test::ReadFile(*root_ / "big.bin"));
  try {
    Fetch(client, Url("status/404"));
    FAIL() << "404 through the proxy must raise";
  } catch (const HttpError& error) {
    EXPECT_NE(std::string(error.what()).find("HTTP 404 Not Found from " + Url("status/404")), std::string::npos)
        << error.what();
  }
}

TEST(HttpClientProxySettings, BadProxySettingsRaiseBeforeAnythingIsFetched) {
  struct Case {
    const char* name;
    std::string port;
    std::string expected;
  };
  const Case cases[] = {
      {"proxy port that is not a number", "eighty", "Invalid proxy port \"eighty\""},
      {"proxy port out of range", "70000", "Invalid proxy port"},
      {"proxy that does not answer", std::to_string(test::FreeLoopbackPort()), "Could not connect to the proxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client;
    client.ProxyServer = "127.0.0.1";
    client.ProxyPort = c.port;
    int chunks = 0;
    try {
      client.Get(
          "http://127.0.0.1:9/x", [&](const char*, size_t) { ++chunks; }, nullptr);
      ADD_FAILURE() << "no error";
    } catch (const HttpError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
    }
    EXPECT_EQ(chunks, 0);
  }
}

}  // namespace
}  // namespace devlift
