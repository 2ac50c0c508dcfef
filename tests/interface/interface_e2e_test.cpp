// Each built library as a host finds it: its exports, its directory and its
// texts, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <ostream>
#include <set>
#include <string>

#include "tests/support/e2e.h"
#include "tests/support/library_texts.h"

namespace ml::test {

// Beside the type, where gtest looks for it.
void PrintTo(const ExpectedTexts& texts, std::ostream* out) { *out << texts.library; }

namespace {

using Texts = ExpectedTexts;

class LibraryTexts : public ::testing::TestWithParam<Texts> {};

TEST_P(LibraryTexts, ExportsExactlyTheEighteenNames) {
  const std::string command = "nm -D --defined-only " + LibraryPath(GetParam().library);
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], kind[8], name[256];
    if (std::sscanf(line, "%63s %7s %255s", address, kind, name) == 3) names.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  const std::set<std::string> expected(std::begin(kExportNames), std::end(kExportNames));
  EXPECT_EQ(names, expected);
}

TEST_P(LibraryTexts, TextsAndDirectoryAreByteExact) {
  // Nothing answers on the port: these calls do not need a meter.
  MapPort(1, "/nonexistent/meterlink-test");
  MapPort(2, "/nonexistent/meterlink-test");
  auto library = Load(GetParam().library);
  ASSERT_TRUE(library->ok());
  const host::Functions& f = library->functions();
  EXPECT_STREQ(f.Detail(), GetParam().detail);
  EXPECT_STREQ(f.Titre(), GetParam().titre);
  EXPECT_STREQ(f.NEB(0), GetParam().neb);
  EXPECT_EQ(f.SA(0, 5), -777);
  EXPECT_EQ(f.SAD(0, 2.5), -777.0);
}

INSTANTIATE_TEST_SUITE_P(All, LibraryTexts, ::testing::ValuesIn(kExpectedTexts),
                         [](const auto& param) { return std::string(param.param.library); });

} // namespace
} // namespace ml::test
