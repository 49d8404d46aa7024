#include "SignalSearch.h"

#include "DataMessage.h"
#include "KelmController.h"
#include "SimpleDataSignal.h"
#include "Widget.h"

#include <imgui.h>
#include <rapidfuzz/fuzz.hpp>

#include <cctype>

namespace {

std::string_view withoutOneStar(std::string_view s)
{
    if (!s.empty() && s.back() == '*')
        s.remove_suffix(1);
    return s;
}

void lowerInto(std::string_view s, std::string& out)
{
    out.resize(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
}

// Scores every name against the query as SimpleDataSignal::approximateStringSearch does (both lower-cased,
// normalised Indel similarity), with the query prepared once instead of once per name: this runs on every
// keystroke over the whole table.
std::vector<std::string> approximateMatches(const SignalSearch::Table& table, std::string_view query)
{
    std::string loweredQuery;
    lowerInto(query, loweredQuery);
    rapidfuzz::fuzz::CachedRatio<char> scorer(loweredQuery);

    std::vector<ApproximateScore> scores;
    scores.reserve(table.size());
    std::string loweredName;
    float best = -1.0f;
    for (const auto& entry : table) {
        lowerInto(entry.first, loweredName);
        const float score =
            loweredName.empty() && loweredQuery.empty() ? 100.0f : static_cast<float>(scorer.similarity(loweredName));
        scores.push_back({score, entry.first});
        if (score > best)
            best = score;
    }
    // Every name within the window of the best score, which is what walking the sorted list until the first
    // name further away yields; filtering keeps it linear.
    std::vector<std::string> names;
    for (const ApproximateScore& s : scores)
        if (!(best - s.score > SignalSearch::APPROXIMATE_WINDOW))
            names.push_back(s.name);
    return names;
}

} // namespace

SignalSearch::Result SignalSearch::find(const Table& table, std::string_view query)
{
    Result result;
    if (!query.empty() && query.front() == '!') {
        const std::string_view node = withoutOneStar(query.substr(1));
        for (const auto& [name, signal] : table) {
            const DataMessage* message = signal ? signal->getParentMessage() : nullptr;
            if (message && SimpleDataSignal::iCaseStringContains(message->getNodeName(), node))
                result.names.push_back(name);
        }
        return result;
    }
    if (!query.empty() && query.front() == '_') {
        const std::string_view prefix = withoutOneStar(query.substr(1));
        for (const auto& entry : table)
            if (SimpleDataSignal::stringSearchExact(entry.first, prefix))
                result.names.push_back(entry.first);
        return result;
    }
    // The "*" goes once, before the walk: dropping one per signal tested would make the results depend on
    // the table's hash order whenever the query ends in several.
    const std::string_view text = withoutOneStar(query);
    for (const auto& entry : table)
        if (SimpleDataSignal::iCaseStringContains(entry.first, text))
            result.names.push_back(entry.first);
    if (!result.names.empty() || table.empty())
        return result;

    result.names = approximateMatches(table, text);
    result.approximate = true;
    return result;
}

// The search boxes' edit callback: replaces the target panel's results after every edit.
int Widget::onEditCallback(ImGuiInputTextCallbackData* data)
{
    auto* record = data ? static_cast<SearchRecord*>(data->UserData) : nullptr;
    if (!record || !record->target)
        return 0;
    record->target->clearSignalsToShow();
    record->approximate = false;
    if (!record->controller)
        return 0;
    const std::string_view text(data->Buf ? data->Buf : "", data->Buf ? static_cast<size_t>(data->BufTextLen) : 0);
    const SignalSearch::Result found = SignalSearch::find(record->controller->getSimpleDataSignals(), text);
    for (const std::string& name : found.names)
        record->target->addSignalToShow(name);
    record->approximate = found.approximate;
    return 0;
}
