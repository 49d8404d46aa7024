/*
 * Serves PCAN-style calls through Linux SocketCAN raw sockets. A handle selects one of eight
 * channel slots, and its offset from PCAN_USBBUS1 selects a network interface found by scanning
 * sysfs. Initialize must succeed before filtering, reading or writing; a channel's mutex guards
 * its socket, filter range and cached lookup during these calls. When a read or write finds the
 * interface gone, it closes the socket, so calls report PCAN_ERROR_INITIALIZE until the channel is
 * initialized again.
 */
#include "pcan/SocketCan.h"

#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace pcan {

namespace fs = std::filesystem;

namespace {
constexpr auto kRescan = std::chrono::seconds(1);
constexpr int kArphrdCan = 280; // the link type sysfs reports for CAN interfaces

bool isCan(const fs::path& interface)
{
    // A missing or unreadable file makes the extraction fail, so the entry counts as not CAN.
    std::ifstream in(interface / "type");
    int type = 0;
    return in >> type && type == kArphrdCan;
}

bool isPeakUsb(const fs::path& interface)
{
    std::error_code ec;
    // The link ends in the driver's name, as in ../../bus/usb/drivers/peak_usb, so only its last
    // component is compared. Interfaces without a device link, such as virtual ones, set ec and
    // are rejected.
    const fs::path driver = fs::read_symlink(interface / "device" / "driver", ec);
    return !ec && driver.filename() == "peak_usb";
}

// Whether sysfs reports the interface as brought up (IFF_UP in its "flags"); true when it says nothing.
bool isUp(const fs::path& interface)
{
    std::ifstream in(interface / "flags");
    unsigned long flags = 0;
    if (!(in >> std::hex >> flags))
        return true;
    // Bit 0 is IFF_UP: 0x40081 counts as up, 0x40080 as down.
    return (flags & 0x1) != 0;
}

// errno values after which the interface is gone (unplugged or taken down): the channel must be opened anew.
bool vanished(int error)
{
    return error == ENETDOWN || error == ENODEV || error == ENXIO || error == EBADF || error == ENETUNREACH;
}
} // namespace

std::string socketCanInterface(const std::string& sysClassNet, int index)
{
    std::vector<std::string> peak;
    std::error_code ec;
    // The error_code overloads keep a missing or changing directory from throwing; the scan just
    // ends and the names found so far are used.
    for (fs::directory_iterator it(sysClassNet, ec), end; !ec && it != end; it.increment(ec))
        if (isCan(it->path()) && isPeakUsb(it->path()))
            peak.push_back(it->path().filename().string());
    // Directory order is unspecified, so sorting keeps the index-to-interface mapping repeatable.
    std::sort(peak.begin(), peak.end());
    if (index >= 0 && index < static_cast<int>(peak.size()))
        return peak[static_cast<size_t>(index)];
    // With no matching PEAK interface the index becomes the name itself: index 0 gives "can0",
    // whether or not it exists.
    return "can" + std::to_string(index);
}

SocketCanBackend::SocketCanBackend(std::string folder) : sysClassNet(std::move(folder)) {}

SocketCanBackend::~SocketCanBackend()
{
    for (Channel& c : channels) {
        std::lock_guard lock(c.mutex);
        closeLocked(c);
    }
}

// Has its own mutex, so it need not wait for a busy channel. Initialize takes this one while
// holding a channel mutex; taking them in the opposite order elsewhere could deadlock.
int SocketCanBackend::lookups() const
{
    std::lock_guard lock(countMutex);
    return lookupCount;
}

SocketCanBackend::Channel* SocketCanBackend::channelFor(TPCANHandle handle)
{
    if (handle < PCAN_USBBUS1 || handle > PCAN_USBBUS8)
        return nullptr;
    return &channels[handle - PCAN_USBBUS1];
}

// The caller must hold c.mutex. Setting fd to -1 marks the channel as closed and makes a repeated
// call harmless.
void SocketCanBackend::closeLocked(Channel& c)
{
    if (c.fd >= 0)
        ::close(c.fd);
    c.fd = -1;
}

