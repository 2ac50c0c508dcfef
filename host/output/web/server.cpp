#include "host/output/web/server.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/core.h>
#include <httplib.h>

#include "host/errors.h"
#include "host/output/web/page.h"

namespace ml::host::web {

// Stream clients at most, and room for the page's other requests beside
// them: each connection holds a thread while it is served.
constexpr int kOtherRequests = 16;
// How the server's threads give way to the readings: a lower priority, and
// for a stream a pause between its writes.
constexpr int kServerNice = 10;
constexpr auto kStreamPause = std::chrono::milliseconds(100);
// More headers than a browser or a scraper sends; past it, 431.
constexpr std::size_t kMaxHeaders = 64;

class GuardedServer : public httplib::Server {};

namespace {

std::string ContentType(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

const char* Reason(int status) {
  switch (status) {
  case 400: return "bad request";
  case 404: return "not found";
  case 405: return "method not allowed";
  case 413: return "request body not accepted";
  case 414: return "request line too long";
  case 416: return "range not satisfiable";
  case 431: return "request header fields too large";
  case 500: return "internal error";
  case 503: return "service unavailable";
  default: return "error";
  }
}

} // namespace

Endpoint ParseListen(const std::string& text) {
  const auto bad = [&] {
    return HostError(kExitUsage, fmt::format("--listen: '{}' is not ADDRESS:PORT; write for "
                                             "example --listen 127.0.0.1:8475 or --listen "
                                             "0.0.0.0:8080",
                                             text));
  };
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) throw bad();
  Endpoint e;
  e.host = text.substr(0, colon);
  if (e.host.front() == '[') {
    if (e.host.size() < 3 || e.host.back() != ']') throw bad();
    e.host = e.host.substr(1, e.host.size() - 2);
  } else if (e.host.find(':') != std::string::npos) {
    throw bad(); // an IPv6 address goes in brackets
  }
  const std::string port = text.substr(colon + 1);
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) throw bad();
  e.port = std::stoi(port);
  if (e.port > 65535) throw bad();
  return e;
}

