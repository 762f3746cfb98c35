/*
 * Starts a real FTP server (vsftpd, ProFTPD or Pure-FTPd) as a child process on a loopback port,
 * and the constructor returns once it accepts connections. For each attempt the constructor picks
 * a port, has the kind's Write...Config method write its files under dir_ and return the command
 * line, runs that and polls the port. Those methods also set the login name in user_, and the
 * Pure-FTPd one sets the owner ids that PutFile applies later. An empty TlsCert in the options
 * gives a server without TLS for all three kinds.
 */
#include "support/RealFtpServer.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include "support/FreePort.h"

namespace devlift::test {

namespace {

// ProFTPD's user file holds a crypt(3) hash of kPassword (SHA-512, a fixed salt).
constexpr const char* kPasswordHash =
    "$6$devliftTestSalt$c.vdYG41iE6/n00hxYFOQvVofWY0EBPjnCE9QOd8q3POhIglo7itoMkMJw.B.9/gHMKPjMiVtaDGWIWINohW80";
// Pure-FTPd maps its virtual user to a system account other than root.
constexpr int kPureFtpdUnprivilegedId = 65534;

// A variable that is set but empty counts as unset and gives the built-in default.
std::string FtpdDir() {
  const char* dir = std::getenv("DEVLIFT_TEST_FTPD_DIR");
  return dir && *dir ? dir : DEVLIFT_DEFAULT_TEST_FTPD_DIR;
}

// The unpacked program, or a failure that says how to get it.
std::string Program(const std::string& folder, const std::string& path) {
  std::string program = FtpdDir() + "/" + folder + "/" + path;
  // Checks for reading, not executing, because the same function also locates modules, which are
  // loaded and not run.
  if (::access(program.c_str(), R_OK) != 0)
    throw std::runtime_error(program + " is missing: run scripts/install-deps.sh (as root) to unpack " + folder +
                             ", or point DEVLIFT_TEST_FTPD_DIR at a folder that holds it");
  return program;
}

// A free port on ::1, as FreeLoopbackPort() finds one on 127.0.0.1.
int FreeIpv6LoopbackPort() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof address;
  // The && chain stops at the first failure, so bind never sees a bad descriptor, and the one
  // close below serves success and failure alike.
  bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("cannot bind a port on ::1");
  return ntohs(address.sin6_port);
}

// One connection attempt over the chosen address family. A refused connection just gives false,
// which the constructor takes as "not listening yet".
bool Accepts(bool ipv6, int port) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  bool ok;
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ::close(fd);
  return ok;
}

// A user id without an account entry, as may happen in a container, comes back as its digits: 1234
// gives "1234".
std::string UserName(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry ? entry->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry ? entry->gr_name : std::to_string(gid);
}

}  // namespace

// Looks only for the TLS module, which is unpacked apart from the server. Without it, a ProFTPD
// server with a TlsCert throws from its constructor, so a test can ask here first.
bool HasProFtpdTls() { return ::access((FtpdDir() + "/proftpd-crypto/usr/lib/proftpd/mod_tls.so").c_str(), R_OK) == 0; }

