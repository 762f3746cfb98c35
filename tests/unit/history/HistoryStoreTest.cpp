// The job history: what a job writes comes back as written, the queries the
// later work relies on pick the right job, old files are brought up to
// date, and a file that cannot serve as history is an error that names it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "history/HistoryStore.h"
#include "support/TestSupport.h"

namespace devlift::test {
namespace {

// Sets the fields the tests sort and filter by. Started has a fixed width with the largest unit
// first, so its order as text is its order in time.
HistoryJob MakeJob(const std::string& device, const std::string& started) {
  HistoryJob job;
  job.Kind = "update";
  job.Started = started;
  job.DeviceAddress = device;
  job.UserName = "admin";
  return job;
}

// The SQL of the first released schema, as a file written then holds it.
constexpr char kFirstSchema[] =
    "CREATE TABLE jobs(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, started TEXT NOT NULL,"
    " ended TEXT NOT NULL DEFAULT '', device_address TEXT NOT NULL, user_name TEXT NOT NULL DEFAULT '',"
    " model_name TEXT NOT NULL DEFAULT '', os_version TEXT NOT NULL DEFAULT '', os_latest_version TEXT NOT NULL"
    " DEFAULT '', app_version TEXT NOT NULL DEFAULT '', app_latest_version TEXT NOT NULL DEFAULT '', stage TEXT NOT"
    " NULL DEFAULT '', outcome TEXT NOT NULL DEFAULT '', error_text TEXT NOT NULL DEFAULT '', bytes_downloaded"
    " INTEGER NOT NULL DEFAULT 0, bytes_uploaded INTEGER NOT NULL DEFAULT 0, activation_sent INTEGER NOT NULL DEFAULT"
    " 0, activation_confirmed INTEGER NOT NULL DEFAULT 0, staged INTEGER NOT NULL DEFAULT 0, not_started_reason TEXT"
    " NOT NULL DEFAULT '');"
    "CREATE TABLE members(id INTEGER PRIMARY KEY, job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,"
    " position INTEGER NOT NULL, archive_name TEXT NOT NULL DEFAULT '', archive_sha256 TEXT NOT NULL DEFAULT '',"
    " name TEXT NOT NULL, size INTEGER NOT NULL, crc32 INTEGER NOT NULL, bytes_sent INTEGER NOT NULL DEFAULT 0,"
    " bytes_confirmed INTEGER NOT NULL DEFAULT 0, confirmed_by TEXT NOT NULL DEFAULT 'none', sending TEXT NOT NULL"
    " DEFAULT 'pending', continued_from INTEGER NOT NULL DEFAULT 0, UNIQUE(job_id, position));"
    "INSERT INTO jobs(kind, started, device_address, outcome) VALUES('check', '2026-01-02T03:04:05.000Z',"
    " '10.0.0.1:21', 'offer');"
    "PRAGMA user_version=1;";

class HistoryStoreTest : public ::testing::Test {
 protected:
  // None of these folders exists in a new TempDir, so a store opened here has to create them.
  std::string Path() const { return dir_ / "state/Merolux/Devlift/history.sqlite3"; }
  TempDir dir_;
};

// The job is added with some fields and saved with the rest, so both the insert and the update
// must carry their values.
TEST_F(HistoryStoreTest, EveryFieldComesBackAsWrittenWhateverItHolds) {
  HistoryStore store(Path());
  // Texts that would change the statement if they were spliced into SQL.
  HistoryJob job = MakeJob("10.0.0.1:21", "2026-12-15T10:00:00.000Z");
  job.UserName = "o'brien\"; DROP TABLE jobs; --";
  job.ModelName = "Callvault 110";
  job.OsVersion = "5.1.0.3";
  job.OsLatestVersion = "5.2.0.0";
  job.AppVersion = "7.0.2.0";
  job.AppLatestVersion = "7.1.0.0";
  // The id ties later saves, and the members below, to this row.
  job.Id = store.AddJob(job);
  job.Ended = "2026-12-15T10:05:00.000Z";
  job.Stage = "activation";
  job.Outcome = "updated";
  job.ErrorText = "line one\nline two \xE2\x86\x92";
  job.BytesDownloaded = 5'000'000'000ULL;  // past 32 bits
  // 2^32 + 1: cut to 32 bits it would come back as 1. ActivatesJobId below is 2^32 + 3 for the
  // same reason.
  job.BytesUploaded = 4'294'967'297ULL;
  job.ActivationSent = true;
  job.ActivationConfirmed = true;
  job.NotStartedReason = "-";
  job.ActivatesJobId = 4'294'967'299LL;
  job.DeviceName = "Ward 3 'east'";
  job.Tls = true;
  job.TlsFingerprint = "SHA256:AB:CD";
  job.LogPath = "/home/o'brien/logs/10.0.0.1_21.log";
  store.SaveJob(job);

  HistoryMember member;
  member.JobId = job.Id;
  member.Position = 0;
  member.ArchiveName = "app71.zip";
  member.ArchiveSha256 = std::string(64, 'a');
  // A backslash and quotes in a member name must be kept as they are, neither escaped nor turned
  // into a path.
  member.Name = "dir\\name with 'quote'.bin";
  member.Size = 6'000'000'000ULL;
  member.Crc32 = 0xFFFFFFFFu;  // the top bit set: no sign may creep in
  member.Id = store.AddMember(member);
  member.BytesSent = 3;
  member.BytesConfirmed = 2;
  member.ConfirmedBy = MemberConfirmation::ReadBack;
  member.Sending = MemberSending::Continued;
  member.ContinuedFrom = 1;
  store.SaveMember(member);

  // An empty query sets no filter and lists the whole history.
  const auto jobs = store.Jobs({});
  ASSERT_EQ(jobs.size(), 1u);
  const HistoryJob& read = jobs[0];
  EXPECT_EQ(read.Id, job.Id);
  EXPECT_EQ(read.UserName, job.UserName);
  EXPECT_EQ(read.ErrorText, job.ErrorText);
  EXPECT_EQ(read.BytesDownloaded, job.BytesDownloaded);
  EXPECT_EQ(read.BytesUploaded, job.BytesUploaded);
  EXPECT_EQ(read.Ended, job.Ended);
  EXPECT_EQ(read.Outcome, "updated");
  EXPECT_TRUE(read.ActivationSent);
  EXPECT_TRUE(read.ActivationConfirmed);
  // Left at its default between fields that were set, so a mix-up of neighbouring columns would
  // show here.
  EXPECT_FALSE(read.Staged);
  EXPECT_EQ(read.NotStartedReason, "-");
  EXPECT_EQ(read.OsLatestVersion, "5.2.0.0");
  EXPECT_EQ(read.ActivatesJobId, job.ActivatesJobId);
  EXPECT_EQ(read.DeviceName, job.DeviceName);
  EXPECT_TRUE(read.Tls);
  EXPECT_EQ(read.TlsFingerprint, job.TlsFingerprint);
  EXPECT_EQ(read.LogPath, job.LogPath);

  const auto members = store.Members(job.Id);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].Name, member.Name);
  EXPECT_EQ(members[0].Size, member.Size);
  EXPECT_EQ(members[0].Crc32, 0xFFFFFFFFu);
  EXPECT_EQ(members[0].ArchiveSha256, member.ArchiveSha256);
  EXPECT_EQ(members[0].BytesSent, 3u);
  EXPECT_EQ(members[0].BytesConfirmed, 2u);
  // Neither this value nor Continued is what a new row of the first schema starts with ('none' and
  // 'pending'), so both must really have been saved and read.
  EXPECT_EQ(members[0].ConfirmedBy, MemberConfirmation::ReadBack);
  EXPECT_EQ(members[0].Sending, MemberSending::Continued);
  EXPECT_EQ(members[0].ContinuedFrom, 1u);
}

