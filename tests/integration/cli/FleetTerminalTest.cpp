// The fleet's live board on a narrow pseudo-terminal, read back through a
// small terminal model, as a technician's screen would show it.
#include <functional>
#include <regex>

#include "FleetFixture.h"

namespace devlift::test {
namespace {

// What the board's bytes leave on a screen of the given width: the
// characters, cursor up, erase line and erase below, and the wrap a line
// wider than the screen makes. Rows grow downwards without limit.
class Screen {
 public:
  explicit Screen(size_t width) : width_(width) {}

  // Feeds bytes; after each frame (it ends with erase-below) check sees the screen.
  void Feed(const std::string& bytes, const std::function<void(const Screen&)>& check) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t end = i + 2;
        while (end < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[end]))) ++end;
        const std::string arg = bytes.substr(i + 2, end - i - 2);
        const char command = end < bytes.size() ? bytes[end] : '?';
        if (command == 'A') row_ -= std::min(row_, arg.empty() ? size_t{1} : std::stoul(arg));
        if (command == 'K') Row().clear();
        if (command == 'J') {
          Row().resize(std::min(Row().size(), column_));
          rows_.resize(row_ + 1);
          check(*this);
        }
        i = end;
      } else if (c == '\r') {
        column_ = 0;
      } else if (c == '\n') {
        ++row_;
      } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        if (column_ == width_) {  // the terminal wraps onto the next row
          ++wraps_;
          column_ = 0;
          ++row_;
        }
        Put(std::string(1, c));
      } else if (column_ > 0) {
        Row()[column_ - 1] += c;  // the rest of a UTF-8 character
      }
    }
  }

  // The row's text without trailing blanks.
  std::string Text(size_t row) const {
    std::string text;
    if (row < rows_.size())
      for (const auto& cell : rows_[row]) text += cell.empty() ? " " : cell;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  // A resize: rows already written stay as they are, as in xterm.
  void SetWidth(size_t width) { width_ = width; }
  size_t CursorRow() const { return row_; }
  size_t Rows() const { return rows_.size(); }
  size_t Wraps() const { return wraps_; }

 private:
  std::vector<std::string>& Row() {
    if (rows_.size() <= row_) rows_.resize(row_ + 1);
    return rows_[row_];
  }
  void Put(const std::string& cell) {
    auto& row = Row();
    if (row.size() <= column_) row.resize(column_ + 1);
    row[column_++] = cell;
  }

  size_t width_;
  size_t row_ = 0, column_ = 0, wraps_ = 0;
  std::vector<std::vector<std::string>> rows_;
};

const char* const kTerminalScript = R"(
import fcntl, os, pty, select, signal, struct, subprocess, sys, termios, time
width, resize_to, out_path, argv = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4:]
master, slave = pty.openpty()
def set_width(columns):
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack('HHHH', 24, columns, 0, 0))
set_width(width)
with open(out_path, 'wb') as out:
    child = subprocess.Popen(argv, stdin=slave, stdout=out, stderr=slave)
os.close(slave)
data, resized_at, end_at = b'', None, None
while True:
    if resize_to and resized_at is None and b', 1 running' in data:
        time.sleep(0.5)  # the frames of the old width come in first
        ready, _, _ = select.select([master], [], [], 0)
        if ready:
            data += os.read(master, 65536)
        set_width(resize_to)
        resized_at, end_at = len(data), time.monotonic() + 1.5
        child.send_signal(signal.SIGWINCH)
        sys.stderr.write('resized at %d\n' % resized_at)
    if end_at and time.monotonic() > end_at:
        child.kill()
        end_at = None
    ready, _, _ = select.select([master], [], [], 0.1)
    if not ready:
        continue
    try:
        chunk = os.read(master, 65536)
    except OSError:
        break
    if not chunk:
        break
    data += chunk
sys.stdout.buffer.write(data)
code = child.wait()
sys.exit(0 if resize_to else code)
)";

class FleetTerminalTest : public FleetTest {
 protected:
  // Runs devlift-cli with standard error on a pseudo-terminal of width
  // columns (TERM=xterm) and standard output into outPath; Out holds what
  // the terminal got. With resizeTo, once the live block shows one running device, the terminal
  // is narrowed to resizeTo columns with SIGWINCH, Err says "resized at N"
  // (the bytes the terminal had got by then), and the program is killed
  // 1.5 seconds later.
  RunResult RunOnTerminal(const std::vector<std::string>& args, size_t width, size_t resizeTo,
                          const std::string& outPath) const {
    std::vector<std::string> argv = {Python(), "-c", kTerminalScript, std::to_string(width), std::to_string(resizeTo),
                                     outPath};
    for (const auto& arg : CliArgv(args)) argv.push_back(arg);
    auto env = CliEnv({{"DEVLIFT_PASSWORD", SimDevice::kPassword}});
    env["TERM"] = "xterm";
    return RunProgram(argv, env);
  }
};

