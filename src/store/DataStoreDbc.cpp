// Loading the car's DBC files: messages, plain and multi-frame signals, the conventions written into
// file names and comments, and the two pseudo-messages (flash read-back and radio link quality).
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "DataStore.h"
#include "DbcConventions.h"
#include "FlashDataSignal.h"
#include "RSSIDataSignal.h"
#include "dbc/Dbc.h"

namespace fs = std::filesystem;

namespace {

constexpr int NO_RATE_POINTS = 864000; // a day at 10 Hz
constexpr int EVENT_POINTS = 3600;
constexpr int FLASH_POINT_SIZE = 0x7000000;
constexpr int RSSI_POINTS = 864000;

void warn(const std::string& file, const std::string& item, const std::string& what)
{
    std::fprintf(stderr, "%s: %s: %s; convention skipped\n", file.c_str(), item.c_str(), what.c_str());
}

// A number at the start of the text (leading blanks skipped, anything after it ignored).
std::optional<float> toFloat(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const float v = std::strtof(begin, &end);
    if (end == begin || errno == ERANGE)
        return std::nullopt;
    return v;
}

// "x" or "x,y" (split at the last comma).
struct RangeNumbers {
    float first = 0.0f;
    float second = 0.0f;
    bool pair = false;
};

// Nothing when a part is not a number.
std::optional<RangeNumbers> rangeNumbers(const std::string& text)
{
    RangeNumbers r;
    if (const auto m = DbcConventions::pair(text)) {
        const auto a = toFloat(std::string(m->first));
        const auto b = toFloat(std::string(m->second));
        if (!a || !b)
            return std::nullopt;
        r.first = *a;
        r.second = *b;
        r.pair = true;
        return r;
    }
    const auto a = toFloat(text);
    if (!a)
        return std::nullopt;
    r.first = *a;
    return r;
}

// Points per signal from the message comment: "<N> Hz" gives an hour at N Hz (a day at 10 Hz for
// 0 Hz), "event" an hour at 1 Hz, anything else a day at 10 Hz.
int bufferSizeOf(const dbc::Message& message, const std::string& file)
{
    const std::string& comment = message.comment();
    if (const auto digits = DbcConventions::rateDigits(comment)) {
        const std::optional<int> n = DbcConventions::toInt(*digits);
        if (!n) {
            warn(file, message.name(), "rate " + std::string(*digits) + " is out of range");
        } else if (static_cast<int64_t>(*n) * 3600 > std::numeric_limits<int>::max()) {
            warn(file, message.name(), "rate " + std::string(*digits) + " Hz needs too many points");
        } else {
            return *n > 0 ? *n * 3600 : NO_RATE_POINTS;
        }
    }
    if (DbcConventions::mentionsEvent(comment))
        return EVENT_POINTS;
    return NO_RATE_POINTS;
}

// Point size and buffer size of a multi-frame message: "complex P:B".
std::pair<int, int> complexSizesOf(const dbc::Message& message, const std::string& file)
{
    if (const auto m = DbcConventions::complexSizes(message.comment())) {
        const std::optional<int> point = DbcConventions::toInt(m->first);
        const std::optional<int> points = DbcConventions::toInt(m->second);
        if (point && points)
            return {*point, *points};
        warn(file, message.name(), "sizes " + std::string(m->whole) + " are out of range");
    }
    return {DbcConventions::DEFAULT_POINT_SIZE, DbcConventions::DEFAULT_COMPLEX_POINTS};
}

// Alarm ranges from a signal comment "{A:B}": B is "warn,crit" or "crit" (upper limits).
void applyAlarmRanges(SimpleDataSignal* signal, const dbc::Signal& dbcSignal, const std::string& file)
{
    const auto m = DbcConventions::alarmRanges(dbcSignal.comment());
    if (!m)
        return;
    const auto lower = rangeNumbers(std::string(m->first)); // read, as the convention has it, but unused
    const auto upper = rangeNumbers(std::string(m->second));
    if (!lower || !upper) {
        warn(file, dbcSignal.name(), "alarm ranges " + std::string(m->whole) + " are not numbers");
        return;
    }
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (upper->pair) {
        signal->setWarningRange({-inf, upper->first});
        signal->setCriticalRange({-inf, upper->second});
    } else {
        signal->setWarningRange({-inf, inf});
        signal->setCriticalRange({-inf, upper->first});
    }
}

using Networks = std::vector<std::pair<std::string, std::unique_ptr<dbc::Network>>>;
using Buses = std::vector<std::pair<const dbc::Network*, int>>;

// The folder's regular files (links followed, sub-folders not entered), in name order so that runs
// are repeatable. A missing folder is made.
std::vector<std::string> listDbcFiles(const std::string& folder)
{
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec)
            std::fprintf(stderr, "%s: cannot create the DBC folder: %s\n", folder.c_str(), ec.message().c_str());
    }
    std::vector<std::string> paths;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError))
            paths.push_back((fs::path(folder) / it->path().filename()).string());
    }
    if (ec)
        std::fprintf(stderr, "%s: cannot list the DBC folder: %s\n", folder.c_str(), ec.message().c_str());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The networks of the files that open and parse; the others are reported and left out.
