/* The few C library and compiler helpers that the driver code needs, built
   with -m16 like the rest of the library: nothing of the 32-bit C library or
   libgcc may be linked into a 16-bit segment. Doubles are x87 doubles. */
#define _GNU_SOURCE /* strtod_l and newlocale, as the driver code declares them */
#include <errno.h>
#include <locale.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* GCC may emit calls to memcpy, memmove, memset and memcmp on its own, for a structure copy for
   example, so these four are needed even where no source line names them. This one copies upwards
   and needs ranges that do not overlap. */
void* memcpy(void* restrict to, const void* restrict from, size_t n) {
  unsigned char* t = to;
  const unsigned char* f = from;
  while (n-- > 0) *t++ = *f++;
  return to;
}

void* memmove(void* to, const void* from, size_t n) {
  unsigned char* t = to;
  const unsigned char* f = from;
  /* The direction keeps overlapping bytes from being overwritten before they are read: upwards
     when the target lies below the source, otherwise from the last byte down. */
  if (t < f) {
    while (n-- > 0) *t++ = *f++;
  } else {
    while (n-- > 0) t[n] = f[n];
  }
  return to;
}

void* memset(void* to, int c, size_t n) {
  unsigned char* t = to;
  while (n-- > 0) *t++ = (unsigned char)c;
  return to;
}

