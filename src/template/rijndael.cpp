#include "template/rijndael.h"

#include <cassert>
#include <cstring>

#ifndef KVE_DEFAULT_KEY
#error "KVE_DEFAULT_KEY (64 hex digits) must be defined by the build"
#endif

namespace kve {
namespace {

constexpr int kShiftOffsets[4] = {0, 1, 3, 4};  // ShiftRows for Nb = 8

constexpr int hexDigit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

constexpr bool validKeyText(const char* text) {
  for (int i = 0; i < 2 * kRijndaelKeyBytes; ++i)
    if (hexDigit(text[i]) < 0) return false;
  return text[2 * kRijndaelKeyBytes] == '\0';
}
static_assert(sizeof(KVE_DEFAULT_KEY) == 2 * kRijndaelKeyBytes + 1 && validKeyText(KVE_DEFAULT_KEY),
              "KVE_DEFAULT_KEY must be 64 hex digits");

constexpr uint8_t xtime(uint8_t a) {
  return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? 0x1b : 0));
}

uint8_t gfMultiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b != 0) {
    if ((b & 1) != 0) product ^= a;
    a = xtime(a);
    b = static_cast<uint8_t>(b >> 1);
  }
  return product;
}

constexpr uint32_t rotateRight8(uint32_t w) { return (w >> 8) | (w << 24); }

constexpr uint32_t packWord(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t{b0} << 24 | uint32_t{b1} << 16 | uint32_t{b2} << 8 | uint32_t{b3};
}

uint32_t loadWord(const uint8_t* p) { return packWord(p[0], p[1], p[2], p[3]); }

void storeWord(uint32_t w, uint8_t* p) {
  p[0] = static_cast<uint8_t>(w >> 24);
  p[1] = static_cast<uint8_t>(w >> 16);
  p[2] = static_cast<uint8_t>(w >> 8);
  p[3] = static_cast<uint8_t>(w);
}

uint32_t subWord(const RijndaelContext& c, uint32_t w) {
  return packWord(c.sbox[w >> 24], c.sbox[(w >> 16) & 255], c.sbox[(w >> 8) & 255],
                  c.sbox[w & 255]);
}

uint32_t inverseMixColumn(const RijndaelContext& c, uint32_t w) {
  const auto& td = c.decryptTable;
  return td[0][c.sbox[w >> 24]] ^ td[1][c.sbox[(w >> 16) & 255]] ^ td[2][c.sbox[(w >> 8) & 255]] ^
         td[3][c.sbox[w & 255]];
}

void buildTables(RijndaelContext& c) {
  // Powers of the generator 3 and their logarithms give the multiplicative inverses.
  uint8_t power[256] = {};
  uint8_t logarithm[256] = {};
  uint8_t value = 1;
  for (int i = 0; i < 255; ++i) {
    power[i] = value;
    logarithm[value] = static_cast<uint8_t>(i);
    value = static_cast<uint8_t>(value ^ xtime(value));
  }
  for (int x = 0; x < 256; ++x) {
    const uint8_t inverse = x == 0 ? 0 : power[(255 - logarithm[x]) % 255];
    int s = inverse;
    for (int k = 1; k <= 4; ++k) s ^= ((inverse << k) | (inverse >> (8 - k))) & 255;
    s ^= 0x63;
    c.sbox[static_cast<size_t>(x)] = static_cast<uint8_t>(s);
    c.inverseSbox[static_cast<size_t>(s)] = static_cast<uint8_t>(x);
  }
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = c.sbox[static_cast<size_t>(x)];
    const uint8_t i = c.inverseSbox[static_cast<size_t>(x)];
    uint32_t forward = packWord(gfMultiply(s, 2), s, s, gfMultiply(s, 3));
    uint32_t inverse =
        packWord(gfMultiply(i, 14), gfMultiply(i, 9), gfMultiply(i, 13), gfMultiply(i, 11));
    for (int row = 0; row < 4; ++row) {
      c.encryptTable[static_cast<size_t>(row)][static_cast<size_t>(x)] = forward;
      c.decryptTable[static_cast<size_t>(row)][static_cast<size_t>(x)] = inverse;
      forward = rotateRight8(forward);
      inverse = rotateRight8(inverse);
    }
  }
  uint8_t rc = 1;
  for (auto& constant : c.roundConstants) {
    constant = uint32_t{rc} << 24;
    rc = xtime(rc);
  }
  for (int row = 0; row < 4; ++row)
    for (int j = 0; j < 8; ++j) {
      c.shiftIndex[static_cast<size_t>(row)][static_cast<size_t>(j)] =
          static_cast<uint8_t>((j + kShiftOffsets[row]) % 8);
      c.inverseShiftIndex[static_cast<size_t>(row)][static_cast<size_t>(j)] =
          static_cast<uint8_t>((j - kShiftOffsets[row] + 8) % 8);
    }
  c.nb = 8;
  c.nk = 8;
  c.nr = kRijndaelRounds;
}

void wipeBlockState(RijndaelContext& c) {
  secureWipe(c.state.data(), sizeof c.state);
  secureWipe(c.scratch.data(), sizeof c.scratch);
}

