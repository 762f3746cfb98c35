// The history window's values: rows newest first with every column as a
// technician reads it, the filters by device and local date, a job's
// details, the rule for which staged job may be activated, and reads that
// neither create the file nor lose the rows when the file cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "history/HistoryExport.h"
#include "history/HistoryStore.h"
#include "history/HistoryView.h"
#include "support/EnvGuard.h"
#include "support/TestSupport.h"

namespace devlift::test {
namespace {

// Each test writes finished jobs through a short-lived store into a file under its own temporary
// directory, then opens a view model on the same path and checks the rows, filters and details it
// gives back. The model holds what its last refresh read, so a test calls Refresh after writing
// and before looking at rows. The outcome texts are checked on plain job values, with no file at
// all. The fixture fixes the local time zone, because times shown and day filters are local while
// stored times are UTC.
HistoryJob EndedJob(const std::string& device, const std::string& started, const std::string& outcome) {
  HistoryJob job;
  job.Kind = "update";
  job.Started = started;
  job.Ended = started;
  job.DeviceAddress = device;
  job.Outcome = outcome;
  return job;
}

// Local time two hours ahead of UTC, without tzdata: a day's bounds move.
class LocalTimeZone {
 public:
  // In a POSIX TZ value the sign counts hours west of UTC, so -2 means two hours east. The member
  // sets the variable before the body runs, and tzset then makes the C library read it.
  LocalTimeZone() : env_({{"TZ", std::string("<+02>-2")}}) { tzset(); }
  ~LocalTimeZone() { tzset(); }

 private:
  EnvGuard env_;
};

class HistoryViewTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_ / "state/history.sqlite3"; }
  // Opens a store for this one write and closes it on return, so the view model reads what is in
  // the file and shares no connection with the writer. The returned id is what tests compare rows
  // against.
  int64_t Add(const HistoryJob& job) {
    HistoryStore store(Path());
    return store.AddJob(job);
  }
  TempDir dir_;
  LocalTimeZone zone_;
};

TEST(HistoryOutcomeText, NamesEachEndAsATechnicianSaysIt) {
  struct Case {
    const char* Fault;
    HistoryJob Job;
    const char* Text;
  };
  // Builds each case from the same ended job; change sets only the flags under test, so a
  // differing text comes from the outcome or that flag.
  auto with = [](const std::string& outcome, auto change) {
    HistoryJob job = EndedJob("10.0.0.1:21", "2026-12-18T03:00:00.000Z", outcome);
    change(job);
    return job;
  };
  auto same = [](HistoryJob&) {};
  // The first four cases share the outcome "updated" and differ only in flags, so the text must
  // come from the flags before the stored outcome. Fault names the mistake a failing case would
  // reveal and is printed with it.
  const Case cases[] = {
      {"activated update told as staged", with("updated", [](HistoryJob& j) { j.ActivationConfirmed = true; }),
       "updated and activated"},
      {"staged update told as done", with("updated", [](HistoryJob& j) { j.Staged = true; }), "staged"},
      {"unconfirmed activation told as done", with("updated", [](HistoryJob& j) { j.ActivationSent = true; }),
       "activation not confirmed"},
      {"plain update", with("updated", same), "updated"},
      {"offer shown by its stored name", with("offer", same), "on offer"},
      {"nothing to do", with("nothing-to-do", same), "nothing to do"},
      {"not upgradable", with("not-upgradable", same), "not upgradable"},
      {"never started", with("not-started", same), "not started"},
      {"failed", with("failed", same), "failed"},
      {"cancelled", with("cancelled", same), "cancelled"},
  };
  for (const Case& c : cases) EXPECT_EQ(HistoryOutcomeText(c.Job), c.Text) << c.Fault;
}

