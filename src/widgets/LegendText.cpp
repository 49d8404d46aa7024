#include "LegendText.h"

#include <regex>

namespace LegendText {

std::string shortAcquisitionName(const std::string& acquisition)
{
    static const std::regex recording("([a-zA-Z\\d._]+).(csv|bin|telly)$", std::regex::ECMAScript | std::regex::icase);
    std::smatch match;
    if (std::regex_search(acquisition, match, recording))
        return match[1].str();
    return acquisition;
}

} // namespace LegendText
