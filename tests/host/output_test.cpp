// What the command writes stays valid whatever it is given: doubles that
// read back exactly, JSON that is valid UTF-8 for any bytes, and CSV files
// that hold whole rows only.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/core.h>

#include "host/errors.h"
#include "host/output/csv.h"
#include "host/output/json.h"
#include "host/output/row_output.h"
#include "host/output/summary.h"
#include "host/text/text.h"

namespace ml::host {
namespace {

using ::testing::HasSubstr;

// The text must match exactly, so a form with more digits than needed fails even if it reads back
// right. 0.1 + 0.2 needs 17 digits because it is not the double nearest to 0.3.
TEST(FormatDouble, ShortestFormThatReadsBackExactly) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {DBL_MAX, "1.7976931348623157e+308"}, // 15 digits read back as infinity
      {-DBL_MAX, "-1.7976931348623157e+308"},
      {DBL_MIN, "2.2250738585072014e-308"},
      {DBL_TRUE_MIN, "5e-324"},
      {0.1, "0.1"},
      {1.234, "1.234"},
      {-0.001234, "-0.001234"},
      {4.75e-05, "4.75e-05"},
      {230.4, "230.4"},
      {1500, "1500"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0, "0"},
  };
  for (const Case& c : cases) {
    const std::string text = FormatDouble(c.value);
    EXPECT_EQ(text, c.text);
    const double back = std::strtod(text.c_str(), nullptr);
    // Compared as bytes, not with ==, which would let a zero of the wrong sign pass.
    EXPECT_EQ(std::memcmp(&back, &c.value, sizeof back), 0) << text << " reads back as " << back;
  }
}

