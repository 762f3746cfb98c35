/*
 * Asks the Linux kernel for the length of a TCP socket's send queue; a closed socket, a failed
 * call or another platform gives nothing.
 */
#include "ftp/SocketQueue.h"

#if defined(__linux__)
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace devlift {

std::optional<size_t> UnacknowledgedBytes(asio::ip::tcp::socket& socket) {
#if defined(__linux__)
  if (!socket.is_open()) return std::nullopt;
  int queued = 0;
  if (::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<size_t>(queued);
#else
  (void)socket;
  return std::nullopt;
#endif
}

}  // namespace devlift
