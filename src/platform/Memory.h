#pragma once

#include <cstddef>
#include <thread>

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

// Prepared memory, as reserveHeap leaves it, made ready on a thread of its
// own while the caller goes on (a reader parsing its file on one core leaves
// the other idle). The block comes from the caller's heap, so what the
// caller allocates once it is released takes the prepared memory.
class HeapReservation {
public:
    HeapReservation() = default;
    HeapReservation(const HeapReservation&) = delete;
    HeapReservation& operator=(const HeapReservation&) = delete;
    ~HeapReservation() { release(); }

    // Does nothing while a reservation is held.
    void start(std::size_t bytes);
    // Waits for the preparation and frees the block.
    void release();

private:
    void* block = nullptr;
    std::thread preparing;
};

} // namespace Platform
} // namespace Kavren
