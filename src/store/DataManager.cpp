/*
 * Puts one front on two objects it owns: a DataStore, which gets the calls about signals,
 * recordings, messages, loggers, lap times and the workspace, and a ProgrammerData, which gets
 * those about programmer jobs and device entries. Most methods pass their arguments on unchanged
 * and return what the owned object returns, so checks, defaults and locking are left to that
 * object. Real work is done here in three places: short records are padded before they are
 * unpacked, a device's name and id are cut to size, and device entries are joined with their hex
 * files. Both objects are made in the constructor, before any forwarding call can reach them.
 */
#include "DataManager.h"

#include <cstring>

// The folder is moved into the member, so the body reads dbcFolder: after the move the parameter's
// content is unspecified. The member also outlives the constructor, which lets loadDBCs() run
// again later without an argument. If the load here throws, the destructor body does not run, but
// the two unique_ptr members still free what they hold.
DataManager::DataManager(std::string folder) : dbcFolder(std::move(folder))
{
    dataStore = std::make_unique<DataStore>();
    programmerData = std::make_unique<ProgrammerData>();
    dataStore->loadDBCs(dbcFolder);
}

// The explicit resets fix the order of teardown, ProgrammerData first and DataStore second,
// whatever order the header declares the members in. Both are gone before the remaining members,
// such as dbcFolder, are destroyed.
DataManager::~DataManager()
{
    programmerData.reset();
    dataStore.reset();
}

// Repeats the constructor's load on the same folder; nothing here clears the store first.
void DataManager::loadDBCs() { dataStore->loadDBCs(dbcFolder); }

void DataManager::unpackData(std::string acquisition, std::vector<uint8_t> record)
{
    // The span type has to be spelled out: passing the vector itself would pick this same overload
    // again and recurse without end. The span points into this method's own copy of the record,
    // which lives until the call returns.
    unpackData(acquisition, std::span<const uint8_t>(record));
}

// Gives the store at least 16 bytes whatever the caller passes. A record of 16 bytes or more goes
// on uncopied with its own length; a shorter one goes through a zero-filled copy.
void DataManager::unpackData(const std::string& acquisition, std::span<const uint8_t> record)
{
    constexpr size_t storeRecordSize = 16;
    if (record.size() < storeRecordSize) {
        // The zero fill matters, because the store is told the length is 16 and cannot tell
        // padding from data. A 10-byte record arrives as its bytes 0 to 9 followed by six zeros,
        // and an empty one as sixteen zeros.
        uint8_t padded[storeRecordSize] = {};
        // An empty span may have a null data pointer, which memcpy must not be given even for a
        // length of zero.
        if (!record.empty())
            std::memcpy(padded, record.data(), record.size());
        // The padded copy lives on this method's stack, so the pointer is good only for the
        // duration of the call.
        dataStore->unpackData(acquisition, padded, storeRecordSize);
        return;
    }
    dataStore->unpackData(acquisition, record.data(), record.size());
}

// --- Buffer and point queries ---------------------------------------------------------------------

DataStore::DownsampledMap DataManager::getDownsampledBuffers(std::string signal, float from, float to, int factor,
                                                             int maxPoints, std::string indexSignal)
{
    return dataStore->getDownsampledBuffers(signal, from, to, factor, maxPoints, indexSignal);
}

// Has no end time to pass, so where the range stops is decided by the store's overload of the same
// shape.
DataStore::DownsampledMap DataManager::getDownsampledBuffers(std::string signal, float from, int factor, int maxPoints,
                                                             std::string indexSignal)
{
    return dataStore->getDownsampledBuffers(signal, from, factor, maxPoints, indexSignal);
}

DataStore::DownsampledMap DataManager::getScaledDownsampledBuffers(std::string signal, float from, float to, int factor,
                                                                   int maxPoints, std::string indexSignal)
{
    return dataStore->getScaledDownsampledBuffers(signal, from, to, factor, maxPoints, indexSignal);
}

DataStore::DownsampledMap DataManager::getScaledDownsampledBuffers(std::string signal, float from, int factor,
                                                                   int maxPoints, std::string indexSignal)
{
    return dataStore->getScaledDownsampledBuffers(signal, from, factor, maxPoints, indexSignal);
}

// Asks for one acquisition, so the result is a single buffer and not a map. Signal and acquisition
// are both strings: swapping them compiles, so keep the order signal first, acquisition second, as
// in the other methods that take both.
DownsampledBuffer DataManager::getScaledDownsampledBuffer(std::string signal, std::string acquisition, float from,
                                                          float to, int factor, int maxPoints, std::string indexSignal)
{
    return dataStore->getScaledDownsampledBuffer(signal, acquisition, from, to, factor, maxPoints, indexSignal);
}

