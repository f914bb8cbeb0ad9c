// The slots and threads that decode the chunks of file entries ahead of the
// thread that writes them. The entry's thread reads a chunk into a free
// slot and submits it, in payload order and across entries (ReadAhead);
// a decoder decrypts and inflates it into the slot's output buffer; the
// entry's thread takes the slots back in the order it submitted them and
// writes their bytes. A slot keeps its buffers from one
// chunk to the next, so memory stays that of the slots however long the
// payload is.
//
// A pool slot's own buffers are small (kSmallInputBytes in, kSmallOutputBytes
// out): most chunks of a tree of small files fit them, and many such slots
// let the decoders work through a batch of files while the entry's thread
// creates and writes earlier ones. A larger chunk borrows one of the pool's
// large buffer pairs (a chunk's worth in and out) for as long as it is in
// flight; there is one pair per decoder and one more, so the large buffers
// cost what they did when every slot had them.
#ifndef SFX_ARCHIVE_DECODER_POOL_H_
#define SFX_ARCHIVE_DECODER_POOL_H_

#include <atomic>
#include <cstdint>

#include "codec/aes.h"
#include "os/thread.h"
#include "text/data_buffer.h"

namespace sfx {

// The inflated size a slot takes whole: 2 MiB, above the 2,000,000 input
// bytes of the packer's largest chunk. A chunk that inflates to more is
// decoded again by the streaming decoder.
constexpr uint32_t kSlotOutputCapacity = 2097152;

// Decoders a pool may have. The default (one per core) stops at
// kDefaultDecoderCap so that the chunk buffers stay within about 14.6 MB
// for any payload (maxDecodeMemory: 3 large pairs of 2,048,576 input and
// 2,097,216 output bytes, 11 slots of 65,536 and 131,136). A configured
// count may go up to kMaxDecoders; each decoder adds a slot and a pair.
constexpr uint32_t kDefaultDecoderCap = 2;
constexpr uint32_t kMaxDecoders = 8;

// A chunk stored in fewer bytes is not worth waking a decoder for: the
// wake-up and the hand-back cost about as much as decoding it, and a tree
// of small files decoded that way takes longer and more processor time
// than with no decoder at all. Such a slot waits in the queue for a decoder
// that is awake anyway (one that finished a chunk takes the next queued),
// or the entry's thread decodes it itself when it comes to write it.
constexpr uint32_t kWakeDecoderBytes = 32768;

// The slots a pool has besides one per decoder and one more, their own
// buffers, and the queue length that wakes a decoder for small chunks when
// none is at work: waking one for a batch costs one wake-up for several
// files (on the many-file corpus, a wake-up for every 8 queued took 0.94
// of the wall time of one for every 4, with a third fewer futex calls).
constexpr uint32_t kSmallSlots = 8;
constexpr uint32_t kSmallInputBytes = 65536;
constexpr uint32_t kSmallOutputBytes = 131072;
constexpr uint32_t kWakeQueueLength = 8;
// With two decoders (the fewest a pool has) a batch leaves the entry's
// thread three decoded slots to write while the decoder wakes.
static_assert(kWakeQueueLength <= kSmallSlots, "a batch fits the slots");

// The most a pool of `decoders` may hold in chunk buffers: its slots' own
// buffers and its large pairs, each allocated on first need.
uint64_t maxDecodeMemory(uint32_t decoders);

// The decoder count for a configured value: 0 (or less) is one per core
// up to kDefaultDecoderCap, 1 is none (the entry's thread decodes), more
// is that many up to kMaxDecoders.
uint32_t resolveDecoderCount(int configured);

// Where a slot stands. Changed under the pool's mutex; a slot is the entry
// thread's to fill or to read while kIdle.
enum class SlotState {
  kIdle,     // the entry thread's
  kQueued,   // submitted, waiting for a decoder
  kBusy,     // being decoded
  kDecoded,  // done; the entry thread's again once waitDecoded saw it
};

class DecoderPool;
struct LargeBuffers;

// One chunk in flight and the buffers it keeps. `in` is written by the
// entry's thread before it submits the slot, `out` by decodeChunk; each
// side only reads the other's half.

struct ChunkSlot {
  ChunkSlot() = default;
  ~ChunkSlot();
  ChunkSlot(const ChunkSlot&) = delete;
  ChunkSlot& operator=(const ChunkSlot&) = delete;

