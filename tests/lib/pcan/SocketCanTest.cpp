// SocketCAN without an adapter (this machine's kernel has no CAN sockets) and the interface lookup on a
// made-up sysfs folder.
#include <gtest/gtest.h>

#include <pcan/Pcan.h>
#include <pcan/SimulatedBus.h>
#include <pcan/SocketCan.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Sysfs {
public:
    Sysfs()
    {
        char pattern[] = "/tmp/kelm_sysfs_XXXXXX";
        root = mkdtemp(pattern);
    }
    ~Sysfs() { fs::remove_all(root); }
    void add(const std::string& name, int type, const std::string& driver = "")
    {
        fs::create_directories(root / name);
        std::ofstream(root / name / "type") << type << "\n";
        if (!driver.empty()) {
            fs::create_directories(root / "drivers" / driver);
            fs::create_directories(root / name / "device");
            fs::create_directory_symlink(root / "drivers" / driver, root / name / "device" / "driver");
        }
    }
    fs::path root;
};

TEST(SocketCanTest, ChannelsMapToThePeakUsbInterfacesElseCanN)
{
    Sysfs sys;
    EXPECT_EQ(pcan::socketCanInterface(sys.root.string(), 0), "can0");
    sys.add("eth0", 1);
    sys.add("can0", 280, "gs_usb");
    sys.add("can7", 280, "peak_usb");
    sys.add("can2", 280, "peak_usb");
    sys.add("vcan0", 280);
    EXPECT_EQ(pcan::socketCanInterface(sys.root.string(), 0), "can2");
    EXPECT_EQ(pcan::socketCanInterface(sys.root.string(), 1), "can7");
    EXPECT_EQ(pcan::socketCanInterface(sys.root.string(), 2), "can2") << "fewer adapters: can<index>";
    EXPECT_EQ(pcan::socketCanInterface((sys.root / "absent").string(), 0), "can0");
}

// The reader retries every 10 ms for the program's life: without an adapter every call fails at once,
// quietly, and the system is asked at most once a second.
TEST(SocketCanTest, WithoutAnAdapterEveryCallFailsCheaplyAndQuietly)
{
    Sysfs sys; // no CAN interface at all
    pcan::SocketCanBackend backend(sys.root.string());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 500; ++i)
        EXPECT_NE(backend.initialize(PCAN_USBBUS1, PCAN_BAUD_1M), PCAN_ERROR_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_LE(backend.lookups(), 2);

    TPCANMsg m{};
    m.ID = 0xE0;
    m.LEN = 7;
    EXPECT_EQ(backend.read(PCAN_USBBUS1, &m, nullptr), PCAN_ERROR_INITIALIZE);
    EXPECT_EQ(backend.write(PCAN_USBBUS1, m), PCAN_ERROR_INITIALIZE);
    EXPECT_EQ(backend.filterMessages(PCAN_USBBUS1, 0xE0, 0xE2, PCAN_MODE_STANDARD), PCAN_ERROR_INITIALIZE);
    EXPECT_EQ(backend.read(0x99, &m, nullptr), PCAN_ERROR_ILLHW) << "not a USB channel";

    // The same through the CAN_* calls on the machine's own interfaces.
    pcan::useSocketCan();
    TPCANMsg r{};
    if (CAN_Initialize(PCAN_USBBUS1, PCAN_BAUD_1M) != PCAN_ERROR_OK) {
        EXPECT_EQ(CAN_Read(PCAN_USBBUS1, &r, nullptr), PCAN_ERROR_INITIALIZE);
    }
}

} // namespace
