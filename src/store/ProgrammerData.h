#pragma once
// What the CAN bootloader programmer reports and its panel shows: the devices found on the bus, the
// HEX file chosen per device, the status word, the last error texts, the address being flashed and
// the outcome of a read-back verification.
//
// The programmer's reader thread and job worker write these while the GUI thread copies them every
// frame, so one mutex guards every field for the length of each operation and getters return copies.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "ProgrammerEntry.h"

class ProgrammerData {
public:
    ProgrammerData() = default;
    ~ProgrammerData() = default;
    ProgrammerData(const ProgrammerData&) = delete;
    ProgrammerData& operator=(const ProgrammerData&) = delete;

    // A device whose id is listed already keeps the name it was first listed with.
    void addProgrammerEntry(ProgrammerEntry entry);
    std::set<ProgrammerEntry> getProgrammerEntries() const;
    // Empties the device set; the HEX choices stay, so a device that answers again gets its file back.
    void clearProgrammerEntries();

    void mapIdHex(uint8_t id, const std::string& path);
    // The path chosen for the id, or "" (asking adds nothing to the map).
    std::string getHexOccurrency(uint8_t id) const;
    std::map<uint8_t, std::string> getIdHexMap() const;
    void clearIdHexMap();

    void setReadError(const std::string& text);
    std::string getReadError() const;
    void setReadCompleted(uint16_t device, const std::string& path);
    bool getReadCompleted() const;
    std::string getImage() const;
    uint16_t getDevice() const;

    void setBootloaderError(uint16_t device, const std::string& text);
    std::string getBootloaderError() const;

    void setCurrentChunkAddress(uint32_t address);
    uint32_t getCurrentChunkAddress() const;

    void setProgrammerStatus(const std::string& status);
    std::string getProgrammerStatus() const;

    // A flash or verify job of this device starts: the status word and the address are its from now on
    // ("IDLE" and 0 until its first step).
    void beginJob(uint16_t device);
    // The device of the last job, which the status word and the address concern; -1 before any job.
    int getJobDevice() const;

private:
    mutable std::mutex mutex;
    std::set<ProgrammerEntry> programmerEntries;
    std::map<uint8_t, std::string> idHexMap;
    std::string readError;
    std::string bootloaderError;
    std::string image;
    std::string programmerStatus = "IDLE";
    uint16_t device = 0;
    uint32_t currentChunkAddress = 0;
    int jobDevice = -1;
    bool readCompleted = false;
};
