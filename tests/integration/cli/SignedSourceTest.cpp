// Signed update sources: descriptors signed by the minisign tool (or by
// sign-source), checked against a trusted public key before anything is
// unpacked or sent to a device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "CliFixture.h"
#include "support/LoopbackServers.h"
#include "support/MinisignTool.h"
#include "support/ProcessPrivacy.h"

// Case rows name only the fields they use; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;

namespace devlift::test {
namespace {

// Each test gets two key pairs in a folder of its own, apart from the update source. keys_ is the
// pair most tests sign with and trust, and other_ makes signatures that are valid in themselves
// but come from a key nobody was told to trust.
class SignedSourceTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    keys_ = MakeMinisignKeys(keyDir_.Path(), "site");
    other_ = MakeMinisignKeys(keyDir_.Path(), "other");
  }

  // Both of the standard device's descriptors with their Sha256, signed by the tool.
  void SignLocal(const MinisignKeys& keys, const std::string& folder) {
    // Both archives must be in place before this runs, because the digest of each goes into its
    // descriptor and the signature then covers that descriptor. Editing either file afterwards
    // makes the source fail the check, which is what the tampering cases build on.
    for (const auto* update : {&kCallvaultOs, &kCallvaultApp})
      SignWithSha256(keys, folder + "/" + update->Descriptor, folder + "/" + update->ArchiveName);
  }

  // The command word has to come first, so it is inserted ahead of the login options, while the
  // caller's options land at the end of the line. The env entries reach this one run only.
  RunResult Update(const SimDevice& device, const std::vector<std::string>& extra,
                   const std::map<std::string, std::string>& env = {}) const {
    auto args = Login(device);
    args.insert(args.begin(), "update");
    args.insert(args.end(), {"--activate", "no"});
    args.insert(args.end(), extra.begin(), extra.end());
    return Cli(args, env);
  }

  TempDir keyDir_;
  MinisignKeys keys_;
  MinisignKeys other_;
};

// Every row starts from a correctly signed source and spoils one thing in it, so the error text
// shows which check caught the change. A refused row must leave the device without a single
// upload, even where only the second descriptor or its archive is bad.
TEST_F(SignedSourceTest, OnlyASourceSignedByTheTrustedKeyReachesTheDevice) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> tamper;  // applied after signing
    std::string error;                                      // empty: the update succeeds
  };
  // The lambdas in the rows capture these by reference, so they must be declared before the table
  // and live as long as it does.
  const std::string os = kCallvaultOs.Descriptor, app = kCallvaultApp.Descriptor;
  const Case cases[] = {
      {.name = "signed by the minisign tool", .tamper = [](const std::string&) {}},
      {.name = "descriptor changed after signing",
       .tamper =
           [&](const std::string& folder) { WriteFile(folder + "/" + app, ReadFile(folder + "/" + app) + ";\n"); },
       .error = "The signature of " + app + " does not match it"},
      {.name = "archive changed after signing",
       .tamper =
           [&](const std::string& folder) {
             // The archive is rebuilt under the same name and with the same password. The
             // descriptor and its signature stay valid, so only comparing the archive's digest
             // with the signed one can catch the swap.
             MakeZip(folder + "/" + kCallvaultOs.ArchiveName, {{"kernel.bin", "evil"}}, kCallvaultOs.Password);
           },
       .error = kCallvaultOs.ArchiveName + " does not match the Sha256 its signed descriptor gives"},
      {.name = "signature missing",
       .tamper = [&](const std::string& folder) { fs::remove(folder + "/" + app + ".minisig"); },
       .error = app + " is not signed"},
      {.name = "signed by another key",
       .tamper = [&](const std::string& folder) { MinisignSign(other_, folder + "/" + os); },
       .error = os + " is signed by another key"},
      {.name = "another model's signed descriptor under this name",
       .tamper =
           [&](const std::string& folder) {
             // Descriptor and signature are copied together, so the signature still fits the bytes
             // it lies beside. What gives the swap away is the file name recorded when the
             // signature was made, which is the OS descriptor's name and not the name it now has.
             fs::copy_file(folder + "/" + os, folder + "/" + app, fs::copy_options::overwrite_existing);
             // After signing, both targets exist already, and without overwrite_existing copy_file
             // would throw instead of replacing them.
             fs::copy_file(folder + "/" + os + ".minisig", folder + "/" + app + ".minisig",
                           fs::copy_options::overwrite_existing);
           },
       .error = "The signature of " + app + " was made for " + os + ", not for " + app},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder, the source and the device are new in each round, so neither a tampered file nor
    // an upload of one row can be seen by the next.
    TempDir folder;
    LocalUpdateSource source(folder.Path());
    source.Add(kCallvaultOs);
    source.Add(kCallvaultApp);
    // Signing has to come before the tampering; the other way round the changed files would simply
    // be signed as they are.
    SignLocal(keys_, source.Local());
    c.tamper(source.Local());
    auto device = StartSimDevice();
    const auto result = Update(*device, {"--source", source.Local(), "--trusted-key", keys_.PublicKey});
    // An empty error marks the row that must succeed. Its ASSERT ends the whole test when it
    // fails, since refusals prove nothing if even the untouched source is refused.
    if (c.error.empty()) {
      ASSERT_EQ(result.ExitCode, 0) << result.Err;
      ExpectOnDevice(*device, kCallvaultOs);
      ExpectOnDevice(*device, kCallvaultApp);
      continue;
    }
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_TRUE(Contains(result.Err, c.error)) << result.Err;
    // Refused before the first upload: the device received nothing.
    EXPECT_TRUE(UploadedNames(*device).empty());
  }
}

