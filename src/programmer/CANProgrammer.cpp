/*
 * Flashes and verifies units over CAN with a simple send and wait protocol. One worker thread runs
 * a job at a time and writes frames; a reader thread polls the channel and hands frames to
 * canRxCallback(), which sets the reply flags under replyMutex and wakes the waiting job. Each
 * step therefore clears the flags, sends its frame and then waits, in that order. stop() wakes
 * both threads and joins them, and jobs end early when they see its flag. Progress and errors go
 * to the DataManager when there is one.
 */
#include "CANProgrammer.h"

#include <pcan/Backend.h>
#include <pcan/Pcan.h>

#include <malloc.h>

#include <algorithm>
#include <exception>

#include "DataManager.h"
#include "HexFileCheck.h"
#include "HexReader.h"

namespace {

constexpr uint16_t kCommandId = 0xE0; // commands and their replies
constexpr uint16_t kDataId = 0xE1;
constexpr uint16_t kReadId = 0xE2;
constexpr uint8_t kQuery = 0x02, kInit = 0x04, kTerminate = 0x05, kAck = 0x06, kNack = 0x07, kSetAddress = 0x08,
                  kErase = 0x09;
// One frame costs at most this many re-initialisations of the channel before the write is given up.
constexpr uint8_t kMaxWriteRetries = 6;
// Including the first frame, 100 frames with 10 ms between them make about one second of sending
// when no ACK comes.
constexpr int kSpamFrames = 100;
constexpr auto kSpamInterval = std::chrono::milliseconds(10);
// Read-back covers the flash; RAM from here on holds nothing a unit keeps.
constexpr uint32_t kLastFlashAddress = 0x1FFFFFFF;

} // namespace

std::string CANProgrammer::adapterFault(uint16_t channel)
{
    return "No CAN adapter on " + pcan::channelName(channel) + ": the interface is missing or not up";
}

CANProgrammer::CANProgrammer() : CANProgrammer(nullptr) {}

CANProgrammer::CANProgrammer(DataManager* manager, bool startReader)
    : dataManager(manager), channel(PCAN_USBBUS1), bitRate(PCAN_BAUD_1M)
{
    // Set before the reader starts, so its first frame already finds a receiver.
    readCallback = [this](uint16_t id, uint8_t* data, uint8_t length) { canRxCallback(id, data, length); };
    // The reader opens the channel on its first read: construction never waits for an adapter.
    if (startReader)
        spawnReader();
}

// Both threads use this object, so they have to be joined before its members go away.
CANProgrammer::~CANProgrammer() { stop(); }

// --- Threads ----------------------------------------------------------------------------------------------------

void CANProgrammer::spawnReader()
{
    // The lock is the one under which stop() sets its flag: once that flag is set, no new reader
    // can appear behind the join. The joinable() test makes a second call do nothing.
    std::lock_guard lock(gateMutex);
    if (!readerThread.joinable() && !stopRequested)
        readerThread = std::thread([this] { readCANMessages(); });
}

void CANProgrammer::stop()
{
    {
        // startJob() tests the flag under the same mutex, so a job is either refused or already
        // stored in worker when the join below looks for it.
        std::lock_guard lock(gateMutex);
        stopRequested = true;
    }
    // Taken and released so that a wait that has just tested the flag is asleep before the notification.
    {
        std::lock_guard lock(replyMutex);
    }
    replyCondition.notify_all();
    {
        std::lock_guard lock(readerMutex);
    }
    readerWake.notify_all();
    // A thread cannot join itself, so a call from the worker or the reader skips its own join.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
        worker.join();
    if (readerThread.joinable() && readerThread.get_id() != std::this_thread::get_id())
        readerThread.join();
}

void CANProgrammer::enable()
{
    std::lock_guard lock(gateMutex);
    enabled = true;
    replyCondition.notify_all();
}

void CANProgrammer::disable()
{
    std::lock_guard lock(gateMutex);
    enabled = false;
    replyCondition.notify_all();
}

bool CANProgrammer::isEnabled()
{
    std::lock_guard lock(gateMutex);
    return enabled;
}

