#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "job/JobRunner.h"

namespace devlift::cli {

// The options that `check`, `update` and `fleet` share. They fill the job's
// request: its inputs (the password falls back to DEVLIFT_PASSWORD), the
// answers to the CD and activation questions, fleet's --activate staged,
// --activate-between and --log.
struct JobOptions {
  JobRequest Request;
  bool PasswordOnCommandLine = false;  // --password: every user sees it in the process list
  std::string PasswordFile;            // --password-file, read once the command line has parsed
  bool NoResume = false;               // --no-resume: every member sent whole
  int WaitForDevice = 0;               // --wait-for-device: seconds another job of the device may take
  bool Json = false;
  bool Verbose = false;  // debug lines on standard error (check and update)
};

// The request of a job the options run: theirs, resuming a cut upload when
// it installs (unless --no-resume), waiting for the device as long as they say.
JobRequest RequestOf(const JobOptions& options, bool install);

// Which options a command takes, besides the shared ones.
struct OptionSet {
  bool DeviceOptions = true;  // --ip, --user, --password, --password-file
  bool SourceOptions = true;  // --force, --source, --server, --proxy, --trusted-key, --allow-older-signature
  bool Activate = false;
  bool ActivateStaged = false;  // --activate also takes "staged" (with Activate)
  bool Resume = false;          // --no-resume
};

// Declares the options of the set on command, each bound to its field of
// options, which must outlive the parse. The job a password is given to
// guards the process with it. With the device options, the command's final
// callback reads --password-file: a file that cannot be read is wrong usage.
void AddJobOptions(CLI::App& command, JobOptions& options, const OptionSet& set);

// What is wrong with options that parsed one by one but do not go
// together; empty when nothing is.
std::string UsageProblem(const JobOptions& options);

// Accepts whole numbers from low to high.
CLI::Validator NumberFrom(int low, int high);

// --server URL: an http:// or https:// address; the value gets a trailing
// slash, since descriptor addresses are the base followed by "softwupd/".
CLI::Option* AddServerOption(CLI::App& command, std::string& base, const std::string& description);
// --trusted-key FILE, an existing file. Without it file stays empty: the
// run asks ConfigureSignedSource, so only a run reads the settings.
CLI::Option* AddTrustedKeyOption(CLI::App& command, std::string& file);
// --allow-older-signature: take a descriptor signed before the one taken last.
CLI::Option* AddAllowOlderSignatureOption(CLI::App& command, bool& allow);
// --proxy HOST[:PORT] with a port from 1 to 65535, split into host and port
// text; port "80" when absent.
CLI::Option* AddProxyOption(CLI::App& command, std::string& host, std::string& port, const std::string& description);

}  // namespace devlift::cli