// Here only the signatures are made and no digest is written first, unlike in SignLocal. The
// signature itself is good, so the refusal must come from the missing Sha256: without it nothing
// signed would say which archive belongs to the descriptor.
TEST_F(SignedSourceTest, ASignedDescriptorMustNameTheSha256OfItsArchive) {
  source_->Add(kCallvaultOs);
  source_->Add(kCallvaultApp);
  MinisignSign(keys_, source_->Local() + "/" + kCallvaultOs.Descriptor);
  MinisignSign(keys_, source_->Local() + "/" + kCallvaultApp.Descriptor);
  auto device = StartSimDevice();
  const auto result = Update(*device, {"--source", source_->Local(), "--trusted-key", keys_.PublicKey});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_TRUE(Contains(result.Err, "The signed descriptor " + kCallvaultOs.Descriptor + " gives no valid Sha256"))
      << result.Err;
  EXPECT_TRUE(UploadedNames(*device).empty());
}

// Three runs against one server: a good one, one after the archive was swapped, and one after a
// signature was removed. Each uses a device of its own, so an empty upload list speaks for that
// run alone.
TEST_F(SignedSourceTest, OverHttpAChangedArchiveIsRefusedAndNeverTakesItsName) {
  HttpTestServer server(sourceDir_->Path());
  source_->Add(kCallvaultOs, server.BaseUrl());
  source_->Add(kCallvaultApp, server.BaseUrl());
  SignUpdates(keys_, *source_, {&kCallvaultOs, &kCallvaultApp});
  auto device = StartSimDevice();
  const auto good = Update(*device, {"--server", server.BaseUrl(), "--trusted-key", keys_.PublicKey});
  // This run has to succeed for the later checks to mean anything, because it leaves the verified
  // archive in the Updates folder that is compared below.
  ASSERT_EQ(good.ExitCode, 0) << good.Err;
  ExpectOnDevice(*device, kCallvaultApp);

  // The mirror now serves another archive under the signed name.
  MakeZip(sourceDir_->Path() + "/files/" + kCallvaultApp.ArchiveName, {{"recorder.bin", "evil"}},
          kCallvaultApp.Password);
  auto second = StartSimDevice();
  const auto bad = Update(*second, {"--server", server.BaseUrl(), "--trusted-key", keys_.PublicKey});
  EXPECT_EQ(bad.ExitCode, 1);
  EXPECT_TRUE(Contains(bad.Err, "files/" + kCallvaultApp.ArchiveName + " does not match the Sha256")) << bad.Err;
  EXPECT_TRUE(UploadedNames(*second).empty());
  // What stays under the archive's name is the verified archive of the first run, never the changed one.
  const std::string updates = SettingsDir() + "../Updates/";
  // The swap above wrote to the files folder that is served, while the expected bytes are read
  // from Local(), so this compares against the archive as it was when it was signed.
  EXPECT_EQ(ReadFile(updates + kCallvaultApp.ArchiveName),
            ReadFile(source_->Local() + "/" + kCallvaultApp.ArchiveName));
  // A refused download must not leave a partial file behind either, so no path in the folder may
  // contain .part.
  for (const auto& entry : fs::directory_iterator(updates))
    EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();

  // A descriptor without its signature on the server is refused as unsigned.
  fs::remove(source_->Root() + "/softwupd/" + kCallvaultOs.Descriptor + ".minisig");
  // Only the .minisig file was removed and the descriptor is still served. The first run accepted
  // this very descriptor, so the refusal also shows that an earlier acceptance does not stand in
  // for a signature now.
  auto third = StartSimDevice();
  const auto unsigned_ = Update(*third, {"--server", server.BaseUrl(), "--trusted-key", keys_.PublicKey});
  EXPECT_EQ(unsigned_.ExitCode, 1);
  EXPECT_TRUE(Contains(unsigned_.Err, kCallvaultOs.Descriptor + " is not signed")) << unsigned_.Err;
  EXPECT_TRUE(UploadedNames(*third).empty());
}

