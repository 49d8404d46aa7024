/*
 * Builds and tears down the store and answers the small look-ups on its tables, clock, offsets and
 * laps. Look-ups go through find, so an unknown name yields null, zero or an empty result and adds
 * no entry. Signals and messages are handed out as raw pointers the store still owns, even inside
 * a copied map, while laps are shared. Unknown messages and laps are copied under their own locks.
 */
#include "DataStore.h"

#include "dbc/Dbc.h"

DataStore::DataStore()
{
    csvLogger = std::make_unique<CSVLogger>(this);
    binaryLogger = std::make_unique<BinaryLogger>(this);
    csvConverter = std::make_unique<CSVConverter>(this);
    // Started last, once all three recorders exist and every member it could reach through the
    // store pointer is built.
    csvLogger->spawnLogger();
}

DataStore::~DataStore()
{
    // The recorders were given a pointer to this store, so they go while the tables are still
    // intact.
    csvLogger.reset();
    binaryLogger.reset();
    csvConverter.reset();
    for (auto& [name, s] : simpleDataSignals)
        delete s;
    for (auto& [name, s] : complexDataSignals)
        delete s;
    simpleDataSignals.clear();
    complexDataSignals.clear();
    retiredSignals.clear();
    for (auto& [key, m] : canMessages)
        delete m;
    for (auto& [key, m] : unknownMessages)
        delete m;
    lapTimes.clear();
    symbolTable.clear();
    // `networks` goes last with the members: every signal and message pointed into it.
}

std::map<std::string, SimpleDataSignal*> DataStore::getSimpleDataSignalsSorted() const
{
    return {simpleDataSignals.begin(), simpleDataSignals.end()};
}

ComplexDataSignal* DataStore::getComplexDataSignal(const std::string& name) const
{
    auto it = complexDataSignals.find(name);
    return it == complexDataSignals.end() ? nullptr : it->second;
}

int DataStore::getComplexPointSize(const std::string& name) const
{
    const ComplexDataSignal* s = getComplexDataSignal(name);
    return s ? s->getComplexPointSize() : 0;
}

ComplexDataPoint DataStore::getComplexDataPointAt(const std::string& name, const std::string& acquisition, float t)
{
    ComplexDataSignal* s = getComplexDataSignal(name);
    return s ? s->getComplexDataPointAt(acquisition, t) : ComplexDataPoint{};
}

SimpleDataSignal* DataStore::getSignalByName(const std::string& name) const
{
    auto it = simpleDataSignals.find(name);
    return it == simpleDataSignals.end() ? nullptr : it->second;
}

bool DataStore::isSignalBufferEmpty(const std::string& name, const std::string& acquisition) const
{
    const SimpleDataSignal* s = getSignalByName(name);
    // An unknown signal counts as empty, so callers need no separate existence check.
    return !s || s->isBufferEmpty(acquisition);
}

DataStore::MessageMap DataStore::getUnknownMessages() const
{
    std::lock_guard lock(unknownMutex);
    return unknownMessages;
}

void DataStore::flagAllMessagesAsNeverArrived()
{
    for (auto& [key, m] : canMessages)
        m->setArrivedAtLeastOnce(false);
    // Taken only for the second table, which producers may be extending during this walk; known
    // messages are walked without it.
    std::lock_guard lock(unknownMutex);
    for (auto& [key, m] : unknownMessages)
        m->setArrivedAtLeastOnce(false);
}

float DataStore::getTime() const
{
    // Milliseconds become seconds before the live offset is added: a clock of 12500 with an offset
    // of 2 gives 14.5.
    return static_cast<float>(time.load(std::memory_order_relaxed)) / 1000.0f + getOffset(SimpleDataSignal::LIVE);
}

void DataStore::setTime(uint32_t) { time.store(0, std::memory_order_relaxed); }

float DataStore::getOffset(const std::string& acquisition) const
{
    auto it = acquisitionOffsets.find(acquisition);
    return it == acquisitionOffsets.end() ? 0.0f : it->second;
}

void DataStore::setOffset(const std::string& acquisition, float seconds)
{
    // Each signal present now gets the offset itself; the table entry below is what getOffset
    // reads.
    for (auto& [name, s] : simpleDataSignals)
        s->setOffset(acquisition, seconds);
    acquisitionOffsets[acquisition] = seconds;
}

void DataStore::addLapTime(LapTime* lap)
{
    if (!lap)
        return;
    // The store owns every lap handed to it; a lap whose id is known already is dropped. Laps are
    // plain data: they do not touch the expression symbol table.
    std::shared_ptr<const LapTime> owned(lap);
    std::lock_guard lock(lapMutex);
    // The raw pointer stays usable here because `owned` or the map still holds the lap.
    lapTimes.emplace(lap->getId(), std::move(owned));
}

size_t DataStore::addLapTimes(std::vector<LapTime> laps, size_t maxLaps)
{
    std::lock_guard lock(lapMutex);
    for (LapTime& lap : laps)
        if (!lapTimes.count(lap.getId()))
            lapTimes.emplace(lap.getId(), std::make_shared<const LapTime>(std::move(lap)));
    // The map runs from the highest id down, so the oldest laps are at its end.
    size_t dropped = 0;
    // With ids 7, 6 and 5 held and maxLaps 2, lap 5 goes and 1 is returned; maxLaps 0 empties the
    // table.
    for (; lapTimes.size() > maxLaps; ++dropped)
        lapTimes.erase(std::prev(lapTimes.end()));
    return dropped;
}

DataStore::LapMap DataStore::getLapTimes() const
{
    std::lock_guard lock(lapMutex);
    return lapTimes;
}

std::set<std::string> DataStore::getLoadedAcquisitions() const { return loadedAcquisitions; }
