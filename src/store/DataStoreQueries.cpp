// Queries and settings by signal name. Each finds the plain signal in the table without inserting,
// answers an unknown name with its neutral value, resolves the index signal and hands the work to
// the signal. No store mutex: sample reads take the buffers' own locks.
#include <limits>
#include <string>

#include "DataStore.h"

// An unknown index name gives null, and the queries below pass that null on unchecked, so each
// signal method that takes an index has to accept a null one. The method is const yet returns a
// mutable signal: const covers the table of pointers here, not the signals they point to.
SimpleDataSignal* DataStore::getIndexSignal(const std::string& name) const { return getSignalByName(name); }

// --- Buffer and point queries -------------------------------------------------------------------

DataStore::DownsampledMap DataStore::getDownsampledBuffers(const std::string& signal, float from, float to, int factor,
                                                           int maxPoints, const std::string& indexSignal)
{
    // The raw pointer does not own the signal. When retireUnusedRecordingSignals takes a signal
    // out of the table it moves it to retiredSignals instead of deleting it on the spot, so a
    // pointer fetched here outlasts its table entry.
    SimpleDataSignal* s = getSignalByName(signal);
    // The index is looked up only once the signal itself is found, since the conditional operator
    // evaluates just the chosen branch. A missing index does not end the query here; what it then
    // means is decided by the signal.
    return s ? s->getDownsampledBuffers(from, to, factor, maxPoints, getIndexSignal(indexSignal)) : DownsampledMap{};
}

// Without an upper bound the signal's own shorter overload is called, so where the range ends is
// settled there. No end value is made up here.
DataStore::DownsampledMap DataStore::getDownsampledBuffers(const std::string& signal, float from, int factor,
                                                           int maxPoints, const std::string& indexSignal)
{
    SimpleDataSignal* s = getSignalByName(signal);
    return s ? s->getDownsampledBuffers(from, factor, maxPoints, getIndexSignal(indexSignal)) : DownsampledMap{};
}

DataStore::DownsampledMap DataStore::getScaledDownsampledBuffers(const std::string& signal, float from, float to,
                                                                 int factor, int maxPoints,
                                                                 const std::string& indexSignal)
{
    SimpleDataSignal* s = getSignalByName(signal);
    // Scaling happens wholly inside the signal, with its own factor and offset settings; the store
    // passes the same arguments as for the unscaled query and must not scale the result again.
    return s ? s->getScaledDownsampledBuffers(from, to, factor, maxPoints, getIndexSignal(indexSignal))
             : DownsampledMap{};
}

DataStore::DownsampledMap DataStore::getScaledDownsampledBuffers(const std::string& signal, float from, int factor,
                                                                 int maxPoints, const std::string& indexSignal)
{
    SimpleDataSignal* s = getSignalByName(signal);
    return s ? s->getScaledDownsampledBuffers(from, factor, maxPoints, getIndexSignal(indexSignal)) : DownsampledMap{};
}

// The acquisition is the key that buffers are stored under: SimpleDataSignal::LIVE for live data,
// or for a recording the exact path that was given to loadAcquisition. Only an unknown signal is
// answered here; an acquisition the signal does not hold is left to the signal.
DownsampledBuffer DataStore::getScaledDownsampledBuffer(const std::string& signal, const std::string& acquisition,
                                                        float from, float to, int factor, int maxPoints,
                                                        const std::string& indexSignal)
{
    SimpleDataSignal* s = getSignalByName(signal);
    return s ? s->getScaledDownsampledBuffer(acquisition, from, to, factor, maxPoints, getIndexSignal(indexSignal))
             : DownsampledBuffer{};
}

DataStore::DownsampledMap DataStore::getNormalizedBuffers(const std::string& signal, float from, float to, int factor,
                                                          int maxPoints, const std::string& indexSignal)
{
    SimpleDataSignal* s = getSignalByName(signal);
    return s ? s->getNormalizedBuffers(from, to, factor, maxPoints, getIndexSignal(indexSignal)) : DownsampledMap{};
}

DownsampledBuffer DataStore::getNormalizedBuffer(const std::string& signal, const std::string& acquisition, float from,
                                                 float to, int factor, int maxPoints, const std::string& indexSignal)
{
    SimpleDataSignal* s = getSignalByName(signal);
    return s ? s->getNormalizedBuffer(acquisition, from, to, factor, maxPoints, getIndexSignal(indexSignal))
             : DownsampledBuffer{};
}

DataStore::FragmentedMap DataStore::getDataBuffers(const std::string& signal, const std::string& indexSignal)
{
    SimpleDataSignal* s = getSignalByName(signal);
    // With no time bounds this goes to getFullDataBuffers, a method with a different name from the
    // one the two bounded overloads below call. A change to how the signal cuts its data has to
    // consider both.
    return s ? s->getFullDataBuffers(getIndexSignal(indexSignal)) : FragmentedMap{};
}

