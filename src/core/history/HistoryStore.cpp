#include "history/HistoryStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include <sqlite3.h>

#include "history/OutcomeNames.h"

namespace devlift {

namespace {

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// Applied in order; the file's user_version counts the ones it has. Only
// ever append: a released step never changes.
const char* const kMigrations[] = {
    // 1: jobs and their members.
    "CREATE TABLE jobs("
    " id INTEGER PRIMARY KEY,"
    " kind TEXT NOT NULL,"
    " started TEXT NOT NULL,"
    " ended TEXT NOT NULL DEFAULT '',"
    " device_address TEXT NOT NULL,"
    " user_name TEXT NOT NULL DEFAULT '',"
    " model_name TEXT NOT NULL DEFAULT '',"
    " os_version TEXT NOT NULL DEFAULT '',"
    " os_latest_version TEXT NOT NULL DEFAULT '',"
    " app_version TEXT NOT NULL DEFAULT '',"
    " app_latest_version TEXT NOT NULL DEFAULT '',"
    " stage TEXT NOT NULL DEFAULT '',"
    " outcome TEXT NOT NULL DEFAULT '',"
    " error_text TEXT NOT NULL DEFAULT '',"
    " bytes_downloaded INTEGER NOT NULL DEFAULT 0,"
    " bytes_uploaded INTEGER NOT NULL DEFAULT 0,"
    " activation_sent INTEGER NOT NULL DEFAULT 0,"
    " activation_confirmed INTEGER NOT NULL DEFAULT 0,"
    " staged INTEGER NOT NULL DEFAULT 0,"
    " not_started_reason TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE members("
    " id INTEGER PRIMARY KEY,"
    " job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,"
    " position INTEGER NOT NULL,"
    " archive_name TEXT NOT NULL DEFAULT '',"
    " archive_sha256 TEXT NOT NULL DEFAULT '',"
    " name TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " crc32 INTEGER NOT NULL,"
    " bytes_sent INTEGER NOT NULL DEFAULT 0,"
    " bytes_confirmed INTEGER NOT NULL DEFAULT 0,"
    " confirmed_by TEXT NOT NULL DEFAULT 'none',"
    " sending TEXT NOT NULL DEFAULT 'pending',"
    " continued_from INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(job_id, position));",
    // 2: a device's jobs are read newest first.
    "CREATE INDEX jobs_by_device ON jobs(device_address, started, id);"
    "CREATE INDEX jobs_by_start ON jobs(started, id);",
    // 3: an activation of a staged update names the job that staged it.
    "ALTER TABLE jobs ADD COLUMN activates_job_id INTEGER NOT NULL DEFAULT 0;",
    // 4: where a member's archive came from, so an activation can read the member back.
    "ALTER TABLE members ADD COLUMN archive_path TEXT NOT NULL DEFAULT '';",
    // 5: the name a device list gave the device, beside its address.
    "ALTER TABLE jobs ADD COLUMN device_name TEXT NOT NULL DEFAULT '';",
    // 6: whether the device session was encrypted, and the certificate it showed.
    "ALTER TABLE jobs ADD COLUMN tls INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE jobs ADD COLUMN tls_fingerprint TEXT NOT NULL DEFAULT '';",
    // 7: the job log the job wrote, for the history window to open.
    "ALTER TABLE jobs ADD COLUMN log_path TEXT NOT NULL DEFAULT '';",
};

constexpr char kJobColumns[] =
    "id, kind, started, ended, device_address, user_name, model_name, os_version, os_latest_version, app_version,"
    " app_latest_version, stage, outcome, error_text, bytes_downloaded, bytes_uploaded, activation_sent,"
    " activation_confirmed, staged, not_started_reason, activates_job_id, device_name, tls, tls_fingerprint,"
    " log_path";

constexpr char kMemberColumns[] =
    "id, job_id, position, archive_name, archive_sha256, name, size, crc32, bytes_sent, bytes_confirmed,"
    " confirmed_by, sending, continued_from, archive_path";

int64_t Signed(uint64_t value) { return static_cast<int64_t>(value); }

// Binds the job's fields from parameter 1 on, in kJobColumns order after id.
void BindJob(SqliteStatement& s, const HistoryJob& job) {
  s.Bind(1, job.Kind).Bind(2, job.Started).Bind(3, job.Ended).Bind(4, job.DeviceAddress).Bind(5, job.UserName);
  s.Bind(6, job.ModelName).Bind(7, job.OsVersion).Bind(8, job.OsLatestVersion).Bind(9, job.AppVersion);
  s.Bind(10, job.AppLatestVersion).Bind(11, job.Stage).Bind(12, job.Outcome).Bind(13, job.ErrorText);
  s.Bind(14, Signed(job.BytesDownloaded)).Bind(15, Signed(job.BytesUploaded));
  s.Bind(16, int64_t{job.ActivationSent}).Bind(17, int64_t{job.ActivationConfirmed}).Bind(18, int64_t{job.Staged});
  s.Bind(19, job.NotStartedReason).Bind(20, job.ActivatesJobId).Bind(21, job.DeviceName);
  s.Bind(22, int64_t{job.Tls}).Bind(23, job.TlsFingerprint).Bind(24, job.LogPath);
}

HistoryJob ReadJob(const SqliteStatement& s) {
  HistoryJob job;
  job.Id = s.Integer(0);
  job.Kind = s.Text(1);
  job.Started = s.Text(2);
  job.Ended = s.Text(3);
  job.DeviceAddress = s.Text(4);
  job.UserName = s.Text(5);
  job.ModelName = s.Text(6);
  job.OsVersion = s.Text(7);
  job.OsLatestVersion = s.Text(8);
  job.AppVersion = s.Text(9);
  job.AppLatestVersion = s.Text(10);
  job.Stage = s.Text(11);
  job.Outcome = s.Text(12);
  job.ErrorText = s.Text(13);
  job.BytesDownloaded = static_cast<uint64_t>(s.Integer(14));
  job.BytesUploaded = static_cast<uint64_t>(s.Integer(15));
  job.ActivationSent = s.Integer(16) != 0;
  job.ActivationConfirmed = s.Integer(17) != 0;
  job.Staged = s.Integer(18) != 0;
  job.NotStartedReason = s.Text(19);
  job.ActivatesJobId = s.Integer(20);
  job.DeviceName = s.Text(21);
  job.Tls = s.Integer(22) != 0;
  job.TlsFingerprint = s.Text(23);
  job.LogPath = s.Text(24);
  return job;
}

void BindMember(SqliteStatement& s, const HistoryMember& m) {
  s.Bind(1, m.JobId).Bind(2, int64_t{m.Position}).Bind(3, m.ArchiveName).Bind(4, m.ArchiveSha256).Bind(5, m.Name);
  s.Bind(6, Signed(m.Size)).Bind(7, int64_t{m.Crc32}).Bind(8, Signed(m.BytesSent)).Bind(9, Signed(m.BytesConfirmed));
  s.Bind(10, std::string(ConfirmationName(m.ConfirmedBy))).Bind(11, std::string(SendingName(m.Sending)));
  s.Bind(12, Signed(m.ContinuedFrom)).Bind(13, m.ArchivePath);
}

HistoryMember ReadMember(const SqliteStatement& s) {
  HistoryMember m;
  m.Id = s.Integer(0);
  m.JobId = s.Integer(1);
  m.Position = static_cast<int>(s.Integer(2));
  m.ArchiveName = s.Text(3);
  m.ArchiveSha256 = s.Text(4);
  m.Name = s.Text(5);
  m.Size = static_cast<uint64_t>(s.Integer(6));
  m.Crc32 = static_cast<uint32_t>(s.Integer(7));
  m.BytesSent = static_cast<uint64_t>(s.Integer(8));
  m.BytesConfirmed = static_cast<uint64_t>(s.Integer(9));
  m.ConfirmedBy = ConfirmationFromName(s.Text(10));
  m.Sending = SendingFromName(s.Text(11));
  m.ContinuedFrom = static_cast<uint64_t>(s.Integer(12));
  m.ArchivePath = s.Text(13);
  return m;
}

std::vector<HistoryJob> ReadJobs(SqliteStatement& s) {
  std::vector<HistoryJob> jobs;
  while (s.Step()) jobs.push_back(ReadJob(s));
  return jobs;
}

// Closes what others may read or write of path: tightened to mode when the
// file is the user's own, a warning when it is another's.
void KeepPrivate(const std::string& path, mode_t mode, const char* what, std::string& warning) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
  // A sticky folder (/tmp) is shared on purpose, whoever owns it.
  const bool shared = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
  if (st.st_uid == ::geteuid() && !shared && ::chmod(path.c_str(), mode) == 0) return;
  if (warning.empty())
    warning = std::string("The history ") + what + " " + path + " is open to other users (mode " +
              OctalMode(st.st_mode & 07777) + ") and is not yours to close; it names devices and users";
}

// The folder is the user's own: the history names devices and users.
// warning says what could not be closed to others.
std::string PreparedPath(const std::string& path, std::string& warning) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return path;
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) throw HistoryError("Cannot create the history folder " + parent.string() + ": " + ec.message());
  KeepPrivate(parent.string(), 0700, "folder", warning);
  return path;
}

}  // namespace

