// Memory for one parse and render with cmark-gfm: the library allocates through it, it holds at
// most a fixed number of bytes, and everything it handed out is freed with it. cmark cannot fail
// an allocation, so a C call that would go over the limit is ended by a jump back to run().
#pragma once

#include <csetjmp>
#include <cstddef>

#include <cmark-gfm.h>

namespace platform::markdown {

class RenderMemory {
 public:
  // Memory for this thread's cmark calls until destroyed; one at a time per thread.
  explicit RenderMemory(std::size_t limit);
  // Frees every block still held.
  ~RenderMemory();
  RenderMemory(const RenderMemory&) = delete;
  RenderMemory& operator=(const RenderMemory&) = delete;

  // The allocator to give cmark.
  cmark_mem* mem();

  // Calls step(context), which must only call into cmark (no object with a destructor may live
  // in its frames), so that an allocation over the limit ends it. False when it was ended, or
  // when the limit was already passed. Outside run() allocations over the limit are made and
  // only noted: see exceeded().
  bool run(void (*step)(void* context), void* context);

  // True once an allocation went over the limit.
  bool exceeded() const { return exceeded_; }
  // The most bytes held at once, block headers included.
  std::size_t peak() const { return peak_; }

 private:
  struct Block;

  void* allocate(std::size_t size);
  void* reallocate(void* data, std::size_t size);
  void release(void* data);
  void link(Block* block);
  void unlink(Block* block);
  void account(std::size_t more);

  static void* allocateZeroed(std::size_t count, std::size_t size);
  static void* reallocateCurrent(void* data, std::size_t size);
  static void releaseCurrent(void* data);

  std::size_t limit_;
  std::size_t held_ = 0;
  std::size_t peak_ = 0;
  bool exceeded_ = false;
  Block* first_ = nullptr;
  std::jmp_buf* jump_ = nullptr;
  RenderMemory* previous_;
  cmark_mem mem_{allocateZeroed, reallocateCurrent, releaseCurrent};
};

}  // namespace platform::markdown
