// The web view's pieces on their own: the stream's bounded queues, the
// view's rows, history and CSV copy, the metrics' label escaping.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/output/chart.h"
#include "host/output/web/broadcast.h"
#include "host/output/web/http.h"
#include "host/output/web/server.h"
#include "host/output/web/view.h"

namespace ml::host::web {
namespace {

using namespace std::chrono_literals;

// The reader empties its queue after each event, so it never nears the limit. The slow client
// never calls Next: 20 events of 10 bytes come to 200, twice what its queue may hold.
TEST(Broadcaster, AClientThatStopsReadingIsDroppedAndTheOthersGoOn) {
  Broadcaster broadcaster(4, 100);
  auto slow = broadcaster.Subscribe("hello");
  auto reader = broadcaster.Subscribe("hello");
  std::string event;
  // Takes the greeting first. Waiting events come out joined, so the first comparison below would
  // otherwise see the greeting and the event as one string.
  ASSERT_TRUE(reader->Next(event, 0ms));
  for (int i = 0; i < 20; ++i) {
    broadcaster.Publish(std::string(10, 'a' + i % 26));
    ASSERT_TRUE(reader->Next(event, 0ms));
    EXPECT_EQ(event, std::string(10, 'a' + i % 26));
  }
  // Over its 100 bytes, the slow client is let go, its queue emptied.
  EXPECT_TRUE(slow->dropped());
  EXPECT_FALSE(slow->Next(event, 0ms));
  EXPECT_EQ(broadcaster.clients(), 1u);
  EXPECT_EQ(broadcaster.dropped(), 1u);
  EXPECT_FALSE(reader->dropped());
}

TEST(Broadcaster, EventsThatWaitComeInOrderInOnePiece) {
  Broadcaster broadcaster(1, 100);
  auto client = broadcaster.Subscribe("a");
  broadcaster.Publish("b");
  broadcaster.Publish("c");
  std::string events;
  ASSERT_TRUE(client->Next(events, 0ms));
  EXPECT_EQ(events, "abc");
  // The call above took all three events at once, so nothing is left, and a wait of zero returns
  // without blocking.
  EXPECT_FALSE(client->Next(events, 0ms));
  EXPECT_EQ(events, "");
}

// The limit of 10 bytes does not apply to what Subscribe itself queues: 1000 bytes come through
// whole and the client is not dropped.
TEST(Broadcaster, AFirstEventLargerThanTheQueueStillReachesTheClient) {
  Broadcaster broadcaster(1, 10);
  auto client = broadcaster.Subscribe(std::string(1000, 'h'));
  std::string event;
  ASSERT_TRUE(client->Next(event, 0ms));
  EXPECT_EQ(event.size(), 1000u);
}

TEST(Broadcaster, ClientsPastTheLimitAreRefusedUntilOneGoes) {
  Broadcaster broadcaster(2, 100);
  auto one = broadcaster.Subscribe("");
  auto two = broadcaster.Subscribe("");
  EXPECT_EQ(broadcaster.Subscribe(""), nullptr);
  // Closing from the client's side gives the place back at once, though the test still holds the
  // pointer.
  one->Close();
  EXPECT_NE(broadcaster.Subscribe(""), nullptr);
}

TEST(Broadcaster, CloseWakesAWaitingClient) {
  Broadcaster broadcaster(1, 100);
  auto client = broadcaster.Subscribe("");
  std::string event;
  ASSERT_TRUE(client->Next(event, 0ms));
  broadcaster.Close();
  const auto start = std::chrono::steady_clock::now();
  // The broadcaster is already closed when this wait begins, so Next must notice the closed state
  // itself. If it did not, the call would last its full 10 s and fail the 1 s bound below.
  EXPECT_FALSE(client->Next(event, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(broadcaster.Subscribe(""), nullptr);
}

// One row with a single DC voltage reading. Only the seconds, value and status vary; the clock
// time and the CSV line are the same for each row, so tests can tell rows apart only by the other
// fields.
Row RowAt(double seconds, std::optional<double> value, Status status = Status::kOk) {
  Row row;
  row.time = "2025-03-01T14:05:09.042+01:00";
  row.seconds = seconds;
  row.meters = {{{"", value, "V", Coupling::kDc, status, ""}}};
  row.readingsJson = "{}";
  row.csv = "row\n";
  row.json = "{\"seconds\":" + std::to_string(seconds) + "}";
  return row;
}

std::string ReadAll(int fd, std::size_t length) {
  std::string text(length, '\0');
  // pread reads from offset 0 without moving the descriptor's own position, so whoever appends
  // through the same descriptor is not disturbed.
  EXPECT_EQ(pread(fd, text.data(), length, 0), static_cast<ssize_t>(length));
  return text;
}

TEST(View, KeepsTheCsvInItsFileAndCountsTheReadingsThatWereNotOk) {
  View view(::testing::TempDir());
  view.Add(RowAt(0, 1.0)); // before the channels: not kept
  view.Begin({{"tansy1", "Metex", "/dev/pts/1", "Metex M-3850", "COM1", ""}}, 1, "header\n");
  view.Add(RowAt(0, 1.5));
  view.Add(RowAt(1, std::nullopt, Status::kNoDevice));
  // Drain comes before the file and the metrics are read, so that both rows are in them.
  view.Drain();
  EXPECT_EQ(ReadAll(view.csvFd(), view.CsvLength()), "header\nrow\nrow\n");
  const std::string metrics = view.Metrics();
  // Three rows were added but two count: the one before Begin is left out here as in the CSV. Of
  // the two, the kNoDevice row is the one not ok.
  EXPECT_NE(metrics.find("meterlink_readings_total{library=\"tansy1\",meter=\"Metex\"} 2\n"),
            std::string::npos);
  EXPECT_NE(metrics.find("meterlink_readings_not_ok_total{library=\"tansy1\",meter=\"Metex\"} 1\n"),
            std::string::npos);
  EXPECT_NE(metrics.find("status=\"no device\"} 1\n"), std::string::npos);
  // No value while the status is not ok.
  EXPECT_EQ(metrics.find("meterlink_value{"), std::string::npos);
}

TEST(View, AClientGetsTheHistoryAtMostOnePointAStepAndTheStatistics) {
  View view(::testing::TempDir(), Limits{4, 1 << 20, 10, 0.5});
  view.Begin({{"tansy1", "Metex", "/dev/pts/1", "Metex M-3850", "COM1", "tansy1@pts1"}}, 0.1,
             "header\n");
  // Rows at 0.0, 0.1 up to 30.0 s with the values 0 to 300, five to each half-second step, so the
  // history has to be thinned as well as cut.
  for (int i = 0; i <= 300; ++i) view.Add(RowAt(i * 0.1, i));
  view.Drain();
  auto client = view.Subscribe();
  ASSERT_NE(client, nullptr);
  std::string hello;
  ASSERT_TRUE(client->Next(hello, 0ms));
  // 30 s of rows, 10 s kept, at most two points each half second.
  const std::string history = hello.substr(
      hello.find("\"history\""), hello.find("\"statistics\"") - hello.find("\"history\""));
  std::size_t points = 0;
  for (std::size_t at = history.find("\"V DC\"]"); at != std::string::npos;
       at = history.find("\"V DC\"]", at + 1)) {
    ++points;
  }
  // 10 s in steps of 0.5 s make 20 steps: about 20 points at one a step, 40 at two, with a little
  // room for steps cut at either end.
  EXPECT_GE(points, 19u);
  EXPECT_LE(points, 42u);
  // The statistics cover all 301 rows, not just the 10 s kept: the sum is 300 * 301 / 2 = 45150,
  // and the minimum 0 comes from the first row, long gone from the history.
  EXPECT_NE(hello.find("\"min\":0,\"max\":300,\"sum\":45150,\"count\":301"), std::string::npos);
  // The page's heading and its charts' rules, the one list of prefixed
  // units among them.
  EXPECT_NE(hello.find("{\"library\":\"tansy1\",\"name\":\"tansy1@pts1\",\"title\":\"Metex\","
                       "\"model\":\"Metex M-3850\",\"port\":\"COM1\",\"device\":\"/dev/pts/1\"}"),
            std::string::npos)
      << hello;
  EXPECT_NE(hello.find("\"chart\":" + RulesJson()), std::string::npos);
  EXPECT_NE(RulesJson().find("\"prefixed\":[\"V\",\"A\",\"\xCE\xA9\",\"F\",\"Hz\"]"),
            std::string::npos);
  // Then every row after it.
  view.Add(RowAt(31, 7));
  std::string row;
  // There is no Drain before this, so the wait allows for a row that arrives a little later.
  ASSERT_TRUE(client->Next(row, 5s));
  EXPECT_EQ(row.rfind("event: row\n", 0), 0u);
}

TEST(Metrics, LabelValuesAreEscapedAndValidUtf8) {
  EXPECT_EQ(LabelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  // A lone 0xB5 is a Latin-1 micro sign but not valid UTF-8; it becomes U+FFFD, the bytes EF BF
  // BD, and the V after it stays.
  EXPECT_EQ(LabelValue("\xB5V"), "\xEF\xBF\xBDV");
  EXPECT_EQ(LabelValue("Ω"), "Ω");
}

// A client of the server from a loopback address of its choice.
int Connect(int port, const char* from = "127.0.0.1", int receiveBuffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0) {
    // Set before connect, because the receive window offered to the server depends on it from the
    // handshake on.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, from, &address.sin_addr);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

void Send(int fd, std::string_view text) {
  // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a SIGPIPE
  // that ends the test program. The assertion leaves only this function; the calling test goes on.
  ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// What arrives within the wait, up to the server's close; `closed` tells
// whether it closed.
std::string Receive(int fd, std::chrono::milliseconds wait, bool* closed = nullptr) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + wait;
  if (closed != nullptr) *closed = false;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Short polls keep the overrun to about 20 ms. On a connection that stays open the function
    // uses the whole wait, since it does not look for the end of a response.
    if (poll(&p, 1, 20) <= 0) continue;
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // Zero is an orderly close; an error such as a reset counts as closed too.
    if (n <= 0) {
      if (closed != nullptr) *closed = true;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

constexpr std::string_view kGet = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";

TEST(HttpServer, CapsPerAddressAndInAllWithTheIdleMakingRoom) {
  Broadcaster streams(16, 1 << 20);
  HttpLimits limits;
  limits.connections = 5;
  limits.perAddress = 3;
  HttpServer server({{"/", [](const Request&) { return ErrorResponse(200); }},
                     {"/s",
                      [&](const Request&) {
                        Response r;
                        r.stream = streams.Subscribe("hello\n");
                        return r;
                      }}},
                    limits);
  server.Listen({"127.0.0.1", 0});
  server.Start();
  // Three idle connections from one address; a fourth from it makes the
  // oldest give way, and is answered.
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(Connect(server.port()));
    // The pauses keep the arrivals apart, so that idle[0] is clearly the oldest.
    std::this_thread::sleep_for(20ms);
  }
  const int fourth = Connect(server.port());
  Send(fourth, kGet);
  EXPECT_EQ(Receive(fourth, 500ms).substr(0, 12), "HTTP/1.1 200");
  bool closed = false;
  Receive(idle[0], 500ms, &closed);
  EXPECT_TRUE(closed) << "the oldest idle one gave way";
  // Three streams hold an address's every place: a fourth from it is
  // refused at once, in words; another address is still served.
  for (int fd : idle) close(fd);
  close(fourth);
  std::vector<int> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(Connect(server.port()));
    Send(busy.back(), "GET /s HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // Seeing the greeting proves that the stream is running, so this connection is no longer an
    // idle one that could give way.
    EXPECT_NE(Receive(busy.back(), 300ms).find("hello"), std::string::npos);
  }
  const int refused = Connect(server.port());
  // No request was sent: the 503 comes on connecting alone.
  EXPECT_EQ(Receive(refused, 500ms, &closed).substr(0, 12), "HTTP/1.1 503");
  EXPECT_TRUE(closed);
  close(refused);
  // With three streams open this is the fourth connection of five, so the refusal above came from
  // the cap per address and not from the total.
  const int other = Connect(server.port(), "127.0.0.2");
  Send(other, kGet);
  EXPECT_EQ(Receive(other, 500ms).substr(0, 12), "HTTP/1.1 200");
  // A stop closes every connection at once, streams too.
  const auto before = std::chrono::steady_clock::now();
  server.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
  for (int fd : busy) {
    Receive(fd, 500ms, &closed);
    EXPECT_TRUE(closed);
    close(fd);
  }
  close(other);
}

TEST(HttpServer, AStreamThatFallsBehindIsClosedAndItsPlaceFreed) {
  // Each queue may hold 4 MiB, while the loop below publishes at most 100 * 16 KiB, about 1.6 MB.
  // The queue limit is therefore never reached, and it is streamLag that ends these streams.
  Broadcaster streams(2, 1 << 22);
  HttpLimits limits;
  limits.streamLag = 300ms;
  HttpServer server({{"/s",
                      [&](const Request&) {
                        Response r;
                        r.stream = streams.Subscribe("hello\n");
                        return r;
                      }}},
                    limits);
  server.Listen({"127.0.0.1", 0});
  server.Start();
  // Two clients that never read hold both places, until they fall behind.
  std::vector<int> slow;
  for (int i = 0; i < 2; ++i) {
    // The small receive buffer fills soon, so the server's writes stall early.
    slow.push_back(Connect(server.port(), "127.0.0.1", 4096));
    Send(slow.back(), "GET /s HTTP/1.1\r\nHost: localhost\r\n\r\n");
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(streams.clients(), 2u);
  const std::string event(16 * 1024, 'e');
  // At most 100 rounds of 20 ms, some 2 s against a lag of 300 ms; the loop ends as soon as both
  // clients are gone.
  for (int i = 0; i < 100 && streams.clients() > 0; ++i) {
    streams.Publish(event);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(streams.clients(), 0u) << "both closed";
  EXPECT_NE(streams.Subscribe("x"), nullptr);
  for (int fd : slow) close(fd);
}

TEST(ParseListen, AddressesAndPorts) {
  EXPECT_EQ(ParseListen("127.0.0.1:8475").host, "127.0.0.1");
  EXPECT_EQ(ParseListen("127.0.0.1:8475").port, 8475);
  // The brackets set an IPv6 host apart from its port and are not part of the host. Port 0 is
  // accepted.
  EXPECT_EQ(ParseListen("[::1]:0").host, "::1");
  EXPECT_EQ(ParseListen("0.0.0.0:65535").port, 65535);
  // In turn: no colon, no host, no port, IPv6 without brackets, a bracket left open, a port above
  // 65535, a negative port, and a character after the digits.
  for (const char* bad : {"8475", ":80", "host:", "::1:80", "[::1:80", "a:99999", "a:-1", "a:8x"}) {
    EXPECT_ANY_THROW(ParseListen(bad)) << bad;
  }
}

} // namespace
} // namespace ml::host::web