Networks parseDbcFiles(const std::vector<std::string>& paths)
{
    Networks parsed;
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot open\n", path.c_str());
            continue;
        }
        std::vector<std::string> warnings;
        try {
            parsed.emplace_back(path, dbc::Network::loadFromStream(in, path, &warnings));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            continue;
        }
        for (const std::string& w : warnings)
            std::fprintf(stderr, "%s\n", w.c_str());
    }
    return parsed;
}

// File-name convention: the bus number of a file whose name carries one ("CAN<n>"); for another, why it has none.
std::optional<int> busOf(const std::string& path, std::string* why)
{
    const std::string name = fs::path(path).filename().string();
    const auto digits = DbcConventions::busDigits(name);
    if (!digits) {
        *why = "its name holds no bus number";
        return std::nullopt;
    }
    const std::optional<int> n = DbcConventions::toInt(*digits);
    if (!n)
        *why = "the bus number " + std::string(*digits) + " in its name is out of range";
    return n;
}

// A file that parsed but gives no signal for want of a bus number is named once, with the rule: otherwise its
// signals are simply missing, and nothing says the name is why.
LoadNotice fileWithoutBus(const std::string& path, const std::string& why)
{
    LoadNotice notice =
        LoadNotice::about(path, "DBC file " + path + " adds no signal: " + why + " (CAN<n> in the name gives bus n)");
    std::fprintf(stderr, "%s\n", notice.text.c_str());
    return notice;
}

// The record of a message under its key, made when the table has none; a second message with the
// same bus and id reuses the first one's record and overwrites its fields.
DataMessage* registerRecord(DataStore::MessageMap& records, const dbc::Message& message, int bus)
{
    const PacketHeader key{static_cast<uint8_t>(bus), static_cast<uint8_t>(message.messageSize()),
                           static_cast<uint16_t>(message.id()), 0};
    DataMessage*& record = records[key];
    if (!record)
        record = new DataMessage();
    record->setMessage(&message);
    record->setKeyHeader(key);
    record->setNodeName(message.transmitter());
    record->setMessageSize(static_cast<int>(message.messageSize()));
    record->setMessageName(message.name());
    return record;
}

// The one multi-frame signal of a message whose comment says "complex", with its live buffer.
void registerMultiFrameSignal(DataStore::ComplexMap& table, const dbc::Message& message, int bus,
                              const std::string& file)
{
    ComplexDataSignal*& signal = table[message.name()];
    if (!signal)
        signal = new ComplexDataSignal();
    const auto [pointSize, points] = complexSizesOf(message, file);
    signal->setMessage(&message);
    signal->setLiveRouted(true);
    signal->setCanNo(bus);
    signal->setMsgId(static_cast<int>(message.id()));
    signal->setNodeName(message.transmitter());
    signal->setMaxPointSize(pointSize);
    signal->setMaxBufferSize(points);
    const auto board = DbcConventions::gitBoard(message.name());
    signal->setIsGit(board.has_value());
    if (board)
        signal->setGitBoardName(std::string(*board));
    signal->addDataBuffer(SimpleDataSignal::LIVE, signal->getMaxBufferSize());
}

// A plain signal per DBC signal of the message (names containing "_HIL" skipped), each named in
// `plainNames`, with a live buffer of `bufferSize` points. A name the table has already only moves that signal's decoding here.
void registerPlainSignals(DataStore::SignalMap& table, const dbc::Message& message, DataMessage* record, int bus,
                          int bufferSize, const std::string& file, std::set<std::string>& plainNames)
{
    for (const dbc::Signal& s : message.signals()) {
        const std::string& name = s.name();
        if (name.find("_HIL") != std::string::npos)
            continue;
        plainNames.insert(name);
        SimpleDataSignal*& signal = table[name];
        if (signal) {
            signal->setSignal(&s);
            signal->setParentMessage(record);
            signal->setName(name);
            continue;
        }
        signal = new SimpleDataSignal();
        signal->setIsBitmap(DbcConventions::isBitmapName(name));
        signal->setIsBoolean(s.bitSize() == 1);
        signal->setIsSDC(name.find("bSDC") != std::string::npos);
        signal->setSignal(&s);
        signal->setParentMessage(record);
        signal->setDBNO(static_cast<uint16_t>(bus));
        signal->setMaxBufferSize(bufferSize);
        signal->setName(name);
        signal->setMinimumValue(static_cast<float>(s.minimum()));
        signal->setMaximumValue(static_cast<float>(s.maximum()));
        applyAlarmRanges(signal, s, file);
        signal->addDataBuffer(SimpleDataSignal::LIVE, bufferSize);
        signal->setColor(SimpleDataSignal::LIVE, signal->chooseRightColor(name));
    }
}

