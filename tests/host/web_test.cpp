// The web view's pieces on their own: the stream's bounded queues, the
// view's rows, history and CSV copy, the metrics' label escaping.
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <string>

#include "host/output/chart.h"
#include "host/output/web/broadcast.h"
#include "host/output/web/server.h"
#include "host/output/web/view.h"

namespace ml::host::web {
namespace {

using namespace std::chrono_literals;

TEST(Broadcaster, AClientThatStopsReadingIsDroppedAndTheOthersGoOn) {
  Broadcaster broadcaster(4, 100);
  auto slow = broadcaster.Subscribe("hello");
  auto reader = broadcaster.Subscribe("hello");
  std::string event;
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
  EXPECT_FALSE(client->Next(events, 0ms));
  EXPECT_EQ(events, "");
}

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
  EXPECT_FALSE(client->Next(event, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(broadcaster.Subscribe(""), nullptr);
}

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
  EXPECT_EQ(pread(fd, text.data(), length, 0), static_cast<ssize_t>(length));
  return text;
}

TEST(View, KeepsTheCsvInItsFileAndCountsTheReadingsThatWereNotOk) {
  View view(::testing::TempDir());
  view.Add(RowAt(0, 1.0)); // before the channels: not kept
  view.Begin({{"tansy1", "Metex", "/dev/pts/1", "Metex M-3850", "COM1", ""}}, 1, "header\n");
  view.Add(RowAt(0, 1.5));
  view.Add(RowAt(1, std::nullopt, Status::kNoDevice));
  view.Drain();
  EXPECT_EQ(ReadAll(view.csvFd(), view.CsvLength()), "header\nrow\nrow\n");
  const std::string metrics = view.Metrics();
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
  EXPECT_GE(points, 19u);
  EXPECT_LE(points, 42u);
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
  ASSERT_TRUE(client->Next(row, 5s));
  EXPECT_EQ(row.rfind("event: row\n", 0), 0u);
}

TEST(Metrics, LabelValuesAreEscapedAndValidUtf8) {
  EXPECT_EQ(LabelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  EXPECT_EQ(LabelValue("\xB5V"), "\xEF\xBF\xBDV");
  EXPECT_EQ(LabelValue("Ω"), "Ω");
}

TEST(ParseListen, AddressesAndPorts) {
  EXPECT_EQ(ParseListen("127.0.0.1:8475").host, "127.0.0.1");
  EXPECT_EQ(ParseListen("127.0.0.1:8475").port, 8475);
  EXPECT_EQ(ParseListen("[::1]:0").host, "::1");
  EXPECT_EQ(ParseListen("0.0.0.0:65535").port, 65535);
  for (const char* bad : {"8475", ":80", "host:", "::1:80", "[::1:80", "a:99999", "a:-1", "a:8x"}) {
    EXPECT_ANY_THROW(ParseListen(bad)) << bad;
  }
}

} // namespace
} // namespace ml::host::web
