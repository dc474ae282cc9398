#pragma once
// Asio and Beast for the gateway, in one order: with g++ 12, Boost 1.74's headers need
// <utility> first.
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <string_view>

namespace tolmare::proxy {

// Beast speaks Boost's string_view; the rest of the core speaks the standard one.
inline boost::beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }
inline std::string_view ssv(boost::beast::string_view s) { return {s.data(), s.size()}; }

}  // namespace tolmare::proxy
