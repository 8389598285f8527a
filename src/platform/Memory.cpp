#include "platform/Memory.h"

#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace Kavren {
namespace Platform {

namespace {
const std::size_t hugePage = std::size_t(2) << 20;
// A reservation beyond this would hold on to more than any import needs.
const std::size_t largestReservation = std::size_t(1) << 30;
} // namespace

void configureHeap()
{
    // Trimming only beyond what the largest reservation leaves free.
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(largestReservation + (std::size_t(256) << 20)));
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    // Big blocks from the heap too: a block of its own mapping would be
    // fresh memory at every allocation, and reserveHeap could not prepare it.
    mallopt(M_MMAP_MAX, 0);
}

void prefault(void* memory, std::size_t bytes)
{
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (begin + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(hugePage - 1);
    if (!memory || last <= first)
        return;
    void* aligned = reinterpret_cast<void*>(first);
    madvise(aligned, last - first, MADV_HUGEPAGE);
    madvise(aligned, last - first, MADV_POPULATE_WRITE);
}

void reserveHeap(std::size_t bytes)
{
    if (bytes > largestReservation)
        bytes = largestReservation;
    void* block = std::malloc(bytes);
    prefault(block, bytes);
    std::free(block);
}

void HeapReservation::start(std::size_t bytes)
{
    if (block || bytes == 0)
        return;
    if (bytes > largestReservation)
        bytes = largestReservation;
    block = std::malloc(bytes);
    if (block)
        preparing = std::thread([memory = block, bytes] { prefault(memory, bytes); });
}

void HeapReservation::release()
{
    if (preparing.joinable())
        preparing.join();
    std::free(block);
    block = nullptr;
}

} // namespace Platform
} // namespace Kavren
