/*
 * Counts and lists each block cmark asks for, so that a render can be stopped at its limit and its
 * memory freed in one sweep. cmark's allocator callbacks carry no context, so the static ones find
 * their RenderMemory through a thread-local pointer, set by the constructor and put back by the
 * destructor. New blocks and growth pass through account() first, which inside run() jumps out
 * when the limit would be passed; blocks held by then stay listed for the destructor.
 */
#include "platform/markdown/render_memory.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace platform::markdown {

// Each block starts with its header, which keeps the blocks in a list and the caller's bytes
// aligned as malloc aligns them.
struct alignas(std::max_align_t) RenderMemory::Block {
  Block* previous;
  Block* next;
  std::size_t size;  // the caller's bytes, after the header
};

namespace {

thread_local RenderMemory* current = nullptr;

}  // namespace

RenderMemory::RenderMemory(std::size_t limit) : limit_(limit), previous_(current) {
  current = this;
}

RenderMemory::~RenderMemory() {
  while (first_ != nullptr) {
    Block* next = first_->next;
    std::free(first_);
    first_ = next;
  }
  current = previous_;
}

cmark_mem* RenderMemory::mem() { return &mem_; }

bool RenderMemory::run(void (*step)(void* context), void* context) {
  if (exceeded_) return false;
  std::jmp_buf point;
  jump_ = &point;
  // cmark has no way to fail an allocation; over the limit, account() comes back here.
  if (setjmp(point) != 0) {
    // The jump target lives in this frame, so both ways out clear it; a later allocation would
    // otherwise jump into a dead frame.
    jump_ = nullptr;
    return false;
  }
  step(context);
  jump_ = nullptr;
  return true;
}

void RenderMemory::account(std::size_t more) {
  // Outside run() held_ may pass limit_; min keeps the subtraction from wrapping, so with limit
  // 100 and 120 held the room is 0.
  if (more > limit_ - std::min(held_, limit_)) {
    exceeded_ = true;
    if (jump_ != nullptr) std::longjmp(*jump_, 1);
  }
  held_ += more;
  peak_ = std::max(peak_, held_);
}

void RenderMemory::link(Block* block) {
  block->previous = nullptr;
  block->next = first_;
  if (first_ != nullptr) first_->previous = block;
  first_ = block;
}

void RenderMemory::unlink(Block* block) {
  if (block->previous != nullptr) block->previous->next = block->next;
  if (block->next != nullptr) block->next->previous = block->previous;
  if (first_ == block) first_ = block->next;
}

void* RenderMemory::allocate(std::size_t size) {
  if (size > std::numeric_limits<std::size_t>::max() - sizeof(Block)) std::abort();
  account(sizeof(Block) + size);
  auto* block = static_cast<Block*>(std::calloc(1, sizeof(Block) + size));
  if (block == nullptr) std::abort();  // as cmark's own allocator does
  block->size = size;
  link(block);
  return block + 1;
}

void* RenderMemory::reallocate(void* data, std::size_t size) {
  if (data == nullptr) return allocate(size);
  if (size > std::numeric_limits<std::size_t>::max() - sizeof(Block)) std::abort();
  Block* block = static_cast<Block*>(data) - 1;
  // Must come before unlink: a jump from here leaves the old block listed and counted, so the
  // destructor still frees it.
  if (size > block->size) account(size - block->size);
  std::size_t old = block->size;
  // realloc may move the block, which would leave its neighbours pointing at freed memory.
  unlink(block);
  auto* moved = static_cast<Block*>(std::realloc(block, sizeof(Block) + size));
  if (moved == nullptr) std::abort();
  if (size < old) held_ -= old - size;
  moved->size = size;
  link(moved);
  return moved + 1;
}

void RenderMemory::release(void* data) {
  if (data == nullptr) return;
  Block* block = static_cast<Block*>(data) - 1;
  held_ -= sizeof(Block) + block->size;
  unlink(block);
  std::free(block);
}

void* RenderMemory::allocateZeroed(std::size_t count, std::size_t size) {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) std::abort();
  return current->allocate(count * size);
}

void* RenderMemory::reallocateCurrent(void* data, std::size_t size) {
  return current->reallocate(data, size);
}

void RenderMemory::releaseCurrent(void* data) { current->release(data); }

}  // namespace platform::markdown
