#include "USBConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ConnectionHandler.h"
#include "USBNotOpenException.h"
#include "USBReadErrorException.h"

namespace {

// Reads wait at most this long, so the stop flag is seen promptly on an idle line.
constexpr int kReadWaitMs = 100;
constexpr int kWriteWaitMs = 100;
// A device that fails right after opening (gone, or hung up) is opened at most this often.
constexpr auto kReopenPeriod = std::chrono::milliseconds(100);

void setUpLine(int fd)
{
    termios tty{};
    if (tcgetattr(fd, &tty) != 0)
        return; // not a terminal: keep whatever it has
    cfmakeraw(&tty);
    cfsetospeed(&tty, B115200);
    cfsetispeed(&tty, B115200);
    tty.c_cflag |= CLOCAL | CREAD | CS8;
    tty.c_cflag &= ~(PARENB | CSTOPB | CRTSCTS);
    tty.c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
    tty.c_oflag &= ~OPOST;
    tty.c_cc[VMIN] = 0;
    tty.c_cc[VTIME] = 1;
    tcsetattr(fd, TCSANOW, &tty);
}

} // namespace

USBConnection::USBConnection(DataManager* dataManager, std::pair<std::string, std::string> ids,
                             std::vector<std::string> deviceNodes)
    : vendorId(std::move(ids.first)), productId(std::move(ids.second)), deviceNodes(std::move(deviceNodes)),
      dataManager(dataManager)
{
}

USBConnection::~USBConnection()
{
    // Owners stop a connection first; this only catches one that was not.
    stop();
    std::lock_guard<std::mutex> lock(fdMutex);
    if (fd >= 0)
        ::close(fd);
}

void USBConnection::spawnHandler()
{
    if (!thread.joinable())
        thread = std::thread(&USBConnection::run, this);
}

void USBConnection::stop()
{
    {
        std::lock_guard<std::mutex> lock(pauseMutex);
        stopFlag.store(true);
    }
    pauseCondition.notify_all();
    if (thread.joinable())
        thread.join();
}

void USBConnection::pauseUntil(std::chrono::steady_clock::time_point until)
{
    std::unique_lock<std::mutex> lock(pauseMutex);
    pauseCondition.wait_until(lock, until, [this] { return stopFlag.load(); });
}

void USBConnection::addOutboundConnectionHandler(OutboundConnectionHandler* sink)
{
    std::lock_guard<std::mutex> lock(sinksMutex);
    sinks.push_back(sink);
}

void USBConnection::removeOutboundConnectionHandler(OutboundConnectionHandler* sink)
{
    std::lock_guard<std::mutex> lock(sinksMutex);
    auto it = std::find(sinks.begin(), sinks.end(), sink);
    if (it != sinks.end())
        sinks.erase(it);
}

void USBConnection::setDataManager(DataManager* manager) { dataManager.store(manager); }

void USBConnection::setDeviceNodes(std::vector<std::string> nodes)
{
    std::lock_guard<std::mutex> lock(nodesMutex);
    deviceNodes = std::move(nodes);
}

std::vector<std::string> USBConnection::getDeviceNodes()
{
    std::lock_guard<std::mutex> lock(nodesMutex);
    return deviceNodes;
}

bool USBConnection::connect()
{
    if (open.load())
        return true;
    for (const std::string& path : getDeviceNodes()) {
        // Non-blocking only for the open itself (a modem line must not hold it up); reads block after.
        const int device = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (device < 0)
            continue;
        fcntl(device, F_SETFL, 0);
        setUpLine(device);
        std::lock_guard<std::mutex> lock(fdMutex);
        fd = device;
        open.store(true);
        openCount.fetch_add(1);
        return true;
    }
    open.store(false);
    return false;
}

void USBConnection::closeDevice()
{
    std::lock_guard<std::mutex> lock(fdMutex);
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    open.store(false);
}

bool USBConnection::disconnect()
{
    std::lock_guard<std::mutex> lock(fdMutex);
    if (fd < 0)
        return true;
    const bool closed = ::close(fd) == 0;
    // Linux releases the descriptor even when close reports an error, so it is never closed twice.
    fd = -1;
    open.store(false);
    return closed;
}

void USBConnection::readError()
{
    if (fd >= 0)
        tcflush(fd, TCIFLUSH);
    closeDevice();
    throw USBReadErrorException();
}

bool USBConnection::readFully(uint8_t* buffer, size_t n)
{
    size_t got = 0;
    while (got < n) {
        if (stopFlag.load())
            return false;
        // A failed write from sendData cleared the flag; the descriptor is closed here, on this thread.
        if (!open.load()) {
            closeDevice();
            throw USBNotOpenException();
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kReadWaitMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            readError();
        }
        if (ready == 0)
            continue;
        if (p.revents & (POLLERR | POLLNVAL))
            readError();
        if (!(p.revents & POLLIN))
            readError(); // hung up with nothing left to read
        const ssize_t r = ::read(fd, buffer + got, n - got);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0) {
            // End of file on a hung-up line would otherwise come back at once, forever.
            if (p.revents & POLLHUP)
                readError();
        } else if (errno != EAGAIN && errno != EINTR) {
            readError();
        }
    }
    return true;
}

std::vector<uint8_t> USBConnection::receive()
{
    if (!open.load())
        throw USBNotOpenException();
    uint8_t buffer[16];
    if (!readFully(buffer, 8) || stopFlag.load())
        return {};
    const uint8_t length = buffer[1];
    if (length > 8)
        readError();
    if (!readFully(buffer + 8, length) || stopFlag.load())
        return {};
    return std::vector<uint8_t>(buffer, buffer + 8 + length);
}

void USBConnection::run()
{
    auto lastOpen = std::chrono::steady_clock::time_point{};
    while (!stopFlag.load()) {
        if (!open.load()) {
            pauseUntil(lastOpen + kReopenPeriod);
            if (stopFlag.load())
                break;
            lastOpen = std::chrono::steady_clock::now();
            if (!connect())
                continue;
        }
        std::vector<uint8_t> record;
        try {
            record = receive();
        } catch (const USBNotOpenException&) {
            closeDevice();
            continue;
        } catch (const USBReadErrorException&) {
            closeDevice();
            continue;
        }
        if (!enabled.load() || !open.load() || record.empty())
            continue;

        std::lock_guard<std::mutex> lock(sinksMutex);
        ConnectionHandler::handOverRecord(dataManager.load(), sinks, record, &record);
    }
}

void USBConnection::sendData(const uint8_t* data, uint16_t length, Kelm_MessageType type)
{
    if (!open.load() || data == nullptr || length == 0)
        return;
    std::vector<uint8_t> message(static_cast<size_t>(length) + 1);
    message[0] = static_cast<uint8_t>(type & 0xFF);
    std::copy(data, data + length, message.begin() + 1);
    std::lock_guard<std::mutex> lock(fdMutex);
    if (!open.load() || fd < 0)
        return;
    // A receiver that has stopped taking data would block the caller (the GUI thread) and, through the
    // mutex, the device thread's close; such a device counts as failed.
    pollfd p{fd, POLLOUT, 0};
    const ssize_t written =
        ::poll(&p, 1, kWriteWaitMs) == 1 && (p.revents & POLLOUT) ? ::write(fd, message.data(), message.size()) : -1;
    // The device thread sees the flag, closes the device and opens it again; the message is lost.
    if (written != static_cast<ssize_t>(message.size()))
        open.store(false);
}