// Tries at opening, 10 ms more apart each time: about 20 s in all.
constexpr int kOpenAttempts = 60;

int HistoryStore::SchemaVersion() { return static_cast<int>(std::size(kMigrations)); }

HistoryStore::HistoryStore(const std::string& path, HistoryBudget* budget) : db_(PreparedPath(path, warning_)) {
  if (budget) {
    if (budget->Spent())
      throw HistoryError("The history " + path + " kept this job waiting too long; it is left alone");
    db_.WaitWithin(budget);
  }
  // Jobs that open a new file at the same moment meet in the switch to WAL
  // and the first migration, where SQLite may answer "locked" without waiting
  // for the busy time-out: those steps are tried again for a while.
  for (int attempt = 1;; ++attempt) {
    try {
      Prepare();
      // By mode alone: a descriptor of this process opened and closed on the file would drop SQLite's locks.
      for (const char* suffix : {"", "-wal", "-shm"}) KeepPrivate(path + suffix, 0600, "file", warning_);
      return;
    } catch (const HistoryError&) {
      const int code = sqlite3_errcode(db_.Handle()) & 0xff;
      if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || attempt >= kOpenAttempts) throw;
      const std::chrono::milliseconds pause(10 * attempt);
      if (!budget)
        std::this_thread::sleep_for(pause);
      else if (!budget->Wait(pause))
        throw;
    }
  }
}

