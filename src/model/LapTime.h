#pragma once
#include <string>
#include <utility>

// One lap as the lap-time server lists it; the texts are kept as the server sends them.
class LapTime {
public:
    LapTime() = default;
    LapTime(int id, std::string lap, std::string timestamp, std::string lapTime)
        : id(id), lap(std::move(lap)), timestamp(std::move(timestamp)), lapTime(std::move(lapTime))
    {
    }

    int getId() const { return id; }
    std::string getLap() const { return lap; }
    std::string getTimestamp() const { return timestamp; }
    std::string getLapTime() const { return lapTime; }
    void setId(int v) { id = v; }
    void setLap(const std::string& v) { lap = v; }
    void setTimestamp(const std::string& v) { timestamp = v; }
    void setLapTime(const std::string& v) { lapTime = v; }

private:
    int id = 0;
    std::string lap;
    std::string timestamp = "0";
    std::string lapTime;
};
