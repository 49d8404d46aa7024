#include "LegendText.h"

#include <regex>

namespace LegendText {

std::string shortAcquisitionName(const std::string& acquisition)
{
    static const std::regex recording("([a-zA-Z\\d._]+).(csv|bin|telly)$", std::regex::ECMAScript | std::regex::icase);
    std::smatch match;
    if (std::regex_search(acquisition, match, recording))
        return match[1].str();
    // A recording the pattern does not shorten ("lap.csv.gz", a name with spaces) still loses its folder: a
    // full path in every legend entry covers the plot.
    const std::size_t slash = acquisition.find_last_of('/');
    return slash == std::string::npos || slash + 1 == acquisition.size() ? acquisition : acquisition.substr(slash + 1);
}

} // namespace LegendText
