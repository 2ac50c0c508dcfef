// The recording fake for one fuzz input: fresh when the input starts and
// fresh again when it ends, recording nothing. The fake's queues and texts
// keep their storage from one input to the next, so that an input allocates
// nothing once they have grown; an input that keeps what it allocated looks
// like a leak to libFuzzer, which then runs its costly leak check.
#pragma once

#include "platform/fake/fake_platform.h"

namespace ml::fuzz {

struct FreshFake {
  FreshFake() {
    fake::Reset();
    fake::Fake().record = false;
  }
  ~FreshFake() { fake::Reset(); }
  FreshFake(const FreshFake&) = delete;
  FreshFake& operator=(const FreshFake&) = delete;
};

} // namespace ml::fuzz