// The source is signed with keys_ throughout, so the exit code tells which key was used: 0 means
// the key of keys_ was taken, 1 means another key or one that could not be read.
TEST_F(SignedSourceTest, TheTrustedKeyComesFromTheOptionTheEnvironmentOrTheSettings) {
  source_->Add(kCallvaultOs);
  source_->Add(kCallvaultApp);
  SignLocal(keys_, source_->Local());
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::map<std::string, std::string> env;
    // This holds the path of a key file, not the key itself, as the row with gone.pub shows. Left
    // empty, the row runs with an empty settings.ini.
    std::string settingsKey;  // TrustedKeyFile in [Update]
    int exitCode;
  };
  // Rows that set two places give them different keys, so the winner is visible. With the option
  // naming keys_ and the environment naming other_, exit code 0 is possible only if the option was
  // preferred; had the environment won, the run would end with 1.
  const Case cases[] = {
      {.name = "environment", .env = {{"DEVLIFT_TRUSTED_KEY", keys_.PublicKey}}, .exitCode = 0},
      {.name = "environment names another key", .env = {{"DEVLIFT_TRUSTED_KEY", other_.PublicKey}}, .exitCode = 1},
      {.name = "settings file", .settingsKey = other_.PublicKey, .exitCode = 1},
      {.name = "option before the environment",
       .options = {"--trusted-key", keys_.PublicKey},
       .env = {{"DEVLIFT_TRUSTED_KEY", other_.PublicKey}},
       .exitCode = 0},
      {.name = "environment before the settings",
       .env = {{"DEVLIFT_TRUSTED_KEY", keys_.PublicKey}},
       .settingsKey = other_.PublicKey,
       .exitCode = 0},
      {.name = "a configured key that is missing is no unsigned source",
       .settingsKey = keyDir_ / "gone.pub",
       .exitCode = 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(SettingsDir());
    // The file is rewritten in each round, even when it is to be empty, so that the key of one row
    // cannot carry over into the next.
    WriteFile(SettingsDir() + "settings.ini",
              c.settingsKey.empty() ? "" : "[Update]\nTrustedKeyFile=" + c.settingsKey + "\n");
    auto device = StartSimDevice();
    auto options = c.options;
    options.insert(options.end(), {"--source", source_->Local()});
    const auto result = Update(*device, options, c.env);
    EXPECT_EQ(result.ExitCode, c.exitCode) << result.Err;
    // This checks both directions: a run that ends with 0 must have uploaded something, and a
    // refused one must have uploaded nothing.
    EXPECT_EQ(UploadedNames(*device).empty(), c.exitCode != 0);
  }
}

// An unsigned source is still accepted when no key is configured, so the exit code is 0 and the
// job log is the place where the missing check has to show.
TEST_F(SignedSourceTest, WithoutAKeyTheJobLogSaysTheSourceIsUnsigned) {
  source_->Add(kCallvaultOs);
  auto device = StartSimDevice();
  TempDir logs;
  auto args = Login(*device);
  args.insert(args.begin(), "check");
  args.insert(args.end(), {"--source", source_->Local(), "--log", logs.Path()});
  const auto result = Cli(args);
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  // The loop below would pass without checking anything if no log had been written, so the folder
  // must hold at least one file first.
  ASSERT_FALSE(fs::is_empty(logs.Path()));
  for (const auto& entry : fs::directory_iterator(logs.Path()))
    EXPECT_TRUE(Contains(ReadFile(entry.path().string()), "source: unsigned (no trusted key is configured)"));
}

