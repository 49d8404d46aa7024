#pragma once
// Mapping and backing memory for samples and files.
//
// Touching fresh anonymous pages one by one costs a fault per page, which on some virtual machines
// is slower than the copy that fills them; one call backs a whole range instead. A refusal (an older
// kernel) changes nothing: the pages then fault as they are written.
//
// Huge pages are not asked for: the kernel serves ordinary pages from memory freed moments ago,
// while huge pages come from whole free blocks that a virtual machine's host may have taken back;
// backing a load's gigabyte that way was seen to take seconds instead of a fraction of one, and
// even a dump's small reused scratch memory wrote slower in them.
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

// A private anonymous mapping of `length` bytes (a multiple of the page size). MAP_FAILED when
// the system refuses; release with munmap(p, length).
inline void* mapAnonymous(size_t length)
{
    return mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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
        void* p = bytes ? mremap(bytes, capacity, n, MREMAP_MAYMOVE)
                        : mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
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
};