// A pseudo-message of no DBC file under `key`, unless a DBC file describes that key (then null).
DataMessage* addPseudoMessage(DataStore::MessageMap& records, const PacketHeader& key, const char* node,
                              const char* name)
{
    if (records.count(key))
        return nullptr;
    auto* record = new DataMessage();
    records[key] = record;
    record->setKeyHeader(key);
    record->setNodeName(node);
    record->setMessage(nullptr);
    record->setMessageSize(0);
    record->setMessageName(name);
    return record;
}

// The pseudo-message of the flash image read back from the car, unless a DBC file describes its key.
void addFlashMessage(DataStore::MessageMap& records, DataStore::ComplexMap& complexSignals)
{
    if (!addPseudoMessage(records, FLASH_HEADER, "AMS", "FLASH"))
        return;
    ComplexDataSignal*& flash = complexSignals["FLASH"];
    if (!flash)
        flash = new FlashDataSignal();
    flash->setLiveRouted(true);
    flash->setMaxPointSize(FLASH_POINT_SIZE);
    flash->addDataBuffer(SimpleDataSignal::LIVE, 1);
}

// The pseudo-message of the radio link quality, unless a DBC file describes its key.
void addRssiMessage(DataStore::MessageMap& records, DataStore::SignalMap& plainSignals)
{
    DataMessage* record = addPseudoMessage(records, RSSI_HEADER, "VCU", "RSSI");
    if (!record)
        return;
    SimpleDataSignal*& rssi = plainSignals["RSSI"];
    if (!rssi)
        rssi = new RSSIDataSignal();
    rssi->setParentMessage(record);
    rssi->setDBNO(0);
    rssi->setName("RSSI");
    rssi->addDataBuffer(SimpleDataSignal::LIVE, RSSI_POINTS);
    rssi->setColor(SimpleDataSignal::LIVE, rssi->chooseRightColor("RSSI"));
}

} // namespace

void DataStore::loadDBCs(const std::string& folder)
{
    // 1. The files, parsed before the store mutex is taken: parsing is the slow part.
    Networks parsed = parseDbcFiles(listDbcFiles(folder));

    std::lock_guard lock(mutex);
    // Every network is kept under its path (replacing an earlier one); those whose file name
    // carries a bus number make messages and signals.
    Buses buses;
    dbcNotices.clear();
    for (auto& [path, network] : parsed) {
        std::string why;
        if (const std::optional<int> n = busOf(path, &why))
            buses.emplace_back(network.get(), *n);
        else
            dbcNotices.push_back(fileWithoutBus(path, why));
        auto old = networks.find(path);
        if (old != networks.end())
            retiredNetworks.push_back(std::move(old->second));
        networks[path] = std::move(network);
    }

    // 2. Every signal name of those networks.
    std::set<std::string> allNames, plainNames;
    for (auto& [network, n] : buses)
        for (const dbc::Message& message : network->messages())
            for (const dbc::Signal& s : message.signals())
                allNames.insert(s.name());

    // 3. Records and signals.
    for (auto& [network, n] : buses) {
        const std::string& file = network->fileName();
        for (const dbc::Message& message : network->messages()) {
            const int bufferSize = bufferSizeOf(message, file);
            DataMessage* record = registerRecord(canMessages, message, n);
            if (DbcConventions::isComplex(message.comment()))
                registerMultiFrameSignal(complexDataSignals, message, n, file);
            else
                registerPlainSignals(simpleDataSignals, message, record, n, bufferSize, file, plainNames);
        }
    }

    // 4. A name that only multi-frame messages carry is never a plain signal.
    for (const std::string& name : allNames) {
        if (plainNames.count(name))
            continue;
        auto it = simpleDataSignals.find(name);
        if (it == simpleDataSignals.end())
            continue;
        // Retired rather than freed: a panel may still hold the pointer this frame.
        retiredSignals.emplace_back(it->second);
        simpleDataSignals.erase(it);
    }

    // 5. Pseudo-messages, FLASH first.
    addFlashMessage(canMessages, complexDataSignals);
    addRssiMessage(canMessages, simpleDataSignals);

    // 6. Expressions see the new signals; the recorder takes its columns and starts.
    reloadSymbolTable();
    recompileExpressions();
    csvLogger->loadDBCSignals();
    csvLogger->setDBCsLoaded(true);
}

std::vector<LoadNotice> DataStore::takeDbcNotices()
{
    std::lock_guard lock(mutex);
    return std::exchange(dbcNotices, {});
}