DataStore::DownsampledMap DataManager::getNormalizedBuffers(std::string signal, float from, float to, int factor,
                                                            int maxPoints, std::string indexSignal)
{
    return dataStore->getNormalizedBuffers(signal, from, to, factor, maxPoints, indexSignal);
}

DownsampledBuffer DataManager::getNormalizedBuffer(std::string signal, std::string acquisition, float from, float to,
                                                   int factor, int maxPoints, std::string indexSignal)
{
    return dataStore->getNormalizedBuffer(signal, acquisition, from, to, factor, maxPoints, indexSignal);
}

// The three overloads differ in their time bounds: none, a start, or a start and an end. The
// number of floats given selects the matching overload of the store.
DataStore::FragmentedMap DataManager::getDataBuffers(std::string signal, std::string indexSignal)
{
    return dataStore->getDataBuffers(signal, indexSignal);
}

DataStore::FragmentedMap DataManager::getDataBuffers(std::string signal, float from, std::string indexSignal)
{
    return dataStore->getDataBuffers(signal, from, indexSignal);
}

DataStore::FragmentedMap DataManager::getDataBuffers(std::string signal, float from, float to, std::string indexSignal)
{
    return dataStore->getDataBuffers(signal, from, to, indexSignal);
}

DataStore::PointMap DataManager::getDataPointsAt(std::string signal, float time, std::string indexSignal)
{
    return dataStore->getDataPointsAt(signal, time, indexSignal);
}

DataPoint DataManager::getDataPointAt(std::string signal, std::string acquisition, float time, std::string indexSignal)
{
    return dataStore->getDataPointAt(signal, acquisition, time, indexSignal);
}

DataStore::PointMap DataManager::getScaledDataPointsAt(std::string signal, float time, std::string indexSignal)
{
    return dataStore->getScaledDataPointsAt(signal, time, indexSignal);
}

DataPoint DataManager::getScaledDataPointAt(std::string signal, std::string acquisition, float time,
                                            std::string indexSignal)
{
    return dataStore->getScaledDataPointAt(signal, acquisition, time, indexSignal);
}

bool DataManager::isSignalBufferEmpty(std::string signal, std::string acquisition)
{
    return dataStore->isSignalBufferEmpty(signal, acquisition);
}

// Takes no index signal, unlike the point queries for simple signals; the lookup gets only the
// time.
ComplexDataPoint DataManager::getComplexDataPointAt(std::string signal, std::string acquisition, float time)
{
    return dataStore->getComplexDataPointAt(signal, acquisition, time);
}

// --- Signal settings ----------------------------------------------------------------------------------

Color4 DataManager::getColor(std::string signal, std::string acquisition, bool inverted)
{
    return dataStore->getColor(signal, acquisition, inverted);
}

void DataManager::setColor(std::string signal, std::string acquisition, Color4 color)
{
    dataStore->setColor(signal, acquisition, color);
}

bool DataManager::isDefaultColor(std::string signal) { return dataStore->isDefaultColor(signal); }

void DataManager::setDefaultColorSet(std::string signal, bool set) { dataStore->setDefaultColorSet(signal, set); }

std::pair<float, float> DataManager::getCriticalRange(std::string signal)
{
    return dataStore->getCriticalRange(signal);
}

bool DataManager::getIsBitmap(std::string signal) { return dataStore->getIsBitmap(signal); }

void DataManager::setIsBitmap(std::string signal, bool isBitmap) { dataStore->setIsBitmap(signal, isBitmap); }

const dbc::Signal* DataManager::getSignal(std::string signal) { return dataStore->getSignal(signal); }

// Only the pointer is passed on and nothing is copied here, so the caller must not assume that the
// description may be freed after the call.
void DataManager::setSignal(std::string signal, const dbc::Signal* description)
{
    dataStore->setSignal(signal, description);
}

// The raw value travels beside the float because a float cannot hold every 64-bit integer: above
// 16777216 it starts to skip values, so 16777217 would come out as 16777216.
std::string DataManager::getSignalConvertedString(std::string signal, float value, uint64_t raw)
{
    return dataStore->getSignalConvertedString(signal, value, raw);
}

std::string DataManager::getSignalTransmitterNode(std::string signal)
{
    return dataStore->getSignalTransmitterNode(signal);
}

void DataManager::setSignalScaleFactor(std::string signal, float scale)
{
    dataStore->setSignalScaleFactor(signal, scale);
}

float DataManager::getSignalScaleFactor(std::string signal) { return dataStore->getSignalScaleFactor(signal); }

std::string DataManager::getFormattedSignalScale(std::string signal)
{
    return dataStore->getFormattedSignalScale(signal);
}

std::string DataManager::getFormattedSignalOffset(std::string signal)
{
    return dataStore->getFormattedSignalOffset(signal);
}

void DataManager::setSignalOffset(std::string signal, float offset) { dataStore->setSignalOffset(signal, offset); }

