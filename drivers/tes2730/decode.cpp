/*
 * Turns the five bytes of a reply into the number on the display. DecodeFrame joins two of them
 * into one word, takes the digits from DigitCount and the scale from DecimalDivisor, and keeps no
 * state between calls.
 */
#include "drivers/tes2730/decode.h"

namespace ml::tes2730 {
namespace {

bool Bit(uint16_t word, int bit) { return ((word >> bit) & 1u) != 0; }

// A digit group whose lowest-numbered bit carries weight 8.
int Group(uint16_t word, int firstBit) {
  // Weights fall as bit numbers rise, so a plain shift and mask would mirror the digit.
  return 8 * Bit(word, firstBit) + 4 * Bit(word, firstBit + 1) + 2 * Bit(word, firstBit + 2) +
         Bit(word, firstBit + 3);
}

} // namespace

uint16_t DigitCount(uint16_t displayWord) {
  return static_cast<uint16_t>(1000 * Bit(displayWord, 1) + 100 * Group(displayWord, 2) +
                               10 * Group(displayWord, 6) + Group(displayWord, 10));
}

int DecimalDivisor(uint16_t displayWord) {
  int divisor = Bit(displayWord, 15) ? 10 : 1;
  if (Bit(displayWord, 14)) divisor *= 100;
  return divisor;
}

double DecodeFrame(const uint8_t (&frame)[kFrameLength]) {
  const uint16_t word = static_cast<uint16_t>(frame[3] * 256 + frame[2]);
  const int32_t count = DigitCount(word);
  int32_t signedCount = 0;
  if (frame[1] == kFrequencyMode) {
    // Needs 32 bits: the largest count, 2665, becomes 2665000 here.
    signedCount = count * 1000;
  } else {
    signedCount = Bit(word, 0) ? count : -count;
  }
  return static_cast<double>(signedCount) / DecimalDivisor(word);
}

} // namespace ml::tes2730