bool CANProgrammer::startJob(uint16_t device, std::function<void()> body)
{
    std::lock_guard lock(gateMutex);
    if (busy || stopRequested)
        return false;
    // Tested and set under one lock, so two callers cannot both start a job. The worker clears it
    // as its last act.
    busy = true;
    // The word of an earlier job (FINISHED, say) must not stand beside a fault this one finds before its
    // first step, nor be read as this device's.
    if (dataManager)
        dataManager->beginProgrammerJob(device);
    // The last job has left its body already (busy was false): this join returns at once.
    if (worker.joinable())
        worker.join();
    // Drops replies that arrived after the previous job ended, before the new thread can look at
    // the flags.
    clearReplies();
    worker = std::thread([this, body = std::move(body)] {
        try {
            body();
        } catch (...) {
            // Each job reports its own failures; nothing may leave the thread.
        }
        // Reading a HEX file of a megabyte makes tens of thousands of small records on this thread; freed,
        // their pages would stay with the allocator for the program's life. Hand them back.
        malloc_trim(0);
        busy = false;
    });
    return true;
}

void CANProgrammer::setReadCallback(ReadCallback callback)
{
    // The reader holds this mutex while it runs the callback, so once another thread's call
    // returns, the old callback is no longer running.
    std::lock_guard lock(callbackMutex);
    readCallback = std::move(callback);
}

bool CANProgrammer::connectCAN()
{
    if (CAN_Initialize(channel, bitRate, 0, 0, 0) != PCAN_ERROR_OK)
        return false;
    // Lets through the range 0xE0 to 0xE2, both ends included, with standard identifiers. It is
    // set after each successful initialisation, so a reopened channel is filtered as well. An ID
    // added outside this range would not reach the reader.
    CAN_FilterMessages(channel, kCommandId, kReadId, PCAN_MODE_STANDARD);
    return true;
}

void CANProgrammer::readCANMessages()
{
    while (!stopRequested) {
        TPCANMsg frame{};
        TPCANTimestamp timestamp{};
        const TPCANStatus result = CAN_Read(channel, &frame, &timestamp);
        if (result == PCAN_ERROR_OK) {
            std::lock_guard lock(callbackMutex);
            if (readCallback) {
                // An exception leaving a thread's function would end the program, so one from the
                // callback costs only its frame.
                try {
                    readCallback(static_cast<uint16_t>(frame.ID), frame.DATA, frame.LEN);
                } catch (...) {
                }
            }
            continue; // queued frames are drained back to back
        }
        // A channel that is not open yet is opened here and read again at once. If opening fails,
        // the loop falls through to the wait below and tries again on the next round.
        if (result == PCAN_ERROR_INITIALIZE && connectCAN())
            continue;
        // Nothing queued, no adapter, or a bus error: no frame this time. A failed read's buffer holds no
        // frame, so it never goes to the receive path.
        const auto idle = std::chrono::microseconds(readerPoll.load());
        std::unique_lock lock(readerMutex);
        // During a job the wait is capped at kJobPoll, and a written frame ends it early, since a
        // reply is likely to follow. Outside jobs the longer poll interval applies.
        readerWake.wait_for(lock, busy ? std::min(idle, kJobPoll) : idle,
                            [this] { return frameWritten || stopRequested; });
        // Reset under the lock, so one written frame cuts short one wait and not the following
        // ones.
        frameWritten = false;
    }
}

// --- Receive path -----------------------------------------------------------------------------------------------

void CANProgrammer::canRxCallback(uint16_t id, uint8_t* data, uint8_t length)
{
    // Runs on the reader thread. Command replies have the same seven-byte form as writeCommand()
    // builds; other lengths are ignored.
    if (id == kCommandId && length == 7 && data) {
        if (data[0] == kAck || data[0] == kNack) {
            {
                std::lock_guard lock(replyMutex);
                (data[0] == kAck ? ackReceived : nackReceived) = true;
            }
            replyCondition.notify_all();
        } else if (data[0] == kQuery && dataManager) {
            // Four characters without a terminating zero. The number before them is sent low byte
            // first: bytes 0x34 and 0x12 give 0x1234.
            char name[4] = {char(data[3]), char(data[4]), char(data[5]), char(data[6])};
            dataManager->addBootloaderIDEntry(data[1] | data[2] << 8, name);
        }
    } else if (id == kReadId && length > 0 && data) {
        // A reply without a byte carries no value: it is not taken for a byte 0.
        {
            std::lock_guard lock(replyMutex);
            // Value and flag change under one lock, so a waiter that sees readPending cleared is
            // not left with the previous value.
            readValue = data[0];
            readPending = false;
        }
        replyCondition.notify_all();
    }
}

