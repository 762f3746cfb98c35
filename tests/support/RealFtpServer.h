#pragma once

#include <memory>
#include <string>

#include "support/TestSupport.h"

namespace devlift::test {

// The FTP servers from Debian's archive the client is tested against.
enum class FtpServerKind { Vsftpd, ProFtpd, PureFtpd };

struct RealFtpServerOptions {
  bool Ipv6 = false;  // listen on ::1 instead of 127.0.0.1
  // ProFTPD only: take a STOR behind REST (it refuses one with 451 by default).
  bool AllowStoreRestart = false;
  // TLS required before login and on every data connection, with this
  // certificate and key (PEM files); empty: plain FTP only.
  std::string TlsCert;
  std::string TlsKey;
  bool TlsUpTo12 = false;  // TLS 1.2 at most (vsftpd)
};

// True when ProFTPD's mod_tls is unpacked (proftpd-mod-crypto).
bool HasProFtpdTls();

// One of those servers, unpacked by scripts/install-deps.sh into
// $DEVLIFT_TEST_FTPD_DIR (/opt/devlift-test-ftpd by default), running in the
// foreground on a free loopback port for the life of the object, with a
// configuration, a user and a served folder of its own under a temp folder.
// A server that is not unpacked, or does not start, throws with what to do.
class RealFtpServer {
 public:
  static constexpr const char* kPassword = "Ftp-test-9k2";  // a test-only value

  explicit RealFtpServer(FtpServerKind kind, const RealFtpServerOptions& options = {});
  ~RealFtpServer();
  RealFtpServer(const RealFtpServer&) = delete;
  RealFtpServer& operator=(const RealFtpServer&) = delete;

  static const char* Name(FtpServerKind kind);
  FtpServerKind Kind() const { return kind_; }
  // "127.0.0.1:<port>" or "[::1]:<port>".
  std::string Address() const;
  const std::string& User() const { return user_; }
  // The served folder: the user's home, where uploads land.
  std::string PathOf(const std::string& name) const { return dir_ / ("root/" + name); }
  // Puts a file on the server, owned by the user it writes files as.
  void PutFile(const std::string& name, const std::string& content) const;

  template <class Client>
  void Configure(Client& client) const {
    client.HostName = Address();
    client.UserName = User();
    client.PassWord = kPassword;
  }

 private:
  std::vector<std::string> WriteVsftpdConfig(const std::string& programDir);
  std::string VsftpdTls() const;
  std::vector<std::string> WriteProFtpdConfig(const std::string& programDir);
  std::vector<std::string> WritePureFtpdConfig(const std::string& programDir);

  FtpServerKind kind_;
  RealFtpServerOptions options_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  std::string user_;
  int fileUid_ = -1;  // owner of the files the server writes; -1: ours
  int fileGid_ = -1;
};

// True when this machine has an IPv6 loopback (::1) to listen on.
bool HasIpv6Loopback();

}  // namespace devlift::test