// The signatures are judged from two sides: the minisign tool has to verify them, and an update
// that trusts the same key has to accept them.
TEST_F(SignedSourceTest, SignSourceWritesHashesAndSignaturesTheToolVerifies) {
  source_->Add(kCallvaultOs);
  source_->Add(kCallvaultApp);
  // This key is encrypted with a password, which sign-source takes from DEVLIFT_SIGNING_PASSWORD
  // in the runs below.
  const auto locked = MakeMinisignKeys(keyDir_.Path(), "locked", "correct horse");
  const auto wrong =
      Cli({"sign-source", source_->Local(), "--secret-key", locked.SecretKey}, {{"DEVLIFT_SIGNING_PASSWORD", "wrong"}});
  EXPECT_EQ(wrong.ExitCode, 1);
  EXPECT_TRUE(Contains(wrong.Err, "Wrong password for the secret key")) << wrong.Err;
  // With the wrong password the run must stop before it leaves a signature beside the descriptor.
  EXPECT_FALSE(Exists(source_->Local() + "/" + kCallvaultOs.Descriptor + ".minisig"));

  const auto signedRun = Cli({"sign-source", source_->Local(), "--secret-key", locked.SecretKey, "--json"},
                             {{"DEVLIFT_SIGNING_PASSWORD", "correct horse"}});
  ASSERT_EQ(signedRun.ExitCode, 0) << signedRun.Err;
  const auto json = ParseJson(signedRun.Out);
  // The result holds one entry for each of the two descriptors.
  ASSERT_EQ(json.size(), 2u);
  for (const auto* update : {&kCallvaultOs, &kCallvaultApp}) {
    std::string output;
    EXPECT_TRUE(MinisignVerifies(locked, source_->Local() + "/" + update->Descriptor, &output)) << output;
    // The signed comment has to name the descriptor, because that name is what lets an update
    // refuse a signature moved to another file.
    EXPECT_TRUE(Contains(output, "file:" + update->Descriptor)) << output;
  }
  auto device = StartSimDevice();
  // The tool's check alone would not show that the hashes were written. An update refuses a signed
  // descriptor without a valid Sha256, so its success proves that sign-source added them.
  const auto result = Update(*device, {"--source", source_->Local(), "--trusted-key", locked.PublicKey});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  ExpectOnDevice(*device, kCallvaultOs);
}