TEST_F(HistoryViewTest, ListsNewestFirstInLocalTimeWithEveryColumn) {
  HistoryJob update = EndedJob("10.0.0.1:21", "2026-12-18T22:30:05.250Z", "updated");
  update.ModelName = "Callvault 110";
  update.OsVersion = "4.1.0.0";
  update.OsLatestVersion = "4.2.0.0";
  update.AppVersion = "6.0.0.0";
  update.AppLatestVersion = "6.0.0.0";
  // 1,572,864 bytes, which is exactly one and a half MiB, so the expected text involves no
  // rounding.
  update.BytesUploaded = 3 * 1024 * 1024 / 2;
  update.ActivationConfirmed = true;
  const int64_t updateId = Add(update);
  HistoryJob check = EndedJob("10.0.0.2:21", "2026-12-17T08:00:00.000Z", "offer");
  check.Kind = "check";
  check.DeviceName = "Ward 3";
  // Added second but started a day earlier: the update still has to come first, so rows are
  // ordered by start time and not by insertion.
  Add(check);

  HistoryViewModel model(Path());
  EXPECT_TRUE(model.Refresh());
  // Stops the test here on a wrong count, since the lines below index into the rows.
  ASSERT_EQ(model.Rows().size(), 2u);
  const HistoryRow& row = model.Rows()[0];
  EXPECT_EQ(row.JobId, updateId);
  EXPECT_EQ(row.Time, "2026-12-19 00:30:05");  // the next day, local
  EXPECT_EQ(row.Device, "10.0.0.1:21");
  EXPECT_EQ(row.Model, "Callvault 110");
  EXPECT_EQ(row.Kind, "update");
  EXPECT_EQ(row.Os, "4.1.0.0 \u2192 4.2.0.0");
  EXPECT_EQ(row.Application, "6.0.0.0");  // no change: one version
  EXPECT_EQ(row.Outcome, "updated and activated");
  EXPECT_EQ(row.BytesSent, "1.5 MiB");
  EXPECT_FALSE(row.Failed);
  EXPECT_EQ(model.Rows()[1].Kind, "check");
  EXPECT_EQ(model.Rows()[1].Device, "Ward 3 (10.0.0.2:21)");
  EXPECT_EQ(model.Rows()[1].BytesSent, "");
  // The filter choices are bare addresses, even for the device whose row shows a name, and
  // SetDeviceFilter takes them in this form.
  EXPECT_EQ(model.Devices(), (std::vector<std::string>{"10.0.0.1:21", "10.0.0.2:21"}));
}

TEST_F(HistoryViewTest, FiltersByDeviceAndByLocalDays) {
  // Local (UTC+2) days: 2026-12-17 runs from 12-16T22:00Z to 12-17T22:00Z.
  Add(EndedJob("10.0.0.1:21", "2026-12-16T21:59:59.000Z", "offer"));  // local 12-16 23:59
  // Exactly local midnight, so the first instant of the day belongs to it; the job one second
  // earlier does not.
  const int64_t first = Add(EndedJob("10.0.0.1:21", "2026-12-16T22:00:00.000Z", "offer"));
  const int64_t other = Add(EndedJob("10.0.0.2:21", "2026-12-17T12:00:00.000Z", "failed"));
  // Local 23:59:59, the last whole second still inside the day. The job one second later falls on
  // the next day, so the end bound is exclusive.
  const int64_t last = Add(EndedJob("10.0.0.1:21", "2026-12-17T21:59:59.000Z", "offer"));
  Add(EndedJob("10.0.0.1:21", "2026-12-17T22:00:00.000Z", "offer"));  // local 12-18 00:00

  HistoryViewModel model(Path());
  model.Refresh();
  ASSERT_EQ(model.Rows().size(), 5u);
  // The same date at both ends selects that whole local day: the last date is included.
  ASSERT_TRUE(model.SetDateFilter("2026-12-17", "2026-12-17"));
  // Reads the model's rows afresh at each call, so it follows every filter change without a
  // refresh.
  auto ids = [&] {
    std::vector<int64_t> shown;
    for (const auto& row : model.Rows()) shown.push_back(row.JobId);
    return shown;
  };
  EXPECT_EQ(ids(), (std::vector<int64_t>{last, other, first}));
  model.SetDeviceFilter("10.0.0.1:21");
  EXPECT_EQ(ids(), (std::vector<int64_t>{last, first}));
  // The filters stay across a refresh, and the export holds only what is shown.
  model.Refresh();
  EXPECT_EQ(ids(), (std::vector<int64_t>{last, first}));
  EXPECT_EQ(model.Jobs().size(), 2u);
  EXPECT_EQ(model.Csv(), HistoryCsv(model.Jobs()));
  EXPECT_EQ(model.Json(), HistoryJson(model.Jobs()));
  EXPECT_TRUE(model.Rows()[0].Failed == false);
  model.SetDeviceFilter("10.0.0.2:21");
  ASSERT_EQ(ids(), (std::vector<int64_t>{other}));
  EXPECT_TRUE(model.Rows()[0].Failed);
  // Open at one end.
  model.SetDeviceFilter("");
  ASSERT_TRUE(model.SetDateFilter("2026-12-18", ""));
  EXPECT_EQ(model.Rows().size(), 1u);
  ASSERT_TRUE(model.SetDateFilter("", "2026-12-16"));
  EXPECT_EQ(model.Rows().size(), 1u);
}

