/*
 * Holds the state of a programming job behind one mutex, so that threads can write and read it at
 * the same time. Each method takes the lock for its own call only, and the getters return copies
 * made while it is held. Values fetched by separate calls, such as the image and the device, may
 * therefore come from different updates.
 */
#include "ProgrammerData.h"

void ProgrammerData::addProgrammerEntry(ProgrammerEntry entry)
{
    std::lock_guard lock(mutex);
    // An entry that compares equal to a stored one is dropped; the stored one stays.
    programmerEntries.insert(std::move(entry));
}

std::set<ProgrammerEntry> ProgrammerData::getProgrammerEntries() const
{
    std::lock_guard lock(mutex);
    return programmerEntries;
}

void ProgrammerData::clearProgrammerEntries()
{
    std::lock_guard lock(mutex);
    programmerEntries.clear();
}

void ProgrammerData::mapIdHex(uint8_t id, const std::string& path)
{
    std::lock_guard lock(mutex);
    // A second path for the same id replaces the first.
    idHexMap[id] = path;
}

std::string ProgrammerData::getHexOccurrency(uint8_t id) const
{
    std::lock_guard lock(mutex);
    // Looks up with find, since operator[] would add an empty path for an unknown id.
    auto it = idHexMap.find(id);
    return it == idHexMap.end() ? std::string() : it->second;
}

std::map<uint8_t, std::string> ProgrammerData::getIdHexMap() const
{
    std::lock_guard lock(mutex);
    return idHexMap;
}

void ProgrammerData::clearIdHexMap()
{
    std::lock_guard lock(mutex);
    idHexMap.clear();
}

void ProgrammerData::setReadError(const std::string& text)
{
    std::lock_guard lock(mutex);
    readError = text;
}

std::string ProgrammerData::getReadError() const
{
    std::lock_guard lock(mutex);
    return readError;
}

void ProgrammerData::setReadCompleted(uint16_t d, const std::string& path)
{
    std::lock_guard lock(mutex);
    readCompleted = true;
    device = d;
    image = path;
}

bool ProgrammerData::getReadCompleted() const
{
    std::lock_guard lock(mutex);
    return readCompleted;
}

std::string ProgrammerData::getImage() const
{
    std::lock_guard lock(mutex);
    return image;
}

uint16_t ProgrammerData::getDevice() const
{
    std::lock_guard lock(mutex);
    return device;
}

void ProgrammerData::setBootloaderError(uint16_t d, const std::string& text)
{
    std::lock_guard lock(mutex);
    bootloaderError = text;
    // The same field setReadCompleted writes, so getDevice gives the device of whichever call came
    // last.
    device = d;
}

std::string ProgrammerData::getBootloaderError() const
{
    std::lock_guard lock(mutex);
    return bootloaderError;
}

void ProgrammerData::setCurrentChunkAddress(uint32_t address)
{
    std::lock_guard lock(mutex);
    currentChunkAddress = address;
}

uint32_t ProgrammerData::getCurrentChunkAddress() const
{
    std::lock_guard lock(mutex);
    return currentChunkAddress;
}

void ProgrammerData::setProgrammerStatus(const std::string& status)
{
    std::lock_guard lock(mutex);
    programmerStatus = status;
}

std::string ProgrammerData::getProgrammerStatus() const
{
    std::lock_guard lock(mutex);
    return programmerStatus;
}

void ProgrammerData::beginJob(uint16_t device)
{
    std::lock_guard lock(mutex);
    // The parameter hides the member `device`, which keeps its value here, as do the error texts
    // and the read result.
    jobDevice = device;
    programmerStatus = "IDLE";
    currentChunkAddress = 0;
}

int ProgrammerData::getJobDevice() const
{
    std::lock_guard lock(mutex);
    return jobDevice;
}
