#include "host/output/web/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/core.h>

#include "host/errors.h"

namespace ml::host::web {

using Clock = std::chrono::steady_clock;

namespace {

// A request line, and each header line, at most this long; past it 414 and
// 431. All of a request's headers at most kMaxHeaderBytes, and kMaxHeaders
// of them: more than a browser or a scraper sends.
constexpr std::size_t kMaxLine = 8 * 1024;
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxHeaders = 64;
// Descriptors kept free beside the connections: the libraries' ports, the
// files of the log, the command's own.
constexpr std::size_t kSpareDescriptors = 64;
// How the server's thread gives way to the readings.
constexpr int kServerNice = 10;
// A connection being closed reads what the client still sends this long,
// so that the last answer is not lost to a reset.
constexpr auto kLinger = std::chrono::milliseconds(1000);
// A stream's send buffer in the kernel: small, so that a client that does
// not read is found behind soon.
constexpr int kStreamSendBuffer = 16 * 1024;
// How often the streams look for events while any is open.
constexpr auto kStreamLook = std::chrono::milliseconds(10);

const char* Reason(int status) {
  switch (status) {
  case 200: return "OK";
  case 206: return "Partial Content";
  case 400: return "Bad Request";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 405: return "Method Not Allowed";
  case 408: return "Request Timeout";
  case 413: return "Content Too Large";
  case 414: return "URI Too Long";
  case 416: return "Range Not Satisfiable";
  case 421: return "Misdirected Request";
  case 431: return "Request Header Fields Too Large";
  case 500: return "Internal Server Error";
  case 503: return "Service Unavailable";
  case 507: return "Insufficient Storage";
  default: return "Error";
  }
}

// The same in the words of the text bodies.
const char* Words(int status) {
  switch (status) {
  case 400: return "bad request";
  case 403: return "forbidden";
  case 404: return "not found";
  case 405: return "method not allowed";
  case 408: return "the request's headers did not come in time";
  case 413: return "request body not accepted";
  case 414: return "request line too long";
  case 416: return "range not satisfiable";
  case 421: return "not this server's name";
  case 431: return "request header fields too large";
  case 500: return "internal error";
  case 503: return "service unavailable";
  case 507: return "insufficient storage";
  default: return "error";
  }
}

bool TokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A number of digits only; values past what fits are the largest.
std::optional<std::size_t> Digits(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return SIZE_MAX;
  return value;
}

std::string PeerAddress(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
              sizeof text);
  }
  return text;
}

} // namespace

std::optional<std::string> Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string HostName(std::string_view host) {
  host = Trim(host);
  if (host.starts_with('[')) {
    const auto end = host.find(']');
    if (end != std::string_view::npos) host = host.substr(0, end + 1);
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.ends_with('.')) host.remove_suffix(1);
  return Lower(host);
}

Response ErrorResponse(int status, std::string_view detail) {
  Response r;
  r.status = status;
  r.type = "text/plain; charset=utf-8";
  r.body = detail.empty() ? fmt::format("{} {}\n", status, Words(status))
                          : fmt::format("{} {}: {}\n", status, Words(status), detail);
  return r;
}

ByteRange ParseRange(std::string_view header, std::size_t length) {
  header = Trim(header);
  if (header.size() < 6 || Lower(header.substr(0, 6)) != "bytes=") return {};
  const std::string_view spec = Trim(header.substr(6));
  // Several ranges: the whole body, rather than a multipart answer many
  // times its size.
  if (spec.find(',') != std::string_view::npos) return {};
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view from = Trim(spec.substr(0, dash));
  const std::string_view to = Trim(spec.substr(dash + 1));
  if (from.empty()) {
    // The last bytes: "-500".
    const auto count = Digits(to);
    if (!count) return {};
    if (*count == 0 || length == 0) return {ByteRange::kUnsatisfiable};
    return {ByteRange::kPart, length - std::min(*count, length), length - 1};
  }
  const auto first = Digits(from);
  if (!first) return {};
  std::optional<std::size_t> last = to.empty() ? std::optional<std::size_t>(SIZE_MAX) : Digits(to);
  if (!last || *last < *first) return {};
  if (*first >= length) return {ByteRange::kUnsatisfiable};
  return {ByteRange::kPart, *first, std::min(*last, length - 1)};
}