const std::regex kStatusLine("[0-9] of [0-9] finished, [0-9] running, [0-9] waiting");

TEST_F(FleetTerminalTest, ANarrowTerminalGetsWholeLinesAndAWholeStatusLine) {
  source_->Add(kCallvaultOs);
  source_->Add(kCallvaultApp);
  // Slow uploads keep the board up for several frames, however fast the machine.
  const DeviceProfile slow{.Extra = {"--throttle-read", "200000"}};
  auto a = Add(slow), b = Add(slow), c = Add(slow);
  auto refusing = Add({.Extra = {"--refuse-login"}});  // its error has two lines
  const std::vector<const FleetMember*> all = {&a, &refusing, &b, &c};
  constexpr size_t kWidth = 60;

  TempDir output;
  const auto result =
      RunOnTerminal({"fleet", WriteFleet(all), "--jobs", "2", "--source", source_->Local(), "--activate", "no"}, kWidth,
                    0, output / "out");
  EXPECT_EQ(result.ExitCode, 1) << result.Out;

  const std::regex finished("\\[[1-4]/4\\] 127\\.0\\.0\\.1:[0-9]+ +finished: (staged, not activated|failed.*)");
  Screen screen(kWidth);
  size_t frames = 0;
  screen.Feed(result.Out, [&](const Screen& s) {
    ++frames;
    // The frame's last line is the status line, or a finished line once the board has closed.
    const std::string last = s.CursorRow() ? s.Text(s.CursorRow() - 1) : "";
    EXPECT_TRUE(std::regex_match(last, kStatusLine) || std::regex_match(last, finished))
        << "frame " << frames << ": '" << last << "'";
  });
  EXPECT_GT(frames, 2u);
  EXPECT_EQ(screen.Wraps(), 0u) << "a line wider than the terminal";
  // What stays on the screen: one finished line per device, nothing else.
  std::vector<std::string> kept;
  for (size_t row = 0; row < screen.Rows(); ++row)
    if (!screen.Text(row).empty()) kept.push_back(screen.Text(row));
  ASSERT_EQ(kept.size(), 4u) << result.Out;
  for (const auto& line : kept) EXPECT_TRUE(std::regex_match(line, finished)) << line;

  // The table keeps the whole error on the device's one row.
  const auto rows = ParseTable(ReadFile(output / "out"));
  ASSERT_EQ(rows.size(), 4u) << ReadFile(output / "out");
  EXPECT_EQ(rows[1].at("ERROR"), "Password or username wrong  ErrorMessage : Login refused: 530 Login refused.");
}

TEST_F(FleetTerminalTest, AResizedTerminalIsRedrawnAtItsNewWidthAtOnce) {
  // The device stalls after the login: nothing on the board changes but the terminal's width.
  auto stalling = Add({.Extra = {"--stall-after-login"}});
  TempDir output;
  const auto result =
      RunOnTerminal({"fleet", WriteFleet({&stalling}), "--source", source_->Local()}, 60, 40, output / "out");
  std::smatch mark;
  ASSERT_TRUE(std::regex_search(result.Err, mark, std::regex("resized at ([0-9]+)"))) << result.Err << result.Out;
  const size_t resizedAt = std::stoul(mark[1]);

  Screen screen(60);
  screen.Feed(result.Out.substr(0, resizedAt), [](const Screen&) {});
  screen.SetWidth(40);
  size_t frames = 0;
  screen.Feed(result.Out.substr(resizedAt), [&](const Screen& s) {
    ++frames;
    const std::string last = s.CursorRow() ? s.Text(s.CursorRow() - 1) : "";
    EXPECT_TRUE(std::regex_match(last, kStatusLine)) << "'" << last << "'";
  });
  EXPECT_GE(frames, 1u) << "no frame after the resize\n" << result.Out.substr(resizedAt);
  EXPECT_EQ(screen.Wraps(), 0u) << result.Out;
}

}  // namespace
}  // namespace devlift::test
