#include "host/output/mqtt/broker_link.h"

#include <mosquitto.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "host/environment.h"

namespace ml::host::mqtt {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Long enough not to trouble a quiet broker, short enough that a broker
// gone without a word (a cable pulled) is noticed within half a minute.
constexpr int kKeepAliveSeconds = 10;
// Messages handed to the connection before their acknowledgements.
constexpr std::size_t kWindow = 100;
// The first attempt's answer, and a connection's CONNACK, come within this.
constexpr milliseconds kConnectTimeout{5000};
// Between attempts: doubled after each failure up to the longest.
constexpr milliseconds kFirstBackoff{250};
constexpr milliseconds kLongestBackoff{3000};

void InitialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string ErrorText(int rc, int error) {
  if (rc == MOSQ_ERR_ERRNO) return error != 0 ? strerror(error) : "system error";
  if (rc == MOSQ_ERR_CONN_LOST) return "connection lost";
  if (rc == MOSQ_ERR_EAI) return "host name not found";
  return mosquitto_strerror(rc);
}

std::string ConnackText(int rc) {
  switch (rc) {
  case 1: return "it does not speak MQTT 3.1.1";
  case 2: return "it refused the client id";
  case 3: return "it is not available";
  case 4: return "it refused the login: bad user name or password";
  case 5: return "it refused the login: not authorised";
  default: return fmt::format("it refused the connection (code {})", rc);
  }
}

// The host as an address: resolved under the environment's lock, since the
// resolver reads the environment while a library's thread may set it.
std::optional<std::string> Resolve(const std::string& host, std::string* reason) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = 0;
  {
    const auto lock = environment::Lock();
    rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  }
  if (rc != 0 || found == nullptr) {
    *reason = rc == EAI_NONAME ? "host name not found" : gai_strerror(rc);
    return std::nullopt;
  }
  char text[NI_MAXHOST] = {};
  rc =
      getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
  freeaddrinfo(found);
  if (rc != 0) {
    *reason = gai_strerror(rc);
    return std::nullopt;
  }
  return std::string(text);
}

// One libmosquitto client, driven by the thread that owns it: a fresh
// session at each attempt, so that nothing of a lost connection is sent by
// the library behind the queue's back.
class Connection {
public:
  enum class State { kIdle, kConnecting, kConnected };

  struct Events {
    std::function<void()> connected;
    std::function<void(const std::string&)> refused;
    std::function<void(const std::string&)> lost;
    std::function<void(int mid)> acknowledged;
  };