// The steps build on each other and cannot be reordered. 1797337777 is taken first, so 1700000000
// is refused until the option allows it; after that it is the time kept and passes without the
// option, while 1600000000 is older again and is refused in turn.
TEST_F(SignedSourceTest, AReplayedOlderDescriptorIsRefusedUnlessTheSiteGoesBackOnPurpose) {
  source_->Add(kCallvaultOs);
  source_->Add(kCallvaultApp);
  // The digests are written once, before the steps. Each step then only signs again, so the
  // descriptors stay the same and the signature's time is all that changes.
  for (const auto* update : {&kCallvaultOs, &kCallvaultApp})
    WriteSha256(source_->Local() + "/" + update->Descriptor, source_->Local() + "/" + update->ArchiveName);
  const std::string os = kCallvaultOs.Descriptor;
  const std::string store = SettingsDir() + "signature-times.txt";
  struct Step {
    const char* name;
    std::string timestamp;  // of the signatures served now; empty: none
    // Only the first step turns this off, to show that a run without a key records no times.
    bool key = true;        // checked with the trusted key
    std::vector<std::string> options;
    std::string settings;  // settings.ini
    int exitCode = 0;
    std::string error;
  };
  // The timestamps are seconds since 1970, and the message shows them as UTC dates: 1700000000
  // becomes 2023-11-14 22:13:20 and 1797337777 becomes 2026-12-15 12:29:37.
  const Step steps[] = {
      {.name = "without a trusted key nothing is kept", .timestamp = "1797337777", .key = false},
      {.name = "the first signatures are taken", .timestamp = "1797337777"},
      {.name = "a replayed older descriptor is refused",
       .timestamp = "1700000000",
       .exitCode = 1,
       .error = os + " is signed at 2023-11-14 22:13:20 UTC, before the one taken already, signed at "
                     "2026-12-15 12:29:37 UTC"},
      {.name = "the option goes back on purpose", .timestamp = "1700000000", .options = {"--allow-older-signature"}},
      {.name = "having gone back, the same one is taken", .timestamp = "1700000000"},
      {.name = "an even older one is refused again", .timestamp = "1600000000", .exitCode = 1, .error = "before"},
      {.name = "the settings key goes back on purpose",
       .timestamp = "1600000000",
       .settings = "[Update]\nAllowOlderSignature=1\n"},
      {.name = "once times are kept a signature without one is refused",
       .timestamp = "",
       .exitCode = 1,
       .error = os + " carries no timestamp"},
  };
  auto device = StartSimDevice();
  fs::create_directories(SettingsDir());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    for (const auto* update : {&kCallvaultOs, &kCallvaultApp}) {
      const std::string file = "file:" + update->Descriptor;
      // The last argument is the signed comment, with its parts separated by a tab, such as
      // timestamp:1700000000, a tab, then file: and the name. For an empty timestamp only the file
      // part remains, so the name still fits and the missing time is the one reason to refuse.
      MinisignSign(keys_, source_->Local() + "/" + update->Descriptor, false,
                   step.timestamp.empty() ? file : "timestamp:" + step.timestamp + "\t" + file);
    }
    // Writing the file for each step also clears it, so AllowOlderSignature holds for its own step
    // and no longer.
    WriteFile(SettingsDir() + "settings.ini", step.settings);
    auto args = Login(*device);
    args.insert(args.begin(), "check");
    args.insert(args.end(), {"--source", source_->Local()});
    if (step.key) args.insert(args.end(), {"--trusted-key", keys_.PublicKey});
    args.insert(args.end(), step.options.begin(), step.options.end());
    const auto result = Cli(args);
    EXPECT_EQ(result.ExitCode, step.exitCode) << result.Err;
    EXPECT_TRUE(Contains(result.Err, step.error)) << result.Err;
    // The store is never deleted between steps, so this comparison works only because the step
    // without a key comes first. Placed later, it would find the file that earlier steps had left.
    EXPECT_EQ(Exists(store), step.key) << "signature times are kept with a trusted key only";
  }
}

