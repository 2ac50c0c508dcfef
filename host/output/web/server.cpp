/*
 * Answers the web view's HTTP requests from a fixed table of routes and decides which host names a
 * request may use. The constructor builds the table for the HttpServer; Listen then binds the
 * address and sets the allowed names, Start begins serving, and Stop ends the streams before the
 * server. The route handlers point back to the Server and read the View it refers to, so both must
 * stay alive while requests are served.
 */
#include "host/output/web/server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>

#include <fmt/core.h>

#include "host/errors.h"
#include "host/output/web/page.h"

namespace ml::host::web {
namespace {

std::string ContentType(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

Response Text(std::string body, std::string type) {
  Response r;
  r.type = std::move(type);
  r.body = std::move(body);
  return r;
}

// The names of this machine that a browser elsewhere may use for it: its
// host name and its addresses.
std::vector<std::string> MachineNames() {
  std::vector<std::string> names;
  char name[HOST_NAME_MAX + 1] = "";
  // The array has one byte more than HOST_NAME_MAX for the terminating null; an unset host name
  // adds nothing.
  if (gethostname(name, sizeof name) == 0 && name[0] != '\0') names.push_back(HostName(name));
  ifaddrs* addresses = nullptr;
  // Without the address list, the host name found so far is still returned.
  if (getifaddrs(&addresses) != 0) return names;
  for (const ifaddrs* a = addresses; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = "";
    if (a->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                sizeof text);
      names.emplace_back(text);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, text,
                sizeof text);
      // A Host header writes an IPv6 address in brackets, so fe80::1 is passed on as [fe80::1].
      names.push_back(HostName(fmt::format("[{}]", text)));
    }
  }
  freeifaddrs(addresses);
  return names;
}

} // namespace

Endpoint ParseListen(const std::string& text) {
  const auto bad = [&] {
    return HostError(kExitUsage, fmt::format("--listen: '{}' is not ADDRESS:PORT; write for "
                                             "example --listen 127.0.0.1:8475 or --listen "
                                             "0.0.0.0:8080",
                                             text));
  };
  // The last colon splits the text, so "[::1]:8475" gives the host "[::1]" and the port "8475"; an
  // empty host or port is refused.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) throw bad();
  Endpoint e;
  e.host = text.substr(0, colon);
  if (e.host.front() == '[') {
    // Something must stand between the brackets, so "[]" is refused. "[::1]" is kept as "::1";
    // Listen and Url put the brackets back.
    if (e.host.size() < 3 || e.host.back() != ']') throw bad();
    e.host = e.host.substr(1, e.host.size() - 2);
  } else if (e.host.find(':') != std::string::npos) {
    throw bad(); // an IPv6 address goes in brackets
  }
  const std::string port = text.substr(colon + 1);
  // At most five digits reach std::stoi, so it cannot overflow; 99999 passes here and is refused
  // by the range check below. Port 0 is accepted.
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) throw bad();
  e.port = std::stoi(port);
  if (e.port > 65535) throw bad();
  return e;
}

Server::Server(View& view, std::string chartFile, std::vector<std::string> extraHosts,
               HttpLimits limits)
    : view_(view), chartFile_(std::move(chartFile)), extraHosts_(std::move(extraHosts)) {
  // Room for every stream client and the page's other requests beside them.
  limits.connections = std::max(limits.connections, view_.broadcaster().limit() + 16);
  // The handlers made here capture this, so the Server must stay at its address. A broadcaster
  // limit of 64 raises a lower connection limit to 80.
  http_ = std::make_unique<HttpServer>(Routes(), limits);
}

Server::~Server() { Stop(); }

// Each path the server answers, and nothing else: no file is looked up by
// the request's path.
std::vector<Route> Server::Routes() {
  std::vector<Route> routes;
  for (const PageFile& file : PageFiles()) {
    const std::string type = ContentType(file.path);
    const std::string_view text = file.text;
    // The handler holds a view of the text and copies it for each answer, so what PageFiles()
    // refers to must outlive the routes. The path "/index.html" is answered as "/".
    routes.push_back({file.path == "/index.html" ? "/" : std::string(file.path),
                      [text, type](const Request&) { return Text(std::string(text), type); }});
  }
  routes.push_back({"/chart.js", [this](const Request&) {
                      // Read at each request, as installed: the page works
                      // without it, and a package update takes effect.
                      std::ifstream in(chartFile_, std::ios::binary);
                      std::ostringstream text;
                      text << in.rdbuf();
                      if (!in) {
                        Response r = ErrorResponse(404);
                        r.body =
                            fmt::format("the chart library is not installed at {}\n", chartFile_);
                        return r;
                      }
                      return Text(text.str(), "text/javascript; charset=utf-8");
                    }});
  routes.push_back({"/api/readings", [this](const Request&) {
                      // Taken once, so that the status and the body speak of the same moment even
                      // when the first row arrives meanwhile.
                      const std::string readings = view_.Readings();
                      Response r = readings.empty()
                                       ? Text("no reading yet\n", "text/plain; charset=utf-8")
                                       : Text(readings + "\n", "application/json");
                      if (readings.empty()) r.status = 503;
                      r.headers.emplace_back("Cache-Control", "no-store");
                      return r;
                    }});
  routes.push_back({"/metrics", [this](const Request&) {
                      return Text(view_.Metrics(), "text/plain; version=0.0.4; charset=utf-8");
                    }});
  routes.push_back({"/api/log.csv", [this](const Request& request) { return LogCsv(request); }});
  routes.push_back({"/api/stream", [this](const Request& request) {
                      Response r;
                      r.type = "text/event-stream";
                      r.headers.emplace_back("Cache-Control", "no-store");
                      // A HEAD takes no place among the stream clients.
                      if (request.method == "HEAD") return r;
                      r.stream = view_.Subscribe();
                      if (!r.stream) {
                        // The error replaces the whole response, so the event-stream type set
                        // above does not go out with it.
                        r = ErrorResponse(503, "as many stream clients as allowed");
                        r.headers.emplace_back("Retry-After", "10");
                      }
                      return r;
                    }});
  return routes;
}