void HistoryStore::Prepare() {
  // WAL lets readers and one writer at a time work side by side; NORMAL
  // keeps every commit across a killed process (only a power cut may lose the last).
  {
    SqliteStatement journal(db_, "PRAGMA journal_mode=WAL");
    if (!journal.Step() || journal.Text(0) != "wal") db_.Fail("switch to write-ahead logging");
  }
  db_.Execute("PRAGMA synchronous=NORMAL");
  db_.Execute("PRAGMA foreign_keys=ON");
  Migrate();
}

HistoryStore::~HistoryStore() = default;

void HistoryStore::WaitWithin(HistoryBudget* budget) { db_.WaitWithin(budget); }

int64_t HistoryStore::StoredVersion() {
  SqliteStatement version(db_, "PRAGMA user_version");
  if (!version.Step()) db_.Fail("read the schema version of");
  return version.Integer(0);
}

void HistoryStore::Migrate() {
  // Most opens find the schema current and take no write lock for it.
  if (StoredVersion() == SchemaVersion()) return;
  SqliteTransaction transaction(db_);
  // Asked again under the lock: another process may have migrated meanwhile.
  const int64_t current = StoredVersion();
  if (current > SchemaVersion())
    throw HistoryError("The history " + db_.Path() + " was written by a newer version of Devlift (schema " +
                       std::to_string(current) + ", this one knows " + std::to_string(SchemaVersion()) + ")");
  if (current == SchemaVersion()) return;
  for (int64_t step = current; step < SchemaVersion(); ++step) db_.Execute(kMigrations[step]);
  // A pragma takes no bound parameter; the number is ours, not outside input.
  db_.Execute(("PRAGMA user_version=" + std::to_string(SchemaVersion())).c_str());
  transaction.Commit();
}

int64_t HistoryStore::AddJob(const HistoryJob& job) {
  SqliteStatement s(
      db_,
      "INSERT INTO jobs(kind, started, ended, device_address, user_name, model_name, os_version,"
      " os_latest_version, app_version, app_latest_version, stage, outcome, error_text, bytes_downloaded,"
      " bytes_uploaded, activation_sent, activation_confirmed, staged, not_started_reason, activates_job_id,"
      " device_name, tls, tls_fingerprint, log_path)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22,"
      " ?23, ?24)");
  BindJob(s, job);
  s.Run();
  return db_.LastInsertId();
}

// A job's or member's row is written many times while its indexed columns
// stay as they were: the first statement leaves them out and so the index
// pages alone, and only where they did change does the second one write them.
void HistoryStore::SaveJob(const HistoryJob& job) {
  {
    SqliteStatement same(db_,
                         "UPDATE jobs SET kind=?1, ended=?3, user_name=?5, model_name=?6, os_version=?7,"
                         " os_latest_version=?8, app_version=?9, app_latest_version=?10, stage=?11, outcome=?12,"
                         " error_text=?13, bytes_downloaded=?14, bytes_uploaded=?15, activation_sent=?16,"
                         " activation_confirmed=?17, staged=?18, not_started_reason=?19, activates_job_id=?20,"
                         " device_name=?21, tls=?22, tls_fingerprint=?23, log_path=?24"
                         " WHERE id=?25 AND started=?2 AND device_address=?4");
    BindJob(same, job);
    same.Bind(25, job.Id);
    same.Run();
  }
  if (db_.Changes() > 0) return;
  SqliteStatement s(db_,
                    "UPDATE jobs SET kind=?1, started=?2, ended=?3, device_address=?4, user_name=?5, model_name=?6,"
                    " os_version=?7, os_latest_version=?8, app_version=?9, app_latest_version=?10, stage=?11,"
                    " outcome=?12, error_text=?13, bytes_downloaded=?14, bytes_uploaded=?15, activation_sent=?16,"
                    " activation_confirmed=?17, staged=?18, not_started_reason=?19, activates_job_id=?20,"
                    " device_name=?21, tls=?22, tls_fingerprint=?23, log_path=?24 WHERE id=?25");
  BindJob(s, job);
  s.Bind(25, job.Id);
  s.Run();
}

