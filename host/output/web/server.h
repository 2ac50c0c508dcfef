// The web view's HTTP server: the page, its script and style, the chart
// library's file, the API and the metrics, and nothing else. It only reads:
// no request changes anything on the machine or the meters.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "host/output/web/view.h"

namespace ml::host::web {

// 127.0.0.1 at the port that the README names.
inline constexpr const char* kDefaultListen = "127.0.0.1:8475";

struct Endpoint {
  std::string host; // as getaddrinfo takes it; without the brackets of "[::1]"
  int port = 0;     // 0: any free port
};
// "ADDRESS:PORT" or "[IPv6]:PORT"; throws HostError(kExitUsage).
Endpoint ParseListen(const std::string& text);

class GuardedServer;

class Server {
public:
  // chartFile: the chart library's script as installed, served as /chart.js.
  Server(View& view, std::string chartFile);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address; throws HostError(kExitListen) saying why not (a port
  // in use, an address this machine does not have).
  void Listen(const Endpoint& endpoint);
  // "http://127.0.0.1:8475/"
  std::string Url() const;
  // Serves on a thread of its own until Stop.
  void Start();
  void Stop();

private:
  View& view_;
  std::string chartFile_;
  std::unique_ptr<GuardedServer> http_;
  Endpoint bound_;
  std::thread thread_;
};

} // namespace ml::host::web