struct HttpServer::Connection {
  int fd = -1;
  std::string peer;
  std::string in;
  std::string out;
  std::size_t sent = 0;
  // The rest of a body read from a descriptor.
  int file = -1;
  std::size_t fileAt = 0;
  std::size_t fileLeft = 0;
  std::shared_ptr<Subscriber> stream;
  bool chunked = false;
  bool busy = false;    // answering; requests after it wait their turn
  bool closing = false; // closed once its answer is sent
  bool lingering = false;
  bool eof = false;
  bool dead = false;
  Clock::time_point since;     // waiting: since when; busy: its last progress
  Clock::time_point behind;    // a stream: since when its sent data has not all gone
  Clock::time_point lastEvent; // a stream: its last write
  Clock::time_point fed;       // a stream: its last write of events
  bool pending() const { return sent < out.size() || fileLeft > 0; }
};

HttpServer::HttpServer(std::vector<Route> routes, HttpLimits limits)
    : routes_(std::move(routes)), limits_(limits) {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw HostError(kExitFailure, fmt::format("cannot start the server: {}", strerror(errno)));
  }
  // Well below the descriptor limit, so that a crowd of clients never
  // leaves a library without a descriptor for its port.
  rlimit limit{};
  std::size_t descriptors = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    descriptors = static_cast<std::size_t>(limit.rlim_cur);
  }
  const std::size_t room =
      descriptors > 2 * kSpareDescriptors ? descriptors - kSpareDescriptors : descriptors / 2;
  cap_ = std::max<std::size_t>(1, std::min(limits_.connections, room));
}