int64_t HistoryStore::AddMember(const HistoryMember& member) {
  SqliteStatement s(db_,
                    "INSERT INTO members(job_id, position, archive_name, archive_sha256, name, size, crc32,"
                    " bytes_sent, bytes_confirmed, confirmed_by, sending, continued_from, archive_path)"
                    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  BindMember(s, member);
  s.Run();
  return db_.LastInsertId();
}

void HistoryStore::SaveMember(const HistoryMember& member) {
  {
    SqliteStatement same(db_,
                         "UPDATE members SET archive_name=?3, archive_sha256=?4, name=?5, size=?6, crc32=?7,"
                         " bytes_sent=?8, bytes_confirmed=?9, confirmed_by=?10, sending=?11, continued_from=?12,"
                         " archive_path=?13 WHERE id=?14 AND job_id=?1 AND position=?2");
    BindMember(same, member);
    same.Bind(14, member.Id);
    same.Run();
  }
  if (db_.Changes() > 0) return;
  SqliteStatement s(db_,
                    "UPDATE members SET job_id=?1, position=?2, archive_name=?3, archive_sha256=?4, name=?5, size=?6,"
                    " crc32=?7, bytes_sent=?8, bytes_confirmed=?9, confirmed_by=?10, sending=?11, continued_from=?12,"
                    " archive_path=?13 WHERE id=?14");
  BindMember(s, member);
  s.Bind(14, member.Id);
  s.Run();
}

void HistoryStore::InOneTransaction(const std::function<void()>& writes) {
  SqliteTransaction transaction(db_);
  writes();
  transaction.Commit();
}

std::vector<HistoryJob> HistoryStore::Jobs(const HistoryQuery& query) {
  const std::string sql = std::string("SELECT ") + kJobColumns +
                          " FROM jobs WHERE (?1 = '' OR device_address = ?1) AND started >= ?2"
                          " ORDER BY started DESC, id DESC";
  SqliteStatement s(db_, sql.c_str());
  s.Bind(1, query.DeviceAddress).Bind(2, query.Since);
  return ReadJobs(s);
}

std::vector<HistoryMember> HistoryStore::Members(int64_t jobId) {
  const std::string sql = std::string("SELECT ") + kMemberColumns + " FROM members WHERE job_id = ?1 ORDER BY position";
  SqliteStatement s(db_, sql.c_str());
  s.Bind(1, jobId);
  std::vector<HistoryMember> members;
  while (s.Step()) members.push_back(ReadMember(s));
  return members;
}

std::optional<HistoryJobWithMembers> HistoryStore::WithMembers(std::vector<HistoryJob> jobs) {
  if (jobs.empty()) return std::nullopt;
  HistoryJobWithMembers found{std::move(jobs.front()), {}};
  found.Members = Members(found.Job.Id);
  return found;
}

std::optional<HistoryJobWithMembers> HistoryStore::LastChangingJob(const std::string& deviceAddress) {
  const std::string sql = std::string("SELECT ") + kJobColumns +
                          " FROM jobs WHERE device_address = ?1 AND stage IN ('upload', 'activation')"
                          " ORDER BY started DESC, id DESC LIMIT 1";
  SqliteStatement s(db_, sql.c_str());
  s.Bind(1, deviceAddress);
  return WithMembers(ReadJobs(s));
}

std::optional<HistoryJobWithMembers> HistoryStore::LastStagedJob(const std::string& deviceAddress) {
  auto last = LastChangingJob(deviceAddress);
  if (!last || !last->Job.Staged) return std::nullopt;
  return last;
}

std::optional<HistoryJobWithMembers> HistoryStore::LastJobEndedDuringUpload(const std::string& deviceAddress) {
  auto last = LastChangingJob(deviceAddress);
  if (!last || last->Job.Stage != "upload" || last->Job.Staged) return std::nullopt;
  if (!last->Job.Outcome.empty() && last->Job.Outcome != kOutcomeFailed) return std::nullopt;
  return last;
}

}  // namespace devlift
