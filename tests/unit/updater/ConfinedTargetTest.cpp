// Where a descriptor's Target may be written: the rule alone, without files.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "updater/ConfinedTarget.h"

// Case rows name only the fields they use; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace devlift {
namespace {

// Ends in a slash, so expected paths can append a file name directly; two rows override it with
// bases that have none.
const std::string kUpdates = "/home/tech/.config/Merolux/Updates/";

// A target is placed when it begins with the marker and a separator, or when it is absolute and
// lies below the base or the root. With the marker, the base takes its place and backslashes
// become slashes, so %MAIN_DIR%\sub\os.zip ends as sub/os.zip under the updates folder. A dot-dot
// component refuses the target even where the path would end up inside again, as in sub\..\os.zip,
// while ..os.zip is an ordinary name.
TEST(ConfinedTarget, KeepsTargetsInsideTheirFolders) {
  const std::string& updates = kUpdates;
  const std::string program = "/opt/devlift";
  // Designated initializers must follow the declaration order, so moving a field here means
  // reordering the rows as well.
  struct Case {
    const char* name;
    std::string target;
    std::string base = kUpdates;
    // The match has to end at a path separator: /opt/devlift-old/devlift begins with the text
    // /opt/devlift but is refused. The folder itself is refused too, since it names no file in it.
    std::string root;                   // absolute targets allowed below it; empty: none
    // A row that leaves this out expects a refusal, so a new row for an accepted target must set
    // it.
    std::optional<std::string> placed;  // nullopt: refused
  };
  const Case cases[] = {
      // What the maker's descriptors write.
      {.name = "marker with a backslash", .target = R"(%MAIN_DIR%\os.zip)", .placed = updates + "os.zip"},
      {.name = "marker with a slash", .target = "%MAIN_DIR%/os.zip", .placed = updates + "os.zip"},
      {.name = "sub-folder below the marker", .target = R"(%MAIN_DIR%\sub\os.zip)", .placed = updates + "sub/os.zip"},
      {.name = "base without a trailing separator",
       .target = R"(%MAIN_DIR%\os.zip)",
       .base = "/media/usb/updates",
       .placed = "/media/usb/updates/os.zip"},
      {.name = "relative base (a local folder)",
       .target = R"(%MAIN_DIR%\os.zip)",
       .base = "updates",
       .placed = "updates/os.zip"},
      {.name = "a name that starts with two dots", .target = R"(%MAIN_DIR%\..os.zip)", .placed = updates + "..os.zip"},
      // Traversal, with either separator, wherever it stands.
      {.name = "escape by backslashes", .target = R"(%MAIN_DIR%\..\..\..\.bashrc)"},
      {.name = "escape by slashes", .target = "%MAIN_DIR%/../../../.bashrc"},
      {.name = "down and back up again", .target = R"(%MAIN_DIR%\sub\..\os.zip)"},
      {.name = "dot-dot at the end", .target = R"(%MAIN_DIR%\sub\..)"},
      {.name = "dot-dot in an absolute path inside the program folder",
       .target = "/opt/devlift/../devlift/devlift",
       .root = program},
      {.name = "dot-dot in front of the marker", .target = R"(..\%MAIN_DIR%\os.zip)"},
      // Absolute paths.
      {.name = "absolute path for a device job", .target = "/home/tech/.bashrc"},
      {.name = "absolute Windows-style path for a device job", .target = R"(\etc\cron.d\job)"},
      {.name = "absolute path inside the updates folder", .target = updates + "os.zip", .placed = updates + "os.zip"},
      {.name = "program's own file in its folder",
       .target = "/opt/devlift/devlift",
       .root = program,
       .placed = "/opt/devlift/devlift"},
      {.name = "beside the program folder, sharing its name's start",
       .target = "/opt/devlift-old/devlift",
       .root = program},
      {.name = "the program folder itself", .target = "/opt/devlift/", .root = program},
      {.name = "outside the program folder during the program's update", .target = "/etc/passwd", .root = program},
      // Neither marker nor absolute: it would land wherever the program runs.
      {.name = "bare file name", .target = "os.zip"},
      {.name = "marker without a separator", .target = "%MAIN_DIR%os.zip"},
      {.name = "marker in the middle", .target = R"(x\%MAIN_DIR%\os.zip)"},
      {.name = "the updates folder itself", .target = R"(%MAIN_DIR%\)"},
      {.name = "empty target", .target = ""},
      {.name = "no base to place the marker in", .target = R"(%MAIN_DIR%\os.zip)", .base = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing optionals keeps a refusal apart from an empty path: nullopt equals only nullopt.
    EXPECT_EQ(ConfinedTarget(c.target, c.base, c.root), c.placed);
  }
}

}  // namespace
}  // namespace devlift