// --- Frames and waits -------------------------------------------------------------------------------------------

bool CANProgrammer::writeCanMessage(uint16_t id, const uint8_t* data, uint8_t length, uint8_t depth)
{
    TPCANMsg message{};
    message.ID = id;
    message.MSGTYPE = PCAN_MESSAGE_STANDARD;
    // Data beyond eight bytes, the most a classic CAN frame holds, is cut. A null pointer gives
    // length 0, and the copy below then moves nothing.
    message.LEN = data ? std::min<uint8_t>(length, 8) : 0;
    std::copy_n(data ? data : message.DATA, message.LEN, message.DATA);
    // A failed write reopens the channel and tries again. Counting from depth 0, a frame is
    // written at most seven times, at depths 0 to 6; a failed reopening ends the attempts at once.
    for (;; ++depth) {
        if (CAN_Write(channel, &message) == PCAN_ERROR_OK) {
            {
                // Set under the reader's mutex, so a reader between testing the flag and falling
                // asleep does not miss it.
                std::lock_guard lock(readerMutex);
                frameWritten = true;
            }
            readerWake.notify_one();
            return true;
        }
        if (!connectCAN()) {
            error(id, adapterFault(channel));
            status("Connect Error");
            return false;
        }
        if (depth >= kMaxWriteRetries) {
            status("Write Error");
            error(id, "Unable to write");
            return false;
        }
    }
}

bool CANProgrammer::writeCommand(uint8_t code, uint16_t device, uint32_t argument)
{
    // Multi-byte values go low byte first: device 0x1234 with argument 0x08004000 is sent as the
    // code followed by 34 12 00 40 00 08.
    const uint8_t frame[7] = {code,
                              uint8_t(device),
                              uint8_t(device >> 8),
                              uint8_t(argument),
                              uint8_t(argument >> 8),
                              uint8_t(argument >> 16),
                              uint8_t(argument >> 24)};
    return writeCanMessage(kCommandId, frame, 7);
}

void CANProgrammer::clearReplies()
{
    // Has to run before the frame is sent. Clearing afterwards could wipe out a reply that came
    // quickly, and the wait would then time out.
    std::lock_guard lock(replyMutex);
    ackReceived = false;
    nackReceived = false;
}

std::chrono::microseconds CANProgrammer::scaled(uint64_t timeoutMs) const
{
    // Milliseconds to microseconds, stretched or shortened by timeoutScale: 500 ms at a scale of
    // 0.1 becomes 50000 microseconds. Fractions of a microsecond are dropped.
    return std::chrono::microseconds(static_cast<int64_t>(static_cast<double>(timeoutMs) * 1000.0 * timeoutScale));
}

bool CANProgrammer::pause(std::chrono::microseconds duration)
{
    std::unique_lock lock(replyMutex);
    // Returns false only when a stop cut the pause short. Replies notify the same condition, but
    // the predicate sends the wait back to sleep for the rest of the time.
    return !replyCondition.wait_for(lock, duration, [this] { return stopRequested.load(); });
}

bool CANProgrammer::waitACK(uint64_t timeoutMs, uint16_t device)
{
    // A fixed deadline, so wake-ups that bring no reply do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeoutMs);
    bool ack, nack;
    {
        std::unique_lock lock(replyMutex);
        replyCondition.wait_until(lock, deadline, [this] { return ackReceived || nackReceived || stopRequested; });
        // Flags are copied under the lock and reported after its release, so the DataManager is
        // not called with replyMutex held.
        ack = ackReceived;
        nack = nackReceived;
    }
    // A stop ends the wait without an error report. After that a NACK outweighs an ACK when both
    // have arrived.
    if (stopRequested)
        return false;
    if (nack) {
        error(device, "NACK Received");
        return false;
    }
    if (!ack) {
        error(device, "Timeout Expired");
        return false;
    }
    return true;
}

bool CANProgrammer::waitRead(uint64_t timeoutMs, uint16_t device)
{
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeoutMs);
    bool pending, nack;
    {
        std::unique_lock lock(replyMutex);
        // Like waitACK(), but success is the data byte that clears readPending. The caller must
        // have set that flag before sending its request, or the wait ends at once.
        replyCondition.wait_until(lock, deadline, [this] { return !readPending || nackReceived || stopRequested; });
        pending = readPending;
        nack = nackReceived;
    }
    if (stopRequested)
        return false;
    if (nack) {
        error(device, "NACK Received");
        return false;
    }
    if (pending) {
        error(device, "Timeout Expired");
        return false;
    }
    return true;
}