float DataManager::getSignalOffset(std::string signal) { return dataStore->getSignalOffset(signal); }

std::pair<float, float> DataManager::getSignalYRange(std::string signal) { return dataStore->getSignalYRange(signal); }

void DataManager::setMinimumValue(std::string signal, float value) { dataStore->setMinimumValue(signal, value); }

void DataManager::setMaximumValue(std::string signal, float value) { dataStore->setMaximumValue(signal, value); }

float DataManager::getMinimumValue(std::string signal) { return dataStore->getMinimumValue(signal); }

float DataManager::getMaximumValue(std::string signal) { return dataStore->getMaximumValue(signal); }

// --- Signal tables ---------------------------------------------------------------------------------------

DataStore::SignalMap& DataManager::getSimpleDataSignals() { return dataStore->getSimpleDataSignals(); }

// Returns a reference, not a copy, and takes no lock. Code that walks a signal table while others
// may change it has to hold the store's mutex itself, as the CSV loader does when it looks up a
// simple signal.
DataStore::ComplexMap& DataManager::getComplexDataSignals() { return dataStore->getComplexDataSignals(); }

// The map is the caller's own, but its values are plain pointers, so the signals are not copied
// with it. Names are ordered by character code: "S10" comes before "S2", and capitals before lower
// case.
std::map<std::string, SimpleDataSignal*> DataManager::getSimpleDataSignalsSorted()
{
    return dataStore->getSimpleDataSignalsSorted();
}

std::map<std::string, SimpleDataSignal*> DataManager::getSDCNodes() { return dataStore->getSDCNodes(); }

bool DataManager::simpleSignalExists(std::string name) { return dataStore->simpleSignalExists(name); }

bool DataManager::isComplexDataSignal(std::string name) { return dataStore->isComplexDataSignal(name); }

ComplexDataSignal* DataManager::getComplexDataSignal(std::string name) { return dataStore->getComplexDataSignal(name); }

int DataManager::getComplexPointSize(std::string name) { return dataStore->getComplexPointSize(name); }

// --- Messages ------------------------------------------------------------------------------------------------

DataStore::MessageMap DataManager::getCanMessages() { return dataStore->getCanMessages(); }

// The map comes back by value, so the caller walks a container of its own.
DataStore::MessageMap DataManager::getUnknownMessages() { return dataStore->getUnknownMessages(); }

void DataManager::flagAllMessagesAsNeverArrived() { dataStore->flagAllMessagesAsNeverArrived(); }

// --- Acquisitions and time -----------------------------------------------------------------------------

std::string DataManager::loadAcquisition(std::string path) { return dataStore->loadAcquisition(path); }

// For a CSV recording the path is also the acquisition's name: the loader registers each signal's
// buffer under it, so queries by acquisition need the same string.
void DataManager::unloadAcquisition(std::string path) { dataStore->unloadAcquisition(path); }

std::set<std::string> DataManager::getLoadedAcquisitions() { return dataStore->getLoadedAcquisitions(); }

void DataManager::setOffset(std::string acquisition, float seconds) { dataStore->setOffset(acquisition, seconds); }

float DataManager::getOffset(std::string acquisition) { return dataStore->getOffset(acquisition); }

float DataManager::getTime() { return dataStore->getTime(); }

// Takes an integer while getTime returns a float. Any conversion between the two belongs to the
// store, so do not assume that a value set here reads back unchanged.
void DataManager::setTime(uint32_t time) { dataStore->setTime(time); }

// --- Derived signals -------------------------------------------------------------------------------------

void DataManager::createExpression(std::string name, std::string expression, bool isPopup, float warningMin,
                                   float warningMax, float criticalMin, float criticalMax)
{
    // The two strings are this method's own copies and are not used again, so they can be moved.
    // The four limits are all floats, and a wrong order would compile: warning minimum and maximum
    // come first, then critical minimum and maximum.
    dataStore->createExpression(std::move(name), std::move(expression), isPopup, warningMin, warningMax, criticalMin,
                                criticalMax);
}

bool DataManager::deleteExpression(std::string name) { return dataStore->deleteExpression(name); }

void DataManager::renameExpression(const std::string& oldName, const std::string& newName)
{
    dataStore->renameExpression(oldName, newName);
}

void DataManager::updateExpressionString(const std::string& name, const std::string& expression)
{
    dataStore->updateExpressionString(name, expression);
}

// --- Recorders ---------------------------------------------------------------------------------------------

void DataManager::enableCSVLogger() { dataStore->enableCSVLogger(); }

void DataManager::disableCSVLogger() { dataStore->disableCSVLogger(); }

bool DataManager::isCSVLoggerEnabled() { return dataStore->isCSVLoggerEnabled(); }

int64_t DataManager::getCSVLoggedSize() { return dataStore->getCSVLoggedSize(); }