TEST_F(SignedSourceTest, SignSourceFollowsNoLinkAndSignsNoNameWithAControlCharacter) {
  // The folder is one someone else can write: what they plant must neither
  // be written through nor hashed, and what is refused is reported.
  const std::string os = kCallvaultOs.Descriptor;
  struct Case {
    const char* name;
    // The row gets the source folder and a second folder outside it. The file victim in the second
    // one is what a followed link would read or overwrite.
    std::function<void(const std::string& folder, const std::string& outside)> plant;
    std::string error;  // empty: every descriptor is signed
  };
  const Case cases[] = {
      {.name = "a descriptor that is a link to one outside",
       .plant =
           [&](const std::string& folder, const std::string& outside) {
             // The victim is made a copy of a real descriptor, so the link leads to something that
             // could be signed. The refusal is then due to the link and not to the content.
             fs::copy_file(folder + "/" + os, outside + "/victim", fs::copy_options::overwrite_existing);
             fs::create_symlink(outside + "/victim", folder + "/linked.ini");
           },
       .error = "linked.ini not signed: it is a symbolic link"},
      {.name = "a signature that is a link to a file outside",
       .plant =
           [&](const std::string& folder, const std::string& outside) {
             fs::create_symlink(outside + "/victim", folder + "/" + os + ".minisig");
           },
       .error = os + ".minisig is a symbolic link"},
      {.name = "an archive that is a link to a file outside",
       .plant =
           [&](const std::string& folder, const std::string& outside) {
             // The archive is moved out and linked back under its own name. Reading through the
             // link would give the right bytes, so nothing but the link itself can cause the
             // refusal.
             fs::rename(folder + "/" + kCallvaultOs.ArchiveName, outside + "/victim");
             fs::create_symlink(outside + "/victim", folder + "/" + kCallvaultOs.ArchiveName);
           },
       .error = kCallvaultOs.ArchiveName + " is a symbolic link"},
      {.name = "a descriptor whose name holds a line feed",
       .plant = [&](const std::string& folder,
                    const std::string&) { fs::copy_file(folder + "/" + os, folder + "/x\nrm -rf ~ #.ini"); },
       .error = "x\\x0arm -rf ~ #.ini not signed: its name holds a control character"},
      {.name = "a link planted where a fixed piece of the signature would go",
       .plant =
           [&](const std::string& folder, const std::string& outside) {
             // This row has no error because signing must succeed here: the planted link may
             // neither stop the run nor be written through.
             fs::create_symlink(outside + "/victim", folder + "/" + os + ".minisig.part");
           }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root, outside;
    LocalUpdateSource source(root.Path());
    source.Add(kCallvaultOs);
    WriteFile(outside / "victim", "untouched");
    const std::string descriptorBefore = ReadFile(source.Local() + "/" + os);
    c.plant(source.Local(), outside.Path());
    // Read after planting, because some rows give the victim new content themselves; only changes
    // made by sign-source should count.
    const std::string victimBefore = ReadFile(outside / "victim");

    const auto result = Cli({"sign-source", source.Local(), "--secret-key", keys_.SecretKey});

    // This stands before the branch so that it also covers the row in which signing succeeds.
    EXPECT_EQ(ReadFile(outside / "victim"), victimBefore) << "a file outside the folder was written";
    if (c.error.empty()) {
      EXPECT_EQ(result.ExitCode, 0) << result.Err;
      EXPECT_TRUE(MinisignVerifies(keys_, source.Local() + "/" + os));
      continue;
    }
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_TRUE(Contains(result.Err, c.error)) << result.Err;
    // A refusal must not leave a signature on what was planted. The good descriptor's own
    // signature is exempt, since it may have been signed, or its signature may be the planted
    // link.
    for (const auto& entry : fs::directory_iterator(source.Local())) {
      const auto name = entry.path().filename().string();
      // The suffix .minisig has 8 characters, so the length is tested first; substr would throw on
      // a shorter name once the start position wrapped around.
      if (name != os && name != os + ".minisig") {
        EXPECT_FALSE(name.size() > 8 && name.substr(name.size() - 8) == ".minisig") << name << " was signed";
      }
    }
    // For the row with the linked archive, the descriptor must be left as it was: a new digest in
    // it would mean that the archive had been hashed through the link.
    if (c.error.find(kCallvaultOs.ArchiveName) != std::string::npos) {
      EXPECT_EQ(ReadFile(source.Local() + "/" + os), descriptorBefore) << "the descriptor was changed";
    }
  }
}

TEST_F(SignedSourceTest, SignSourceClosesItselfWhileTheSigningPasswordIsInItsEnvironment) {
  // Run as a user other than root, whose processes the kernel can close to
  // each other; it blocks reading its key from a pipe, holding the password.
  TempDir folder;
  // A named pipe serves as the key file, so the signer stops at a known point, with the password
  // in its environment, for as long as the test needs.
  const std::string pipe = folder / "key";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
  // The signer runs as another user, who must be able to enter this folder to reach the pipe, and
  // the home folder as well.
  fs::permissions(folder.Path(), fs::perms::all);
  fs::permissions(home_->Path(), fs::perms::all);
  // The prefix goes in front of the whole command line, so the program it starts is the CLI with
  // its own arguments.
  auto argv = UnprivilegedPrefix();
  const auto cli = CliArgv({"sign-source", folder.Path(), "--secret-key", pipe});
  argv.insert(argv.end(), cli.begin(), cli.end());
  ChildProcess signer(argv, CliEnv({{"DEVLIFT_SIGNING_PASSWORD", "Sk-9x2-secret"}}));

  int writer = -1;
  // Opening a pipe for writing with O_NONBLOCK fails while nobody has it open for reading. The
  // loop tries up to 600 times, 50 ms apart, so it gives up after about 30 seconds, where a
  // blocking open would hang for good if the signer had ended early.
  for (int i = 0; i < 600 && writer < 0; ++i) {
    writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // succeeds once the key is being read
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(writer, 0) << "sign-source never read its key";
  // The write end is open and nothing has been written, so the signer is still waiting for its key
  // and cannot end during the look. On Linux the /proc files of a process that is not dumpable
  // belong to root, which keeps its environment from other processes of the same user.
  EXPECT_EQ(SeenDumpable(signer.Pid()), false) << "the process holding the signing password is open to its user";
  // Closing without writing gives the signer end of file after zero bytes, which releases it. This
  // must come after the check above and before Wait, which would otherwise never return.
  close(writer);
  EXPECT_EQ(signer.Wait(), 1) << "an empty key file is refused";
}

}  // namespace
}  // namespace devlift::test
