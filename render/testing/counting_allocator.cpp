/*
 * Replaces the global allocation functions: each operator new, arrays included, bumps the counter
 * that allocation_count reports and takes memory from malloc, and each delete form returns it with
 * free.
 */
#include "render/testing/counting_allocator.h"

#include <cstdlib>
#include <new>

namespace {
int allocations = 0;
}  // namespace

int allocation_count() {
  return allocations;
}

void* operator new(std::size_t size) {
  allocations++;
  // A zero-size request asks malloc for one byte, so a success gives a non-null pointer; a failure
  // throws bad_alloc.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
