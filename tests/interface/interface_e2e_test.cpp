// Each built library as a host finds it: its exports, its directory and its
// texts, byte for byte.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <ostream>
#include <set>
#include <string>

#include "interface/channel.h"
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

// The directory of each built library against the table of the channel
// interface: each text, and the export of that name in the library.
TEST_P(LibraryTexts, DirectoryListsTheExportsByTheirTexts) {
  MapPort(1, "/nonexistent/meterlink-test");
  MapPort(2, "/nonexistent/meterlink-test");
  auto library = Load(GetParam().library);
  ASSERT_TRUE(library->ok());
  // The library as loaded above: a second open finds the same one.
  void* handle = dlopen(LibraryPath(GetParam().library).c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr) << dlerror();
  using Directory = const DirectoryEntry* (*)(int16_t);
  const auto directory = reinterpret_cast<Directory>(dlsym(handle, "DLLFUNCTIONDIRECTORY"));
  ASSERT_NE(directory, nullptr);
  const DirectoryEntry* entries = directory(0);
  for (int k = 0; k < 14; ++k) {
    const char* signature = k < 13 ? kDirectoryEntries[k].signature : GetParam().titreSignature;
    const char* name = k < 13 ? kDirectoryEntries[k].exportName : "TITRE";
    EXPECT_STREQ(entries[k].signature, signature) << k;
    EXPECT_EQ(reinterpret_cast<void*>(entries[k].function), dlsym(handle, name)) << name;
  }
  EXPECT_EQ(entries[14].signature, nullptr);
  EXPECT_EQ(entries[14].function, nullptr);
  dlclose(handle);
}

INSTANTIATE_TEST_SUITE_P(All, LibraryTexts, ::testing::ValuesIn(kExpectedTexts),
                         [](const auto& param) { return std::string(param.param.library); });

} // namespace
} // namespace ml::test
