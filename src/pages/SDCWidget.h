#pragma once
// "Shutdown Circuit": the car's shutdown circuit as a chain of nodes, one per shutdown-circuit signal of the
// store in name order, each linked to the next. A node shows where the circuit is open ("OPEN") or closed
// ("SHUT"); the link entering it takes the node's state or, where the node has a voltage measurement, the
// colour of that voltage. Values are read anew each frame at the shared cursor.
#include "Widget.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One node of the chain.
struct SdcNode {
    std::string stem;          // the node signal's name without its first character
    std::string group;         // "SDC_" and the letters after it
    std::string label;         // the letters after the next underscore
    int64_t index = 0;         // position in the chain, 0 for the first
    bool hasVoltage = false;   // a plain signal "v" + stem exists
    std::string voltageSignal; // "v" + stem
    // The signal whose raw value says open (0) or closed: "b" + stem, or the node's own signal when no
    // "b" + stem exists (a node name that does not start with "b").
    std::string stateSignal;
};

namespace pages {
class CursorReader;
}

class SDCWidget : public Widget {
public:
    SDCWidget();
    SDCWidget(KelmController* controller, KelmGUI* gui);
    ~SDCWidget() override;

    void render() override;
    // Base keys, "sdcScale" and "sdcXSpacing".
    void toJson(void* json) override;
    void setSDCScale(float scale) override { sdcScale = scale; }
    void setSDCXSpacing(float spacing) override { sdcXSpacing = spacing; }

    // Packed colours (red in the lowest byte).
    static constexpr uint32_t openRed = 0xFF0000FFu;
    static constexpr uint32_t closedGreen = 0xFF00FF00u;
    static constexpr uint32_t titleGrey = 0xFF5A5A5Au;
    static constexpr uint32_t white = 0xFFFFFFFFu;
    static constexpr uint32_t yellow = 0xFF00FFFFu;

    // (255 - k, 255, 0) with k = (v - 23) x 0.5 x 255 truncated and clamped to 0..255: yellow at 23 V and
    // below, green from 25 V. A voltage that is not finite reads as yellow.
    static uint32_t voltageColor(float volts);

    // The chain from the store's shutdown-circuit signal names in name order; names in which
    // "(SDC_[A-Za-z]+)_([A-Za-z]+)" is not found are left out. `exists` says whether a plain signal exists.
    static std::vector<SdcNode> buildChain(const std::vector<std::string>& names,
                                           const std::function<bool(const std::string&)>& exists);

    // What one node shows, given the chain's state so far.
    enum class StateLine { Open, Empty, Shut };
    struct NodeLook {
        uint32_t linkColor; // the link entering the node, and the colour of its "SHUT"
        StateLine line;
    };
    struct Reading {
        bool open;
        float volts; // used only for a node with a voltage signal
    };
    // Runs the chain's colour rule over every node: each node without a voltage takes the previous node's link
    // colour (closed green for the first), a node with one takes its voltage colour, an open node red; the
    // first open node says "OPEN", later open ones an empty line.
    static std::vector<NodeLook> chainLooks(const std::vector<SdcNode>& chain, const std::vector<Reading>& readings);

    const std::vector<SdcNode>& getNodes() const { return nodes; }
    float getSDCScale() const { return sdcScale; }
    float getSDCXSpacing() const { return sdcXSpacing; }
    // "Lock nodes in place" and the first-frame placement are shared by every page of the process.
    static bool getLockNodes() { return lockNodes; }
    static void setLockNodes(bool lock) { lockNodes = lock; }
    // Back to the start of the process (tests run many shells in one process).
    static void resetShared()
    {
        lockNodes = true;
        initial = true;
    }

private:
    void buildNodes();
    void drawContextMenu();
    void drawNodes(const pages::CursorReader& cursor);

    std::vector<SdcNode> nodes;
    float sdcScale = 1.0f;
    float sdcXSpacing = 30.0f;
    bool nodesBuilt = false;

    static bool lockNodes;
    static bool initial;
};
