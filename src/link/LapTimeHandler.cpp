#include "LapTimeHandler.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "BoundedJson.h"
#include "DataManager.h"
#include "HttpClient.h"
#include "LapTime.h"

namespace {

using nlohmann::json;

// The lap's id as the lap record's int. A boolean counts as 0 or 1 and a fraction is cut toward zero;
// a number outside the int's range gives nothing (the lap is skipped rather than filed under a wrapped
// id). Any other JSON type throws the library's type error.
std::optional<int> lapId(const json& value)
{
    constexpr auto lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        return v <= static_cast<uint64_t>(hi) ? std::optional<int>(static_cast<int>(v)) : std::nullopt;
    }
    if (value.is_number_integer()) {
        auto v = value.get<int64_t>();
        return v >= lo && v <= hi ? std::optional<int>(static_cast<int>(v)) : std::nullopt;
    }
    if (value.is_number_float()) {
        double v = std::trunc(value.get<double>());
        return v >= lo && v <= hi ? std::optional<int>(static_cast<int>(v)) : std::nullopt;
    }
    return value.get<int>();
}

} // namespace

LapTimeHandler::LapTimeHandler(DataManager* dataManager) : LapTimeHandler(dataManager, TestSettings{}) {}

LapTimeHandler::LapTimeHandler(DataManager* dataManager, TestSettings settings)
    : URL(settings.url), settings(std::move(settings)), dataManager(dataManager)
{
    thread = std::thread(&LapTimeHandler::run, this);
}

LapTimeHandler::~LapTimeHandler() { stop(); }

void LapTimeHandler::enable()
{
    std::lock_guard lock(mutex);
    enabled = true;
    cv.notify_all();
}

void LapTimeHandler::disable()
{
    std::lock_guard lock(mutex);
    enabled = false;
    cv.notify_all();
}

void LapTimeHandler::stop()
{
    {
        std::lock_guard lock(mutex);
        stopFlag = true;
        cv.notify_all();
    }
    if (thread.joinable())
        thread.join();
}

void LapTimeHandler::run()
{
    HttpClient::Options options;
    options.connectTimeoutMs = settings.connectTimeoutMs;
    options.timeoutMs = settings.timeoutMs;
    options.caFile = settings.caFile;
    options.shouldAbort = [this] { return stopFlag.load(); };
    options.maxBodyBytes = kMaxAnswerBytes;
    const std::vector<std::string> headers{"Content-Type: application/x-www-form-urlencoded"};

    while (!stopFlag) {
        {
            std::unique_lock lock(mutex);
            cv.wait(lock, [this] { return enabled || stopFlag; });
            if (stopFlag)
                return;
        }
        // Unreachable servers, TLS failures and status errors are silent: the next turn asks again.
        HttpClient::Result answer = HttpClient::post(URL, "id=0", headers, options);
        if (answer.tooLarge)
            std::cerr << "Error: lap-time answer refused: " << answer.error << std::endl;
        else if (answer.ok() && answer.status == 200)
            addLapsFromAnswer(dataManager, answer.body, &lapsLeftOut);

        std::unique_lock lock(mutex);
        if (cv.wait_for(lock, settings.period, [this] { return stopFlag.load(); }))
            return;
    }
}

void LapTimeHandler::addLapsFromAnswer(DataManager* dataManager, const std::string& body, size_t* leftOut)
{
    if (body.size() > kMaxAnswerBytes) {
        std::cerr << "Error: lap-time answer refused: " << body.size() << " bytes, more than " << kMaxAnswerBytes
                  << std::endl;
        return;
    }
    // The laps read before an item that cannot be read still count; a body that is no JSON at all leaves the
    // store and the count of laps left out as they were.
    std::vector<LapTime> laps;
    bool parsed = false;
    try {
        const json doc = BoundedJson::parse(body);
        parsed = true;
        // An array gives its elements in order, an object its members' values in name order; any
        // other value holds no laps.
        if (!doc.is_array() && !doc.is_object())
            return;
        for (const json& item : doc) {
            if (!item.is_object() || !item.contains("id") || !item.contains("lap") || !item.contains("timestamp") ||
                !item.contains("time"))
                continue;
            std::optional<int> id = lapId(item["id"]);
            auto lap = item["lap"].get<std::string>();
            auto timestamp = item["timestamp"].get<std::string>();
            auto time = item["time"].get<std::string>();
            if (id)
                laps.emplace_back(*id, std::move(lap), std::move(timestamp), std::move(time));
        }
    } catch (const json::exception& e) {
        std::cerr << "JSON parsing error: " << e.what() << std::endl;
    } catch (const BoundedJson::TooDeep& e) {
        std::cerr << "Error: lap-time answer refused: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
    }
    if (!parsed)
        return;
    const size_t dropped = dataManager->addLapTimes(std::move(laps), kMaxLaps);
    if (dropped > 0 && dropped != *leftOut)
        std::cerr << "Lap times: " << dropped << " older laps left out; at most " << kMaxLaps << " are kept, the newest"
                  << std::endl;
    *leftOut = dropped;
}