Server::Server(View& view, std::string chartFile)
    : view_(view), chartFile_(std::move(chartFile)), http_(std::make_unique<GuardedServer>()) {
  httplib::Server& http = *http_;
  const int threads = static_cast<int>(view_.broadcaster().limit()) + kOtherRequests;
  http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // Idle connections let go soon, so that a stop does not wait long for them.
  http.set_keep_alive_timeout(2);
  http.set_read_timeout(5);
  http.set_write_timeout(5);
  // No request here has a body.
  http.set_payload_max_length(0);
  http.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    // The meters come first: a thread that serves a browser yields the
    // processor to the readings.
    thread_local const bool lowered =
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kServerNice) == 0;
    (void)lowered;
    if (request.method != "GET" && request.method != "HEAD") {
      response.status = 405;
      response.set_header("Allow", "GET, HEAD");
      return httplib::Server::HandlerResponse::Handled;
    }
    // None of these requests has a body; one that comes is refused, not
    // left to be read as the next request.
    if ((request.has_header("Content-Length") &&
         request.get_header_value("Content-Length") != "0") ||
        request.has_header("Transfer-Encoding")) {
      response.status = 413;
      response.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (request.headers.size() > kMaxHeaders) {
      response.status = 431;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    response.set_content(fmt::format("{} {}\n", response.status, Reason(response.status)),
                         "text/plain; charset=utf-8");
  });
  http.set_default_headers({{"X-Content-Type-Options", "nosniff"}});

  for (const PageFile& file : PageFiles()) {
    // Routes are patterns: a dot stands for itself.
    std::string path;
    for (char c : file.path == "/index.html" ? std::string_view("/") : file.path) {
      path += c == '.' ? std::string("\\.") : std::string(1, c);
    }
    const std::string type = ContentType(file.path);
    const std::string_view text = file.text;
    http.Get(path, [text, type](const httplib::Request&, httplib::Response& response) {
      response.set_content(text.data(), text.size(), type.c_str());
    });
  }
  http.Get("/chart\\.js", [this](const httplib::Request&, httplib::Response& response) {
    // Read at each request, as installed: the page works without it, and a
    // package update takes effect.
    std::ifstream in(chartFile_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
      response.status = 404;
      response.set_content(fmt::format("the chart library is not installed at {}\n", chartFile_),
                           "text/plain; charset=utf-8");
      return;
    }
    response.set_content(text.str(), "text/javascript; charset=utf-8");
  });
  http.Get("/api/readings", [this](const httplib::Request&, httplib::Response& response) {
    const std::string readings = view_.Readings();
    response.set_header("Cache-Control", "no-store");
    if (readings.empty()) {
      response.status = 503;
      response.set_content("no reading yet\n", "text/plain; charset=utf-8");
      return;
    }
    response.set_content(readings + "\n", "application/json");
  });
  http.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(view_.Metrics(), "text/plain; version=0.0.4; charset=utf-8");
  });
  http.Get("/api/log\\.csv", [this](const httplib::Request&, httplib::Response& response) {
    const std::size_t length = view_.CsvLength();
    const int fd = view_.csvFd();
    response.set_header("Cache-Control", "no-store");
    response.set_header("Content-Disposition", "attachment; filename=\"meterlink.csv\"");
    // The rows so far, read from the file in pieces: memory stays small
    // however long the run.
    response.set_content_provider(
        length, "text/csv; charset=utf-8",
        [fd](std::size_t offset, std::size_t size, httplib::DataSink& sink) {
          char buffer[64 * 1024];
          const ssize_t n =
              pread(fd, buffer, std::min(size, sizeof buffer), static_cast<off_t>(offset));
          if (n <= 0) return false;
          return sink.write(buffer, static_cast<std::size_t>(n));
        });
  });
  http.Get("/api/stream", [this](const httplib::Request&, httplib::Response& response) {
    std::shared_ptr<Subscriber> subscriber = view_.Subscribe();
    if (!subscriber) {
      response.status = 503;
      response.set_header("Retry-After", "10");
      return;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [subscriber, paced = false](std::size_t, httplib::DataSink& sink) mutable {
          if (!paced) {
            paced = true;
          } else {
            // The events of a pause go in one write: far fewer wake-ups with
            // many clients, and a page is still well within a second.
            std::this_thread::sleep_for(kStreamPause);
          }
          std::string event;
          if (!subscriber->Next(event, std::chrono::seconds(15))) {
            if (subscriber->dropped() || subscriber->closed()) return false;
            // A comment now and then finds a client that went away.
            event = ": waiting for the next reading\n\n";
          }
          return sink.write(event.data(), event.size());
        },
        [subscriber](bool) { subscriber->Close(); });
  });
}

Server::~Server() { Stop(); }

void Server::Listen(const Endpoint& endpoint) {
  // The HTTP library's default (SO_REUSEPORT) shares the port with any
  // other socket of this user that asks the same, such as a second serve,
  // and the kernel then splits the browsers between the two. Only a port
  // whose former connections linger is taken again.
  http_->set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  errno = 0;
  const bool bound = endpoint.port == 0 ? (bound_.port = http_->bind_to_any_port(endpoint.host)) > 0
                                        : http_->bind_to_port(endpoint.host, endpoint.port);
  const int error = errno;
  bound_.host = endpoint.host;
  if (bound) {
    if (endpoint.port != 0) bound_.port = endpoint.port;
    return;
  }
  const std::string where = endpoint.host.find(':') != std::string::npos
                                ? fmt::format("[{}]:{}", endpoint.host, endpoint.port)
                                : fmt::format("{}:{}", endpoint.host, endpoint.port);
  std::string why = error != 0 ? strerror(error) : "the address cannot be used";
  if (error == EADDRINUSE) {
    why = "the port is in use by another program; --listen ADDRESS:PORT picks another";
  } else if (error == EADDRNOTAVAIL) {
    why = "this machine has no such address";
  } else if (error == EACCES) {
    why = "ports below 1024 need privileges; pick a higher one";
  }
  throw HostError(kExitListen, fmt::format("cannot listen on {}: {}", where, why));
}

std::string Server::Url() const {
  return bound_.host.find(':') != std::string::npos
             ? fmt::format("http://[{}]:{}/", bound_.host, bound_.port)
             : fmt::format("http://{}:{}/", bound_.host, bound_.port);
}

void Server::Start() {
  thread_ = std::thread([this] { http_->listen_after_bind(); });
}

void Server::Stop() {
  view_.Close();
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
}

} // namespace ml::host::web
