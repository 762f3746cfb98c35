// Where the manual's page for a help context is found: beside the program
// first, then where the package installs the manual.
#include "settings/HelpPages.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

// Case rows name only the fields they use; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace devlift {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFile;

// The places are worked out from the help file's path and the context number alone; no file has to
// exist for this. From /usr/bin/Devlift.chm and 10 come help/10.html in the same folder, then
// share/doc/devlift/html/10.html one folder up, and last the help file as given.
TEST(HelpPages, CandidatesInOrderBesideTheProgramTheInstalledManualThenTheHelpFile) {
  EXPECT_EQ(HelpPageCandidates("/usr/bin/Devlift.chm", 10),
            (std::vector<std::string>{"/usr/bin/help/10.html", "/usr/share/doc/devlift/html/10.html",
                                      "/usr/bin/Devlift.chm"}));
  EXPECT_EQ(HelpPageCandidates("/opt/devlift/bin/Devlift.chm", 7)[1], "/opt/devlift/share/doc/devlift/html/7.html")
      << "the installed place is relative to the program's folder, and the page follows the context";
}

// Several rows hold more or other files than the one wanted, so both the order of the places and
// the match on the context number are tested.
TEST(HelpPages, FirstPlaceThatHoldsThePageWins) {
  struct Case {
    const char* fault;
    std::vector<std::string> files;  // below the prefix
    std::string expected;            // below the prefix; empty: nothing found
  } cases[] = {
      {.fault = "a build folder's manual beside the program",
       .files = {"bin/help/10.html", "share/doc/devlift/html/10.html"},
       .expected = "bin/help/10.html"},
      {.fault = "a packaged install without help/ beside the program",
       .files = {"share/doc/devlift/html/10.html"},
       .expected = "share/doc/devlift/html/10.html"},
      {.fault = "only the help file itself", .files = {"bin/Devlift.chm"}, .expected = "bin/Devlift.chm"},
      {.fault = "another context's page only", .files = {"bin/help/11.html", "share/doc/devlift/html/9.html"}},
      {.fault = "a folder where the page should be", .files = {}},
  };
  for (const auto& c : cases) {
    // Each row gets a prefix of its own, so a page written for an earlier row cannot be found by a
    // later one.
    TempDir prefix;
    fs::create_directories(prefix / "bin");
    for (const auto& file : c.files) {
      fs::create_directories(fs::path(prefix / file).parent_path());
      WriteFile(prefix / file, "<html></html>");
    }
    // The row without files gets a folder named 10.html instead. A lookup that asked merely
    // whether the path exists would return it, while the row expects nothing to be found.
    if (c.files.empty()) fs::create_directories(prefix / "bin/help/10.html");
    const std::string found = FindHelpPage(prefix / "bin/Devlift.chm", 10);
    // Nothing found is reported as empty text, so an empty expectation is compared as it is and
    // not joined to the prefix.
    EXPECT_EQ(found, c.expected.empty() ? std::string() : prefix / c.expected) << c.fault;
  }
}

// The message takes the candidate list as it comes: one place a line, in the order of the search,
// with no line break after the last.
TEST(HelpPages, MissingManualNamesEveryPlaceLookedAt) {
  EXPECT_EQ(HelpMissingText(HelpPageCandidates("/opt/d/bin/Devlift.chm", 10)),
            "The manual was not found. It was looked for in:\n"
            "/opt/d/bin/help/10.html\n"
            "/opt/d/share/doc/devlift/html/10.html\n"
            "/opt/d/bin/Devlift.chm");
}

}  // namespace
}  // namespace devlift