// --- Operations -------------------------------------------------------------------------------------------------

void CANProgrammer::onGetBootloaderID()
{
    // Not during a job, whose frames the query would mix with. The answers come later through
    // canRxCallback() and fill the list emptied here.
    if (busy)
        return;
    if (dataManager)
        dataManager->clearBootloaderIDEntries();
    writeCommand(kQuery, 0);
}

void CANProgrammer::onFlash(uint16_t device, std::string hexPath, bool spamInit)
{
    // Path and device are captured by value because the job goes on after this call has returned.
    startJob(device, [this, device, hexPath = std::move(hexPath), spamInit] { flashJob(device, hexPath, spamInit); });
}

void CANProgrammer::onVerify(uint16_t device, std::string hexPath)
{
    startJob(device, [this, device, hexPath = std::move(hexPath)] { verifyJob(device, hexPath); });
}

CANProgrammer::Image CANProgrammer::cut(const std::map<uint32_t, std::vector<uint8_t>>& records)
{
    // Cuts each record into pieces of up to 16 bytes whose data lies in one shared buffer. A
    // 40-byte record at 0x1000 gives pieces at 0x1000, 0x1010 and 0x1020 of 16, 16 and 8 bytes.
    // The map's order keeps the pieces in ascending record address, and an empty record gives
    // none.
    Image image;
    size_t total = 0, count = 0;
    for (const auto& [address, bytes] : records) {
        total += bytes.size();
        // Rounded up, (40 + 15) / 16 = 3, so both reservations are exact and neither vector grows
        // while it is filled.
        count += (bytes.size() + 15) / 16;
    }
    image.bytes.reserve(total);
    image.pieces.reserve(count);
    for (const auto& [address, bytes] : records)
        for (size_t at = 0; at < bytes.size(); at += 16) {
            const size_t length = std::min<size_t>(16, bytes.size() - at);
            image.pieces.push_back({address + static_cast<uint32_t>(at), static_cast<uint32_t>(image.bytes.size()),
                                    static_cast<uint8_t>(length)});
            image.bytes.insert(image.bytes.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                               bytes.begin() + static_cast<ptrdiff_t>(at + length));
        }
    return image;
}

bool CANProgrammer::loadImage(uint16_t device, const std::string& hexPath, Image* image)
{
    // Read once: the image flashed is the text that was checked, whatever happens to the file meanwhile.
    std::string text;
    const std::string fault = check_hex_file(hexPath, &text);
    // A fault is reported and *image stays as it was.
    if (!fault.empty()) {
        error(device, fault);
        return false;
    }
    *image = cut(parse_hex_text(text));
    return true;
}

void CANProgrammer::flashJob(uint16_t device, const std::string& hexPath, bool spamInit)
{
    try {
        Image image;
        // The file is loaded before the first frame goes out, so an unusable one leaves the unit
        // untouched.
        if (!loadImage(device, hexPath, &image))
            return;
        if (!sendFlashWrite(device, spamInit) || !waitACK(spamInit ? kSpamInitTimeout : kInitTimeout, device))
            return;
        // Several INIT frames may each be answered. ACKs that arrive during this pause are dropped
        // by the clearReplies() in eraseFlash() and so do not pass for the reply to the erase
        // command.
        if (spamInit && !pause(kSpamSettle))
            return;
        // A failure here returns without the terminate command, so that command is sent only after
        // each piece has been acknowledged.
        if (!eraseFlash(device) || !flashImage(device, image))
            return;
        sendTerminateFlash(device);
    } catch (const std::exception& e) {
        error(device, e.what());
    } catch (...) {
        error(device, "Unknown error");
    }
}

bool CANProgrammer::sendFlashWrite(uint16_t device, bool spamInit)
{
    status("INIT");
    clearReplies();
    // A frame that cannot be written has been reported as what it is (no adapter, a write error): no
    // reply is awaited for it.
    if (!writeCommand(kInit, device))
        return false;
    // Starts at 1 because the first frame is already out. An ACK ends the loop but stays set, so
    // the waitACK() that follows in flashJob() succeeds at once.
    for (int sent = 1; spamInit && sent < kSpamFrames; ++sent) {
        {
            std::lock_guard lock(replyMutex);
            if (ackReceived)
                break;
        }
        if (!pause(kSpamInterval) || !writeCommand(kInit, device))
            return false;
    }
    return !stopRequested;
}

