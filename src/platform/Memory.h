#pragma once

#include <cstddef>

namespace Kavren {
namespace Platform {

// Heap settings for the whole process; main() calls it before anything
// allocates. Freed memory stays with the process and big blocks come from
// the heap as well, so memory that was made ready once is used again:
// first touches of fresh memory are slow here (about 3 ms per MB), and
// llvmpipe frees and re-allocates its per-frame vertex data.
void configureHeap();

// Prepares `bytes` at `memory` for writing: huge pages where the kernel
// offers them, and the page tables filled in one call instead of one fault
// per page. Purely advisory; memory stays as it was where that fails.
void prefault(void* memory, std::size_t bytes);

// Leaves `bytes` of prepared free memory at the top of the heap, so that
// the allocations that follow (the GL driver's included) start out ready.
void reserveHeap(std::size_t bytes);

} // namespace Platform
} // namespace Kavren
