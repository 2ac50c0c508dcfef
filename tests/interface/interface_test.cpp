#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

#include "interface/binding.h"
#include "interface/exports.h"
#include "interface/library.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/calls.h"
#include "tests/support/library_texts.h"

namespace ml {
namespace {

using ::testing::ElementsAre;

class InterfaceTest : public ::testing::Test {
protected:
  void SetUp() override {
    fake::Reset();
    library::TheLibrary() = library::Library{};
  }
};

// Entries 1 to 14 against the table of the channel interface: each text,
// and the export of that name as the loader finds it.
TEST_F(InterfaceTest, DirectoryIsTheSameOnEveryCall) {
  const DirectoryEntry* first = DLLFUNCTIONDIRECTORY(0);
  const DirectoryEntry* second = DLLFUNCTIONDIRECTORY(123);
  EXPECT_EQ(first, second);
  InterfaceState& state = library::Interface();
  const test::ExpectedTexts* texts = test::FindExpectedTexts("tansy1");
  ASSERT_NE(texts, nullptr);
  for (int k = 0; k < 14; ++k) {
    const char* signature = k < 13 ? test::kDirectoryEntries[k].signature : texts->titreSignature;
    const char* name = k < 13 ? test::kDirectoryEntries[k].exportName : "TITRE";
    EXPECT_STREQ(first[k].signature, signature) << k;
    EXPECT_EQ(reinterpret_cast<void*>(first[k].function), dlsym(RTLD_DEFAULT, name)) << name;
    EXPECT_NE(first[k].function, nullptr) << name;
    // The entry points at the library's own buffer, not at the constant text.
    EXPECT_EQ(first[k].signature, state.signatures[k]) << k;
  }
  EXPECT_EQ(first[14].signature, nullptr);
  EXPECT_EQ(first[14].function, nullptr);
}

TEST_F(InterfaceTest, StubsAnswerNotAvailable) {
  EXPECT_EQ(SA(0, 5), -777);
  EXPECT_EQ(static_cast<uint16_t>(SB(3, 1)), 0xFCF7);
  EXPECT_EQ(EB(0), -777);
  EXPECT_EQ(SAD(0, 2.5), -777.0);
  EXPECT_STREQ(NSA(0), "");
  EXPECT_STREQ(NSAD(0), "");
  EXPECT_STREQ(NSB(0), "");
  EXPECT_STREQ(NEB(0), "");               // the Metex builds name no binary input
  EXPECT_TRUE(fake::ActionLog().empty()); // none of them touches the port
}

TEST_F(InterfaceTest, PsadLeavesTheValueAndTakesNull) {
  const double value = 12.5;
  const double* cell = PSAD(0, &value);
  EXPECT_EQ(*cell, -777.0);
  EXPECT_EQ(value, 12.5);
  EXPECT_EQ(PSAD(0, nullptr), cell); // a null pointer is never read
  EXPECT_EQ(*cell, -777.0);
}

TEST_F(InterfaceTest, PeadKeepsOneCell) {
  library::Initialise();
  const double* cell = PEAD(1); // no such channel: no exchange
  EXPECT_EQ(*cell, -777.0);
  EXPECT_EQ(PEAD(1), cell);
}

TEST_F(InterfaceTest, PortOpensAtLoadAndClosesOnceAtUnload) {
  library::Initialise();
  EXPECT_EQ(fake::Fake().ports[0].opens, 1);
  EXPECT_EQ(WEP(0), 1);
  EXPECT_EQ(WEP(-5), 1); // a second WEP (or the unload hook after it) does nothing
  EXPECT_EQ(fake::Fake().ports[0].opens, 1);
  EXPECT_EQ(fake::Fake().ports[0].closes, 1);
  EXPECT_THAT(fake::CallsOf("CloseComm"), ElementsAre(call::CloseComm(0)));
}

int gEarlierRoutineRuns = 0;
void EarlierRoutine() { ++gEarlierRoutineRuns; }

TEST_F(InterfaceTest, CloseRoutinePutsBackThePreviousHead) {
  gEarlierRoutineRuns = 0;
  library::Exits().head = &EarlierRoutine;
  library::Initialise();
  EXPECT_NE(library::Exits().head, &EarlierRoutine);
  EXPECT_EQ(WEP(0), 1);
  // The close routine ran first and handed the chain back, which then ran
  // the earlier routine too.
  EXPECT_EQ(gEarlierRoutineRuns, 1);
  EXPECT_EQ(fake::Fake().ports[0].closes, 1);
  EXPECT_EQ(library::Exits().head, nullptr);
}

TEST_F(InterfaceTest, LoadsWhenThePortIsMissing) {
  fake::Fake().ports[0].present = false;
  library::Initialise();
  EXPECT_EQ(EA(0), -777); // a meter that does not answer
  EXPECT_EQ(WEP(0), 1);
}

TEST_F(InterfaceTest, NameBufferHoldsAtMost21Characters) {
  InterfaceState state{};
  const char* name = CopyName(state, "0123456789012345678901234");
  EXPECT_EQ(std::strlen(name), 21u);
  EXPECT_EQ(name, state.nameBuffer);
}

} // namespace
} // namespace ml
