// The heap behind the services object: the memory half of the system seam.
// Every buffer that passes between worker objects comes from here and goes
// back here, whichever services object hands it out or takes it back.
#pragma once
#include <cstddef>
#include <cstdint>

namespace korv::heap {

// `size` bytes (size > 0), not filled, or null when memory is exhausted.
void* Take(uint32_t size);

// Frees a block of Take (null is ignored). Big areas may be kept for the
// next big block instead (see heap.cpp). Test builds can scan the block
// for a byte run first (KORV_RELEASE_SCAN, heap.cpp).
void GiveBack(void* block);

// Hands the kept big areas back to the system.
void FreeKeptAreas();

// Bytes the block can hold: at least what was asked of Take.
size_t UsableSize(const void* block);

}  // namespace korv::heap