int memcmp(const void* a, const void* b, size_t n) {
  const unsigned char* x = a;
  const unsigned char* y = b;
  for (; n > 0; --n, ++x, ++y) {
    /* Bytes compare as unsigned, so 0x80 sorts after 0x7F. */
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* s, int c, size_t n) {
  const unsigned char* p = s;
  for (; n > 0; --n, ++p) {
    if (*p == (unsigned char)c) return (void*)p;
  }
  return NULL;
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

char* strcpy(char* restrict to, const char* restrict from) {
  char* t = to;
  while ((*t++ = *from++) != '\0') {
  }
  return to;
}

char* strcat(char* restrict to, const char* restrict from) {
  strcpy(to + strlen(to), from);
  return to;
}

char* strncpy(char* restrict to, const char* restrict from, size_t n) {
  size_t i = 0;
  /* A source of n or more characters leaves the target without a terminator; a shorter one is
     padded with zeros up to n. */
  for (; i < n && from[i] != '\0'; ++i) to[i] = from[i];
  for (; i < n; ++i) to[i] = '\0';
  return to;
}

int strcmp(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return (unsigned char)*a - (unsigned char)*b;
}

char* strchr(const char* s, int c) {
  for (;; ++s) {
    /* The match is tested before the end of the text, so searching for '\0' returns the
       terminator's address and not NULL. */
    if (*s == (char)c) return (char*)s;
    if (*s == '\0') return NULL;
  }
}

/* snprintf for %d, %i, %u, %x, %c, %s and %% (with an l or ll before the
   integer ones); anything else is copied as it stands. */
static void Put(char* out, size_t size, size_t* n, char c) {
  /* One byte stays reserved for the terminator, and a size of 0 stores nothing. The count moves on
     even when the character is dropped, which lets vsnprintf return the full length. */
  if (*n + 1 < size) out[*n] = c;
  ++*n;
}

static void PutUnsigned(char* out, size_t size, size_t* n, unsigned long long v, unsigned base) {
  /* Digits come out lowest first and are then emitted in reverse: 26 in base 16 yields 'a', then
     '1', and prints "1a". The largest 64-bit value has 20 decimal digits, so 24 places suffice;
     the do loop makes 0 print as "0". */
  char digits[24];
  int count = 0;
  do {
    const unsigned d = (unsigned)(v % base);
    digits[count++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
    v /= base;
  } while (v != 0);
  while (count > 0) Put(out, size, n, digits[--count]);
}

int vsnprintf(char* restrict out, size_t size, const char* restrict format, va_list args) {
  size_t n = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      Put(out, size, &n, *p);
      continue;
    }
    const char* start = p++;
    int longs = 0;
    while (*p == 'l') ++longs, ++p;
    switch (*p) {
    case 'd':
    case 'i': {
      const long long v = longs >= 2 ? va_arg(args, long long)
                          : longs == 1 ? va_arg(args, long) : va_arg(args, int);
      unsigned long long magnitude = (unsigned long long)v;
      if (v < 0) {
        Put(out, size, &n, '-');
        /* Negating in unsigned arithmetic also holds for the most negative long long, whose
           magnitude does not fit the signed type. */
        magnitude = 0 - magnitude;
      }
      PutUnsigned(out, size, &n, magnitude, 10);
      break;
    }
    case 'u':
    case 'x': {
      const unsigned long long v = longs >= 2 ? va_arg(args, unsigned long long)
                                   : longs == 1 ? va_arg(args, unsigned long)
                                                : va_arg(args, unsigned);
      PutUnsigned(out, size, &n, v, *p == 'u' ? 10 : 16);
      break;
    }
    case 'c': Put(out, size, &n, (char)va_arg(args, int)); break;
    case 's':
      for (const char* s = va_arg(args, const char*); *s != '\0'; ++s) Put(out, size, &n, *s);
      break;
    case '%': Put(out, size, &n, '%'); break;
    default:
      /* No argument is consumed here, and widths are not parsed: "%5d" copies "%5" and then 'd' as
         ordinary text. */
      for (const char* q = start; q <= p && *q != '\0'; ++q) Put(out, size, &n, *q);
      /* The format ended inside a conversion. Stepping back lets the outer loop's increment land
         on the terminator instead of running past it. */
      if (*p == '\0') --p;
      break;
    }
  }
  /* On truncation the terminator goes into the last byte, while the return value still counts all
     the characters, so a result of size or more means the text was cut. */
  if (size > 0) out[n < size ? n : size - 1] = '\0';
  return (int)n;
}

int snprintf(char* restrict out, size_t size, const char* restrict format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(out, size, format, args);
  va_end(args);
  return n;
}

static int gErrno;
/* glibc's errno macro expands to a call of this function, so code compiled against its headers
   reads and writes gErrno. */
int* __errno_location(void) { return &gErrno; }

/* One locale, "C", which asks for nothing. */
static int gCLocale;
locale_t newlocale(int mask, const char* name, locale_t base) {
  (void)mask;
  (void)name;
  (void)base;
  /* The address serves only as a non-null token, since null would mean failure; strtod_l ignores
     it and freelocale has nothing to release. */
  return (locale_t)&gCLocale;
}
void freelocale(locale_t locale) { (void)locale; }

/* The x87 control word: rounding (bits 10-11) and precision (bits 8-9). */
static unsigned short ControlWord(void) {
  unsigned short cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
static void SetControlWord(unsigned short cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

/* frndint rounds by the control word's current mode, so the mode is swapped in and the caller's
   word put back afterwards. The rounding argument may carry bits 10-11 only. */
static long double RoundWith(long double x, unsigned short rounding) {
  const unsigned short saved = ControlWord();
  SetControlWord((unsigned short)((saved & ~0x0C00) | rounding));
  __asm__ volatile("frndint" : "+t"(x));
  SetControlWord(saved);
  return x;
}

/* 0x0400 selects rounding down and 0x0C00 rounding towards zero: -1.5 gives -2 here and -1 in
   trunc. */
double floor(double x) { return (double)RoundWith(x, 0x0400); }
double trunc(double x) { return (double)RoundWith(x, 0x0C00); }

double fmod(double x, double y) {
  /* fprem truncates the quotient, so the result takes the sign of x: fmod(-7, 3) is -1. One pass
     reduces the exponent by a limited amount, hence the loop. */
  long double r = x;
  const long double d = y;
  /* fprem leaves C2 set while the reduction is partial. */
  __asm__ volatile("1: fprem\n\tfnstsw %%ax\n\ttestw $0x0400, %%ax\n\tjnz 1b"
                   : "+t"(r)
                   : "u"(d)
                   : "ax", "cc");
  return (double)r;
}

/* Halves away from zero. */
long long llround(double x) {
  const double t = trunc(x);
  /* Testing the fraction avoids adding 0.5 to x first, a sum that could itself round up to the
     next integer. For -2.5, t is -2 and f is -0.5, giving -3. */
  const double f = x - t;
  if (f >= 0.5) return (long long)t + 1;
  if (f <= -0.5) return (long long)t - 1;
  return (long long)t;
}

/* Decimal text to double. Up to 18 significant digits with a power of ten
   up to 22 convert exactly rounded (one rounding, at double precision);
   longer texts and larger powers, which no meter shows, go through the
   x87's extended precision and may land one unit in the last place off. */
static const double kExactPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

static int IsDigit(char c) { return c >= '0' && c <= '9'; }

/* Reads optional space, sign, digits with a point, and exponent into an integer mantissa and a
   decimal exponent, then scales once. "0.05" becomes mantissa 5 with exponent -2. Hexadecimal,
   "inf" and "nan" are not recognised. */
double strtod_l(const char* restrict text, char** restrict end, locale_t locale) {
  (void)locale;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  int negative = 0;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long mantissa = 0;
  int digits = 0;
  long exponent = 0;
  int any = 0;
  for (; IsDigit(*p); ++p, any = 1) {
    /* Leading zeros do not use up the 18 digits, which is as many as a long long is sure to hold. */
    if (mantissa == 0 && *p == '0') continue;
    if (digits < 18) {
      mantissa = mantissa * 10 + (*p - '0');
      ++digits;
    } else {
      /* A dropped integer digit still multiplies the value by ten; a dropped fraction digit,
         below, changes nothing. */
      ++exponent;
    }
  }
  if (*p == '.') {
    ++p;
    for (; IsDigit(*p); ++p, any = 1) {
      if (mantissa == 0 && *p == '0') {
        --exponent;
        continue;
      }
      if (digits < 18) {
        mantissa = mantissa * 10 + (*p - '0');
        ++digits;
        --exponent;
      }
    }
  }
  if (!any) {
    /* Without a digit nothing counts as read, so the end pointer goes back to the very start,
       before any space or sign. */
    if (end != NULL) *end = (char*)text;
    return 0.0;
  }
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    int minus = 0;
    if (*q == '+' || *q == '-') minus = *q++ == '-';
    /* An 'e' without digits is not part of the number: for "1e+" the end pointer stays on the 'e'. */
    if (IsDigit(*q)) {
      long e = 0;
      for (; IsDigit(*q); ++q) {
        /* The cap keeps e below 1000000, so it cannot overflow, while the remaining digits are
           still skipped. */
        if (e < 100000) e = e * 10 + (*q - '0');
      }
      exponent += minus ? -e : e;
      p = q;
    }
  }
  if (end != NULL) *end = (char*)p;

  double result;
  if (mantissa == 0) {
    result = 0.0;
  } else if (mantissa < (1LL << 53) && exponent >= -22 && exponent <= 22) {
    /* Both operands exact: one rounding, to double precision. */
    const unsigned short saved = ControlWord();
    /* Precision control 10b means 53-bit results. At extended precision the quotient would be
       rounded once there and again when stored as a double. */
    SetControlWord((unsigned short)((saved & ~0x0300) | 0x0200));
    /* volatile forces the result out to memory, and so the calculation to finish, before the
       control word is restored. */
    volatile double exact;
    if (exponent >= 0) {
      exact = (double)mantissa * kExactPowers[exponent];
    } else {
      exact = (double)mantissa / kExactPowers[-exponent];
    }
    SetControlWord(saved);
    result = exact;
  } else {
    long double scale = 1.0L;
    long double power = 10.0L;
    /* Raises ten to the power e by squaring: e = 25, binary 11001, multiplies 10^1, 10^8 and 10^16
       into scale. */
    for (long e = exponent < 0 ? -exponent : exponent; e > 0 && scale != 0.0L; e >>= 1) {
      if (e & 1) scale *= power;
      power *= power;
    }
    const long double value = exponent < 0 ? (long double)mantissa / scale
                                           : (long double)mantissa * scale;
    result = (double)value;
    /* The mantissa is not zero here, so a zero result is an underflow. gErrno is set but not
       cleared on success, so a caller that tests it must zero it first. */
    if (result == 0.0 || result > 1.7976931348623157e308) gErrno = ERANGE;
  }
  return negative ? -result : result;
}

/* 64-bit division, by shift and subtract. */
unsigned long long __udivmoddi4(unsigned long long n, unsigned long long d,
                                unsigned long long* remainder) {
  /* Brings down one bit of n at a time, from the top, as in long division: 7 / 2 leaves q = 3 and
     r = 1. */
  unsigned long long q = 0;
  unsigned long long r = 0;
  if (d == 0) { /* as the hardware would: no result; never asked for */
    if (remainder != NULL) *remainder = 0;
    return ~0ULL;
  }
  for (int bit = 63; bit >= 0; --bit) {
    r = (r << 1) | ((n >> bit) & 1);
    if (r >= d) {
      r -= d;
      q |= 1ULL << bit;
    }
  }
  if (remainder != NULL) *remainder = r;
  return q;
}

/* GCC turns 64-bit division and remainder on 32-bit registers into calls of these helpers;
   PutUnsigned's % and / are such uses. */
unsigned long long __udivdi3(unsigned long long n, unsigned long long d) {
  return __udivmoddi4(n, d, NULL);
}

unsigned long long __umoddi3(unsigned long long n, unsigned long long d) {
  unsigned long long r;
  (void)__udivmoddi4(n, d, &r);
  return r;
}

long long __divdi3(long long n, long long d) {
  const unsigned long long un = n < 0 ? 0 - (unsigned long long)n : (unsigned long long)n;
  const unsigned long long ud = d < 0 ? 0 - (unsigned long long)d : (unsigned long long)d;
  const unsigned long long q = __udivmoddi4(un, ud, NULL);
  /* Dividing magnitudes truncates towards zero, and the sign is negative only when the operands'
     signs differ: -7 / 2 is -3. */
  return (long long)((n < 0) != (d < 0) ? 0 - q : q);
}

long long __moddi3(long long n, long long d) {
  const unsigned long long un = n < 0 ? 0 - (unsigned long long)n : (unsigned long long)n;
  const unsigned long long ud = d < 0 ? 0 - (unsigned long long)d : (unsigned long long)d;
  unsigned long long r;
  (void)__udivmoddi4(un, ud, &r);
  /* The remainder follows the dividend's sign alone, so that q * d + r gives n again: -7 % 2 is
     -1, matching the quotient -3. */
  return (long long)(n < 0 ? 0 - r : r);
}