  // Makes in.buffer hold at least `size` bytes (rounded up to 64 KB, never
  // beyond kChunkBufferSize); false when memory runs out.
  bool reserveInput(uint32_t size);
  // Lends the slot a buffer of `capacity` bytes it does not own.
  void lendInput(uint8_t* buffer, uint32_t capacity);
  // The bytes of chunk buffers the slot owns (a large pair it borrowed is
  // the pool's).
  uint64_t ownMemory() const;

  // What the decoding made of the chunk.
  enum Outcome {
    kPlain,          // data[0 .. count) are the chunk's plain bytes
    kStreamDeflated, // data[0 .. count) are still deflated: inflate them
                     // streaming into the file
    kStreamCipher,   // decryption failed: decrypt and inflate the input again
  };

  // The chunk as read, filled by the entry's thread before submitting.
  struct Input {
    uint8_t* buffer = nullptr;  // the chunk's bytes as stored: [0 .. size)
    uint32_t capacity = 0;
    bool ownsBuffer = false;
    uint32_t size = 0;
    bool stored = false;
    bool encrypted = false;
    bool wantCrc = false;        // the decoder takes the plain bytes' CRC-32
    int64_t endPosition = 0;     // the source's position after the chunk
    uint32_t progressBytes = 0;  // bytes read whose progress is held back
    AesCipher cipher;  // the payload's settings, this slot's own context
  } in;

  // What decodeChunk made of it.
  struct Decoded {
    Outcome outcome = kPlain;
    bool inflated = false;  // kPlain: the bytes came out of inflateWhole
    const uint8_t* data = nullptr;
    uint32_t count = 0;
    // kPlain, when in.wantCrc: the finished CRC-32 of data[0 .. count).
    bool crcKnown = false;
    uint32_t crc = 0;
    // The decryption target and the inflated bytes; allocated on first
    // need with `capacity` + kWholeOutputSlack bytes.
    DataBuffer buffer;
    uint32_t capacity = kSlotOutputCapacity;  // a pool slot's: kSmallOutputBytes
  } out;

  SlotState state = SlotState::kIdle;  // the pool's, under its mutex

  // Set by the pool that owns the slot (null for a slot on its own). While
  // `large` is set the slot decodes into that pair's output, and reads into
  // its input when `largeInput`; `ownInput` keeps the slot's own buffer.
  DecoderPool* pool = nullptr;
  LargeBuffers* large = nullptr;
  bool largeInput = false;
  uint8_t* ownInput = nullptr;
  uint32_t ownCapacity = 0;
};

// A pool's buffers for one chunk of any size: kChunkBufferSize bytes of
// input, kSlotOutputCapacity (and the slack) of output, allocated on first
// need and kept.
struct LargeBuffers {
  LargeBuffers() = default;
  ~LargeBuffers() { delete[] input; }
  LargeBuffers(const LargeBuffers&) = delete;
  LargeBuffers& operator=(const LargeBuffers&) = delete;
  uint8_t* input = nullptr;
  DataBuffer output;
};

// Decrypts (when slot.in.encrypted) and inflates (unless slot.in.stored)
// the chunk in slot.in.buffer[0 .. slot.in.size) and fills slot.out, with
// the plain bytes' CRC-32 when slot.in.wantCrc and they are whole. Touches
// nothing but the slot, so any thread may run it for a slot it holds, and,
// when the chunk inflates beyond a pool slot's own output buffer, the pool's
// spare large pair (lendSpareLarge).
void decodeChunk(ChunkSlot& slot);

// An entry record read ahead of the entry being written: its header bytes
// as stored (marker to attributes), and how far its chunks were read.
struct PendingEntry {
  int64_t start = 0;       // the source's position at its marker
  int64_t endPosition = 0;  // after its end word, once `ended`
  uint32_t number = 0;     // its place among the entries, from 0
  DataBuffer header;
  uint32_t chunksRead = 0;  // chunks read into slots so far
  uint32_t inFlight = 0;    // of those, submitted and not yet written
  bool ended = false;       // its end word was read (a directory: at once)
  // The chunks could not be read ahead: the entry is read again from
  // `start` by its own call, so that it fails there as it would have.
  bool failed = false;
};

// The reading ahead across entries. The entry's thread reads the records
// after the one it writes, and their chunks into free slots, while the
// decoders work; at most one pending entry per slot besides the current
// one, so memory stays that of the slots however many files there are.
struct ReadAhead {
  static constexpr uint32_t kMaxPending = kMaxDecoders + kSmallSlots + 2;
  PendingEntry entries[kMaxPending];
  uint32_t first = 0;     // the oldest pending entry
  uint32_t count = 0;     // pending entries, the current one included
  bool current = false;   // entries[first] is the entry being extracted
  bool stopped = false;   // met a record left to its own call
  uint64_t issued = 0;    // chunks submitted to the pool, in slot order
  uint64_t written = 0;   // of those, taken back
  PendingEntry& front() { return entries[first]; }
  PendingEntry& back() { return entries[(first + count - 1) % kMaxPending]; }
  bool active() const { return count > 0 || issued != written; }
};

class DecoderPool {
 public:
  DecoderPool() = default;
  // Stops the decoders and joins them; slots in flight are finished first.
  ~DecoderPool();
  DecoderPool(const DecoderPool&) = delete;
  DecoderPool& operator=(const DecoderPool&) = delete;

