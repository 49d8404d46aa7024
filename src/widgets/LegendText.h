#pragma once
// The texts the graphs show in their legends, in one place so that the line, bar and XY graphs name a
// recording and a scaled signal alike.
#include <string>

namespace LegendText {

// The file name without folder and ending for recordings ("/x/lap3.csv" gives "lap3"); the file name alone for
// other paths ("/x/lap3.csv.gz" gives "lap3.csv.gz"); else the name ("RealTime").
std::string shortAcquisitionName(const std::string& acquisition);

// Legend text of a signal's curve or bar (before the "##" that keeps items of equal short names apart): the
// name; the short acquisition name in parentheses when several acquisitions are shown; the display scale and
// offset texts of `scales` and `offsets` unless they are the identity ("100.0%", "+0.000"), and nothing of
// them before both are known (they are not in a signal's first frame); the unit in brackets, `unitEnd`
// closing them, when there is one.
template <class Texts>
std::string signalLabel(const std::string& signal, const std::string& acquisition, bool manyAcquisitions,
                        const Texts& scales, const Texts& offsets, const std::string& unit, const char* unitEnd)
{
    std::string label = signal;
    if (manyAcquisitions)
        label += " (" + shortAcquisitionName(acquisition) + ") ";
    const auto scale = scales.find(signal);
    const auto offset = offsets.find(signal);
    if (scale != scales.end() && offset != offsets.end()) {
        if (scale->second != "100.0%")
            label += " " + scale->second;
        if (offset->second != "+0.000")
            label += " " + offset->second;
    }
    if (!unit.empty())
        label += " [" + unit + unitEnd;
    return label;
}

} // namespace LegendText
