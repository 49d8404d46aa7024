// The panel's decode thread meets a new seek or a close while it searches an MPEG-TS (no index) for the key picture
// of a seek: the search ends at once.
#include "OnBoardPlayback.h"
#include "OnBoardWidget.h"
#include "TestMedia.h"
#include "TimeBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// What this process has read from files so far, as the kernel counts it.
int64_t bytesReadByThisProcess()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

constexpr int64_t kMiB = int64_t(1) << 20;

} // namespace

// The panel's decode thread searches for the key picture of 28 s in the padded group. A new seek, or a close, meets
// the search under way and ends it at once: what the process reads from then on is the new seek's own, with the
// 6.5 s its pictures are judged by read ahead (about 25 MB of this 30 Mbit/s stream), and the search would have read
// on through its 60 MB (a group of 512 MB held a close that long).
TEST(KeyPictureSearch, ANewSeekOrACloseEndsTheSearchUnderWay)
{
    const std::string path = TestMedia::oneKeyPadded();
    OnBoardPlayback::forceNullAudioBackend(true);
    OnBoardWidget::s_isPlaying.store(false);
    OnBoardWidget::setAcquisitionOffset("/data/run.csv", 0.0f);
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "a close" : "a new seek");
        OnBoardPlayback p;
        ASSERT_TRUE(p.open(path, "/data/run.csv"));
        p.startDecodingThread();
        p.requestSeek(28.0);
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!std::isnan(p.peekSeekRequest()) && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        ASSERT_TRUE(std::isnan(p.peekSeekRequest())) << "the decode thread took the seek";
        const int64_t before = bytesReadByThisProcess();
        {
            TimeBound bound(close ? "a close during a key search" : "a seek during a key search",
                            std::chrono::seconds(20 * TimeBound::kSlowBuild));
            if (close) {
                p.close();
            } else {
                p.requestSeek(0.5);
                while (TestMedia::frameIndexOf(p.currentFrame()) != 15 && std::chrono::steady_clock::now() < end)
                    std::this_thread::yield();
                EXPECT_EQ(TestMedia::frameIndexOf(p.currentFrame()), 15);
            }
        }
        EXPECT_LT(bytesReadByThisProcess() - before, 40 * kMiB);
        p.close();
    }
}
