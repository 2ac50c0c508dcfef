// The recording fake for one fuzz input: fresh when the input starts and
// fresh again when it ends, recording nothing. Left fresh, an input has freed
// all it allocated; otherwise libFuzzer takes what the fake's queues keep for
// a possible leak and runs its costly leak check on input after input.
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