TEST_F(HistoryViewTest, RefusesATextThatIsNoDateAndKeepsTheFilter) {
  Add(EndedJob("10.0.0.1:21", "2026-12-10T10:00:00.000Z", "offer"));
  Add(EndedJob("10.0.0.1:21", "2026-12-17T10:00:00.000Z", "offer"));
  HistoryViewModel model(Path());
  model.Refresh();
  // Leaves one of the two jobs showing. If a refused text cleared the filter, the count below
  // would go to two.
  ASSERT_TRUE(model.SetDateFilter("2026-12-15", ""));
  // Wrong field order, a day of one digit, a month out of range, a word, and a valid date with a
  // time after it. Each is tried at both ends of the range.
  for (const char* bad : {"17.12.2026", "2026-12-1", "2026-13-01", "yesterday", "2026-12-17T10:00"}) {
    EXPECT_FALSE(model.SetDateFilter(bad, "")) << bad;
    EXPECT_FALSE(model.SetDateFilter("", bad)) << bad;
    EXPECT_EQ(model.Rows().size(), 1u) << bad;
  }
}

TEST_F(HistoryViewTest, DetailsShowEachMemberHowItWentAndTheError) {
  HistoryJob job = EndedJob("10.0.0.1:21", "2026-12-17T10:00:00.000Z", "failed");
  job.ErrorText = "The device closed the connection.\nUpload of rootfs.img stopped at 65536 bytes.";
  job.LogPath = "/home/tech/logs/10.0.0.1_21.log";
  const int64_t id = Add(job);
  {
    // Members refer to their job by id, so the job is stored first. The block closes this store
    // before the model reads.
    HistoryStore store(Path());
    auto member = [&](int position, const std::string& name, uint64_t size, uint32_t crc, MemberSending sending,
                      MemberConfirmation how, uint64_t from) {
      HistoryMember m;
      m.JobId = id;
      m.Position = position;
      m.Name = name;
      m.Size = size;
      m.Crc32 = crc;
      m.Sending = sending;
      m.ConfirmedBy = how;
      m.ContinuedFrom = from;
      store.AddMember(m);
    };
    // The four members cover each way of sending and of confirming once. Their checksums test the
    // fixed width: 0x1 must show as eight digits, 00000001, in upper case hex.
    member(0, "kernel.bin", 70003, 0x0badf00d, MemberSending::Whole, MemberConfirmation::Hash, 0);
    member(1, "boot.cfg", 14, 0x1, MemberSending::Skipped, MemberConfirmation::Size, 0);
    // The resume point of 2048 bytes is shown as 2.0 KiB, while the size column keeps the plain
    // byte count.
    member(2, "rootfs.img", 150000, 0xffffffff, MemberSending::Continued, MemberConfirmation::ReadBack, 2048);
    member(3, "prompts.dat", 5, 0, MemberSending::Pending, MemberConfirmation::None, 0);
  }
  HistoryViewModel model(Path());
  model.Refresh();
  const HistoryDetails details = model.Details(id);
  EXPECT_EQ(details.JobId, id);
  EXPECT_EQ(details.ErrorText, job.ErrorText);
  EXPECT_EQ(details.LogPath, job.LogPath);
  const std::vector<HistoryMemberRow> expected = {
      {"kernel.bin", "70003", "0BADF00D", "whole", "by hash"},
      {"boot.cfg", "14", "00000001", "skipped, already there", "by size"},
      {"rootfs.img", "150000", "FFFFFFFF", "continued from 2.0 KiB", "read back"},
      {"prompts.dat", "5", "00000000", "not sent", "not confirmed"},
  };
  EXPECT_EQ(details.Members, expected);
  // An id that is not in the history gives details with a JobId of 0 instead of an error.
  EXPECT_EQ(model.Details(id + 100).JobId, 0);
}