// One pass over the state: `table` rounds (SubBytes/ShiftRows/MixColumns or their inverses) with
// round keys keys[8 .. 8 nr), then the last round through `box`, into `block`.
void runRounds(RijndaelContext& c, const std::array<std::array<uint32_t, 256>, 4>& table,
               const std::array<uint8_t, 256>& box,
               const std::array<std::array<uint8_t, 8>, 4>& shift,
               const std::array<uint32_t, kRijndaelScheduleWords>& keys, uint8_t* block) {
  auto& s = c.state;
  auto& t = c.scratch;
  for (size_t j = 0; j < 8; ++j) s[j] = loadWord(block + 4 * j) ^ keys[j];
  for (int round = 1; round < c.nr; ++round) {
    const uint32_t* roundKey = keys.data() + 8 * round;
    for (size_t j = 0; j < 8; ++j)
      t[j] = table[0][s[j] >> 24] ^ table[1][(s[shift[1][j]] >> 16) & 255] ^
             table[2][(s[shift[2][j]] >> 8) & 255] ^ table[3][s[shift[3][j]] & 255] ^ roundKey[j];
    s = t;
  }
  const uint32_t* lastKey = keys.data() + 8 * c.nr;
  for (size_t j = 0; j < 8; ++j)
    t[j] = packWord(box[s[j] >> 24], box[(s[shift[1][j]] >> 16) & 255],
                    box[(s[shift[2][j]] >> 8) & 255], box[s[shift[3][j]] & 255]) ^
           lastKey[j];
  for (size_t j = 0; j < 8; ++j) storeWord(t[j], block + 4 * j);
  wipeBlockState(c);
}

}  // namespace

void secureWipe(void* data, size_t bytes) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < bytes; ++i) p[i] = 0;
}

void initRijndaelContext(RijndaelContext& context) {
  buildTables(context);
  constexpr const char* text = KVE_DEFAULT_KEY;
  uint8_t key[kRijndaelKeyBytes];
  for (int i = 0; i < kRijndaelKeyBytes; ++i)
    key[i] = static_cast<uint8_t>(hexDigit(text[2 * i]) * 16 + hexDigit(text[2 * i + 1]));
  setRijndaelKey(context, key);
  secureWipe(key, sizeof key);
}

void wipeRijndaelContext(RijndaelContext& context) {
  secureWipe(context.roundKeys.data(), sizeof context.roundKeys);
  secureWipe(context.inverseRoundKeys.data(), sizeof context.inverseRoundKeys);
  wipeBlockState(context);
}

bool rijndaelKeyCleared(const RijndaelContext& context) {
  for (size_t i = 0; i < context.roundKeys.size(); ++i)
    if (context.roundKeys[i] != 0 || context.inverseRoundKeys[i] != 0) return false;
  return true;
}

void setRijndaelKey(RijndaelContext& context, const uint8_t key[kRijndaelKeyBytes]) {
  wipeRijndaelContext(context);
  auto& w = context.roundKeys;
  const int nk = context.nk;
  for (int i = 0; i < nk; ++i) w[static_cast<size_t>(i)] = loadWord(key + 4 * i);
  for (int i = nk; i < kRijndaelScheduleWords; ++i) {
    uint32_t temp = w[static_cast<size_t>(i - 1)];
    if (i % nk == 0)
      temp = subWord(context, (temp << 8) | (temp >> 24)) ^
             context.roundConstants[static_cast<size_t>(i / nk - 1)];
    else if (i % nk == 4)
      temp = subWord(context, temp);
    w[static_cast<size_t>(i)] = w[static_cast<size_t>(i - nk)] ^ temp;
  }
  // Equivalent inverse cipher: round keys in reverse order, InvMixColumns on the middle ones.
  auto& d = context.inverseRoundKeys;
  const int nr = context.nr;
  for (int round = 0; round <= nr; ++round)
    for (int j = 0; j < 8; ++j) {
      const uint32_t word = w[static_cast<size_t>(8 * (nr - round) + j)];
      d[static_cast<size_t>(8 * round + j)] =
          round == 0 || round == nr ? word : inverseMixColumn(context, word);
    }
}

void encryptBlock(RijndaelContext& context, uint8_t block[kRijndaelBlockBytes]) {
  runRounds(context, context.encryptTable, context.sbox, context.shiftIndex, context.roundKeys,
            block);
}

void decryptBlock(RijndaelContext& context, uint8_t block[kRijndaelBlockBytes]) {
  runRounds(context, context.decryptTable, context.inverseSbox, context.inverseShiftIndex,
            context.inverseRoundKeys, block);
}

namespace {

// Copies the template, zero-pads its last block and runs `block` over every 32-byte block in
// place. Copy first, then pad: safe whether out equals, overlaps or is apart from in.
void runBuffer(RijndaelContext& context, const uint8_t* in, int size, uint8_t* out,
               void (*block)(RijndaelContext&, uint8_t*)) {
  assert(size >= 0);
  const auto padded = static_cast<size_t>(cipherPaddedSize(size));
  const auto length = static_cast<size_t>(size);
  if (length > 0) std::memmove(out, in, length);
  if (padded > length) std::memset(out + length, 0, padded - length);
  for (size_t offset = 0; offset < padded; offset += kRijndaelBlockBytes)
    block(context, out + offset);
}

}  // namespace

void encryptBuffer(RijndaelContext& context, const uint8_t* in, int size, uint8_t* out) {
  runBuffer(context, in, size, out, encryptBlock);
}

void decryptBuffer(RijndaelContext& context, const uint8_t* in, int size, uint8_t* out) {
  runBuffer(context, in, size, out, decryptBlock);
}

}  // namespace kve
