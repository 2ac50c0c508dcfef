// The web view's HTTP server: the page, its script and style, the chart
// library's file, the API and the metrics, and nothing else. It only reads:
// no request changes anything on the machine or the meters.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/output/web/http.h"
#include "host/output/web/view.h"

namespace ml::host::web {

// 127.0.0.1 at the port that the README names.
inline constexpr const char* kDefaultListen = "127.0.0.1:8475";

// "ADDRESS:PORT" or "[IPv6]:PORT"; throws HostError(kExitUsage).
Endpoint ParseListen(const std::string& text);

class Server {
public:
  // chartFile: the chart library's script as installed, served as /chart.js.
  // extraHosts: names besides this machine's that a request may call it by
  // (its Host header), as a proxy in front of it does.
  Server(View& view, std::string chartFile, std::vector<std::string> extraHosts = {},
         HttpLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address; throws HostError(kExitListen) saying why not (a port
  // in use, an address this machine does not have, a name that does not
  // resolve).
  void Listen(const Endpoint& endpoint);
  // "http://127.0.0.1:8475/": an address a browser on this machine opens,
  // also for a server on every address (0.0.0.0).
  std::string Url() const;
  // Serves on a thread of its own until Stop.
  void Start();
  void Stop();

private:
  std::vector<Route> Routes();
  Response LogCsv(const Request& request);

  View& view_;
  std::string chartFile_;
  std::vector<std::string> extraHosts_;
  std::vector<std::string> hosts_;
  std::unique_ptr<HttpServer> http_;
  Endpoint bound_;
};

} // namespace ml::host::web