// Reopens the channel if it is already open. The baud rate is ignored: the interface keeps the bit
// rate configured in the system.
TPCANStatus SocketCanBackend::initialize(TPCANHandle handle, TPCANBaudrate)
{
    Channel* c = channelFor(handle);
    if (!c)
        return PCAN_ERROR_ILLHW;
    std::lock_guard lock(c->mutex);
    closeLocked(*c);
    const Clock::time_point now = Clock::now();
    // Failed lookups are cached too, as index 0, so frequent retries on an absent interface scan
    // sysfs at most about once per second.
    if (!c->everLookedUp || now - c->lookedUp >= kRescan) {
        const std::string name = socketCanInterface(sysClassNet, handle - PCAN_USBBUS1);
        c->interfaceIndex = if_nametoindex(name.c_str());
        if (c->interfaceIndex != 0 && !isUp(fs::path(sysClassNet) / name))
            c->interfaceIndex = 0;
        c->lookedUp = now;
        c->everLookedUp = true;
        std::lock_guard count(countMutex);
        ++lookupCount;
    }
    if (c->interfaceIndex == 0)
        return PCAN_ERROR_ILLHW;

    const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) {
        c->everLookedUp = false; // try the lookup again next time, the system may have changed
        return PCAN_ERROR_NODRIVER;
    }
    // Our own frames stay out of our receive queue (the kernel's default, said here on purpose).
    const int off = 0;
    ::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &off, sizeof off);
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(c->interfaceIndex);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // The cached index may belong to an interface that has since gone, so the next attempt
        // must not wait for kRescan.
        c->everLookedUp = false;
        return PCAN_ERROR_ILLHW;
    }
    c->fd = fd;
    // A new socket receives all data frames by default, so resetting the range to all 29-bit
    // identifiers needs no kernel filter call. An earlier filterMessages setting is lost here.
    c->from = 0;
    c->to = 0x1FFFFFFF;
    c->mode = PCAN_MODE_EXTENDED;
    return PCAN_ERROR_OK;
}

void SocketCanBackend::applyFilterLocked(Channel& c)
{
    // A short range is filtered in the kernel, one exact identifier each; a longer one only here, in accepts().
    std::vector<can_filter> filters;
    // 0x100 to 0x13F differs by 63 and gives 64 exact filters; 0x100 to 0x140 gives the single
    // zero-mask filter, which matches every frame.
    if (c.to - c.from < 64) {
        const canid_t kind = c.mode == PCAN_MODE_STANDARD ? 0 : CAN_EFF_FLAG;
        // Including CAN_EFF_FLAG in the mask makes the frame kind count: a filter for standard
        // 0x123 does not match extended 0x123.
        const canid_t mask = (c.mode == PCAN_MODE_STANDARD ? CAN_SFF_MASK : CAN_EFF_MASK) | CAN_EFF_FLAG;
        for (DWORD id = c.from; id <= c.to; ++id)
            filters.push_back(can_filter{static_cast<canid_t>(id) | kind, mask});
    } else {
        filters.push_back(can_filter{0, 0});
    }
    ::setsockopt(c.fd, SOL_CAN_RAW, CAN_RAW_FILTER, filters.data(),
                 static_cast<socklen_t>(filters.size() * sizeof(can_filter)));
}

bool SocketCanBackend::accepts(const Channel& c, DWORD id, bool extended) const
{
    if (c.mode == PCAN_MODE_STANDARD && extended)
        return false;
    return id >= c.from && id <= c.to;
}

TPCANStatus SocketCanBackend::filterMessages(TPCANHandle handle, DWORD from, DWORD to, TPCANMode mode)
{
    Channel* c = channelFor(handle);
    if (!c)
        return PCAN_ERROR_ILLHW;
    std::lock_guard lock(c->mutex);
    if (c->fd < 0)
        return PCAN_ERROR_INITIALIZE;
    // Ordering the bounds keeps the unsigned subtraction in applyFilterLocked from wrapping when
    // they arrive reversed.
    c->from = std::min(from, to);
    c->to = std::max(from, to);
    c->mode = mode;
    applyFilterLocked(*c);
    return PCAN_ERROR_OK;
}

