#pragma once
// The local time as every recording and log file carries it in its name: "%Y_%m_%d_%H_%M_%S".
#include <ctime>
#include <string>

inline std::string fileTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y_%m_%d_%H_%M_%S", &local);
    return text;
}
