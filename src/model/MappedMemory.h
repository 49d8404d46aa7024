#pragma once
// Mapping and backing memory for samples and files.
//
// Touching fresh anonymous pages one by one costs a fault per page, which on some virtual machines
// is slower than the copy that fills them; one call backs a whole range instead. A refusal (an older
// kernel) changes nothing: the pages then fault as they are written.
//
// Huge pages are asked for only where a loader fills hundreds of megabytes at once. On some virtual
// machines the first write through each fresh ordinary page traps to the host, even after the
// page was backed: a load's 864 MB of new samples took about 2 s of processor time for that alone
// (the second write 45 ms). In huge pages the same memory is backed in 40-700 ms (slowest when the
// host has taken the free blocks back) and written at full speed. Elsewhere ordinary pages stay:
// a dump's small reused scratch memory wrote slower in huge pages.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

inline size_t systemPageSize()
{
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

// Backs [p, p + length) with pages now.
inline void prefault(void* p, size_t length)
{
    if (length == 0)
        return;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p) & ~(systemPageSize() - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + length;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;

// A private anonymous mapping of `length` bytes (a multiple of the page size). MAP_FAILED when
// the system refuses; release with munmap(p, length). A mapping of a huge page or more starts on a
// huge-page boundary, so that huge pages can back it if they are asked for.
inline void* mapAnonymous(size_t length, int flags = 0)
{
    flags |= MAP_PRIVATE | MAP_ANONYMOUS;
    if (length < HUGE_PAGE_BYTES)
        return mmap(nullptr, length, PROT_READ | PROT_WRITE, flags, -1, 0);
    void* p = mmap(nullptr, length + HUGE_PAGE_BYTES, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED)
        return p;
    // Only address space so far: the unaligned head and the tail go back at once.
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    if (aligned > start)
        munmap(p, aligned - start);
    const uintptr_t end = start + length + HUGE_PAGE_BYTES;
    if (end > aligned + length)
        munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    return reinterpret_cast<void*>(aligned);
}

// Asks for huge pages behind the whole huge pages of [p, p + length) of an anonymous mapping; the
// parts before the first boundary and after the last stay in ordinary pages, so no memory beyond
// the range is ever backed on its account. A refusal changes nothing.
inline void preferHugePages(void* p, size_t length)
{
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + length) & ~(HUGE_PAGE_BYTES - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Bytes in an anonymous mapping of their own, backed as soon as reserved: no zero fill of their
// own, and growing them (a file inflated to a size not known beforehand) remaps instead of copying.
class MappedBytes {
public:
    MappedBytes() = default;
    ~MappedBytes()
    {
        if (bytes)
            munmap(bytes, capacity);
    }
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    // Memory reserved from now on is backed with huge pages where it can be (a whole file's text).
    void useHugePages() { hugePages = true; }

    // Room for `n` bytes, the ones held kept; throws std::bad_alloc.
    void reserve(size_t n)
    {
        if (n <= capacity)
            return;
        const size_t page = systemPageSize();
        n = (n + page - 1) / page * page;
        void* p = bytes ? mremap(bytes, capacity, n, MREMAP_MAYMOVE) : mapAnonymous(n);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        if (hugePages)
            preferHugePages(p, n);
        prefault(static_cast<char*>(p) + capacity, n - capacity);
        bytes = static_cast<char*>(p);
        capacity = n;
        backed = n;
    }
    // Room for `n` bytes as address space only: no memory is committed until backTo reaches it.
    // Growing remaps (the bytes may move); throws std::bad_alloc.
    void reserveAddressSpace(size_t n)
    {
        if (n <= capacity)
            return;
        const size_t page = systemPageSize();
        n = (n + page - 1) / page * page;
        void* p = bytes ? mremap(bytes, capacity, n, MREMAP_MAYMOVE) : mapAnonymous(n, MAP_NORESERVE);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        if (hugePages)
            preferHugePages(p, n);
        bytes = static_cast<char*>(p);
        capacity = n;
    }
    // Backs the first `n` bytes (at most the capacity) with memory now.
    void backTo(size_t n)
    {
        n = n < capacity ? n : capacity;
        if (n <= backed)
            return;
        prefault(bytes + backed, n - backed);
        backed = n;
    }
    char* data() const { return bytes; }
    size_t size() const { return used; }
    void setSize(size_t n) { used = n; }
    size_t getCapacity() const { return capacity; }

private:
    char* bytes = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    size_t backed = 0;
    bool hugePages = false;
};
