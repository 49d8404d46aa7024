#pragma once
// Backs memory with pages before it is written. Touching fresh anonymous pages one by one costs a
// fault per page, which on some virtual machines is slower than the copy itself; one call backs a
// whole range. A refusal (an older kernel) changes nothing: the pages then fault as they are written.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

inline void prefault(void* p, size_t length) {
    if (length == 0) return;
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(p) + length;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}
