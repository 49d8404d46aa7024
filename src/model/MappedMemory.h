#pragma once
// Mapping and backing memory for samples and files.
//
// Touching fresh anonymous pages one by one costs a fault per page, which on some virtual machines
// is slower than the copy that fills them; one call backs a whole range instead. A refusal (an older
// kernel) changes nothing: the pages then fault as they are written.
//
// Huge pages are asked for only for small scratch memory that is reused many times. Large fresh
// ranges stay in ordinary pages: the kernel serves those from memory freed moments ago, while huge
// pages come from whole free blocks that a virtual machine's host may have taken back, and backing
// a load's gigabyte that way was seen to take seconds instead of a fraction of one.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

constexpr size_t HUGE_PAGE_BYTES = size_t{2} << 20;

inline size_t systemPageSize() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

// Backs [p, p + length) with pages now.
inline void prefault(void* p, size_t length) {
    if (length == 0) return;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p) & ~(systemPageSize() - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + length;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

// The same with huge pages where the system gives them, for reused scratch memory.
// [p, p + length) must lie in one private anonymous mapping of the caller's.
inline void prefaultHuge(void* p, size_t length) {
    if (length == 0) return;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p) & ~(systemPageSize() - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + length;
#ifdef MADV_HUGEPAGE
    if (length >= HUGE_PAGE_BYTES) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

// A private anonymous mapping of `length` bytes (a multiple of the page size). One of a huge page
// or more starts on a huge-page boundary, so that all of it can take huge pages. MAP_FAILED when
// the system refuses; release with munmap(p, length).
inline void* mapAnonymous(size_t length) {
    constexpr int prot = PROT_READ | PROT_WRITE, flags = MAP_PRIVATE | MAP_ANONYMOUS;
    if (length < HUGE_PAGE_BYTES) return mmap(nullptr, length, prot, flags, -1, 0);
    void* raw = mmap(nullptr, length + HUGE_PAGE_BYTES, prot, flags, -1, 0);
    if (raw == MAP_FAILED) return MAP_FAILED;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t tail = start + length + HUGE_PAGE_BYTES - (aligned + length);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
    return reinterpret_cast<void*>(aligned);
}

// Bytes in an anonymous mapping of their own, backed as soon as reserved: no zero fill of their
// own, and growing them (a file inflated to a size not known beforehand) remaps instead of copying.
class MappedBytes {
public:
    MappedBytes() = default;
    // `hugePages`: scratch memory filled again and again (see above).
    explicit MappedBytes(bool hugePages) : huge(hugePages) {}
    ~MappedBytes() {
        if (bytes) munmap(bytes, capacity);
    }
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    // Room for `n` bytes, the ones held kept; throws std::bad_alloc.
    void reserve(size_t n) {
        if (n <= capacity) return;
        const size_t page = systemPageSize();
        n = (n + page - 1) / page * page;
        void* p = bytes ? mremap(bytes, capacity, n, MREMAP_MAYMOVE) : mapAnonymous(n);
        if (p == MAP_FAILED) throw std::bad_alloc();
        if (huge)
            prefaultHuge(static_cast<char*>(p) + capacity, n - capacity);
        else
            prefault(static_cast<char*>(p) + capacity, n - capacity);
        bytes = static_cast<char*>(p);
        capacity = n;
    }
    char* data() const { return bytes; }
    size_t size() const { return used; }
    void setSize(size_t n) { used = n; }
    size_t getCapacity() const { return capacity; }

private:
    char* bytes = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    bool huge = false;
};
