/*
 * Draws a table of firmware identities, one row for each git-flagged signal that has a payload at
 * the current time. On each frame render() gathers and sorts those signals, then hands each
 * payload to identityOf(), which returns a remembered result or calls parse() for a new one. The
 * cache key and parse() both take their text from textOf(), so blocks that share a key also share
 * a result. The cache belongs to the widget and serves all its boards together.
 */
#include "GitCommitWidget.h"

#include "ComplexDataSignal.h"
#include "KelmController.h"
#include "KelmGUI.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <utility>
#include <vector>

GitCommitWidget::GitCommitWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "gitCommit";
    title = "Git Commits";
}

GitCommitWidget::GitCommitWidget() : GitCommitWidget(nullptr, nullptr) {}

GitCommitWidget::~GitCommitWidget() = default;

namespace {

std::string textOf(const uint8_t* block, std::size_t size)
{
    // The first two bytes are flags, so a block of two bytes or fewer has no text; returning here
    // also keeps size - 2 from wrapping. With 10 bytes and a zero at index 6, the text is bytes 2
    // to 5.
    if (!block || size <= 2)
        return {};
    const auto* begin = reinterpret_cast<const char*>(block) + 2;
    const auto* end = static_cast<const char*>(std::memchr(begin, 0, size - 2));
    return std::string(begin, end ? end : begin + (size - 2));
}

} // namespace

GitCommitWidget::Identity GitCommitWidget::parse(const uint8_t* block, std::size_t size)
{
    // The second group is greedy, so the text splits at the last '~' that has something after it:
    // "main~x~repo" behind the hash gives branch "main~x" and address "repo". A match needs at
    // least 43 characters.
    static const std::regex pattern("(.{40})(.+)~(.+)", std::regex::ECMAScript);
    Identity id;
    const std::string text = textOf(block, size);
    std::smatch m;
    if (!std::regex_search(text, m, pattern)) {
        id.dirty = id.newBranch = id.hash = "N/A";
        id.branch = text;
        return id;
    }
    id.matched = true;
    // The flags are ASCII characters with opposite senses: "01" reads True and True, "10" reads
    // False and False.
    id.dirty = block && size > 0 && block[0] == '0' ? "True" : "False";
    id.newBranch = block && size > 1 && block[1] == '1' ? "True" : "False";
    id.hash = m[1];
    id.branch = m[2];
    id.link = m[3].str() + "/commit/" + id.hash;
    return id;
}

// The reference points into the cache and a later call may clear it, so use it up before calling
// again, as render() does row by row. The block must not be null.
const GitCommitWidget::Identity& GitCommitWidget::identityOf(const uint8_t* block, std::size_t size)
{
    // The flag bytes and the text make the key; a board that reports many texts cannot grow the cache for ever.
    std::string key(reinterpret_cast<const char*>(block), std::min<std::size_t>(size, 2));
    key += textOf(block, size);
    auto it = parsed.find(key);
    if (it == parsed.end()) {
        // Everything goes at once at 256 entries; texts still being reported are parsed again at
        // their next look-up.
        if (parsed.size() >= 256)
            parsed.clear();
        it = parsed.emplace(std::move(key), parse(block, size)).first;
    }
    return it->second;
}

void GitCommitWidget::render()
{
    const std::string acquisition = gui ? gui->getMainBuffer() : std::string();
    if (!beginPanel()) {
        // endPanel() is owed even when beginPanel() returns false.
        endPanel();
        return;
    }
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders |
                                  ImGuiTableFlags_SizingStretchProp;
    if (ImGui::BeginTable("Git Commits", 6, flags)) {
        for (const char* column : {"Board Name", "Dirty", "New Branch", "Branch Name", "Commit Hash", "Link"})
            ImGui::TableSetupColumn(column);
        ImGui::TableHeadersRow();

        std::vector<std::pair<std::string, ComplexDataSignal*>> boards;
        if (controller)
            for (const auto& [signalName, signal] : controller->getComplexDataSignals())
                if (signal && signal->getIsGit())
                    boards.emplace_back(signal->getGitBoardName(), signal);
        std::sort(boards.begin(), boards.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

        const float t = static_cast<float>(gui ? gui->getCurrentTime() : -1.0);
        for (const auto& [board, signal] : boards) {
            const ComplexDataPoint point = signal->getComplexDataPointAt(acquisition, t);
            if (!point.payload)
                continue;
            // A negative size would turn into a huge unsigned one and let the text scan run past
            // the block.
            const std::size_t size = static_cast<std::size_t>(std::max(0, signal->getComplexPointSize()));
            const Identity& id = identityOf(point.payload, size);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(board.c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(id.dirty.c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(id.newBranch.c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(id.branch.c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(id.hash.c_str());
            ImGui::TableNextColumn();
            if (id.matched) {
                // ImGui hides what follows "##" but counts it in the button's ID, which tells rows
                // with different links apart.
                const std::string label = "Link##" + id.link;
                if (ImGui::Button(label.c_str()))
                    pages::openWebAddress(id.link, spawner);
                if (ImGui::IsItemHovered())
                    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            }
        }
        ImGui::EndTable();
    }
    endPanel();
}