TEST_F(HistoryViewTest, OnlyTheDevicesLastChangingJobMayBeActivated) {
  auto staged = [](const std::string& device, const std::string& started) {
    HistoryJob job = EndedJob(device, started, "updated");
    job.Stage = "upload";
    job.Staged = true;
    return job;
  };
  // Device 1: staged, then updated again and activated: the old staging is spent.
  const int64_t spent = Add(staged("10.0.0.1:21", "2026-12-17T08:00:00.000Z"));
  HistoryJob activated = EndedJob("10.0.0.1:21", "2026-12-17T09:00:00.000Z", "updated");
  activated.Stage = "activation";
  activated.ActivationConfirmed = true;
  Add(activated);
  // Device 2: staged, then only checked: still due.
  const int64_t due = Add(staged("10.0.0.2:21", "2026-12-17T08:00:00.000Z"));
  HistoryJob check = EndedJob("10.0.0.2:21", "2026-12-17T10:00:00.000Z", "offer");
  // A check changes nothing on the device, so being newer does not take away the staged job's
  // activation.
  check.Stage = "interrogation";
  Add(check);

  HistoryViewModel model(Path());
  model.Refresh();
  // Compares every row in both directions: the due job must be offered and all others must not.
  for (const HistoryRow& row : model.Rows()) EXPECT_EQ(row.CanActivate, row.JobId == due) << row.JobId;
  // Makes sure the spent job is really listed; were it missing, the loop above would pass without
  // testing it.
  EXPECT_TRUE(std::any_of(model.Rows().begin(), model.Rows().end(), [&](auto& r) { return r.JobId == spent; }));
}

TEST_F(HistoryViewTest, ReadsAgainWithoutCreatingOrLosingAnything) {
  HistoryViewModel model(Path());
  // A file that does not exist yet counts as an empty history: nothing changed, no rows and no
  // problem reported.
  EXPECT_FALSE(model.Refresh());
  EXPECT_TRUE(model.Rows().empty());
  EXPECT_EQ(model.Problem(), "");
  EXPECT_FALSE(std::filesystem::exists(Path()));

  // A job written elsewhere shows at the next refresh; a refresh without news changes nothing.
  Add(EndedJob("10.0.0.1:21", "2026-12-17T10:00:00.000Z", "offer"));
  EXPECT_TRUE(model.Refresh());
  EXPECT_EQ(model.Rows().size(), 1u);
  EXPECT_FALSE(model.Refresh());

  // A file this version cannot read: the reason, and the rows read before stay.
  std::filesystem::remove(Path());
  // The write-ahead log and its index go too, so nothing of the old database is left beside the
  // replacement. Removing a file that is not there is no error.
  std::filesystem::remove(Path() + "-wal");
  std::filesystem::remove(Path() + "-shm");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // refresh.
  std::ofstream(Path()) << "this is not a database, only text long enough to be read as one.........";
  model.Refresh();
  EXPECT_NE(model.Problem(), "");
  EXPECT_EQ(model.Rows().size(), 1u);
}

TEST_F(HistoryViewTest, WithoutAPlaceForTheHistoryItSaysSo) {
  HistoryViewModel model("");
  model.Refresh();
  // Differs from a file not yet written, which leaves Problem empty: here a reason must be given.
  EXPECT_NE(model.Problem(), "");
  EXPECT_TRUE(model.Rows().empty());
}

}  // namespace
}  // namespace devlift::test