  Connection(std::string clientId, Events events)
      : clientId_(std::move(clientId)), events_(std::move(events)) {
    InitialiseLibrary();
    client_ = mosquitto_new(clientId_.c_str(), true, this);
  }
  ~Connection() {
    if (client_ != nullptr) mosquitto_destroy(client_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  State state() const { return state_; }

  // Starts an attempt; the outcome comes through the events.
  void Begin(const BrokerUrl& url, const std::string& address,
             const std::optional<std::string>& willTopic) {
    reported_ = false;
    if (client_ == nullptr) return Fail("out of memory");
    mosquitto_reinitialise(client_, clientId_.c_str(), true, this);
    mosquitto_connect_callback_set(client_, [](mosquitto*, void* self, int rc) {
      static_cast<Connection*>(self)->OnConnect(rc);
    });
    mosquitto_disconnect_callback_set(client_, [](mosquitto*, void* self, int rc) {
      if (rc != 0) static_cast<Connection*>(self)->Fail("connection lost");
    });
    mosquitto_publish_callback_set(client_, [](mosquitto*, void* self, int mid) {
      auto* c = static_cast<Connection*>(self);
      if (c->events_.acknowledged) c->events_.acknowledged(mid);
    });
    mosquitto_max_inflight_messages_set(client_, kWindow);
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    if (willTopic) {
      static constexpr char kOffline[] = "offline";
      mosquitto_will_set(client_, willTopic->c_str(), sizeof kOffline - 1, kOffline, 1, true);
    }
    if (url.user) {
      mosquitto_username_pw_set(client_, url.user->c_str(),
                                url.password ? url.password->c_str() : nullptr);
    }
    errno = 0;
    const int rc = mosquitto_connect_async(client_, address.c_str(), url.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) return Fail(ErrorText(rc, errno));
    state_ = State::kConnecting;
    deadline_ = Clock::now() + kConnectTimeout;
  }

  // Hands a message to the connection: its message id, or 0 when it could
  // not take it (the connection is lost then, or the message is not one).
  int Publish(const Message& m, bool* lost) {
    int mid = 0;
    const int rc =
        mosquitto_publish(client_, &mid, m.topic->c_str(), static_cast<int>(m.payload.size()),
                          m.payload.data(), 1, m.retain);
    *lost = rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO;
    if (*lost) Fail(ErrorText(rc, errno));
    return rc == MOSQ_ERR_SUCCESS ? mid : 0;
  }

  // Waits for the socket, or the wake descriptor, at most `timeout`, and
  // does what the socket has for it.
  void Poll(int wake, milliseconds timeout) {
    if (state_ == State::kConnecting && Clock::now() >= deadline_) Fail("no answer");
    pollfd fds[2] = {{wake, POLLIN, 0}, {-1, 0, 0}};
    int count = wake >= 0 ? 1 : 0;
    const int socket = state_ == State::kIdle ? -1 : mosquitto_socket(client_);
    pollfd* own = wake >= 0 ? &fds[1] : &fds[0];
    if (socket >= 0) {
      *own = {socket, static_cast<short>(POLLIN | (mosquitto_want_write(client_) ? POLLOUT : 0)),
              0};
      ++count;
    }
    if (state_ == State::kConnecting) {
      timeout = std::min(timeout, std::chrono::duration_cast<milliseconds>(
                                      deadline_ - Clock::now() + milliseconds(1)));
    }
    const int ready = poll(fds, static_cast<nfds_t>(count), static_cast<int>(timeout.count()));
    if (ready < 0) return;
    if (wake >= 0 && (fds[0].revents & POLLIN) != 0) {
      eventfd_t value = 0;
      eventfd_read(wake, &value);
    }
    if (socket < 0 || state_ == State::kIdle) return;
    if ((own->revents & (POLLIN | POLLERR | POLLHUP)) != 0) Step(mosquitto_loop_read(client_, 1));
    if (state_ != State::kIdle && mosquitto_want_write(client_)) {
      Step(mosquitto_loop_write(client_, 1));
    }
    if (state_ != State::kIdle) Step(mosquitto_loop_misc(client_));
  }

  // A clean end: the broker keeps the will unsaid.
  void Disconnect() {
    if (state_ != State::kConnected) return;
    mosquitto_disconnect(client_);
    const auto until = Clock::now() + milliseconds(1000);
    while (mosquitto_want_write(client_) && Clock::now() < until) {
      const int socket = mosquitto_socket(client_);
      if (socket < 0) break;
      pollfd fd{socket, POLLOUT, 0};
      if (poll(&fd, 1, 100) > 0 && mosquitto_loop_write(client_, 1) != MOSQ_ERR_SUCCESS) break;
    }
    state_ = State::kIdle;
  }

private:
  void Step(int rc) {
    if (rc == MOSQ_ERR_SUCCESS || state_ == State::kIdle) return;
    Fail(ErrorText(rc, errno));
  }

  void OnConnect(int rc) {
    if (rc == 0) {
      state_ = State::kConnected;
      if (events_.connected) events_.connected();
      return;
    }
    state_ = State::kIdle;
    reported_ = true; // the loss that follows is this refusal
    if (events_.refused) events_.refused(ConnackText(rc));
  }

  void Fail(const std::string& reason) {
    if (state_ == State::kIdle && reported_) return;
    state_ = State::kIdle;
    reported_ = true;
    if (events_.lost) events_.lost(reason);
  }

  std::string clientId_;
  Events events_;
  mosquitto* client_ = nullptr;
  State state_ = State::kIdle;
  bool reported_ = false; // this attempt's end was told already
  Clock::time_point deadline_;
};

} // namespace

void LinkNotes::Lost(const std::string& reason) {
  const std::lock_guard lock(mutex_);
  if (outage_) return;
  outage_ = true;
  pending_.push_back(fmt::format(
      "the broker went away ({}); the readings wait in memory and follow when it is back", reason));
}

void LinkNotes::Refused(const std::string& reason) {
  const std::lock_guard lock(mutex_);
  outage_ = true;
  if (refusedSaid_) return;
  refusedSaid_ = true;
  pending_.push_back(fmt::format("the broker answered, but {}", reason));
}

void LinkNotes::Connected() {
  const std::lock_guard lock(mutex_);
  if (!outage_) return;
  outage_ = false;
  pending_.push_back("the broker is reached; the readings that waited follow");
}

std::vector<std::string> LinkNotes::Take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(pending_, {});
}

ReachResult Probe(const BrokerUrl& url, const std::string& clientId, milliseconds patience) {
  std::string reason;
  const auto address = Resolve(url.host, &reason);
  if (!address) return {Reach::kUnreachable, reason};
  std::optional<ReachResult> result;
  Connection c(clientId, {.connected =
                              [&] {
                                result = {Reach::kConnected, ""};
                              },
                          .refused =
                              [&](const std::string& r) {
                                result = {Reach::kRefused, r};
                              },
                          .lost =
                              [&](const std::string& r) {
                                if (!result) result = {Reach::kUnreachable, r};
                              },
                          .acknowledged = nullptr});
  c.Begin(url, *address, std::nullopt);
  const auto until = Clock::now() + patience;
  while (!result && Clock::now() < until) {
    c.Poll(-1, std::chrono::duration_cast<milliseconds>(until - Clock::now()) + milliseconds(1));
  }
  if (!result) return {Reach::kUnreachable, "no answer"};
  if (result->reach == Reach::kConnected) c.Disconnect();
  return *result;
}