// Never blocks. After 64 skipped frames it reports an empty queue even if more are waiting; the
// next call carries on from there.
TPCANStatus SocketCanBackend::read(TPCANHandle handle, TPCANMsg* message, TPCANTimestamp* timestamp)
{
    Channel* c = channelFor(handle);
    if (!c)
        return PCAN_ERROR_ILLHW;
    std::lock_guard lock(c->mutex);
    if (c->fd < 0)
        return PCAN_ERROR_INITIALIZE;
    // Frames outside the filter may still be queued from before it was set: skip a bounded number of them.
    for (int skipped = 0; skipped < 64; ++skipped) {
        can_frame frame{};
        const ssize_t n = ::recv(c->fd, &frame, sizeof frame, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return PCAN_ERROR_QRCVEMPTY;
            if (vanished(errno)) {
                closeLocked(*c);
                return PCAN_ERROR_INITIALIZE;
            }
            return PCAN_ERROR_UNKNOWN;
        }
        if (n != static_cast<ssize_t>(sizeof frame) || (frame.can_id & CAN_ERR_FLAG))
            continue;
        const bool extended = (frame.can_id & CAN_EFF_FLAG) != 0;
        const DWORD id = frame.can_id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
        if (!accepts(*c, id, extended))
            continue;
        // Clearing first leaves the data bytes beyond LEN at zero.
        std::memset(message, 0, sizeof *message);
        message->ID = id;
        message->MSGTYPE = static_cast<TPCANMessageType>((extended ? PCAN_MESSAGE_EXTENDED : 0) |
                                                         ((frame.can_id & CAN_RTR_FLAG) ? PCAN_MESSAGE_RTR : 0));
        message->LEN = std::min<BYTE>(frame.can_dlc, 8);
        std::memcpy(message->DATA, frame.data, message->LEN);
        if (timestamp) {
            // This is the time of reading, not of arrival on the bus. For example, 5000123 µs
            // becomes millis 5000 and micros 123; millis_overflow holds the bits above the low 32
            // of the millisecond count.
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
            timestamp->millis = static_cast<DWORD>(us / 1000);
            timestamp->millis_overflow = static_cast<WORD>((us / 1000) >> 32);
            timestamp->micros = static_cast<WORD>(us % 1000);
        }
        return PCAN_ERROR_OK;
    }
    return PCAN_ERROR_QRCVEMPTY;
}

TPCANStatus SocketCanBackend::write(TPCANHandle handle, const TPCANMsg& message)
{
    Channel* c = channelFor(handle);
    if (!c)
        return PCAN_ERROR_ILLHW;
    // Checked before the copy below, since a classic CAN frame holds only 8 data bytes.
    if (message.LEN > 8)
        return PCAN_ERROR_ILLPARAMVAL;
    std::lock_guard lock(c->mutex);
    if (c->fd < 0)
        return PCAN_ERROR_INITIALIZE;
    can_frame frame{};
    const bool extended = (message.MSGTYPE & PCAN_MESSAGE_EXTENDED) != 0;
    frame.can_id = (message.ID & (extended ? CAN_EFF_MASK : CAN_SFF_MASK)) | (extended ? CAN_EFF_FLAG : 0) |
                   ((message.MSGTYPE & PCAN_MESSAGE_RTR) ? CAN_RTR_FLAG : 0);
    frame.can_dlc = message.LEN;
    std::memcpy(frame.data, message.DATA, message.LEN);
    if (::send(c->fd, &frame, sizeof frame, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof frame))
        return PCAN_ERROR_OK;
    // A full queue is temporary: the channel stays open and the caller can send again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
        return PCAN_ERROR_QXMTFULL;
    if (vanished(errno)) {
        closeLocked(*c);
        return PCAN_ERROR_INITIALIZE;
    }
    return PCAN_ERROR_UNKNOWN;
}

// Scans sysfs on each call with a valid handle, bypassing the channel's cache and the lookup
// count, and works without an initialized channel.
std::string SocketCanBackend::channelName(TPCANHandle handle) const
{
    if (handle < PCAN_USBBUS1 || handle > PCAN_USBBUS8)
        return "no CAN interface";
    return socketCanInterface(sysClassNet, handle - PCAN_USBBUS1);
}

TPCANStatus SocketCanBackend::uninitialize(TPCANHandle handle)
{
    Channel* c = channelFor(handle);
    if (!c)
        return PCAN_ERROR_ILLHW;
    std::lock_guard lock(c->mutex);
    if (c->fd < 0)
        return PCAN_ERROR_INITIALIZE;
    closeLocked(*c);
    return PCAN_ERROR_OK;
}

} // namespace pcan
