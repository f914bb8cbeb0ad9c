// The decoder threads and the chunk slots they share with the entry's
// thread; see decoder_pool.h.
#include "archive/decoder_pool.h"

#include <cstring>
#include <new>

#include "archive/payload_format.h"
#include "archive/simple_archive.h"
#include "codec/crc32.h"
#include "codec/inflate.h"
#include "log/log_base.h"

namespace sfx {
namespace {

constexpr uint32_t kInputGranule = 65536;

}  // namespace

uint32_t resolveDecoderCount(int configured) {
  if (configured == 1) return 1;
  if (configured > 1) {
    return static_cast<uint32_t>(configured) < kMaxDecoders
               ? static_cast<uint32_t>(configured)
               : kMaxDecoders;
  }
  // Asked once: the answer is a system call, and the count is resolved for
  // every file entry.
  static const uint32_t cores = processorCount();
  return cores < kDefaultDecoderCap ? cores : kDefaultDecoderCap;
}

uint64_t maxDecodeMemory(uint32_t decoders) {
  const uint64_t slots = decoders + 1 + kSmallSlots;
  const uint64_t pairs = decoders + 1;
  return slots * (kSmallInputBytes + kSmallOutputBytes + kWholeOutputSlack) +
         pairs * (kChunkBufferSize + kSlotOutputCapacity + kWholeOutputSlack);
}

ChunkSlot::~ChunkSlot() {
  if (large && largeInput) in.buffer = ownInput;  // the pair is the pool's
  if (in.ownsBuffer) delete[] in.buffer;
}

uint64_t ChunkSlot::ownMemory() const {
  uint64_t total = out.buffer.getCapacity();
  if (in.ownsBuffer) total += large && largeInput ? ownCapacity : in.capacity;
  return total;
}

bool ChunkSlot::reserveInput(uint32_t need) {
  if (need <= in.capacity) return true;
  uint64_t rounded = (static_cast<uint64_t>(need) + kInputGranule - 1) /
                     kInputGranule * kInputGranule;
  if (rounded > kChunkBufferSize) rounded = kChunkBufferSize;
  if (rounded < need) rounded = need;
  uint8_t* fresh = new (std::nothrow) uint8_t[rounded];
  if (!fresh) return false;
  if (in.ownsBuffer) delete[] in.buffer;
  in.buffer = fresh;
  in.capacity = static_cast<uint32_t>(rounded);
  in.ownsBuffer = true;
  return true;
}

void ChunkSlot::lendInput(uint8_t* buffer, uint32_t capacity) {
  if (in.ownsBuffer) delete[] in.buffer;
  in.buffer = buffer;
  in.capacity = buffer ? capacity : 0;
  in.ownsBuffer = false;
}

namespace {

// decodeChunk without the CRC: out.outcome, data and count as they come.
void decodePlain(ChunkSlot& s) {
  const ChunkSlot::Input& in = s.in;
  ChunkSlot::Decoded& out = s.out;
  // The slot's own output buffer, or the large pair's it borrowed.
  auto target = [&s]() -> DataBuffer& {
    return s.large ? s.large->output : s.out.buffer;
  };
  auto capacity = [&s]() {
    return s.large ? kSlotOutputCapacity : s.out.capacity;
  };
  if (in.encrypted && in.size > 0) {
    // Into the output buffer, so that the ciphertext stays for the entry
    // thread should this fail. The plaintext is never longer, and the input
    // fits the output buffer it goes with.
    DataBuffer cipherText;
    cipherText.borrowData(in.buffer, in.size);
    LogNull quiet;
    DataBuffer& plain = target();
    if (!plain.ensureCapacity(capacity() + kWholeOutputSlack) ||
        !s.in.cipher.decryptBuffer(cipherText, plain, quiet)) {
      out.outcome = ChunkSlot::kStreamCipher;
      return;
    }
    out.count = plain.getSize();
    if (in.stored) {
      out.data = plain.getData();
      return;
    }
    if (out.count) memcpy(in.buffer, plain.getData(), out.count);
  }
  if (in.stored) return;
  for (;;) {
    DataBuffer& inflated = target();
    uint32_t produced = 0;
    WholeInflate r = WholeInflate::kBadData;
    if (inflated.ensureCapacity(capacity() + kWholeOutputSlack)) {
      r = inflateWhole(out.data, out.count, inflated.getData(), capacity(),
                       &produced);
    }
    if (r == WholeInflate::kDone) {
      out.inflated = true;
      out.data = inflated.getData();
      out.count = produced;
      return;
    }
    // Outgrew the slot's own buffer: again into a large pair, when the
    // pool has one to spare.
    if (r != WholeInflate::kTooLarge || s.large || !s.pool ||
        !s.pool->lendSpareLarge(s)) {
      break;
    }
  }
  out.outcome = ChunkSlot::kStreamDeflated;
}

}  // namespace

void decodeChunk(ChunkSlot& s) {
  ChunkSlot::Decoded& out = s.out;
  out.outcome = ChunkSlot::kPlain;
  out.inflated = false;
  out.data = s.in.buffer;
  out.count = s.in.size;
  out.crcKnown = false;
  decodePlain(s);
  // The CRC here, while the bytes are in this core's cache, and off the
  // thread that writes them.
  if (s.in.wantCrc && out.outcome == ChunkSlot::kPlain) {
    out.crc = ZipCRC::oneShot(out.data, out.count);
    out.crcKnown = true;
  }
}

DecoderPool::~DecoderPool() {
  if (threads_) {
    {
      OsMutexLock hold(mutex_);
      stopping_ = true;
      workReady_.signalAll();
    }
    for (uint32_t i = 0; i < threadCount_; ++i) threads_[i].join();
  }
  for (uint32_t i = 0; i < slotCount_; ++i) giveBackLocked(slots_[i]);
  delete[] freeLarge_;
  delete[] large_;
  delete[] threads_;
  delete[] queue_;
  delete[] slots_;
}

uint32_t DecoderPool::start(uint32_t decoders) {
  if (threads_ || decoders == 0) return threadCount_;
  const uint32_t slots = decoders + 1 + kSmallSlots;
  const uint32_t pairs = decoders + 1;
  slots_ = new (std::nothrow) ChunkSlot[slots];
  queue_ = new (std::nothrow) ChunkSlot*[slots];
  threads_ = new (std::nothrow) OsThread[decoders];
  large_ = new (std::nothrow) LargeBuffers[pairs];
  freeLarge_ = new (std::nothrow) LargeBuffers*[pairs];
  if (!slots_ || !queue_ || !threads_ || !large_ || !freeLarge_) return 0;
  slotCount_ = slots;
  for (uint32_t i = 0; i < slots; ++i) {
    slots_[i].pool = this;
    slots_[i].out.capacity = kSmallOutputBytes;
  }
  for (uint32_t i = 0; i < pairs; ++i) freeLarge_[i] = &large_[i];
  freeLargeCount_ = pairs;
  // The processor test behind the AES code is made once, here, before any
  // decoder could race to make it.
  AesCipher::hardwareAvailable();
  for (uint32_t i = 0; i < decoders; ++i) {
    if (!threads_[i].start(decoderMain, this)) break;
    ++threadCount_;
  }
  return threadCount_;
}

bool DecoderPool::largeAvailable() const {
  // Without the lock: only the entry's thread, which asks, makes pairs
  // free, and decoders never take the last one, so a count seen above 0
  // stays so.
  return freeLargeCount_.load(std::memory_order_acquire) > 0;
}

bool DecoderPool::lendLarge(ChunkSlot& slot) {
  OsMutexLock hold(mutex_);
  if (freeLargeCount_ == 0 || slot.large) return false;
  LargeBuffers* pair = freeLarge_[freeLargeCount_ - 1];
  if (!pair->input) {
    pair->input = new (std::nothrow) uint8_t[kChunkBufferSize];
    if (!pair->input) return false;
  }
  freeLargeCount_.fetch_sub(1, std::memory_order_release);
  slot.large = pair;
  slot.largeInput = true;
  slot.ownInput = slot.in.buffer;
  slot.ownCapacity = slot.in.capacity;
  slot.in.buffer = pair->input;
  slot.in.capacity = kChunkBufferSize;
  return true;
}

bool DecoderPool::lendSpareLarge(ChunkSlot& slot) {
  OsMutexLock hold(mutex_);
  if (freeLargeCount_ < 2 || slot.large) return false;
  slot.large = freeLarge_[freeLargeCount_ - 1];
  freeLargeCount_.fetch_sub(1, std::memory_order_release);
  slot.largeInput = false;
  return true;
}

void DecoderPool::giveBack(ChunkSlot& slot) {
  // The slot is the caller's: no decoder sets `large` on it now.
  if (!slot.large) return;
  OsMutexLock hold(mutex_);
  giveBackLocked(slot);
}

void DecoderPool::giveBackLocked(ChunkSlot& slot) {
  if (!slot.large) return;
  if (slot.largeInput) {
    slot.in.buffer = slot.ownInput;
    slot.in.capacity = slot.ownCapacity;
    slot.ownInput = nullptr;
    slot.ownCapacity = 0;
  }
  freeLarge_[freeLargeCount_] = slot.large;
  freeLargeCount_.fetch_add(1, std::memory_order_release);
  slot.large = nullptr;
  slot.largeInput = false;
}

uint64_t DecoderPool::memory() const {
  uint64_t total = 0;
  for (uint32_t i = 0; i < slotCount_; ++i) total += slots_[i].ownMemory();
  const uint32_t pairs = slotCount_ ? slotCount_ - kSmallSlots : 0;
  for (uint32_t i = 0; i < pairs; ++i) {
    if (large_[i].input) total += kChunkBufferSize;
    total += large_[i].output.getCapacity();
  }
  return total;
}

void DecoderPool::submit(ChunkSlot& slot) {
  OsMutexLock hold(mutex_);
  slot.state = SlotState::kQueued;
  queue_[(queueHead_ + queueLength_) % slotCount_] = &slot;
  ++queueLength_;
  // A small chunk wakes a decoder only for a batch, and only when none is
  // at work: one that is takes the queued chunks after its own.
  if (slot.in.size >= kWakeDecoderBytes ||
      (queueLength_ >= kWakeQueueLength && idle_ == threadCount_)) {
    workReady_.signalOne();
  }
}

void DecoderPool::waitDecoded(ChunkSlot& slot) {
  OsMutexLock hold(mutex_);
  if (slot.state == SlotState::kQueued) {
    if (queue_[queueHead_] == &slot) {
      // No decoder took it: decoding it here costs less than waiting.
      queueHead_ = (queueHead_ + 1) % slotCount_;
      --queueLength_;
      slot.state = SlotState::kBusy;
      mutex_.unlock();
      decodeChunk(slot);
      mutex_.lock();
      slot.state = SlotState::kIdle;
      return;
    }
    // Behind others in the queue: a decoder must come for them all.
    workReady_.signalAll();
  }
  while (slot.state != SlotState::kDecoded) slotDone_.wait(mutex_);
  slot.state = SlotState::kIdle;
}

void DecoderPool::cancel() {
  OsMutexLock hold(mutex_);
  while (queueLength_ > 0) {
    queue_[queueHead_]->state = SlotState::kIdle;
    queueHead_ = (queueHead_ + 1) % slotCount_;
    --queueLength_;
  }
  for (uint32_t i = 0; i < slotCount_; ++i) {
    while (slots_[i].state == SlotState::kBusy) slotDone_.wait(mutex_);
    slots_[i].state = SlotState::kIdle;
    giveBackLocked(slots_[i]);
  }
}

void DecoderPool::decoderMain(void* pool) {
  static_cast<DecoderPool*>(pool)->run();
}

void DecoderPool::run() {
  OsMutexLock hold(mutex_);
  for (;;) {
    while (queueLength_ == 0 && !stopping_) {
      ++idle_;
      workReady_.wait(mutex_);
      --idle_;
    }
    if (queueLength_ == 0) return;  // stopping, nothing left
    ChunkSlot* slot = queue_[queueHead_];
    queueHead_ = (queueHead_ + 1) % slotCount_;
    --queueLength_;
    slot->state = SlotState::kBusy;
    mutex_.unlock();
    decodeChunk(*slot);
    mutex_.lock();
    slot->state = SlotState::kDecoded;
    slotDone_.signalAll();
  }
}

}  // namespace sfx