std::string DataManager::getCSVName() { return dataStore->getCSVName(); }

bool DataManager::isCSVOpen() { return dataStore->isCSVOpen(); }

// Closing, deleting, stopping and disabling are separate calls to the store, and nothing here
// chains them. A caller that needs several makes each one, in the order it wants.
void DataManager::closeCSV() { dataStore->closeCSV(); }

void DataManager::deleteCSV() { dataStore->deleteCSV(); }

void DataManager::stopCSVLogger() { dataStore->stopCSVLogger(); }

void DataManager::binaryLog() { dataStore->binaryLog(); }

void DataManager::convertCSV(std::string acquisition, float periodMs) { dataStore->convertCSV(acquisition, periodMs); }

// --- Lap times -------------------------------------------------------------------------------------------------

void DataManager::addLapTime(LapTime* lap) { dataStore->addLapTime(lap); }

size_t DataManager::addLapTimes(std::vector<LapTime> laps, size_t maxLaps)
{
    // The list was taken by value, so moving it on avoids a second copy; a caller that moves its
    // list in pays for none.
    return dataStore->addLapTimes(std::move(laps), maxLaps);
}

DataStore::LapMap DataManager::getLapTimes() { return dataStore->getLapTimes(); }

// --- Workspace ---------------------------------------------------------------------------------------------------

void DataManager::toJson(void* json) { dataStore->toJson(json); }

// The void pointer drops the type, so the compiler cannot check it. The caller must pass the kind
// of JSON object the store expects, here as in toJson.
void DataManager::loadFromJson(void* json) { dataStore->loadFromJson(json); }

// --- Programmer results --------------------------------------------------------------------------------------

std::string DataManager::getProgrammerStatus() const { return programmerData->getProgrammerStatus(); }

void DataManager::setProgrammerStatus(std::string status) { programmerData->setProgrammerStatus(status); }

void DataManager::beginProgrammerJob(uint16_t device) { programmerData->beginJob(device); }

// The int is wider than the 16-bit device given to beginProgrammerJob and can hold values that no
// device has, so do not narrow it unchecked.
int DataManager::getProgrammerJobDevice() const { return programmerData->getJobDevice(); }

std::string DataManager::getBootloaderError() const { return programmerData->getBootloaderError(); }

void DataManager::setBootloaderError(uint16_t device, std::string text)
{
    programmerData->setBootloaderError(device, text);
}

// Carries no device, unlike setBootloaderError and setReadCompleted, so ProgrammerData receives
// the text alone.
void DataManager::setReadError(std::string text) { programmerData->setReadError(text); }

void DataManager::setReadCompleted(uint16_t device, std::string hexPath)
{
    programmerData->setReadCompleted(device, hexPath);
}

void DataManager::setCurrentChunkAddress(uint32_t address) { programmerData->setCurrentChunkAddress(address); }

uint32_t DataManager::getCurrentChunkAddress() const { return programmerData->getCurrentChunkAddress(); }

void DataManager::clearBootloaderIDEntries() { programmerData->clearProgrammerEntries(); }

// A null name gives an empty one. Otherwise the name ends at its first zero byte or after four
// characters: "ABCDEF" is stored as "ABCD". Without an earlier zero byte, all four bytes must be
// readable.
void DataManager::addBootloaderIDEntry(int id, const char* name)
{
    // The reply's name field is 4 bytes with no terminator of its own: never read past the fourth.
    const size_t length = name ? strnlen(name, 4) : 0;
    // Only the low byte of the id is kept, so 0x1A5 is stored as 0xA5, and ids that differ only in
    // higher bits become the same. The length is passed explicitly because the name may have no
    // terminator.
    programmerData->addProgrammerEntry(
        ProgrammerEntry(static_cast<uint8_t>(id & 0xFF), std::string(name ? name : "", length)));
}

// The id is 8 bits wide, like the one addBootloaderIDEntry stores, so both refer to a device by
// the same value.
void DataManager::mapDeviceIDHex(uint8_t id, std::string hexPath) { programmerData->mapIdHex(id, hexPath); }

// Builds a row for each known device by pairing its entry with what ProgrammerData holds for that
// id among the hex files. The rows go into a set: they come out in the order of DeviceEntry_t's
// comparison, not of arrival, and rows that compare equal collapse into one, so there can be fewer
// rows than entries.
std::set<DeviceEntry_t> DataManager::getDeviceEntries()
{
    std::set<DeviceEntry_t> rows;
    // The entries are fetched once for the loop, but the hex lookup is a new call for each row, so
    // a path mapped from another thread meanwhile may show in later rows only.
    for (const ProgrammerEntry& device : programmerData->getProgrammerEntries())
        rows.insert(DeviceEntry_t{device, programmerData->getHexOccurrency(device.getId())});
    return rows;
}