BrokerLink::BrokerLink(LinkSettings settings, std::shared_ptr<LinkNotes> notes)
    : settings_(std::move(settings)),
      notes_(std::move(notes)),
      queue_(settings_.rowCapacity),
      wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  thread_ = std::thread([this] { Run(); });
}

BrokerLink::~BrokerLink() {
  if (thread_.joinable()) Close(milliseconds(0));
  if (wake_ >= 0) close(wake_);
}

void BrokerLink::Publish(Message message) {
  queue_.Push(std::move(message));
  if (wake_ >= 0) eventfd_write(wake_, 1);
}

void BrokerLink::Keep(Message message) {
  {
    const std::lock_guard lock(keptMutex_);
    kept_.push_back(std::move(message));
  }
  if (wake_ >= 0) eventfd_write(wake_, 1);
}

BrokerLink::Outcome BrokerLink::Close(milliseconds patience) {
  if (thread_.joinable()) {
    patience_ = patience;
    Publish(
        {std::make_shared<const std::string>(settings_.availabilityTopic), "offline", true, false});
    closing_ = true;
    if (wake_ >= 0) eventfd_write(wake_, 1);
    thread_.join();
  }
  return {queue_.Delivered(), queue_.Dropped(), static_cast<long long>(queue_.Rows())};
}

void BrokerLink::Run() {
  std::string address;
  auto backoff = kFirstBackoff;
  auto nextAttempt = Clock::now();
  auto progress = Clock::now(); // the last time the broker took something
  bool wasConnected = false;
  bool justConnected = false;
  Connection c(settings_.clientId, {.connected =
                                        [&] {
                                          justConnected = true;
                                          wasConnected = true;
                                          backoff = kFirstBackoff;
                                          progress = Clock::now();
                                          notes_->Connected();
                                        },
                                    .refused =
                                        [&](const std::string& reason) {
                                          queue_.Unsent();
                                          notes_->Refused(reason);
                                          nextAttempt = Clock::now() + backoff;
                                          backoff = std::min(backoff * 2, kLongestBackoff);
                                        },
                                    .lost =
                                        [&](const std::string& reason) {
                                          queue_.Unsent();
                                          if (wasConnected) notes_->Lost(reason);
                                          nextAttempt = Clock::now() + backoff;
                                          backoff = std::min(backoff * 2, kLongestBackoff);
                                        },
                                    .acknowledged =
                                        [&](int mid) {
                                          queue_.Acknowledged(mid);
                                          progress = Clock::now();
                                        }});
  std::optional<Clock::time_point> closingSince;
  for (;;) {
    const auto now = Clock::now();
    if (closing_ && !closingSince) closingSince = now;
    // Given up: the will says "offline".
    if (closingSince && now - std::max(progress, *closingSince) > patience_) break;
    if (c.state() == Connection::State::kIdle && now >= nextAttempt) {
      std::string reason;
      if (address.empty()) {
        if (auto resolved = Resolve(settings_.url.host, &reason)) address = *resolved;
      }
      if (address.empty()) {
        if (wasConnected) notes_->Lost(reason);
        nextAttempt = now + backoff;
        backoff = std::min(backoff * 2, kLongestBackoff);
      } else {
        c.Begin(settings_.url, address, settings_.availabilityTopic);
      }
    }
    if (c.state() == Connection::State::kConnected) {
      bool lost = false;
      if (justConnected) {
        justConnected = false;
        std::vector<Message> kept;
        {
          const std::lock_guard lock(keptMutex_);
          kept = kept_;
        }
        for (const Message& m : kept) {
          if (!lost) c.Publish(m, &lost);
        }
      }
      while (!lost) {
        auto next = queue_.NextToSend(kWindow);
        if (!next) break;
        const int mid = c.Publish(next->second, &lost);
        // A message the library will not take (it cannot be one) would
        // otherwise hold the queue for ever.
        if (!lost) queue_.Sent(next->first, mid == 0 ? -1 : mid);
        if (!lost && mid == 0) queue_.Acknowledged(-1);
      }
      if (closing_ && queue_.Empty()) {
        c.Disconnect();
        break;
      }
    }
    auto timeout = milliseconds(1000);
    if (c.state() == Connection::State::kIdle) {
      timeout = std::clamp(std::chrono::duration_cast<milliseconds>(nextAttempt - Clock::now()),
                           milliseconds(1), milliseconds(1000));
    }
    if (closing_) timeout = std::min(timeout, milliseconds(100));
    c.Poll(wake_, timeout);
  }
}

} // namespace ml::host::mqtt