DataStore::FragmentedMap DataStore::getDataBuffers(const std::string& signal, float from,
                                                   const std::string& indexSignal)
{
    SimpleDataSignal* s = getSignalByName(signal);
    return s ? s->getDataBuffers(from, getIndexSignal(indexSignal)) : FragmentedMap{};
}

DataStore::FragmentedMap DataStore::getDataBuffers(const std::string& signal, float from, float to,
                                                   const std::string& indexSignal)
{
    SimpleDataSignal* s = getSignalByName(signal);
    return s ? s->getDataBuffers(from, to, getIndexSignal(indexSignal)) : FragmentedMap{};
}

DataStore::PointMap DataStore::getDataPointsAt(const std::string& signal, float time, const std::string& indexSignal)
{
    SimpleDataSignal* s = getSignalByName(signal);
    return s ? s->getDataPointsAt(time, getIndexSignal(indexSignal)) : PointMap{};
}

DataPoint DataStore::getDataPointAt(const std::string& signal, const std::string& acquisition, float time,
                                    const std::string& indexSignal)
{
    SimpleDataSignal* s = getSignalByName(signal);
    // An unknown signal yields a value-initialised point, not an error, so a caller that must tell
    // it from a real sample has to check the name first.
    return s ? s->getDataPointAt(acquisition, time, getIndexSignal(indexSignal)) : DataPoint{};
}

DataStore::PointMap DataStore::getScaledDataPointsAt(const std::string& signal, float time,
                                                     const std::string& indexSignal)
{
    SimpleDataSignal* s = getSignalByName(signal);
    return s ? s->getScaledDataPointsAt(time, getIndexSignal(indexSignal)) : PointMap{};
}

DataPoint DataStore::getScaledDataPointAt(const std::string& signal, const std::string& acquisition, float time,
                                          const std::string& indexSignal)
{
    SimpleDataSignal* s = getSignalByName(signal);
    return s ? s->getScaledDataPointAt(acquisition, time, getIndexSignal(indexSignal)) : DataPoint{};
}

// --- Settings -------------------------------------------------------------------------------------
// The interface passes only names it took from the tables to the setters below; an unknown name
// still changes nothing, and the getters answer it with the signal class's own defaults.

Color4 DataStore::getColor(const std::string& signal, const std::string& acquisition, bool inverted) const
{
    const SimpleDataSignal* s = getSignalByName(signal);
    // The fallback colour stays 0, 0, 0, 1 whatever inverted says; inversion is applied only by a
    // signal that exists.
    return s ? s->getColor(acquisition, inverted) : Color4{0, 0, 0, 1};
}

void DataStore::setColor(const std::string& signal, const std::string& acquisition, Color4 color)
{
    if (SimpleDataSignal* s = getSignalByName(signal))
        s->setColor(acquisition, color);
}

bool DataStore::isDefaultColor(const std::string& signal) const
{
    const SimpleDataSignal* s = getSignalByName(signal);
    // The test of s must come first, as && then skips the call on a null pointer. False therefore
    // means either an unknown name or a flag that is not set.
    return s && s->getDefaultAcquisitionColorSet();
}

void DataStore::setDefaultColorSet(const std::string& signal, bool set)
{
    // Only the flag is passed on. This method writes no colour itself; that goes through setColor,
    // one acquisition at a time.
    if (SimpleDataSignal* s = getSignalByName(signal))
        s->setDefaultAcquisitionColorSet(set);
}

SimpleDataSignal::Range DataStore::getCriticalRange(const std::string& signal) const
{
    const SimpleDataSignal* s = getSignalByName(signal);
    // Without a signal, the range that never alarms: what a new signal starts with.
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Any finite reading, even 1e30, lies strictly between the two ends. Finite limits here would
    // make some readings of an unknown signal look critical.
    return s ? s->getCriticalRange() : SimpleDataSignal::Range{-inf, inf};
}

bool DataStore::getIsBitmap(const std::string& signal) const
{
    const SimpleDataSignal* s = getSignalByName(signal);
    return s && s->getIsBitmap();
}

void DataStore::setIsBitmap(const std::string& signal, bool isBitmap)
{
    if (SimpleDataSignal* s = getSignalByName(signal))
        s->setIsBitmap(isBitmap);
}

// Null has two meanings: the name is unknown, or the signal exists without a description, as one
// created by a recording can.
const dbc::Signal* DataStore::getSignal(const std::string& signal) const
{
    const SimpleDataSignal* s = getSignalByName(signal);
    return s ? s->getSignal() : nullptr;
}