HttpServer::~HttpServer() {
  Stop();
  if (listen_ >= 0) close(listen_);
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

void HttpServer::Listen(const Endpoint& endpoint) {
  const std::string where = endpoint.host.find(':') != std::string::npos
                                ? fmt::format("[{}]:{}", endpoint.host, endpoint.port)
                                : fmt::format("{}:{}", endpoint.host, endpoint.port);
  const auto fail = [&](const std::string& why) {
    throw HostError(kExitListen, fmt::format("cannot listen on {}: {}", where, why));
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(endpoint.port);
  if (const int error = getaddrinfo(endpoint.host.c_str(), service.c_str(), &hints, &found);
      error != 0) {
    if (error == EAI_NONAME || error == EAI_NODATA || error == EAI_AGAIN || error == EAI_FAIL) {
      fail(fmt::format("the name {} does not resolve to an address of this machine{}",
                       endpoint.host,
                       error == EAI_AGAIN ? " (the name server did not answer)" : ""));
    }
    fail(error == EAI_SYSTEM ? strerror(errno) : gai_strerror(error));
  }
  int error = 0;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    // Not SO_REUSEPORT: that shares the port with any other socket of this
    // user that asks the same, such as a second serve, and the kernel then
    // splits the browsers between the two. Only a port whose former
    // connections linger is taken again.
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
      error = errno;
      close(fd);
      continue;
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    ipv6_ = bound.ss_family == AF_INET6;
    if (ipv6_) {
      const auto& six = reinterpret_cast<const sockaddr_in6&>(bound);
      port_ = ntohs(six.sin6_port);
      any_ = IN6_IS_ADDR_UNSPECIFIED(&six.sin6_addr);
    } else {
      const auto& four = reinterpret_cast<const sockaddr_in&>(bound);
      port_ = ntohs(four.sin_port);
      any_ = four.sin_addr.s_addr == htonl(INADDR_ANY);
    }
    listen_ = fd;
    break;
  }
  freeaddrinfo(found);
  if (listen_ >= 0) return;
  if (error == EADDRINUSE) {
    fail("the port is in use by another program; --listen ADDRESS:PORT picks another");
  } else if (error == EADDRNOTAVAIL) {
    fail("this machine has no such address");
  } else if (error == EACCES) {
    fail("ports below 1024 need privileges; pick a higher one");
  }
  fail(error != 0 ? strerror(error) : "the address cannot be used");
}

void HttpServer::Start() {
  if (listen_ < 0 || thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void HttpServer::Stop() {
  stop_ = true;
  if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
}

void HttpServer::Run() {
  // The meters come first: the server yields the processor to the readings.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kServerNice);
  std::vector<pollfd> polled;
  while (!stop_) {
    polled.clear();
    now_ = Clock::now();
    polled.push_back({now_ >= acceptAfter_ ? listen_ : -1, POLLIN, 0});
    polled.push_back({wake_[0], POLLIN, 0});
    bool streams = false;
    for (const auto& c : connections_) {
      streams = streams || c->stream != nullptr;
      short events = 0;
      // A request after the one being answered waits in the kernel; a
      // stream and a closing connection are read to see the client go.
      if (!c->busy || c->stream || c->lingering) events |= POLLIN;
      if (c->pending() && !c->lingering) events |= POLLOUT;
      polled.push_back({c->fd, events, 0});
    }
    // With streams open, their events are looked for often, so that a
    // reading after a quiet while goes out at once.
    const auto wait = streams ? kStreamLook : limits_.streamPause;
    const int ready = poll(polled.data(), polled.size(), static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) break;
    now_ = Clock::now();
    if (stop_) break;
    if (polled[1].revents != 0) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    const std::size_t count = polled.size() - 2;
    for (std::size_t i = 0; i < count; ++i) {
      Connection& c = *connections_[i];
      const short revents = polled[i + 2].revents;
      if ((revents & (POLLERR | POLLNVAL)) != 0) c.dead = true;
      if (!c.dead && (revents & (POLLIN | POLLHUP)) != 0) Read(c);
      if (!c.dead && (revents & POLLOUT) != 0) {
        Send(c);
        // Answered: the requests sent after it (pipelined) in their turn.
        if (!c.busy && !c.dead) {
          Answer(c);
          if (c.eof && !c.busy && !c.dead) c.dead = true;
        }
      }
    }
    for (const auto& c : connections_) {
      // A stream's writes at most one a pause: what comes meanwhile goes in
      // one piece, far fewer wake-ups with many clients.
      if (c->stream && !c->dead && !c->lingering && now_ - c->fed >= limits_.streamPause) {
        Feed(*c);
      }
      if (!c->dead) Expire(*c);
    }
    std::erase_if(connections_, [](const auto& c) {
      if (!c->dead) return false;
      if (c->stream) c->stream->Close(); // its place among the stream clients is free
      close(c->fd);
      return true;
    });
    if ((polled[0].revents & POLLIN) != 0) Accept();
  }
  // Every connection at once: a stop waits for no client.
  for (const auto& c : connections_) {
    if (c->stream) c->stream->Close();
    close(c->fd);
  }
  connections_.clear();
}

bool HttpServer::MakeRoom(const std::string& peer) {
  std::size_t fromPeer = 0;
  for (const auto& c : connections_) fromPeer += c->peer == peer ? 1 : 0;
  const bool full = connections_.size() >= cap_;
  const bool peerFull = fromPeer >= limits_.perAddress;
  if (!full && !peerFull) return true;
  // The connection that has waited longest for a request makes room: an
  // idle browser connection opens again when it needs to, and one that
  // sends its headers slowly is the crowd to thin.
  Connection* oldest = nullptr;
  for (const auto& c : connections_) {
    if (c->busy || c->dead || (peerFull && c->peer != peer)) continue;
    if (oldest == nullptr || c->since < oldest->since) oldest = c.get();
  }
  if (oldest == nullptr) return false;
  close(oldest->fd);
  std::erase_if(connections_, [&](const auto& c) { return c.get() == oldest; });
  return true;
}

void HttpServer::Accept() {
  for (int round = 0; round < 64; ++round) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int fd = accept4(listen_, reinterpret_cast<sockaddr*>(&address), &size,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // No descriptor left: the waiting connections stay queued in the
      // kernel; trying again at once would only spin.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        acceptAfter_ = now_ + limits_.streamPause;
      }
      return;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->peer = PeerAddress(address);
    c->since = now_;
    if (!MakeRoom(c->peer)) {
      // Refused at once, in words, rather than left waiting.
      const Response refusal = ErrorResponse(503, "too many connections; try again soon");
      const std::string text = fmt::format(
          "HTTP/1.1 503 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nRetry-After: 5\r\n"
          "Connection: close\r\n\r\n{}",
          Reason(503), refusal.type, refusal.body.size(), refusal.body);
      (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      close(fd);
      continue;
    }
    connections_.push_back(std::move(c));
  }
}

void HttpServer::Read(Connection& c) {
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      // What a stream's client or a closing connection sends is not a request.
      if (c.stream || c.lingering) continue;
      c.in.append(buffer, static_cast<std::size_t>(n));
      // Enough to answer with; the rest waits in the kernel.
      if (c.in.size() > kMaxHeaderBytes + kMaxLine) break;
      continue;
    }
    if (n == 0) {
      c.eof = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      c.dead = true;
      return;
    }
    break;
  }
  if (c.lingering || c.stream) {
    if (c.eof) c.dead = true;
    return;
  }
  Answer(c);
  // A client that has sent all it will and has nothing more to be answered.
  if (c.eof && !c.busy && !c.dead) c.dead = true;
}

void HttpServer::Answer(Connection& c) {
  while (!c.busy && !c.dead && !c.closing) {
    // Empty lines before a request are passed over.
    std::size_t start = 0;
    while (start < c.in.size() && (c.in[start] == '\r' || c.in[start] == '\n')) ++start;
    c.in.erase(0, start);
    if (c.in.empty()) return;
    // The lines up to the empty one, each within its bound.
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    bool whole = false;
    for (;;) {
      const std::size_t end = c.in.find('\n', at);
      const std::size_t lineEnd = end == std::string::npos ? c.in.size() : end;
      if (lineEnd - at > kMaxLine) {
        return Queue(c, nullptr, ErrorResponse(lines.empty() ? 414 : 431), true);
      }
      if (end == std::string::npos) break;
      std::string_view line(c.in.data() + at, end - at);
      if (line.ends_with('\r')) line.remove_suffix(1);
      at = end + 1;
      if (line.empty()) {
        whole = true;
        break;
      }
      lines.push_back(line);
      if (at > kMaxHeaderBytes) return Queue(c, nullptr, ErrorResponse(431), true);
    }
    if (!whole) {
      if (at > kMaxHeaderBytes) Queue(c, nullptr, ErrorResponse(431), true);
      return;
    }
    Request request;
    std::optional<Response> refusal;
    // "METHOD /path HTTP/1.1"
    const std::string_view first = lines.front();
    const auto space = first.find(' ');
    const auto second = space == std::string_view::npos ? space : first.find(' ', space + 1);
    const std::string_view version =
        second == std::string_view::npos ? std::string_view() : first.substr(second + 1);
    if (second == std::string_view::npos || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
      refusal = ErrorResponse(400);
    } else {
      request.method = std::string(first.substr(0, space));
      const std::string_view target = first.substr(space + 1, second - space - 1);
      request.http10 = version == "HTTP/1.0";
      request.path = std::string(target.substr(0, target.find('?')));
      static constexpr std::string_view kOthers[] = {"POST",  "PUT",     "DELETE", "OPTIONS",
                                                     "PATCH", "CONNECT", "TRACE"};
      if (request.method != "GET" && request.method != "HEAD") {
        refusal =
            std::find(std::begin(kOthers), std::end(kOthers), request.method) != std::end(kOthers)
                ? ErrorResponse(405)
                : ErrorResponse(400);
        if (refusal->status == 405) refusal->headers.emplace_back("Allow", "GET, HEAD");
      } else if (!target.starts_with('/') || target.find(' ') != std::string_view::npos) {
        refusal = ErrorResponse(400);
      }
    }
    // Read also after a refused request line: whether a body follows.
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      const auto colon = line.find(':');
      const std::string_view name = line.substr(0, colon);
      if (colon == std::string_view::npos || name.empty() ||
          !std::all_of(name.begin(), name.end(), TokenChar)) {
        if (!refusal) refusal = ErrorResponse(400);
        continue;
      }
      request.headers.emplace_back(Lower(name), std::string(Trim(line.substr(colon + 1))));
    }
    c.in.erase(0, at);
    const auto connection = request.Header("connection");
    const bool close = request.http10 || (connection && Lower(*connection) == "close");
    if (!refusal) refusal = Refusal(request);
    if (refusal) {
      // A request refused with a body (a POST refused by its method, too):
      // the body is not read, so nothing after it can be told apart.
      const auto length = request.Header("content-length");
      const bool body = refusal->status == 413 || (length && Trim(*length) != "0") ||
                        request.Header("transfer-encoding");
      const bool bad = refusal->status == 400 || refusal->status == 431;
      Queue(c, request.method.empty() ? nullptr : &request, std::move(*refusal),
            close || body || bad);
      continue;
    }
    const auto route = std::find_if(routes_.begin(), routes_.end(),
                                    [&](const Route& r) { return r.path == request.path; });
    Queue(c, &request, route == routes_.end() ? ErrorResponse(404) : route->answer(request), close);
  }
}