bool HasIpv6Loopback() {
  try {
    // Binding a socket is the test itself: it fails when the kernel has no IPv6 or ::1 is not
    // configured. The port number is not needed.
    FreeIpv6LoopbackPort();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

const char* RealFtpServer::Name(FtpServerKind kind) {
  switch (kind) {
    case FtpServerKind::Vsftpd:
      return "vsftpd";
    case FtpServerKind::ProFtpd:
      return "ProFTPD";
    case FtpServerKind::PureFtpd:
      return "Pure-FTPd";
  }
  return "?";
}

RealFtpServer::RealFtpServer(FtpServerKind kind, const RealFtpServerOptions& options) : kind_(kind), options_(options) {
  // The folder the server offers to its clients; it stays the same over all attempts, while the
  // port and the configuration change.
  std::filesystem::create_directories(dir_ / "root");
  // Another program may take the port between our probe and the server's bind: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Each attempt takes a new port, and since the port is part of the configuration or the
    // command line, the Write...Config call below has to be repeated too.
    port_ = options_.Ipv6 ? FreeIpv6LoopbackPort() : FreeLoopbackPort();
    std::vector<std::string> argv;
    switch (kind_) {
      case FtpServerKind::Vsftpd:
        // Program throws when the server is not unpacked. That leaves the constructor at once,
        // since another port would not help.
        argv = WriteVsftpdConfig(Program("vsftpd", "usr/sbin/vsftpd"));
        break;
      case FtpServerKind::ProFtpd:
        argv = WriteProFtpdConfig(Program("proftpd", "usr/sbin/proftpd"));
        break;
      case FtpServerKind::PureFtpd:
        argv = WritePureFtpdConfig(Program("pure-ftpd", "usr/sbin/pure-ftpd"));
        break;
    }
    std::map<std::string, std::string> env;
    if (options_.TlsUpTo12) {
      // The server's OpenSSL reads this at start: no TLS 1.3.
      WriteFile(dir_ / "openssl.cnf",
                "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n[tls]\n"
                "MaxProtocol = TLSv1.2\n");
      // Handed to the child only. Setting it in the test process could change the OpenSSL of a
      // client under test as well.
      env["OPENSSL_CONF"] = dir_ / "openssl.cnf";
    }
    process_ = std::make_unique<ChildProcess>(argv, env);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A server that neither listens nor exits uses up its full 20 seconds, so five attempts can
    // take about 100 seconds before the throw. One that exits early ends its attempt within a poll
    // of about 50 ms.
    while (std::chrono::steady_clock::now() < deadline) {
      if (Accepts(options_.Ipv6, port_)) return;
      if (process_->Wait(std::chrono::milliseconds(50)) != -1) break;  // it ended: port taken, or a bad setting
    }
    // Drops the failed server before the next attempt writes over the files it was started with.
    process_.reset();
  }
  throw std::runtime_error(std::string(Name(kind_)) + " did not start; its files are in " + dir_.Path());
}

RealFtpServer::~RealFtpServer() = default;

std::string RealFtpServer::Address() const { return (options_.Ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port_); }

void RealFtpServer::PutFile(const std::string& name, const std::string& content) const {
  WriteFile(PathOf(name), content);
  // The test process creates the file, so under root it would belong to root and the server's
  // unprivileged user could not overwrite it. WritePureFtpdConfig sets these ids; a negative one
  // means the owner is left alone.
  if (fileUid_ >= 0 && ::chown(PathOf(name).c_str(), fileUid_, fileGid_) != 0)
    throw std::runtime_error("cannot hand " + PathOf(name) + " to the server's user");
}

// Gives the TLS part of the configuration, or nothing for a plain server. The anonymous settings
// matter here, as local logins are off; with require_ssl_reuse a client must resume the control
// connection's TLS session on its data connections.
std::string RealFtpServer::VsftpdTls() const {
  if (options_.TlsCert.empty()) return {};
  return "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
         "force_local_logins_ssl=YES\nforce_local_data_ssl=YES\nrequire_ssl_reuse=YES\nssl_ciphers=HIGH\n"
         "rsa_cert_file=" +
         options_.TlsCert + "\nrsa_private_key_file=" + options_.TlsKey + "\n";
}

// Anonymous logins as the user who starts it: the one form that needs no
// system account and no privileges; uploads, overwrites and restarts allowed.
std::vector<std::string> RealFtpServer::WriteVsftpdConfig(const std::string& program) {
  user_ = "anonymous";
  // vsftpd takes either listen or listen_ipv6 in one process, not both, so the IPv6 form turns the
  // other off.
  std::string listen =
      options_.Ipv6 ? "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n" : "listen=YES\nlisten_address=127.0.0.1\n";
  WriteFile(dir_ / "vsftpd.conf", listen + "listen_port=" + std::to_string(port_) +
                                      "\n"
                                      "background=NO\n"
                                      "run_as_launching_user=YES\n"
                                      "ftp_username=" +
                                      UserName(::getuid()) +
                                      "\n"
                                      "anonymous_enable=YES\n"
                                      "local_enable=NO\n"
                                      "anon_root=" +
                                      dir_ / "root" +
                                      "\n"
                                      "write_enable=YES\n"
                                      "anon_upload_enable=YES\n"
                                      "anon_other_write_enable=YES\n"
                                      "anon_umask=022\n"
                                      "connect_from_port_20=NO\n"
                                      "seccomp_sandbox=NO\n"
                                      "isolate=NO\n"
                                      "isolate_network=NO\n"
                                      "xferlog_enable=NO\n"
                                      "vsftpd_log_file=" +
                                      dir_ / "vsftpd.log" + "\n" + VsftpdTls());
  // background=NO above keeps the server in the process that was started. If it went to the
  // background, that process would end and the constructor would take it for a failed start.
  return {program, dir_ / "vsftpd.conf"};
}

// A user of its own file (mod_auth_file) mapped to the user who starts it;
// mod_digest loaded from the unpacked package for HASH and XCRC.
std::vector<std::string> RealFtpServer::WriteProFtpdConfig(const std::string& program) {
  user_ = "tester";
  std::string modules = FtpdDir() + "/proftpd/usr/lib/proftpd";
  // Called only for its check: a missing module is then reported with the way to get it, not as a
  // server that fails to start.
  Program("proftpd", "usr/lib/proftpd/mod_digest.so");
  std::string tls;
  if (!options_.TlsCert.empty()) {
    // mod_tls comes in a package of its own; ModulePath takes one folder.
    const std::string tlsModule = Program("proftpd-crypto", "usr/lib/proftpd/mod_tls.so");
    // An earlier attempt may have left its links here, and create_symlink fails on a name that
    // exists.
    std::filesystem::remove_all(dir_ / "modules");
    std::filesystem::create_directories(dir_ / "modules");
    std::filesystem::create_symlink(modules + "/mod_digest.so", dir_ / "modules/mod_digest.so");
    std::filesystem::create_symlink(tlsModule, dir_ / "modules/mod_tls.so");
    // From here ModulePath means the folder of links, which holds both modules; without TLS it
    // stays the package's own folder.
    modules = dir_ / "modules";
    tls =
        "LoadModule mod_tls.c\nTLSEngine on\nTLSRequired on\nTLSProtocol TLSv1.2 TLSv1.3\n"
        "TLSECCertificateFile " +
        options_.TlsCert + "\nTLSECCertificateKeyFile " + options_.TlsKey + "\nTLSLog " + dir_ / "tls.log" +
        "\nTLSVerifyClient off\n";
  }
  // The fields are those of a passwd line: name, hash, user id, group id, an empty comment (hence
  // "::"), home and shell. The ids are the test process's own, so uploaded files belong to the
  // user who runs the tests and can be read back directly.
  WriteFile(dir_ / "passwd", user_ + ":" + kPasswordHash + ":" + std::to_string(::getuid()) + ":" +
                                 std::to_string(::getgid()) + "::" + dir_ / "root" + ":/bin/sh\n");
  ::chmod((dir_ / "passwd").c_str(), 0600);  // ProFTPD refuses a user file others can read
  // RootLogin is on because the user above has id 0 when the tests run as root, and the login
  // would be refused otherwise. The port is written in, so the file is made anew for each attempt.
  WriteFile(dir_ / "proftpd.conf",
            "ServerType standalone\n"
            "ServerName \"Devlift test\"\n"
            "Port " +
                std::to_string(port_) +
                "\n"
                "UseIPv6 on\n"
                "DefaultAddress " +
                (options_.Ipv6 ? "::1" : "127.0.0.1") +
                "\n"
                "SocketBindTight on\n"
                "User " +
                UserName(::getuid()) + "\nGroup " + GroupName(::getgid()) +
                "\n"
                "RootLogin on\n"
                "RequireValidShell off\n"
                "AuthOrder mod_auth_file.c\n"
                "AuthUserFile " +
                dir_ / "passwd" + "\nPidFile " + dir_ / "proftpd.pid" + "\nScoreboardFile " + dir_ / "scoreboard" +
                "\n"
                "DelayTable none\n"
                "WtmpLog off\n"
                "UseReverseDNS off\n"
                "SystemLog " +
                dir_ / "system.log" +
                "\n"
                "TransferLog none\n"
                "ModulePath " +
                modules +
                "\n"
                "LoadModule mod_digest.c\n"
                "DigestEngine on\n"
                "AllowOverwrite on\n"
                "AllowStoreRestart " +
                (options_.AllowStoreRestart ? "on" : "off") + "\nUmask 022\n" + tls);
  // -n keeps the server in the foreground, so that the started process is the server itself and
  // its early end can be noticed.
  return {program, "-n", "-q", "-c", dir_ / "proftpd.conf"};
}

// A virtual user (pure-pw) whose files belong to the user who starts it, or
// to an unprivileged account when that is root (it maps no user to root).
std::vector<std::string> RealFtpServer::WritePureFtpdConfig(const std::string& program) {
  user_ = "tester";
  bool root = ::getuid() == 0;
  // These ids have three uses that must agree: the owner of the root folder, the virtual user's
  // account, and the owner PutFile gives to files.
  fileUid_ = root ? kPureFtpdUnprivilegedId : static_cast<int>(::getuid());
  fileGid_ = root ? kPureFtpdUnprivilegedId : static_cast<int>(::getgid());
  // Root hands the folder to the unprivileged account, which could not write there otherwise. Any
  // other user sets the ids it already has, which changes nothing.
  if (::chown((dir_ / "root").c_str(), fileUid_, fileGid_) != 0)
    throw std::runtime_error("cannot hand " + dir_ / "root" + " to Pure-FTPd's user");
  // The user database does not depend on the port, so a later attempt reuses it and does not add
  // the same user again.
  if (!Exists(dir_ / "pureftpd.pdb")) {
    // pure-pw asks for the password and then for its repetition, so it is sent twice.
    std::string password = std::string(kPassword) + "\n" + kPassword + "\n";
    auto made = RunProgram({Program("pure-ftpd", "usr/bin/pure-pw"), "useradd", user_, "-u", std::to_string(fileUid_),
                            "-g", std::to_string(fileGid_), "-d", dir_ / "root", "-f", dir_ / "pureftpd.passwd", "-m",
                            "-F", dir_ / "pureftpd.pdb"},
                           {}, password);
    if (made.ExitCode != 0) throw std::runtime_error("pure-pw failed: " + made.Err + made.Out);
  }
  std::vector<std::string> argv = {program,
                                   "--bind",
                                   (options_.Ipv6 ? "::1," : "127.0.0.1,") + std::to_string(port_),
                                   "--login",
                                   "puredb:" + dir_ / "pureftpd.pdb",
                                   "--noanonymous",
                                   "--dontresolve",
                                   "--syslogfacility",
                                   "none",
                                   "--pidfile",
                                   dir_ / "pure-ftpd.pid"};
  // Shutting users into their folder takes chroot, which needs root, so the option is left out for
  // an ordinary user.
  if (root) argv.push_back("--chrooteveryone");
  if (!options_.TlsCert.empty()) {
    argv.push_back("--tls=3");
    // The certificate and its key travel in one argument, split at the comma, so neither path may
    // contain one.
    argv.push_back("--certfile=" + options_.TlsCert + "," + options_.TlsKey);
  }
  return argv;
}

}  // namespace devlift::test
