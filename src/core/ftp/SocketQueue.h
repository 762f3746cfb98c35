#pragma once

#include <cstddef>
#include <optional>

#include <asio/ip/tcp.hpp>

namespace devlift {

// The bytes a connected TCP socket still holds for its peer: not yet sent, or
// sent and not yet acknowledged. Nothing where the platform cannot tell.
std::optional<size_t> UnacknowledgedBytes(asio::ip::tcp::socket& socket);

}  // namespace devlift
