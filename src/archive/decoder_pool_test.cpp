// The decoder slots and pool on their own: what decodeChunk makes of each
// kind of chunk, the decoder count, and slots handed through the threads
// in order and taken back by cancel.
#include "archive/decoder_pool.h"

#include "archive/archive_test_support.h"
#include "archive/payload_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/aes.h"
#include "codec/inflate_test_util.h"
#include "log/log_base.h"
#include "os/thread.h"
#include "text/data_buffer.h"
#include "text/string_buffer.h"

namespace sfx {
namespace {

using archive_test::Bytes;

Bytes deflated(const std::string& text) {
  return archive_test::deflateLiterals(text);
}

// 3,000,000 bytes 'z' in fixed-code matches: more than a slot holds.
Bytes tooLarge() {
  inflate_test::BitWriter w;
  auto block = inflate_test::BlockWriter::fixed(w, true);
  block.literal('z');
  for (int i = 0; i < 11628; ++i) block.match(258, 1);
  block.end();
  return w.bytes();
}

void keyed(AesCipher& c) {
  StringBuffer pw("pw");
  DataBuffer key;
  ASSERT_TRUE(AesCipher::deriveKey(pw, c.setKeyLength(256), key));
  ASSERT_TRUE(c.setKey(key));
}

// The chunk as the unsalted scheme encrypts it (an all-zero vector).
Bytes seal(const Bytes& plain) {
  archive_test::PieceSealer sealer(archive_test::Scheme::kLegacy, "pw", 256);
  return sealer.seal(plain, 0, 0);
}

void load(ChunkSlot& s, const Bytes& chunk, bool stored, bool encrypted) {
  ASSERT_TRUE(s.reserveInput(static_cast<uint32_t>(chunk.size())));
  if (!chunk.empty()) memcpy(s.in.buffer, chunk.data(), chunk.size());
  s.in.size = static_cast<uint32_t>(chunk.size());
  s.in.stored = stored;
  s.in.encrypted = encrypted;
  if (encrypted) keyed(s.in.cipher);
}

std::string dataOf(const ChunkSlot& s) {
  return std::string(reinterpret_cast<const char*>(s.out.data), s.out.count);
}

TEST(DecodeChunkTest, EachKindOfChunk) {
  const std::string text = "chunk text, chunk text, chunk text";
  const Bytes bad = {0xFF, 0xFF};
  const Bytes big = tooLarge();
  struct Case {
    const char* what;
    Bytes chunk;
    bool stored, encrypted;
    ChunkSlot::Outcome outcome;
    bool inflated;
    std::string data;  // the slot's data for kPlain, else the bytes to stream
  } cases[] = {
      {"stored", Bytes(text.begin(), text.end()), true, false,
       ChunkSlot::kPlain, false, text},
      {"deflated", deflated(text), false, false, ChunkSlot::kPlain, true, text},
      {"stored, encrypted", seal(Bytes(text.begin(), text.end())), true, true,
       ChunkSlot::kPlain, false, text},
      {"deflated, encrypted", seal(deflated(text)), false, true,
       ChunkSlot::kPlain, true, text},
      {"bad data", bad, false, false, ChunkSlot::kStreamDeflated, false,
       std::string(bad.begin(), bad.end())},
      {"bad data, encrypted", seal(bad), false, true, ChunkSlot::kStreamDeflated,
       false, std::string(bad.begin(), bad.end())},
      {"beyond the slot", big, false, false, ChunkSlot::kStreamDeflated, false,
       std::string(big.begin(), big.end())},
      {"empty stored, encrypted", Bytes(), true, true, ChunkSlot::kPlain,
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChunkSlot s;
    load(s, c.chunk, c.stored, c.encrypted);
    decodeChunk(s);
    EXPECT_EQ(c.outcome, s.out.outcome);
    EXPECT_EQ(c.inflated, s.out.inflated);
    EXPECT_EQ(c.data, dataOf(s));
  }
}

// A decryption that fails leaves the ciphertext in the input for the
// entry's thread, which decrypts it again and reports why.
TEST(DecodeChunkTest, FailedDecryptionKeepsTheCiphertext) {
  Bytes sealed = seal(deflated("text"));
  ChunkSlot s;
  load(s, sealed, false, true);
  s.in.cipher.setMode(3);  // passes the set-up, refused by the buffer operations
  decodeChunk(s);
  EXPECT_EQ(ChunkSlot::kStreamCipher, s.out.outcome);
  EXPECT_EQ(0, memcmp(s.in.buffer, sealed.data(), sealed.size()));
}

TEST(DecodeChunkTest, InputGrowsInGranulesUpToTheChunkLimit) {
  ChunkSlot s;
  ASSERT_TRUE(s.reserveInput(1));
  EXPECT_EQ(65536u, s.in.capacity);
  uint8_t* first = s.in.buffer;
  ASSERT_TRUE(s.reserveInput(65536));
  EXPECT_EQ(first, s.in.buffer);  // no new buffer while it fits
  ASSERT_TRUE(s.reserveInput(2048575));
  EXPECT_EQ(2048576u, s.in.capacity);
  uint8_t lent[16];
  s.lendInput(lent, sizeof lent);
  EXPECT_FALSE(s.in.ownsBuffer);
  EXPECT_EQ(lent, s.in.buffer);
}

TEST(DecoderCountTest, ConfiguredValues) {
  const uint32_t cores = processorCount();
  const uint32_t perCore = cores < kDefaultDecoderCap ? cores : kDefaultDecoderCap;
  struct Case {
    int configured;
    uint32_t decoders;
  } cases[] = {{0, perCore}, {-5, perCore}, {1, 1},
               {2, 2},       {3, 3},        {8, kMaxDecoders},
               {1000, kMaxDecoders}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.decoders, resolveDecoderCount(c.configured)) << c.configured;
  }
}

// Many chunks through three decoders come back in submission order, each
// decoded as its own, whether a decoder was woken for it (a large chunk),
// took it after another or left it to the waiting thread (a small one);
// cancel takes back queued slots and waits for the busy ones, after which
// the pool works on.
TEST(DecoderPoolTest, SlotsComeBackInOrderAndCancelTakesThemBack) {
  DecoderPool pool;
  ASSERT_EQ(3u, pool.start(3));
  ASSERT_EQ(4u + kSmallSlots, pool.slotCount());
  const uint32_t n = pool.slotCount();
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) {
    // Stored as literals, a byte each and more: every third chunk is
    // large enough to wake a decoder.
    size_t size = i % 3 == 0 ? kWakeDecoderBytes + i : 1000 + i;
    texts.push_back("chunk " + std::to_string(i) + std::string(size, 'x'));
  }
  uint32_t issued = 0, taken = 0;
  while (taken < texts.size()) {
    if (issued < texts.size() && issued - taken < n) {
      ChunkSlot& s = pool.slot(issued % n);
      load(s, deflated(texts[issued]), false, false);
      pool.submit(s);
      ++issued;
      continue;
    }
    ChunkSlot& s = pool.slot(taken % n);
    pool.waitDecoded(s);
    EXPECT_EQ(texts[taken], dataOf(s)) << taken;
    ++taken;
  }
  for (uint32_t i = 0; i < n; ++i) {
    load(pool.slot(i), deflated(texts[i]), false, false);
    pool.submit(pool.slot(i));
  }
  pool.cancel();
  ChunkSlot& again = pool.slot(0);
  load(again, deflated("after cancel"), false, false);
  pool.submit(again);
  pool.waitDecoded(again);
  EXPECT_EQ("after cancel", dataOf(again));
}

// A large pair goes to one chunk at a time and always comes back: a chunk
// read into a pool slot takes one while any is free, a decoder whose
// output outgrew the slot takes one only while another stays free for the
// reader, and giveBack and cancel return them with the slot's own input.
TEST(DecoderPoolTest, LargePairsAreLentOneAtATimeAndComeBack) {
  DecoderPool pool;
  ASSERT_EQ(2u, pool.start(2));  // three pairs
  ChunkSlot& a = pool.slot(0);
  ChunkSlot& b = pool.slot(1);
  ChunkSlot& c = pool.slot(2);
  ChunkSlot& d = pool.slot(3);
  ASSERT_TRUE(a.reserveInput(1));
  uint8_t* own = a.in.buffer;
  ASSERT_TRUE(pool.lendLarge(a));
  EXPECT_NE(own, a.in.buffer);
  EXPECT_EQ(kChunkBufferSize, a.in.capacity);
  EXPECT_FALSE(pool.lendLarge(a));  // one pair a slot
  ASSERT_TRUE(pool.lendLarge(b));
  EXPECT_FALSE(pool.lendSpareLarge(c));  // the last one is the reader's
  EXPECT_TRUE(pool.largeAvailable());
  ASSERT_TRUE(pool.lendLarge(c));
  EXPECT_FALSE(pool.largeAvailable());
  EXPECT_FALSE(pool.lendLarge(d));
  pool.giveBack(a);
  EXPECT_EQ(own, a.in.buffer);
  EXPECT_TRUE(pool.largeAvailable());

  // A small chunk that inflates beyond the slot's own output: decoded into
  // a spare pair while one more is free, else left to the streaming path.
  const std::string run(kSmallOutputBytes + 1000, 'z');
  pool.giveBack(b);
  load(d, deflated(run), false, false);
  decodeChunk(d);
  EXPECT_EQ(ChunkSlot::kPlain, d.out.outcome);
  EXPECT_EQ(run, dataOf(d));
  EXPECT_NE(nullptr, d.large);
  EXPECT_TRUE(pool.largeAvailable());  // the reader's pair stayed
  ChunkSlot& e = pool.slot(4);
  load(e, deflated(run), false, false);
  decodeChunk(e);
  EXPECT_EQ(ChunkSlot::kStreamDeflated, e.out.outcome);
  EXPECT_EQ(nullptr, e.large);

  // cancel takes every pair back; the slots' inputs are their own again.
  pool.submit(c);
  pool.cancel();
  EXPECT_EQ(nullptr, c.large);
  EXPECT_EQ(nullptr, d.large);
  EXPECT_TRUE(pool.lendLarge(a) && pool.lendLarge(b) && pool.lendLarge(c));
  EXPECT_LE(pool.memory(), maxDecodeMemory(2));
}

}  // namespace
}  // namespace sfx
