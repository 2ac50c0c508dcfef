// The web view's HTTP/1.1 server: one thread of its own that waits on every
// connection at once, so that no client, however slow, holds another up.
// A request has a deadline for its headers; connections are capped in all
// and per client address, and an idle one makes room for a new one;
// a response the client does not take and a stream that falls behind are
// closed; requests sent together (pipelined) are answered in order; a stop
// closes every connection at once. Only GET and HEAD, without a body.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/output/web/broadcast.h"

namespace ml::host::web {

struct Endpoint {
  std::string host; // as getaddrinfo takes it; without the brackets of "[::1]"
  int port = 0;     // 0: any free port
};

struct Request {
  std::string method; // "GET" or "HEAD"
  std::string path;   // without the query
  bool http10 = false;
  std::vector<std::pair<std::string, std::string>> headers; // names in lower case
  // The value of the header of that lower-case name; unset when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string type; // Content-Type
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Or the body read from a descriptor in pieces, `length` bytes from
  // `offset`: memory stays small however large.
  int fd = -1;
  std::size_t offset = 0;
  std::size_t length = 0;
  // Or an event stream without end, taken from the subscriber.
  std::shared_ptr<Subscriber> stream;
};

// An error status with its text as the body ("404 not found\n").
Response ErrorResponse(int status, std::string_view detail = "");

struct Route {
  std::string path;
  std::function<Response(const Request&)> answer;
};

struct HttpLimits {
  std::size_t connections = 160; // at once, in all
  std::size_t perAddress = 80;   // at once, from one client address: every stream client and more
  std::chrono::milliseconds headers{5000};        // for a request's headers, once it may come
  std::chrono::milliseconds idle{5000};           // for the next request on a kept connection
  std::chrono::milliseconds stall{10000};         // for a response the client takes nothing of
  std::chrono::milliseconds streamLag{5000};      // a stream this far behind is closed
  std::size_t streamBacklog = 256 * 1024;         // or this much behind
  std::chrono::milliseconds streamPause{100};     // events are sent this often, in one write
  std::chrono::milliseconds streamComment{15000}; // a comment then, to find clients gone
};

// The byte range a Range header asks of a body of `length` bytes. One
// range only: more, or one not understood, is the whole body.
struct ByteRange {
  enum Kind { kWhole, kPart, kUnsatisfiable } kind = kWhole;
  std::size_t first = 0;
  std::size_t last = 0; // inclusive
};
ByteRange ParseRange(std::string_view header, std::size_t length);

// A Host header's name as the server compares it: lower case, without
// its port and a final dot ("[::1]", "localhost").
std::string HostName(std::string_view host);

class HttpServer {
public:
  HttpServer(std::vector<Route> routes, HttpLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the address; throws HostError(kExitListen) saying why not.
  void Listen(const Endpoint& endpoint);
  int port() const { return port_; }
  // Whether it listens on every address of the machine (0.0.0.0, ::).
  bool anyAddress() const { return any_; }
  bool ipv6() const { return ipv6_; }
  // The Host names (lower case, IPv6 in brackets, no port) answered; a
  // request for another gets 421. Empty: any.
  void AllowHosts(std::vector<std::string> names) { hosts_ = std::move(names); }
  // Serves on a thread of its own until Stop, which closes every connection.
  void Start();
  void Stop();

private:
  struct Connection;
  void Run();
  void Accept();
  void Read(Connection& c);
  void Answer(Connection& c);
  void Queue(Connection& c, const Request* request, Response response, bool close);
  void Send(Connection& c);
  void Feed(Connection& c);
  void Expire(Connection& c);
  bool MakeRoom(const std::string& peer);
  std::optional<Response> Refusal(const Request& request) const;

  std::vector<Route> routes_;
  HttpLimits limits_;
  std::vector<std::string> hosts_;
  std::size_t cap_ = 0; // the connections allowed, below the descriptor limit
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  bool any_ = false;
  bool ipv6_ = false;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::atomic<bool> stop_{false};
  std::chrono::steady_clock::time_point now_;
  std::chrono::steady_clock::time_point acceptAfter_;
  std::thread thread_;
};

} // namespace ml::host::web