TEST_F(HistoryStoreTest, JobsAreListedNewestFirstByDeviceAndStart) {
  HistoryStore store(Path());
  store.AddJob(MakeJob("10.0.0.1:21", "2026-12-01T08:00:00.000Z"));
  store.AddJob(MakeJob("10.0.0.2:21", "2026-12-03T08:00:00.000Z"));
  store.AddJob(MakeJob("10.0.0.1:21", "2026-12-05T08:00:00.000Z"));
  // Two jobs started in the same millisecond: the later row counts as newer.
  store.AddJob(MakeJob("10.0.0.1:21", "2026-12-05T08:00:00.000Z"));
  struct Case {
    const char* fault;
    // An empty string leaves that filter out. As text, "2026-12-03" sorts before any time on that
    // day, so the day itself is included, while "2026-12-03T08:00:01" sorts after the job of
    // 08:00:00.000 and drops it.
    HistoryQuery query;
    std::vector<std::string> expected;  // device and start of each job, newest first
  } cases[] = {
      {"oldest first or unfiltered order",
       {},
       {"10.0.0.1:21 2026-12-05T08:00:00.000Z", "10.0.0.1:21 2026-12-05T08:00:00.000Z",
        "10.0.0.2:21 2026-12-03T08:00:00.000Z", "10.0.0.1:21 2026-12-01T08:00:00.000Z"}},
      {"another device's jobs listed",
       {.DeviceAddress = "10.0.0.2:21", .Since = ""},
       {"10.0.0.2:21 2026-12-03T08:00:00.000Z"}},
      {"a date since the start of a day drops that day",
       {.DeviceAddress = "", .Since = "2026-12-03"},
       {"10.0.0.1:21 2026-12-05T08:00:00.000Z", "10.0.0.1:21 2026-12-05T08:00:00.000Z",
        "10.0.0.2:21 2026-12-03T08:00:00.000Z"}},
      {"a time on the day not honoured",
       {.DeviceAddress = "", .Since = "2026-12-03T08:00:01"},
       {"10.0.0.1:21 2026-12-05T08:00:00.000Z", "10.0.0.1:21 2026-12-05T08:00:00.000Z"}},
      {"device and date not combined",
       {.DeviceAddress = "10.0.0.1:21", .Since = "2026-12-02"},
       {"10.0.0.1:21 2026-12-05T08:00:00.000Z", "10.0.0.1:21 2026-12-05T08:00:00.000Z"}},
      {"an unknown device matches something", {.DeviceAddress = "10.0.0.9:21", .Since = ""}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> listed;
    // Starts at the largest value so that the first of the tied jobs passes.
    int64_t previousId = INT64_MAX;
    for (const auto& job : store.Jobs(c.query)) {
      listed.push_back(job.DeviceAddress + " " + job.Started);
      // The two jobs of this instant give the same text in the list, so only their ids can show
      // that the later row comes first.
      if (job.Started == "2026-12-05T08:00:00.000Z") {
        EXPECT_LT(job.Id, previousId) << c.fault;
        previousId = job.Id;
      }
    }
    EXPECT_EQ(listed, c.expected) << c.fault;
  }
}

// One job of a sequence for the last-job queries.
struct Step {
  const char* device;
  const char* stage;
  const char* outcome;
  bool staged;
};

// Two questions are put to the same sequence of jobs. A check at the availability stage changes
// nothing on the device and is passed over, while a later activation or upload replaces what came
// before it. A cut upload followed by a staged one therefore gives the staged job and no cut one.
TEST_F(HistoryStoreTest, TheLastJobThatChangedTheDeviceDecidesWhatIsStagedOrCut) {
  struct Case {
    const char* fault;
    std::vector<Step> steps;  // oldest first
    // A position in steps, not a job id; the ids are known only once the jobs are stored.
    int staged;               // index of the job LastStagedJob finds; -1: none
    int cut;                  // the same for LastJobEndedDuringUpload
  } cases[] = {
      {"a staged job not found", {{"d", "upload", "updated", true}}, 0, -1},
      {"a check after staging hides it",
       {{"d", "upload", "updated", true}, {"d", "availability", "offer", false}},
       0,
       -1},
      {"an activation after staging ignored",
       {{"d", "upload", "updated", true}, {"d", "activation", "updated", false}},
       -1,
       -1},
      {"a killed upload (no outcome) not found", {{"d", "upload", "", false}}, -1, 0},
      {"a failed upload not found", {{"d", "upload", "failed", false}}, -1, 0},
      {"a failed download taken for a cut upload", {{"d", "download", "failed", false}}, -1, -1},
      {"a cut upload found after a later whole one",
       {{"d", "upload", "failed", false}, {"d", "activation", "updated", false}},
       -1,
       -1},
      {"a staged upload taken for a cut one", {{"d", "upload", "failed", true}}, 0, -1},
      {"another device's jobs mixed in", {{"d", "upload", "", false}, {"other", "upload", "updated", true}}, -1, 0},
      {"an older cut upload found under a newer staged one",
       {{"d", "upload", "", false}, {"d", "upload", "updated", true}},
       1,
       -1},
  };
  int round = 0;
  for (const auto& c : cases) {
    // A file of its own for each case, so the jobs of one can't answer the queries of the next.
    HistoryStore store(dir_ / ("case" + std::to_string(round++) + ".sqlite3"));
    std::vector<int64_t> ids;
    // Starting at 10 keeps the minute at two digits, so the start times stay well formed and rise
    // from step to step.
    int minute = 10;
    for (const Step& step : c.steps) {
      HistoryJob job = MakeJob(step.device, "2026-12-15T10:" + std::to_string(minute++) + ":00.000Z");
      job.Stage = step.stage;
      job.Outcome = step.outcome;
      job.Staged = step.staged;
      job.Id = store.AddJob(job);
      HistoryMember member;
      member.JobId = job.Id;
      // Carries the job's id, so the check below can tell whether the members returned belong to
      // the job that was found.
      member.Name = "m" + std::to_string(job.Id);
      member.Size = 10;
      store.AddMember(member);
      ids.push_back(job.Id);
    }
    const auto staged = store.LastStagedJob("d");
    const auto cut = store.LastJobEndedDuringUpload("d");
    // Both sides become -1 for "none", which no stored job has as its id here, so a missing job
    // and a wrong one both fail the comparison.
    EXPECT_EQ(staged ? staged->Job.Id : -1, c.staged < 0 ? -1 : ids[static_cast<size_t>(c.staged)]) << c.fault;
    EXPECT_EQ(cut ? cut->Job.Id : -1, c.cut < 0 ? -1 : ids[static_cast<size_t>(c.cut)]) << c.fault;
    if (staged) {
      ASSERT_EQ(staged->Members.size(), 1u) << c.fault;
      EXPECT_EQ(staged->Members[0].Name, "m" + std::to_string(staged->Job.Id)) << c.fault;
    }
  }
}

TEST_F(HistoryStoreTest, AFileOfTheFirstSchemaIsBroughtUpToDateKeepingItsJobs) {
  // SQLite creates a missing file but not its folder, and here the file is opened before any store
  // could make one.
  std::filesystem::create_directories(std::filesystem::path(Path()).parent_path());
  {
    // The inner scope closes this connection before the store opens the file to upgrade it.
    SqliteDatabase old(Path());
    old.Execute(kFirstSchema);
  }
  HistoryStore store(Path());
  const auto jobs = store.Jobs({.DeviceAddress = "10.0.0.1:21", .Since = ""});
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Outcome, "offer");
  EXPECT_EQ(jobs[0].ActivatesJobId, 0) << "an old job activates no other";
  EXPECT_EQ(jobs[0].DeviceName, "") << "an old job names no device";
  EXPECT_FALSE(jobs[0].Tls) << "an old job's session was plain";
  // A separate connection, so the checks see what is in the file and not what the store holds in
  // memory.
  SqliteDatabase check(Path());
  SqliteStatement version(check, "PRAGMA user_version");
  ASSERT_TRUE(version.Step());
  EXPECT_EQ(version.Integer(0), HistoryStore::SchemaVersion());
  // The first schema creates no such index, so finding one shows that the upgrade added it.
  SqliteStatement index(check, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'jobs_by_device'");
  ASSERT_TRUE(index.Step());
  EXPECT_EQ(index.Integer(0), 1);
  // SQLite records WAL mode in the file itself, so a connection that never asked for it still
  // reports it.
  SqliteStatement journal(check, "PRAGMA journal_mode");
  ASSERT_TRUE(journal.Step());
  EXPECT_EQ(journal.Text(0), "wal");
}

// Masks off the file type and keeps the permission, set-id and sticky bits. If stat fails, the
// test is marked as failed and the zeroed struct gives mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The history names devices and users: others may neither read it nor list its folder.
TEST_F(HistoryStoreTest, TheFileIsTheUsersAloneAndSoIsItsFolderWhateverItWasBefore) {
  const std::string folder = std::filesystem::path(Path()).parent_path().string();
  struct Case {
    const char* name;
    // Prepares the folder as the store will find it. Modes are set with chmod because those given
    // at creation are narrowed by the umask.
    std::function<void()> before;
  } cases[] = {
      {"nothing there yet", [] {}},
      {"an open folder",
       [&] {
         std::filesystem::create_directories(folder);
         ::chmod(folder.c_str(), 0755);
       }},
      {"an open folder and file with its journal files",
       [&] {
         std::filesystem::create_directories(folder);
         ::chmod(folder.c_str(), 0777);
         // The main file and the two files SQLite keeps beside it in WAL mode; all of them hold
         // history data, so all need the same mode.
         for (const char* suffix : {"", "-wal", "-shm"}) {
           std::ofstream(Path() + suffix).close();
           ::chmod((Path() + suffix).c_str(), 0666);
         }
         std::filesystem::remove(Path());  // an empty file is no database; the journal's stay
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one TempDir, so folders and modes left by the previous case have to go
    // first.
    std::filesystem::remove_all(dir_ / "state");
    c.before();
    {
      HistoryStore store(Path());
      // A write makes SQLite use its journal files. The modes are checked while the store is open,
      // since SQLite normally removes those files when the last connection closes.
      store.AddJob(MakeJob("d", "2026-12-15T10:00:00.000Z"));
      EXPECT_EQ(store.Warning(), "");
      EXPECT_EQ(ModeOf(folder), 0700u);
      for (const char* suffix : {"", "-wal", "-shm"}) {
        // Whether the journal files exist at this moment is up to SQLite; the mode matters only
        // for those that do.
        if (std::filesystem::exists(Path() + suffix)) {
          EXPECT_EQ(ModeOf(Path() + suffix), 0600u) << suffix;
        }
      }
    }
  }
}

TEST_F(HistoryStoreTest, AnotherUsersOpenFolderIsLeftAsItIsWithAWarning) {
  const std::string folder = std::filesystem::path(Path()).parent_path().string();
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  // Only root can give a folder away; anyone else has no folder of another user at hand.
  if (::chown(folder.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give the folder to another user";
  HistoryStore store(Path());
  // Root could change the mode, so this shows that the store goes by the folder's owner and not by
  // what it is able to do.
  EXPECT_EQ(ModeOf(folder), 0755u) << "not this user's to change";
  EXPECT_EQ(store.Warning(), "The history folder " + folder +
                                 " is open to other users (mode 0755) and is not yours to close; it names devices "
                                 "and users");
  EXPECT_EQ(ModeOf(Path()), 0600u) << "the file is still made the user's alone";
}

TEST_F(HistoryStoreTest, AFileThatCannotServeIsAnErrorNamingIt) {
  const std::string garbage = dir_ / "garbage.sqlite3";
  // Long enough for a database, but without the header SQLite expects at the start.
  std::ofstream(garbage) << std::string(8192, 'x');
  const std::string notAFolder = dir_ / "plain-file";
  // A plain file where the path needs a folder, so creating the folders below it must fail.
  std::ofstream(notAFolder) << "x";
  const std::string newer = dir_ / "newer.sqlite3";
  {
    SqliteDatabase db(newer);
    // Far above the version this build writes, and the only thing in the file; the scope closes it
    // before the store tries.
    db.Execute("PRAGMA user_version=999");
  }
  struct Case {
    const char* fault;
    std::string path;
    // Text that the error message has to contain.
    std::string expected;
  } cases[] = {
      {"a damaged file taken for a history", garbage, garbage},
      {"a folder that cannot be made ignored", notAFolder + "/Devlift/history.sqlite3", notAFolder},
      {"a newer schema written over", newer, "newer version"},
  };
  for (const auto& c : cases) {
    try {
      HistoryStore store(c.path);
      // SQLite may notice a bad file only when it first reads it, so an error from opening or from
      // this first write is accepted.
      store.AddJob(MakeJob("d", "2026-12-15T10:00:00.000Z"));
      ADD_FAILURE() << c.fault << ": no error";
    } catch (const HistoryError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << c.fault << ": " << error.what();
    }
  }
  // The newer file is left as it was.
  SqliteDatabase db(newer);
  // The refusal must come before any upgrade step; a store that set its own version first would
  // show here.
  SqliteStatement version(db, "PRAGMA user_version");
  ASSERT_TRUE(version.Step());
  EXPECT_EQ(version.Integer(0), 999);
}

// A member of the job, added to the store.
HistoryMember AddedMember(HistoryStore& store, int64_t jobId) {
  HistoryMember member;
  member.JobId = jobId;
  member.Name = "os-part0.bin";
  member.Id = store.AddMember(member);
  return member;
}

// A save writes every field: those the indexes hold too, whether they
// changed (a rare save) or not (every progress write).
TEST_F(HistoryStoreTest, ASaveWritesEveryFieldAlsoThoseTheIndexesHold) {
  HistoryStore store(Path());
  HistoryJob job = MakeJob("10.0.0.1:21", "2026-12-15T10:00:00.000Z");
  job.Id = store.AddJob(job);
  HistoryJob other = MakeJob("10.0.0.2:21", "2026-12-15T11:00:00.000Z");
  other.Id = store.AddJob(other);
  HistoryMember member = AddedMember(store, job.Id);

  job.Stage = "upload";
  job.BytesUploaded = 7;
  // Started and DeviceAddress are unchanged here; the save further down changes both, so the two
  // kinds of save are covered one after the other.
  store.SaveJob(job);
  job.Started = "2026-12-16T09:00:00.000Z";
  job.DeviceAddress = "10.0.0.3:21";
  job.Outcome = "updated";
  store.SaveJob(job);
  EXPECT_TRUE(store.Jobs({.DeviceAddress = "10.0.0.1:21", .Since = ""}).empty());
  // Finds the job only if both the new address and the new start were saved: the old start, on the
  // 15th, lies before this date.
  const auto moved = store.Jobs({.DeviceAddress = "10.0.0.3:21", .Since = "2026-12-16"});
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].Id, job.Id);
  // Set for the first save and not touched since, so the second save must not have lost it.
  EXPECT_EQ(moved[0].Stage, "upload");
  EXPECT_EQ(moved[0].BytesUploaded, 7u);
  EXPECT_EQ(moved[0].Outcome, "updated");

  member.BytesSent = 5;
  store.SaveMember(member);
  EXPECT_EQ(store.Members(job.Id).at(0).BytesSent, 5u);
  // Moves the member to another job and position under the same row id; the old job must then list
  // none.
  member.JobId = other.Id;
  member.Position = 3;
  member.BytesConfirmed = 5;
  store.SaveMember(member);
  EXPECT_TRUE(store.Members(job.Id).empty());
  const auto members = store.Members(other.Id);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].Position, 3);
  EXPECT_EQ(members[0].BytesSent, 5u);
  EXPECT_EQ(members[0].BytesConfirmed, 5u);
}

// A member and its job written together: a failure midway keeps neither,
// so the history never holds half of one step.
TEST_F(HistoryStoreTest, WritesInOneTransactionAreKeptAllOrNone) {
  HistoryStore store(Path());
  HistoryJob job = MakeJob("10.0.0.1:21", "2026-12-15T10:00:00.000Z");
  job.Id = store.AddJob(job);
  HistoryMember member = AddedMember(store, job.Id);
  // The second member takes the first one's place: the UNIQUE(job_id, position) fails.
  HistoryMember clash = member;
  // The clash comes last, after two saves that succeed, so the test proves that finished writes
  // are taken back too. The exception must also leave InOneTransaction, or the caller would take
  // the step for done.
  EXPECT_THROW(store.InOneTransaction([&] {
    member.BytesSent = 100;
    store.SaveMember(member);
    job.BytesUploaded = 100;
    store.SaveJob(job);
    store.AddMember(clash);
  }),
               HistoryError);
  // Read through the same store, which must have rolled back by now and not still be inside the
  // failed transaction.
  EXPECT_EQ(store.Jobs({}).at(0).BytesUploaded, 0u);
  ASSERT_EQ(store.Members(job.Id).size(), 1u);
  EXPECT_EQ(store.Members(job.Id)[0].BytesSent, 0u);
  // The store goes on writing, and a whole transaction is kept.
  store.InOneTransaction([&] {
    // The rollback undoes rows, not the objects in memory: both still hold the 100 set in the
    // failed attempt, and these saves write it.
    store.SaveMember(member);
    store.SaveJob(job);
  });
  EXPECT_EQ(store.Jobs({}).at(0).BytesUploaded, 100u);
  EXPECT_EQ(store.Members(job.Id).at(0).BytesSent, 100u);
}

// Many writers at once, each with a store of its own, as a fleet's threads
// and separate processes are: no write is lost and none fails on the lock.
TEST_F(HistoryStoreTest, ThreadsAndProcessesWritingAtOnceLoseNothing) {
  constexpr int kJobsEach = 40;
  // Opens its own store, so no connection is shared between threads or carried into a child. A job
  // takes four writes, which makes 160 per writer and 800 for the five that run at once.
  auto writeJobs = [this](const std::string& device) {
    HistoryStore store(Path());
    for (int i = 0; i < kJobsEach; ++i) {
      HistoryJob job = MakeJob(device, "2026-12-15T10:00:00.000Z");
      job.Id = store.AddJob(job);
      HistoryMember member;
      member.JobId = job.Id;
      member.Name = "m";
      member.Id = store.AddMember(member);
      member.BytesSent = 1;
      store.SaveMember(member);
      job.Outcome = "updated";
      store.SaveJob(job);
    }
  };
  // A temporary that is closed again at once, so no SQLite connection is open when the process
  // forks.
  HistoryStore{Path()};  // the schema exists before the race
  std::vector<pid_t> children;
  // The children are forked before any thread starts: a child gets only the thread that called
  // fork, and a lock held by another would stay locked in it.
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      // A failure noted by GoogleTest in the child would never reach the parent, so an exception
      // is turned into an exit code instead.
      try {
        writeJobs("process" + std::to_string(p));
      } catch (...) {
        code = 1;
      }
      // Leaves without returning into the test runner and without running the fixture's
      // destructors, which belong to the parent while the other writers still use the folder.
      _exit(code);
    }
    children.push_back(pid);
  }
  // Each thread copies t, which changes as the loop goes on, and refers to writeJobs, which
  // outlives the threads because they are joined below.
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] { EXPECT_NO_THROW(writeJobs("thread" + std::to_string(t))); });
  for (auto& thread : threads) thread.join();
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so WIFEXITED is checked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writing process failed";
  }
  // Opened after all writers have ended, so it reads the final state from the file.
  HistoryStore store(Path());
  for (const char* device : {"process0", "process1", "thread0", "thread1", "thread2"}) {
    const auto jobs = store.Jobs({.DeviceAddress = device, .Since = ""});
    ASSERT_EQ(jobs.size(), static_cast<size_t>(kJobsEach)) << device;
    for (const auto& job : jobs) {
      // The outcome is a job's last write and BytesSent its member's last, so both show that
      // updates, not just inserts, got through.
      EXPECT_EQ(job.Outcome, "updated") << device;
      const auto members = store.Members(job.Id);
      ASSERT_EQ(members.size(), 1u) << device;
      EXPECT_EQ(members[0].BytesSent, 1u) << device;
    }
  }
}

}  // namespace
}  // namespace devlift::test