std::optional<Response> HttpServer::Refusal(const Request& request) const {
  // None of these requests has a body; one that comes is refused, not left
  // to be read as the next request.
  const auto length = request.Header("content-length");
  if ((length && Trim(*length) != "0") || request.Header("transfer-encoding")) {
    return ErrorResponse(413);
  }
  if (request.headers.size() > kMaxHeaders) return ErrorResponse(431);
  std::size_t hosts = 0;
  for (const auto& header : request.headers) hosts += header.first == "host" ? 1 : 0;
  if (hosts > 1 || (hosts == 0 && !request.http10)) return ErrorResponse(400, "one Host header");
  // A page of another site that has its name point here (DNS rebinding)
  // sends that name: it gets nothing.
  const auto host = request.Header("host");
  if (host && !hosts_.empty() &&
      std::find(hosts_.begin(), hosts_.end(), HostName(*host)) == hosts_.end()) {
    std::string names;
    for (const std::string& name : hosts_) names += (names.empty() ? "" : ", ") + name;
    return ErrorResponse(421, fmt::format("this server answers to {}; serve --allow-host NAME "
                                          "adds a name",
                                          names));
  }
  return std::nullopt;
}

void HttpServer::Queue(Connection& c, const Request* request, Response response, bool close) {
  const bool head = request != nullptr && request->method == "HEAD";
  const bool stream = response.stream != nullptr;
  const bool http10 = request == nullptr || request->http10;
  if (stream && head) response.stream->Close();
  c.chunked = stream && !http10 && !head;
  // A stream has no end; to a client of HTTP/1.0 it is sent as it is and
  // ends with the connection.
  close = close || (stream && http10) || (stream && head);
  std::string text = fmt::format("HTTP/1.1 {} {}\r\n", response.status, Reason(response.status));
  if (!response.type.empty()) text += fmt::format("Content-Type: {}\r\n", response.type);
  const std::size_t length = response.fd >= 0 ? response.length : response.body.size();
  if (stream && !head && !http10) {
    text += "Transfer-Encoding: chunked\r\n";
  } else if (!stream) {
    text += fmt::format("Content-Length: {}\r\n", length);
  }
  for (const auto& [name, value] : response.headers) text += fmt::format("{}: {}\r\n", name, value);
  text += "X-Content-Type-Options: nosniff\r\n";
  if (close) text += "Connection: close\r\n";
  text += "\r\n";
  c.out += text;
  if (!head) {
    if (response.fd >= 0) {
      c.file = response.fd;
      c.fileAt = response.offset;
      c.fileLeft = response.length;
    } else {
      c.out += response.body;
    }
    if (stream) {
      c.stream = std::move(response.stream);
      c.lastEvent = now_;
      c.behind = now_;
      setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &kStreamSendBuffer, sizeof kStreamSendBuffer);
    }
  }
  c.busy = true;
  c.closing = close;
  c.since = now_;
  Send(c);
  if (c.stream && !c.dead) Feed(c);
}