// The zones are POSIX strings, whose sign runs against that of ISO 8601: "CET-1" lies east of UTC
// and prints +01:00, "ABC+03:30" lies west and prints -03:30. For -12 ms the second is 23:59:59 of
// the day before and the milliseconds are 1000 - 12 = 988.
TEST(IsoTimestamp, IsValidAtTheEdgesOfTheClockAndOfTimeZones) {
  struct Case {
    const char* zone;
    long long millis; // since 1970 UTC
    const char* text;
  };
  const Case cases[] = {
      {"UTC0", 1'700'000'000'042, "2023-11-14T22:13:20.042+00:00"},
      {"CET-1", 1'700'000'000'042, "2023-11-14T23:13:20.042+01:00"},
      {"ABC+03:30", 1'700'000'000'042, "2023-11-14T18:43:20.042-03:30"},
      // Before 1970: the milliseconds count up from the second before.
      {"UTC0", -12, "1969-12-31T23:59:59.988+00:00"},
      {"UTC0", -1000, "1969-12-31T23:59:59.000+00:00"},
      {"CET-1", -1, "1970-01-01T00:59:59.999+01:00"},
      // An offset with seconds: the time in UTC, not 30 s off.
      {"ABC-00:00:30", 1'700'000'000'042, "2023-11-14T22:13:20.042+00:00"},
      {"ABC+01:00:30", -12, "1969-12-31T23:59:59.988+00:00"},
  };
  const char* before = std::getenv("TZ");
  // Copied because setenv below may invalidate the string getenv returned. After the loop the old
  // pointer serves only to tell whether TZ was set.
  const std::string saved = before != nullptr ? before : "";
  for (const Case& c : cases) {
    setenv("TZ", c.zone, 1);
    // The C library may keep the zone it read earlier, so each change of TZ is followed by tzset.
    tzset();
    const std::chrono::system_clock::time_point time{std::chrono::milliseconds(c.millis)};
    EXPECT_EQ(IsoTimestamp(time), c.text) << c.zone << " " << c.millis;
  }
  // An unset TZ and an empty one mean different zones, so an unset one is removed again instead of
  // being set to "". Later tests in this process see the zone they would have had.
  if (before != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// One U+FFFD stands for each bad byte, not for each bad sequence: the two bytes of a cut-off euro
// sign give two, the three of an encoded surrogate give three. A byte after the bad ones is kept
// if it is valid itself, as the "z" is.
TEST(ValidUtf8, ReplacesEachByteThatIsNotPartOfValidUtf8) {
  const std::string r = "\xEF\xBF\xBD"; // U+FFFD
  struct Case {
    const char* name;
    // A std::string, so that a case can hold a zero byte. That row passes its length of 3, since a
    // plain literal would end at the zero.
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ascii", "tansy1.so", "tansy1.so"},
      {"two, three and four bytes", "\xC2\xB5 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC2\xB5 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"latin-1 byte", "/tmp/b\xFF/tansy1.so", "/tmp/b" + r + "/tansy1.so"},
      {"lone continuation", "a\x80z", "a" + r + "z"},
      {"overlong", "\xC0\xAF", r + r},
      {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"cut short", "\xE2\x82", r + r},
      {"cut short before ascii", "\xE2\x82z", r + r + "z"},
      {"zero byte kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidUtf8(c.in), c.out) << c.name;
}

// Unlike ValidUtf8, this keeps a bad byte's value readable: 0xE9 becomes \xE9, not U+FFFD. A C1
// control is valid UTF-8 and is still escaped, byte by byte. A backslash in the path is left as it
// is, so the shown text cannot be turned back into the path with certainty.
TEST(ShowPath, EscapesControlCharactersAndBytesThatAreNotUtf8Only) {
  const struct {
    // Some literals below are split in two because a hex escape takes in every hex digit after it:
    // "\xB5A" would be read as one escape.
    std::string path;
    std::string shown;
  } cases[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"/tmp/mesure \xC2\xB5"
       "A \xC3\xA9t\xC3\xA9",
       "/tmp/mesure \xC2\xB5"
       "A \xC3\xA9t\xC3\xA9"},
      {"/tmp/no\nsuch", "/tmp/no\\x0Asuch"},
      {"/tmp/\x1B[2J\x7F", "/tmp/\\x1B[2J\\x7F"},
      {"/tmp/\xC2\x9B"
       "2J",
       "/tmp/\\xC2\\x9B2J"},                  // C1 CSI, as UTF-8
      {"/tmp/\xE9t\xE9", "/tmp/\\xE9t\\xE9"}, // Latin-1, not UTF-8
      {"C:\\meter", "C:\\meter"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShowPath(c.path), c.shown) << c.path;
}

TEST(JsonString, EscapesAndStaysValidForAnyBytes) {
  EXPECT_EQ(JsonString("a\"b\\c\n\r\t\x01\x1f"), R"("a\"b\\c\n\r\t\u0001\u001f")");
  EXPECT_EQ(JsonString("\xC2\xB0"
                       "C"),
            "\"\xC2\xB0"
            "C\"");
  EXPECT_EQ(JsonString("/x\xFF/tansy1.so"), "\"/x\xEF\xBF\xBD/tansy1.so\"");
  // Every single byte, and every pair: the result is valid UTF-8 with no
  // raw control character.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const char bytes[] = {static_cast<char>(a), static_cast<char>(b)};
      // The length is given because either byte may be zero.
      const std::string json = JsonString(std::string_view(bytes, 2));
      // ValidUtf8 returns valid text unchanged, so a string equal to its own ValidUtf8 is valid.
      ASSERT_EQ(ValidUtf8(json), json) << a << " " << b;
      // Without the cast, bytes from 0x80 up would be negative where char is signed and would fail
      // the comparison.
      for (const char c : json) ASSERT_GE(static_cast<unsigned char>(c), 0x20) << a << " " << b;
    }
  }
}

// A meter's entry is one shape wherever it is written: the value null
// without one (and never NaN), the run's name only where it is not the
// library's, the channels only when asked for.
TEST(MeterJson, OneShapeForEveryStatusAndName) {
  RunMeter tansy;
  tansy.name = tansy.library = "tansy1";
  RunMeter second = tansy;
  second.name = "tansy1-2";
  const Reading ead0{{Form::kDouble, 0}, 1.5, Status::kOk, "V DC"};
  const Reading ea1{{Form::kInteger, 1}, 0, Status::kNoReading, "  "};
  struct Case {
    RunMeter meter;
    MeterRow row;
    bool channels;
    std::string json;
  };
  const Case cases[] = {
      {tansy,
       {{0.0015, "V", Coupling::kDc, Status::kOk}, {}},
       false,
       R"({"library":"tansy1","value":0.0015,"unit":"V","coupling":"DC","status":"ok"})"},
      {second,
       {{0, "V", Coupling::kNone, Status::kNoDevice}, {}},
       false,
       R"({"library":"tansy1","name":"tansy1-2","value":null,"unit":null,"coupling":null,)"
       R"("status":"no device"})"},
      {tansy,
       {{NAN, "V", Coupling::kAc, Status::kOk}, {}},
       false,
       R"({"library":"tansy1","value":null,"unit":"V","coupling":"AC","status":"ok"})"},
      {tansy,
       {{12, "dBm", Coupling::kNone, Status::kUnknownUnit}, {ead0, ea1}},
       true,
       R"({"library":"tansy1","value":12,"unit":"dBm","coupling":null,"status":"unknown unit",)"
       R"("channels":[{"channel":"EAD0","function":"EAD","index":0,"value":1.5,"name":"V DC",)"
       R"("status":"ok"},{"channel":"EA1","function":"EA","index":1,"value":null,"name":"",)"
       R"("status":"no reading"}]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeterJson(c.meter, c.row, c.channels, false), c.json);
  }
  // A row is the meters' entries after its time, as a log line writes it.
  RunStart run;
  run.meters = {tansy, second};
  Row row;
  row.seconds = 2.5;
  row.meters = {cases[0].row, cases[1].row};
  const std::string line = RowJson(run, row);
  EXPECT_THAT(line, HasSubstr(R"(,"seconds":2.500,"meters":[)" + cases[0].json + "," +
                              cases[1].json + "]}"));
  EXPECT_TRUE(line.starts_with(R"({"time":")"));
}

// How a subcommand ends when standard output fails, run in a child whose
// standard output is the given device and whose standard error is read.
struct EndCase {
  const char* name;
  const char* output;  // "/dev/full", or "pipe" for a pipe nobody reads
  std::size_t printed; // bytes printed before the end; stdio throws above its buffer
  bool hostError;      // the subcommand ended with HostError(kExitRefused)
  int code;
  std::string message;
};

// An error of the subcommand's own keeps its exit code even when standard output fails too; the
// output failure then only adds its line. A reader that has gone away is no failure: nothing is
// said, and the code is that of the subcommand.
TEST(ReportFailure, AFailedStandardOutputIsExitEightUnlessItsReaderWent) {
  const std::string full = "meterlink: cannot write standard output: No space left on device\n";
  // The sizes pick where the failure shows. 100 bytes stay in stdio's buffer until
  // FinishStandardOutput or ReportFailure flushes it; 100000 overflow the buffer, so the write
  // fails inside fmt::print, which throws.
  const EndCase cases[] = {
      {"buffered", "/dev/full", 100, false, kExitOutput, full},
      {"thrown by the formatter", "/dev/full", 100000, false, kExitOutput, full},
      {"with an error of its own", "/dev/full", 100, true, kExitRefused,
       "meterlink: refused\n" + full},
      {"reader gone", "pipe", 100000, false, kExitOk, ""},
      {"error while the reader is gone", "pipe", 100, true, kExitRefused, "meterlink: refused\n"},
  };
  for (const EndCase& c : cases) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // With the default action, writing to a pipe without a reader would kill the child before it
      // could choose an exit code. Ignored, the write fails with EPIPE.
      std::signal(SIGPIPE, SIG_IGN);
      int out[2] = {-1, -1};
      if (std::string(c.output) == "pipe") {
        if (pipe(out) != 0) _exit(100);
        // This pipe was made after the fork, so the child holds its only read end; closing that
        // leaves the pipe with no reader.
        close(out[0]);
      } else {
        out[1] = open(c.output, O_WRONLY);
      }
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      try {
        fmt::print("{}", std::string(c.printed, 'x'));
        if (c.hostError) throw HostError(kExitRefused, "refused");
        // _exit leaves at once, without running the parent's test machinery a second time in the
        // child. It flushes no stdio buffers either, so what is buffered must have been dealt with
        // by the call inside the parentheses.
        _exit(FinishStandardOutput(kExitOk));
      } catch (const std::exception& e) {
        _exit(ReportFailure(e));
      }
    }
    // The parent's copy of the write end must go first, or the read loop would never see the end
    // of the pipe.
    close(err[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(err[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    close(err[0]);
    int status = 0;
    // Waited for only after the pipe is drained, so the child cannot block on a full pipe while
    // the parent waits for it.
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), c.code) << c.name;
    EXPECT_EQ(text, c.message) << c.name;
  }
}

// Gives the bytes as they are, and an empty string for a file that cannot be opened.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a new directory with the path of a log that does not exist yet, and removes both
// afterwards.
class RowFile : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path() / "row-output-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so the directory's name is in pattern
    // only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/log.csv";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  std::string path_;
};

// Header and row each end in a newline, and the size limit below is worked out from their lengths:
// 40 and 51 bytes.
constexpr std::string_view kHeader = "time,seconds,EAD0,EAD0 name,EAD0 status\n";
constexpr std::string_view kRow = "2026-01-02T03:04:05.678+00:00,0.000,1.234,volts,ok\n";

// A file size limit for this process while it lives, taken as the log
// takes it: as a failed write, not as a signal.
class SizeLimit {
public:
  explicit SizeLimit(rlim_t bytes) {
    // By default going over the limit raises a signal that ends the process. Ignored, the write
    // fails with EFBIG ("File too large"). The destructor puts back the limit but leaves the
    // signal ignored.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    // Only the soft limit is lowered. The hard one stays, since an unprivileged process could not
    // raise it again in the destructor.
    const rlimit limit{bytes, old_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~SizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

private:
  rlimit old_{};
};

TEST_F(RowFile, ARowThatDoesNotFitIsCutBackToTheLastWholeRow) {
  {
    // Room for the header, one row and half of the next.
    SizeLimit limit(kHeader.size() + kRow.size() + kRow.size() / 2);
    auto out = RowOutput::File(path_, CsvMode::kNew, std::string(kHeader));
    ASSERT_TRUE(out->Write(kRow));
    try {
      out->Write(kRow);
      FAIL() << "the second row fitted";
    } catch (const HostError& e) {
      EXPECT_EQ(e.code(), kExitOutput);
      EXPECT_EQ(std::string(e.what()),
                "cannot write " + path_ + ": File too large; it ends with the last whole row");
    }
  }
  EXPECT_EQ(Contents(path_), std::string(kHeader) + std::string(kRow));
}

// On POSIX an open file that was unlinked still accepts writes, so no write error would tell of
// the removal; Write has to notice it by itself.
TEST_F(RowFile, ARemovedFileStopsTheLog) {
  auto out = RowOutput::File(path_, CsvMode::kNew, std::string(kHeader));
  ASSERT_TRUE(out->Write(kRow));
  std::filesystem::remove(path_);
  try {
    out->Write(kRow);
    FAIL() << "a row went into a removed file";
  } catch (const HostError& e) {
    EXPECT_EQ(e.code(), kExitOutput);
    EXPECT_THAT(e.what(), HasSubstr("the CSV file " + path_ + " was removed during the log"));
  }
}

TEST(Summary, FiguresPerMeterAndUnitWithTheStatusesNotOk) {
  Summary summary;
  for (double v : {1.0, 4.0, 2.5}) summary.Add("tansy1", {v, "V", Coupling::kDc, Status::kOk});
  // As read shows them: an SI prefix, and no more digits than a display has.
  for (double v : {4.75e-05, 4.8e-05, 4.8e-05}) {
    summary.Add("sorel1", {v, "A", Coupling::kDc, Status::kOk});
  }
  summary.Add("tansy1", {0, "", Coupling::kNone, Status::kNoDevice});
  summary.Add("tansy1", {1500, "Ω", Coupling::kNone, Status::kOk});
  summary.Add("tansy1", {2, "V", Coupling::kAc, Status::kOk});
  summary.Add("vireo1", {777, "", Coupling::kNone, Status::kNoReading});
  EXPECT_EQ(summary.Text(),
            "tansy1: 5 of 6 readings ok (1 no device); 3 in V DC: min 1 V, max 4 V, mean 2.5 V, "
            "last 2.5 V; 1 in Ω: min 1.5 kΩ, max 1.5 kΩ, mean 1.5 kΩ, last 1.5 kΩ; 1 in V AC: "
            "min 2 V, max 2 V, mean 2 V, last 2 V\n"
            "sorel1: 3 of 3 readings ok; in A DC: min 47.5 \u00b5A, max 48 \u00b5A, mean 47.8333 "
            "\u00b5A, last 48 \u00b5A\n"
            "vireo1: 0 of 1 reading ok (1 no reading)\n");
  const std::chrono::system_clock::time_point start{};
  EXPECT_THAT(summary.Json(start, 2.5, 6),
              HasSubstr(",\"seconds\":2.500,\"rows\":6,\"meters\":[{\"library\":\"tansy1\","
                        "\"readings\":6,\"not_ok\":1,\"statuses\":{\"no device\":1},\"units\":[{"
                        "\"unit\":\"V\",\"coupling\":\"DC\",\"readings\":3,\"min\":1,\"max\":4,"
                        "\"mean\":2.5,\"last\":2.5},{\"unit\":\"Ω\",\"coupling\":null,"));
}

const std::string kColumns(kHeader);

struct AppendCase {
  const char* name;
  std::string before; // the file's contents; nothing: it does not exist
  CsvMode mode;
  std::string after; // after one row; empty: refused with exit 2
};

// Its name in the test's name, rather than a dump of its bytes.
void PrintTo(const AppendCase& c, std::ostream* out) { *out << c.name; }

class CsvGuard : public RowFile, public ::testing::WithParamInterface<AppendCase> {};

// One body serves both outcomes. A row that was written must leave exactly `after`; a refusal must
// carry the usage exit code and leave the file as it was.
TEST_P(CsvGuard, RowsGoWhereTheModeSays) {
  const AppendCase& c = GetParam();
  // An empty `before` creates no file at all. Otherwise the temporary stream closes at the end of
  // the statement, so the contents are on file before the check.
  if (!c.before.empty()) {
    std::ofstream(path_, std::ios::binary) << c.before;
  }
  try {
    CheckCsvPath(path_, c.mode);
    auto out = RowOutput::File(path_, c.mode, kColumns);
    // The file is read below while `out` is still open, so Write must have passed the row on by
    // the time it returns.
    ASSERT_TRUE(out->Write(kRow));
    EXPECT_FALSE(c.after.empty()) << "not refused";
    EXPECT_EQ(Contents(path_), c.after);
  } catch (const HostError& e) {
    EXPECT_TRUE(c.after.empty()) << e.what();
    EXPECT_EQ(e.code(), kExitUsage);
    EXPECT_EQ(Contents(path_), c.before);
  }
}

// Serves as a log that already exists and also as what one row in a new file must give.
const std::string kOld = std::string(kHeader) + std::string(kRow);

std::string Crlf(const std::string& lines) {
  std::string text;
  for (char c : lines) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return text;
}

TEST_F(RowFile, AppendSaysItCutsACutRowOff) {
  std::ofstream(path_, std::ios::binary) << kOld << "2026-01-02T03:04";
  ::testing::internal::CaptureStderr();
  auto out = RowOutput::File(path_, CsvMode::kAppend, kColumns);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "meterlink: --append: " + path_ +
                " ended in a cut row (16 bytes after its last whole row); that part is taken "
                "off and the rows follow its last whole row\n");
  ASSERT_TRUE(out->Write(kRow));
  EXPECT_EQ(Contents(path_), kOld + std::string(kRow));
}

INSTANTIATE_TEST_SUITE_P(
    All, CsvGuard,
    ::testing::Values(
        AppendCase{"NewFile", "", CsvMode::kNew, kOld},
        AppendCase{"RowsKept", kOld, CsvMode::kNew, ""},
        AppendCase{"Overwritten", kOld, CsvMode::kOverwrite, kOld},
        AppendCase{"Appended", kOld, CsvMode::kAppend, kOld + std::string(kRow)},
        AppendCase{"AppendedToNothing", "", CsvMode::kAppend, kOld},
        AppendCase{"OtherColumns", "time,seconds,EA0,EA0 name,EA0 status\n", CsvMode::kAppend, ""},
        // Cut back to its last whole row, so that no short row stays.
        AppendCase{"CutOffRow", kOld + "2026-01-02T03:04", CsvMode::kAppend,
                   kOld + std::string(kRow)},
        AppendCase{"CutOffHeader", kColumns.substr(0, kColumns.size() - 1), CsvMode::kAppend, kOld},
        // Its own line ends, also after a cut row.
        AppendCase{"CrLf", Crlf(kOld), CsvMode::kAppend, Crlf(kOld + std::string(kRow))},
        AppendCase{"CrLfCutOffRow", Crlf(kOld) + "2026-01-02T03:04\r", CsvMode::kAppend,
                   Crlf(kOld + std::string(kRow))}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace ml::host