Response Server::LogCsv(const Request& request) {
  // A copy that could not be kept to the end is no log of the run: said
  // rather than served as if whole.
  if (const std::string error = view_.CsvError(); !error.empty()) {
    Response r = ErrorResponse(507, error);
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
  }
  // Read once: rows go on being added, while the range, the Content-Range header and the body
  // length must agree on one size. The View counts a row only after writing it whole, so this
  // length ends at a row.
  const std::size_t length = view_.CsvLength();
  Response r;
  r.type = "text/csv; charset=utf-8";
  r.headers = {{"Cache-Control", "no-store"},
               {"Content-Disposition", "attachment; filename=\"meterlink.csv\""},
               {"Accept-Ranges", "bytes"}};
  // The rows so far, read from the file in pieces: memory stays small
  // however long the run.
  r.fd = view_.csvFd();
  r.length = length;
  const auto range = request.Header("range");
  const ByteRange part = range ? ParseRange(*range, length) : ByteRange{};
  if (part.kind == ByteRange::kUnsatisfiable) {
    r = ErrorResponse(416);
    r.headers.emplace_back("Content-Range", fmt::format("bytes */{}", length));
  } else if (part.kind == ByteRange::kPart) {
    r.status = 206;
    r.offset = part.first;
    // Both ends are inclusive: first 0 and last 99 of 1000 bytes give the length 100 and "bytes
    // 0-99/1000".
    r.length = part.last - part.first + 1;
    r.headers.emplace_back("Content-Range",
                           fmt::format("bytes {}-{}/{}", part.first, part.last, length));
  }
  return r;
}

void Server::Listen(const Endpoint& endpoint) {
  // A failure throws before bound_ changes. The port is read back afterwards, since port 0 leaves
  // the choice to the system.
  http_->Listen(endpoint);
  bound_ = endpoint;
  bound_.port = http_->port();
  // Only the names of this server: a page of another site whose name is
  // made to point here (DNS rebinding) is refused.
  std::vector<std::string> names = {"localhost", "127.0.0.1", "[::1]"};
  names.push_back(HostName(endpoint.host.find(':') != std::string::npos
                               ? fmt::format("[{}]", endpoint.host)
                               : endpoint.host));
  if (http_->anyAddress()) {
    for (std::string& name : MachineNames()) names.push_back(std::move(name));
  }
  for (const std::string& name : extraHosts_) names.push_back(HostName(name));
  // Cleared first, so that a second Listen does not keep the names of an earlier one. Empty names
  // are then dropped and repeated ones kept once, in the order of their first appearance.
  hosts_.clear();
  for (std::string& name : names) {
    if (!name.empty() && std::find(hosts_.begin(), hosts_.end(), name) == hosts_.end()) {
      hosts_.push_back(std::move(name));
    }
  }
  http_->AllowHosts(hosts_);
}

std::string Server::Url() const {
  // Every address: this machine's loopback is one a browser here opens.
  if (http_->anyAddress()) {
    return http_->ipv6() ? fmt::format("http://[::1]:{}/", bound_.port)
                         : fmt::format("http://127.0.0.1:{}/", bound_.port);
  }
  return bound_.host.find(':') != std::string::npos
             ? fmt::format("http://[{}]:{}/", bound_.host, bound_.port)
             : fmt::format("http://{}:{}/", bound_.host, bound_.port);
}

void Server::Start() { http_->Start(); }

// The streams are closed first, since they have no end of their own. The destructor calls this
// again after an explicit Stop, so both steps must bear being repeated.
void Server::Stop() {
  view_.Close();
  if (http_) http_->Stop();
}

} // namespace ml::host::web