bool CANProgrammer::eraseFlash(uint16_t device)
{
    clearReplies();
    status("ERASE");
    return writeCommand(kErase, device) && waitACK(kEraseTimeout, device);
}

bool CANProgrammer::flashImage(uint16_t device, const Image& image)
{
    status("FLASH");
    // Data frames carry no address, so a set-address command goes out only where a piece does not
    // follow on from the last. After 16 bytes at 0x1000 a piece at 0x1010 needs none, one at
    // 0x2000 does. Starting at 0 means an image that begins at address 0 sends none first.
    uint32_t expected = 0;
    for (const Image::Piece& piece : image.pieces) {
        if (dataManager)
            dataManager->setCurrentChunkAddress(piece.address);
        if (piece.address != expected) {
            clearReplies();
            if (!writeCommand(kSetAddress, device, piece.address) || !waitACK(kFrameTimeout, device))
                return false;
        }
        // One frame holds up to eight bytes and is acknowledged before the next is sent: a 13-byte
        // piece goes as 8 and 5.
        for (uint8_t at = 0; at < piece.length; at += 8) {
            clearReplies();
            const auto length = std::min<uint8_t>(8, piece.length - at);
            if (!writeCanMessage(kDataId, image.data(piece) + at, length) || !waitACK(kFrameTimeout, device))
                return false;
        }
        expected = piece.address + piece.length;
    }
    return true;
}

bool CANProgrammer::sendTerminateFlash(uint16_t device)
{
    if (!writeCommand(kTerminate, device))
        return false; // the write rule has reported it; the unit did not hear that the image is whole
    // No reply is awaited: the word means that the terminate frame was written.
    status("FINISHED");
    return true;
}

void CANProgrammer::verifyJob(uint16_t device, const std::string& hexPath)
{
    try {
        Image image;
        if (!loadImage(device, hexPath, &image))
            return;
        if (verifyFlash(device))
            readFlash(device, hexPath, image);
    } catch (const std::exception& e) {
        error(device, e.what());
    } catch (...) {
        error(device, "Unknown error");
    }
}

bool CANProgrammer::verifyFlash(uint16_t device)
{
    clearReplies();
    // Opens the session with the same INIT command as flashing, but erases nothing and sets no
    // status word.
    return writeCommand(kInit, device) && waitACK(kInitTimeout, device);
}

bool CANProgrammer::readFlash(uint16_t device, const std::string& hexPath, const Image& image)
{
    int mismatches = 0;
    for (const Image::Piece& piece : image.pieces) {
        // Skips the piece and goes on, so an image with parts in both regions still has its flash
        // part compared.
        if (piece.address > kLastFlashAddress)
            continue;
        uint32_t address = piece.address;
        // Only the first byte of each 32-bit word comes back.
        for (uint8_t j = 0; j < piece.length; j += 4, address += 4) {
            {
                // Flags and value are reset together before the request goes out, so the reply
                // cannot fall between two resets.
                std::lock_guard lock(replyMutex);
                ackReceived = false;
                nackReceived = false;
                readPending = true;
                readValue = 0;
            }
            const uint8_t request[4] = {uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16),
                                        uint8_t(address >> 24)};
            if (!writeCanMessage(kReadId, request, 4) || !waitRead(kFrameTimeout, device))
                return false;
            // j steps by four, so a full 16-byte piece is checked at its bytes 0, 4, 8 and 12.
            // Mismatches are counted and do not stop the reading.
            if (readValue != image.data(piece)[j])
                ++mismatches;
        }
    }
    if (!dataManager)
        return true;
    if (mismatches > 0)
        dataManager->setReadError("The verifying process has found inconsistencies");
    else
        dataManager->setReadCompleted(device, hexPath);
    // True means that the read-back ran to its end, with or without mismatches; false is returned
    // only when a request or its reply failed.
    return true;
}

// --- Reports ----------------------------------------------------------------------------------------------------

void CANProgrammer::status(const std::string& word)
{
    // The default constructor passes no manager, so both report functions must cope with null.
    if (dataManager)
        dataManager->setProgrammerStatus(word);
}

void CANProgrammer::error(uint16_t device, const std::string& text)
{
    if (dataManager)
        dataManager->setBootloaderError(device, text);
}