  // Starts `decoders` threads (at least 1) and makes decoders + 1 +
  // kSmallSlots slots and decoders + 1 large pairs. Returns the decoders
  // running, 0 when none could be started (the pool is then unusable) or
  // the slots could not be had.
  uint32_t start(uint32_t decoders);
  uint32_t decoders() const { return threadCount_; }
  uint32_t slotCount() const { return slotCount_; }
  ChunkSlot& slot(uint32_t i) { return slots_[i]; }

  // True when a large pair is free: the entry's thread reads a chunk into a
  // slot only then, since the chunk may need one (lendLarge).
  bool largeAvailable() const;
  // Lends `slot` (idle, holding none) a large pair for a chunk of more than
  // kSmallInputBytes; in.buffer is then the pair's input. False when its
  // memory could not be had. Called only after largeAvailable() said yes:
  // decoders never take the last free pair.
  bool lendLarge(ChunkSlot& slot);
  // For a chunk whose output outgrew the slot's own buffer: lends the slot
  // a pair's output when more than one pair is free; false otherwise.
  bool lendSpareLarge(ChunkSlot& slot);
  // Takes back the pair `slot` borrowed, if any; in.buffer is the slot's
  // own buffer again.
  void giveBack(ChunkSlot& slot);
  // The bytes of chunk buffers the slots and the pairs hold.
  uint64_t memory() const;

  // Queues a slot the caller filled; a decoder takes it when free (and is
  // woken for it when the chunk has at least kWakeDecoderBytes or
  // kWakeQueueLength chunks wait).
  void submit(ChunkSlot& slot);
  // Waits until a submitted slot is decoded, decoding it on the calling
  // thread when no decoder has taken it yet; the slot is then the
  // caller's again.
  void waitDecoded(ChunkSlot& slot);
  // Takes back every queued slot a decoder has not begun and waits for
  // those being decoded (at most one per decoder). Every slot is then the
  // caller's.
  void cancel();

 private:
  static void decoderMain(void* pool);
  void run();
  void giveBackLocked(ChunkSlot& slot);

  OsMutex mutex_;
  OsCondition workReady_;  // a slot was queued, or the pool stops
  OsCondition slotDone_;   // a slot was decoded
  ChunkSlot* slots_ = nullptr;
  uint32_t slotCount_ = 0;
  OsThread* threads_ = nullptr;
  uint32_t threadCount_ = 0;
  // decoders + 1 pairs: slotCount_ - kSmallSlots.
  LargeBuffers* large_ = nullptr;
  LargeBuffers** freeLarge_ = nullptr;  // a stack of the pairs not lent
  std::atomic<uint32_t> freeLargeCount_{0};  // changed under the mutex
  // The queue: a ring of slot pointers in submission order.
  ChunkSlot** queue_ = nullptr;
  uint32_t queueHead_ = 0;
  uint32_t queueLength_ = 0;
  uint32_t idle_ = 0;  // decoders waiting for work
  bool stopping_ = false;
};

}  // namespace sfx

#endif  // SFX_ARCHIVE_DECODER_POOL_H_
