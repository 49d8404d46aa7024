#pragma once
// The CAN bootloader programmer: lists the control units that answer an identifier query, flashes one of them
// from an Intel HEX image (initialise, erase, the image frame by frame with an acknowledge after each,
// terminate) and reads an image back to compare it, through the CAN adapter (lib/pcan). Every result goes into
// the data manager (status word, error text, device list, address being flashed), where the programmer panel
// reads it each frame.
//
// Threads: the reader polls the adapter from construction to stop(), opening the channel whenever it reads as
// not initialised, and hands every frame to the receive path; one job (flash or verify) at a time runs on the
// worker. stop() wakes every wait of a running job and joins both threads, so nothing touches the data
// manager after it returns.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DataManager;

class CANProgrammer {
public:
    using ReadCallback = std::function<void(uint16_t id, uint8_t* data, uint8_t length)>;

    CANProgrammer();
    // `startReader` false builds a programmer without its reader thread (spawnReader starts it later).
    explicit CANProgrammer(DataManager* dataManager, bool startReader = true);
    ~CANProgrammer();
    CANProgrammer(const CANProgrammer&) = delete;
    CANProgrammer& operator=(const CANProgrammer&) = delete;

    // Starts a flash job unless a job runs (then nothing happens).
    void onFlash(uint16_t device, std::string hexPath, bool spamInit);
    // Empties the device list and asks every bootloader on the bus for its identifier; replies fill the list
    // as they come. Does nothing while a job runs, whose frames the query would answer in between.
    void onGetBootloaderID();
    // Starts a verify job unless a job runs.
    void onVerify(uint16_t device, std::string hexPath);
    void stop();
    bool isBusy() const { return busy.load(); }

    // The receive path: acknowledges, rejects, identifier replies and read-back replies.
    void canRxCallback(uint16_t id, uint8_t* data, uint8_t length);
    bool connectCAN();
    void setReadCallback(ReadCallback callback);
    void getBootloaderID() { onGetBootloaderID(); }
    void spawnReader();
    void enable();
    void disable();
    bool isEnabled();
    void setDataManager(DataManager* manager) { dataManager = manager; }
    DataManager* getDataManager() const { return dataManager; }
    void send(uint8_t*, int) {}

    // Test and benchmark settings. Every reply time-out is multiplied by `scale`, so that a test of a 30 s
    // wait takes a fraction of a second; `poll` replaces the reader's 10 ms pause when nothing is queued.
    void setTimeoutScale(double scale) { timeoutScale = scale; }
    void setReaderPoll(std::chrono::microseconds poll) { readerPoll = poll.count(); }

    // Reply time-outs, in milliseconds.
    static constexpr uint64_t kInitTimeout = 2000;
    static constexpr uint64_t kSpamInitTimeout = 10000;
    static constexpr uint64_t kEraseTimeout = 30000;
    static constexpr uint64_t kFrameTimeout = 2000;
    // After a Spam Init acknowledge: long enough for the replies to the repeated initialise frames still on
    // their way (the unit's reply time plus two reader polls), so none is taken for the erase acknowledge.
    static constexpr std::chrono::milliseconds kSpamSettle{100};

    // An image as it goes out: each HEX record in pieces of at most 16 bytes (two data frames), the bytes of
    // them all back to back in one block. Two allocations, however many records: a megabyte's worth of small
    // ones would stay with the allocator after the flash.
    struct Image {
        struct Piece {
            uint32_t address;
            uint32_t offset; // into bytes
            uint8_t length;
        };
        std::vector<Piece> pieces;
        std::vector<uint8_t> bytes;
        const uint8_t* data(const Piece& piece) const { return bytes.data() + piece.offset; }
    };
    static Image cut(const std::map<uint32_t, std::vector<uint8_t>>& records);
    // The error shown when the adapter behind `channel` cannot be opened.
    static std::string adapterFault(uint16_t channel);

private:
    // Starts `body`, a job of `device`, on the worker unless a job runs or the programmer stopped.
    bool startJob(uint16_t device, std::function<void()> body);
    void readCANMessages();
    bool writeCanMessage(uint16_t id, const uint8_t* data, uint8_t length, uint8_t depth = 0);
    void clearReplies();
    bool waitACK(uint64_t timeoutMs, uint16_t device);
    bool waitRead(uint64_t timeoutMs, uint16_t device);
    // Sleeps unless stop() comes first; false when stopped.
    bool pause(std::chrono::microseconds duration);
    std::chrono::microseconds scaled(uint64_t timeoutMs) const;

    // Reads and checks a HEX file before any frame goes out; false (with the error reported) when unfit.
    bool loadImage(uint16_t device, const std::string& hexPath, Image* image);
    void flashJob(uint16_t device, const std::string& hexPath, bool spamInit);
    void verifyJob(uint16_t device, const std::string& hexPath);
    bool sendFlashWrite(uint16_t device, bool spamInit);
    bool eraseFlash(uint16_t device);
    bool flashImage(uint16_t device, const Image& image);
    bool sendTerminateFlash(uint16_t device);
    bool verifyFlash(uint16_t device);
    bool readFlash(uint16_t device, const std::string& hexPath, const Image& image);
    bool writeCommand(uint8_t code, uint16_t device, uint32_t argument = 0);

    void status(const std::string& word);
    void error(uint16_t device, const std::string& text);

    DataManager* dataManager = nullptr;
    const uint16_t channel;
    const uint16_t bitRate;

    std::mutex gateMutex; // busy's test-and-set with the worker's start; enable, disable, stop
    std::atomic<bool> busy{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> enabled{false};
    std::thread readerThread;
    std::thread worker; // the last job; joined before the next one starts and at stop

    std::mutex replyMutex; // guards the two reply flags; the receive path notifies under it
    std::condition_variable replyCondition;
    bool ackReceived = false;
    bool nackReceived = false;
    std::atomic<int32_t> readValue{0};
    std::atomic<bool> readPending{false};

    std::mutex callbackMutex;
    ReadCallback readCallback;

    std::atomic<double> timeoutScale{1.0};
    std::atomic<int64_t> readerPoll{10000}; // microseconds

    // The reader's pause when nothing is queued. A frame written wakes it, so a reply that is already there
    // is read at once; while a job runs it looks again every kJobPoll, so a reply that takes its time is
    // read soon after it came. The job's pace is then the unit's reply time, not the idle 10 ms.
    static constexpr std::chrono::microseconds kJobPoll{200};
    std::mutex readerMutex;
    std::condition_variable readerWake;
    bool frameWritten = false;
};