// The description also affects lifetime: retireUnusedRecordingSignals keeps a recording's signal
// while its getSignal is non-null, even after its last recording is unloaded. The raw pointer is
// handed on as it is, and the store takes no ownership here.
void DataStore::setSignal(const std::string& signal, const dbc::Signal* description)
{
    if (SimpleDataSignal* s = getSignalByName(signal))
        s->setSignal(description);
}

DataMessage* DataStore::getMessage(const std::string& signal) const
{
    const SimpleDataSignal* s = getSignalByName(signal);
    return s ? s->getParentMessage() : nullptr;
}

void DataStore::setMessage(const std::string& signal, DataMessage* message)
{
    if (SimpleDataSignal* s = getSignalByName(signal))
        s->setParentMessage(message);
}

// For an unknown name raw is ignored and value is printed with six decimals, so 1.5 becomes
// "1.500000".
std::string DataStore::getSignalConvertedString(const std::string& signal, float value, uint64_t raw) const
{
    const SimpleDataSignal* s = getSignalByName(signal);
    // std::to_string of a double is exactly "%f".
    return s ? s->getSignalConvertedString(value, raw) : std::to_string(static_cast<double>(value));
}

std::string DataStore::getSignalTransmitterNode(const std::string& signal) const
{
    const SimpleDataSignal* s = getSignalByName(signal);
    // Derived signals and signals known only from a recording have no message, hence no sender.
    const DataMessage* m = s ? s->getParentMessage() : nullptr;
    // A missing signal has already become a null message, so this one test covers both cases.
    return m ? m->getNodeName() : "Unknown";
}

void DataStore::setSignalScaleFactor(const std::string& signal, float scale)
{
    if (SimpleDataSignal* s = getSignalByName(signal))
        s->setScaleFactor(scale);
}

float DataStore::getSignalScaleFactor(const std::string& signal) const
{
    const SimpleDataSignal* s = getSignalByName(signal);
    // One is the factor that leaves a value unchanged when multiplied.
    return s ? s->getScaleFactor() : 1.0f;
}

std::string DataStore::getFormattedSignalScale(const std::string& signal) const
{
    const SimpleDataSignal* s = getSignalByName(signal);
    // This text is the fallback factor 1.0 of getSignalScaleFactor written as a percentage; the
    // two must be changed together. The offset's "0.0" below pairs with 0.0f in getSignalOffset in
    // the same way.
    return s ? s->getFormattedScale() : "100.0%";
}

std::string DataStore::getFormattedSignalOffset(const std::string& signal) const
{
    const SimpleDataSignal* s = getSignalByName(signal);
    return s ? s->getFormattedOffset() : "0.0";
}

void DataStore::setSignalOffset(const std::string& signal, float offset)
{
    if (SimpleDataSignal* s = getSignalByName(signal))
        s->setSignalOffset(offset);
}

float DataStore::getSignalOffset(const std::string& signal) const
{
    const SimpleDataSignal* s = getSignalByName(signal);
    return s ? s->getSignalOffset() : 0.0f;
}

std::pair<float, float> DataStore::getSignalYRange(const std::string& signal) const
{
    const SimpleDataSignal* s = getSignalByName(signal);
    // Both branches must have the same type: std::pair deduces its types from the getters, so
    // these have to return float to match the fallback. For an unknown name minimum equals
    // maximum, so a caller must not divide by their difference unchecked.
    return s ? std::pair{s->getMinimumValue(), s->getMaximumValue()} : std::pair{0.0f, 0.0f};
}

// The value is passed on without comparing it to the current maximum, so keeping the two in order
// is up to the signal or the caller. The same holds for setMaximumValue.
void DataStore::setMinimumValue(const std::string& signal, float value)
{
    if (SimpleDataSignal* s = getSignalByName(signal))
        s->setMinimumValue(value);
}

void DataStore::setMaximumValue(const std::string& signal, float value)
{
    if (SimpleDataSignal* s = getSignalByName(signal))
        s->setMaximumValue(value);
}

float DataStore::getMinimumValue(const std::string& signal) const
{
    const SimpleDataSignal* s = getSignalByName(signal);
    return s ? s->getMinimumValue() : 0.0f;
}

float DataStore::getMaximumValue(const std::string& signal) const
{
    const SimpleDataSignal* s = getSignalByName(signal);
    return s ? s->getMaximumValue() : 0.0f;
}

// Builds a new map on each call by walking the whole table. The result is a snapshot: signals
// added or retired later do not change it, and its pointers do not own the signals.
std::map<std::string, SimpleDataSignal*> DataStore::getSDCNodes() const
{
    std::map<std::string, SimpleDataSignal*> nodes;
    // Unlike the lookups above, this iterates the table, so no entry may be erased meanwhile, as
    // retireUnusedRecordingSignals does on unloading; erasing the current entry would invalidate
    // the iterator.
    for (const auto& [name, s] : simpleDataSignals)
        if (s->getIsSDC())
            nodes.emplace(name, s);
    return nodes;
}