void HttpServer::Send(Connection& c) {
  while (c.pending()) {
    if (c.sent == c.out.size()) {
      c.out.clear();
      c.sent = 0;
      char buffer[64 * 1024];
      const ssize_t n =
          pread(c.file, buffer, std::min(c.fileLeft, sizeof buffer), static_cast<off_t>(c.fileAt));
      // The length is promised: a body that cannot be read ends the connection.
      if (n <= 0) {
        c.dead = true;
        return;
      }
      c.out.assign(buffer, static_cast<std::size_t>(n));
      c.fileAt += static_cast<std::size_t>(n);
      c.fileLeft -= static_cast<std::size_t>(n);
    }
    const ssize_t n =
        send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      c.dead = true;
      return;
    }
    c.sent += static_cast<std::size_t>(n);
    c.since = now_;
  }
  c.out.clear();
  c.sent = 0;
  if (c.stream) {
    c.behind = now_;
    return;
  }
  if (c.closing) {
    // The answer is out; what the client still sends is read and dropped
    // a while, so that a reset does not take the answer with it.
    shutdown(c.fd, SHUT_WR);
    c.lingering = true;
    c.since = now_;
    return;
  }
  // Ready for the next request, which may be here already.
  c.busy = false;
  c.since = now_;
}

void HttpServer::Feed(Connection& c) {
  const bool wasBehind = c.pending();
  std::string events;
  if (!c.stream->Next(events, std::chrono::milliseconds(0))) {
    if (c.stream->dropped() || c.stream->closed()) {
      c.dead = true;
      return;
    }
    // A comment now and then finds a client that went away.
    if (now_ - c.lastEvent < limits_.streamComment) return;
    events = ": waiting for the next reading\n\n";
  }
  c.lastEvent = now_;
  c.fed = now_;
  if (c.chunked) {
    c.out += fmt::format("{:x}\r\n", events.size()) + events + "\r\n";
  } else {
    c.out += events;
  }
  if (!wasBehind) c.behind = now_;
  Send(c);
}

void HttpServer::Expire(Connection& c) {
  if (c.lingering) {
    if (now_ - c.since >= kLinger) c.dead = true;
    return;
  }
  if (c.stream) {
    // A client that takes the readings slower than they come.
    if (c.pending() &&
        (now_ - c.behind >= limits_.streamLag || c.out.size() - c.sent > limits_.streamBacklog)) {
      c.dead = true;
    }
    return;
  }
  if (c.busy) {
    if (now_ - c.since >= limits_.stall) c.dead = true;
    return;
  }
  if (c.in.empty()) {
    if (now_ - c.since >= limits_.idle) c.dead = true;
  } else if (now_ - c.since >= limits_.headers) {
    Queue(c, nullptr, ErrorResponse(408), true);
  }
}

} // namespace ml::host::web
