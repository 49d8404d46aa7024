// The page toucher: stretches are served up to their targets without changing what they hold, a
// forgotten stretch is never touched again (its memory may be unmapped at once), and rings whose
// first pass it serves hold exactly what was appended, also when they are remapped or destroyed
// while it works on them.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "DataBuffer.h"
#include "MappedMemory.h"
#include "PageToucher.h"

namespace {

// Polls `done` for at most ten seconds.
template <typename F>
bool eventually(F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

struct Mapping {
    explicit Mapping(size_t pages) : length(pages * systemPageSize())
    {
        bytes = static_cast<char*>(mapAnonymous(length));
    }
    ~Mapping() { release(); }
    void release()
    {
        if (bytes)
            munmap(bytes, length);
        bytes = nullptr;
    }
    char* bytes;
    size_t length;
};

} // namespace

TEST(PageToucher, ServesStretchesToTheirRaisedTargetsAndKeepsTheirBytes)
{
    PageToucher toucher;
    const size_t page = systemPageSize();
    Mapping a(40), b(40);
    ASSERT_NE(a.bytes, MAP_FAILED);
    ASSERT_NE(b.bytes, MAP_FAILED);
    // Bytes the owner wrote before the worker gets there stay as written.
    for (size_t p = 0; p < 40; ++p)
        a.bytes[p * page] = static_cast<char>(p + 1);
    PageToucher::Stretch sa, sb;
    sa.base = a.bytes;
    sb.base = b.bytes;
    sa.touched = page; // starts past the owner's own first page
    sa.target = 20 * page;
    sb.target = 7 * page + 100; // a target inside a page takes that page too
    toucher.request(&sa);
    toucher.request(&sb);
    toucher.request(&sa); // already queued: served once
    ASSERT_TRUE(eventually([&] { return toucher.pending() == 0; }));
    EXPECT_EQ(sa.touched.load(), 20 * page);
    EXPECT_EQ(sb.touched.load(), 7 * page + 100);
    // A raised target continues from where the worker stopped.
    sa.target = 40 * page;
    toucher.request(&sa);
    ASSERT_TRUE(eventually([&] { return sa.touched.load() == 40 * page; }));
    for (size_t p = 0; p < 40; ++p)
        EXPECT_EQ(a.bytes[p * page], static_cast<char>(p + 1)) << "page " << p;
    for (size_t i = 0; i < b.length; ++i)
        ASSERT_EQ(b.bytes[i], 0);
}

TEST(PageToucher, ForgottenStretchesAreNotTouchedAgain)
{
    PageToucher toucher;
    const size_t page = systemPageSize();
    // Rounds of stretches requested, some forgotten while queued or served and their memory
    // unmapped at once: a later read of theirs would crash the test.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::unique_ptr<Mapping>> maps;
        std::vector<std::unique_ptr<PageToucher::Stretch>> stretches;
        for (int i = 0; i < 16; ++i) {
            maps.push_back(std::make_unique<Mapping>(64));
            stretches.push_back(std::make_unique<PageToucher::Stretch>());
            stretches.back()->base = maps.back()->bytes;
            stretches.back()->target = 64 * page;
            toucher.request(stretches.back().get());
        }
        std::vector<size_t> seen(16);
        for (int i = round % 2; i < 16; i += 2) {
            toucher.forget(stretches[i].get());
            seen[i] = stretches[i]->touched.load();
            maps[i]->release();
        }
        ASSERT_TRUE(eventually([&] { return toucher.pending() == 0; }));
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(stretches[i]->touched.load(), i % 2 == round % 2 ? seen[i] : 64 * page) << "stretch " << i;
    }
}

TEST(PageToucher, RingsServedOnTheirFirstPassHoldWhatWasAppended)
{
    // Many rings appended to in turn, as the live path does, past several backing stretches; some
    // are remapped or destroyed halfway, while their pages are still being touched.
    constexpr int rings = 24, points = 30000;
    std::vector<std::unique_ptr<DataBuffer>> buffers;
    for (int r = 0; r < rings; ++r)
        buffers.push_back(std::make_unique<DataBuffer>(100000));
    auto point = [](int r, int i) {
        return DataPoint{static_cast<uint32_t>(r * points + i), static_cast<float>(r) + 0.5f, static_cast<float>(i)};
    };
    for (int i = 0; i < points; ++i) {
        for (int r = 0; r < rings; ++r) {
            if (!buffers[r])
                continue;
            if (i == points / 2 && r % 6 == 1) {
                buffers[r].reset();
                continue;
            }
            if (i == points / 2 && r % 6 == 2)
                buffers[r]->resizeTo(100000);
            buffers[r]->addDataPoint(point(r, i));
        }
    }
    for (int r = 0; r < rings; ++r) {
        if (r % 6 == 1) {
            EXPECT_FALSE(buffers[r]);
            continue;
        }
        const int first = r % 6 == 2 ? points / 2 : 0;
        ASSERT_EQ(buffers[r]->getSize(), points - first) << "ring " << r;
        for (int i = first; i < points; ++i) {
            float t, v;
            unsigned int raw;
            buffers[r]->getDataPointUnsafe(i - first, &t, &v, &raw);
            const DataPoint want = point(r, i);
            ASSERT_EQ(raw, want.raw) << "ring " << r << " point " << i;
            ASSERT_EQ(v, want.value);
            ASSERT_EQ(t, want.time);
        }
    }
}
