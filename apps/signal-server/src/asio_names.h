// The short names the server and its test client give Boost.Asio and Beast.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace boost::asio::ssl {}
namespace boost::beast::http {}
namespace boost::beast::websocket {}

namespace qb::signal {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

}  // namespace qb::signal
