// The programmer panel in headless frames, around a controller whose programmer talks to simulated units on
// the simulated bus. BROWSE answers from a test double of the file dialog.
#include "PanelHarness.h" // first: Dear ImGui's vector operators

#include "DataManager.h"
#include "MenuItemProbe.h"
#include "ProgrammerWidget.h"
#include "TextLog.h"

#include <pcan/SimulatedBus.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

using namespace std::chrono_literals;

namespace {

// 8 bytes at 0 and 4 at 0x100, with an end record.
const char* const kImage = ":080000000102030405060708D4\n:04010000AABBCCDDED\n:00000001FF\n";

class ProgrammerPanelTest : public PanelHarness {
protected:
    KelmController* makeController() override
    {
        bus = pcan::useSimulatedBus();
        vcu = &bus->addUnit(0x12, "VCU");
        KelmController::Options options = offlineControllerOptions(std::string(KELM_SOURCE_DIR) + "/dbc");
        options.connections.useCanAdapter = true; // the reader polls the simulated bus
        auto* c = new KelmController(options);
        c->disableCSVLogger();
        return c;
    }
    void SetUp() override
    {
        PanelHarness::SetUp();
        MenuItemProbe::set([this](const std::string& path, ImVec2 min, ImVec2 max) { rects[path] = {min, max}; });
        panel = addPanel<TextLogged<ProgrammerWidget>>();
        panel->setFileChooser([this](nfdnfilteritem_t filter, std::string* path) {
            filters.push_back(std::string(filter.name) + "|" + filter.extensions);
            if (fileToChoose.empty())
                return false;
            *path = fileToChoose;
            return true;
        });
        place(panel, ImVec2(20, 20), ImVec2(700, 500));
        std::ofstream("vcu.hex") << kImage;
        start();
        frames(2);
    }
    void TearDown() override
    {
        MenuItemProbe::set(nullptr);
        PanelHarness::TearDown();
        pcan::useSocketCan();
    }

    void press(const std::string& item)
    {
        ASSERT_TRUE(rects.count("programmer/" + item)) << item;
        const ImRect r = rects["programmer/" + item];
        click(ImVec2(r.Min.x + 4, (r.Min.y + r.Max.y) / 2));
    }
    // A row's selectable spans the table; its right end is clear of the custom id field.
    void pickRow(const std::string& row)
    {
        ASSERT_TRUE(rects.count("programmer/" + row)) << row;
        const ImRect r = rects["programmer/" + row];
        click(ImVec2(r.Max.x - 6, (r.Min.y + r.Max.y) / 2));
    }
    // Frames until the condition holds (the reader and the job run on their own threads).
    bool frameUntil(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 2000; ++i) {
            if (condition())
                return true;
            if (!turn())
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return condition();
    }
    std::vector<pcan::Frame> flashFrames() const
    {
        std::vector<pcan::Frame> out;
        for (const pcan::Frame& f : bus->sent())
            if (!(f.id == 0xE0 && f.data[0] == 0x02))
                out.push_back(f);
        return out;
    }
    // Whether the selection highlight (the one shape in the Header colour) sits on this row in the last frame.
    bool highlighted(const std::string& row)
    {
        const ImRect r = rects["programmer/" + row];
        const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Header);
        float top = 1e9f, bottom = -1e9f;
        for (const ImDrawVert& v : windowOf(panel)->DrawList->VtxBuffer)
            if (v.col == colour) {
                top = std::min(top, v.pos.y);
                bottom = std::max(bottom, v.pos.y);
            }
        const float middle = (top + bottom) / 2;
        return top <= bottom && middle > r.Min.y && middle < r.Max.y;
    }
    bool popupOpen() const
    {
        ImGuiWindow* w = windowOf(panel);
        return w && ImGui::IsPopupOpen(w->GetID(panel->popupId().c_str()), ImGuiPopupFlags_None);
    }

    std::shared_ptr<pcan::SimulatedBus> bus;
    pcan::SimulatedUnit* vcu = nullptr;
    TextLogged<ProgrammerWidget>* panel = nullptr;
    std::map<std::string, ImRect> rects;
    std::vector<std::string> filters;
    std::string fileToChoose;
};

TEST_F(ProgrammerPanelTest, RefreshSelectBrowseAndFlashAUnit)
{
    EXPECT_EQ(controller()->getProgrammerStatus(), "IDLE");
    EXPECT_EQ(controller()->getCurrentChunkAddress(), 0u);
    EXPECT_FALSE(rects.count("programmer/device/18")) << "only the custom row before a query";

    press("REFRESH");
    ASSERT_TRUE(frameUntil([&] { return rects.count("programmer/device/18") > 0; }));

    // A unit without a file: selecting it shows no file, and FLASH does nothing.
    pickRow("device/18");
    EXPECT_EQ(panel->getSelection(), ProgrammerWidget::Selection::Device);
    EXPECT_EQ(panel->getSelectedDeviceId(), 0x12);
    EXPECT_EQ(panel->getSelectedHexPath(), "");
    press("FLASH");
    EXPECT_TRUE(flashFrames().empty());
    EXPECT_EQ(panel->getNotice(), "Choose a HEX file for this unit with BROWSE first.");

    // Cancelling the dialog changes nothing; a chosen file becomes the unit's default HEX.
    press("BROWSE");
    EXPECT_EQ(filters, (std::vector<std::string>{"Executable|hex"}));
    EXPECT_EQ(panel->getSelectedHexPath(), "");
    fileToChoose = (std::filesystem::current_path() / "vcu.hex").string();
    press("BROWSE");
    EXPECT_EQ(panel->getSelectedHexPath(), fileToChoose);
    EXPECT_EQ(controller()->getDeviceEntries().begin()->hexPath, fileToChoose);
    EXPECT_EQ(panel->getNotice(), "") << "a chosen file answers the notice";

    press("FLASH");
    ASSERT_TRUE(frameUntil([&] { return controller()->getProgrammerStatus() == "FINISHED"; }));
    EXPECT_EQ(vcu->memory().size(), 12u);
    EXPECT_EQ(vcu->memory().at(0x103), 0xDD);
    EXPECT_EQ(controller()->getCurrentChunkAddress(), 0x100u);
    EXPECT_EQ(flashFrames().front().data, (std::vector<uint8_t>{0x04, 0x12, 0, 0, 0, 0, 0}));

    // The status and the address are the flashed unit's: another unit reads as one without a job.
    frames(1);
    EXPECT_TRUE(panel->shows("FINISHED")) << panel->text;
    EXPECT_TRUE(panel->shows("0x00000100")) << panel->text;
    pickRow("custom");
    frames(1);
    EXPECT_TRUE(panel->shows("IDLE")) << panel->text;
    EXPECT_FALSE(panel->shows("FINISHED")) << panel->text;
    EXPECT_TRUE(panel->shows("0x00000000")) << panel->text;
    pickRow("device/18");
    frames(1);
    EXPECT_TRUE(panel->shows("FINISHED")) << panel->text;
}

TEST_F(ProgrammerPanelTest, NothingIsFlashedWithoutASelectedUnit)
{
    fileToChoose = (std::filesystem::current_path() / "vcu.hex").string();
    press("REFRESH");
    ASSERT_TRUE(frameUntil([&] { return rects.count("programmer/device/18") > 0; }));
    pickRow("device/18");
    press("BROWSE");
    ASSERT_EQ(panel->getSelectedHexPath(), fileToChoose);

    // REFRESH forgets the selection and the file, even with nobody answering.
    vcu->onEvery(pcan::Command::Query, {pcan::Reply::Silence});
    press("REFRESH");
    frames(5);
    EXPECT_EQ(panel->getSelection(), ProgrammerWidget::Selection::None);
    EXPECT_EQ(panel->getSelectedHexPath(), "");
    EXPECT_TRUE(controller()->getDeviceEntries().empty());

    // BROWSE without a unit only shows the file; it is nobody's default, and FLASH does nothing.
    fileToChoose = (std::filesystem::current_path() / "other.hex").string();
    std::ofstream(fileToChoose) << kImage;
    press("BROWSE");
    EXPECT_EQ(panel->getSelectedHexPath(), fileToChoose);
    const auto map = controller()->getDataManager()->getProgrammerData()->getIdHexMap();
    EXPECT_EQ(map.count(0), 0u);
    EXPECT_EQ(map.at(0x12), (std::filesystem::current_path() / "vcu.hex").string());
    press("FLASH");
    frames(5);
    EXPECT_TRUE(flashFrames().empty());
    EXPECT_EQ(controller()->getProgrammerStatus(), "IDLE");
    EXPECT_EQ(panel->getNotice(),
              "Select a unit first: REFRESH lists the units on the bus, or type an id in the last row.");
    pickRow("custom");
    EXPECT_EQ(panel->getNotice(), "") << "a selected unit answers the notice";
}

TEST_F(ProgrammerPanelTest, CustomIdsStayWithinAByteAndTheSelectionFollowsTheId)
{
    // The custom row takes an id typed in, clamped to 0..255; its file waits for the unit to answer.
    pickRow("custom");
    EXPECT_EQ(panel->getSelection(), ProgrammerWidget::Selection::Custom);
    press("customID");
    keys(ImGuiMod_Ctrl | ImGuiKey_A, true);
    ASSERT_TRUE(turn());
    keys(ImGuiMod_Ctrl | ImGuiKey_A, false);
    type("300");
    frames(1);
    EXPECT_EQ(panel->getCustomDeviceId(), 255);
    EXPECT_EQ(panel->getSelectedDeviceId(), 255);
    fileToChoose = (std::filesystem::current_path() / "vcu.hex").string();
    press("BROWSE");
    bus->addUnit(0xFF, "CUST");
    press("REFRESH");
    ASSERT_TRUE(frameUntil([&] { return controller()->getDeviceEntries().size() == 2; }));
    EXPECT_EQ(controller()->getDeviceEntries().rbegin()->hexPath, fileToChoose);

    // Select unit 0xFF, then a reply inserts a row above it: FLASH still goes to 0xFF.
    frames(1);
    pickRow("device/255");
    ASSERT_EQ(panel->getSelectedDeviceId(), 0xFF);
    bus->inject(pcan::Frame{0xE0, {0x02, 0x01, 0x00, 'N', 'E', 'W', 0}});
    ASSERT_TRUE(frameUntil([&] { return controller()->getDeviceEntries().size() == 3; }));
    mouseTo(ImVec2(-100, -100)); // no hover colour over the rows
    frames(2);
    EXPECT_TRUE(highlighted("device/255"));
    EXPECT_FALSE(highlighted("device/18")) << "the row that took 0xFF's place";
    press("FLASH");
    ASSERT_TRUE(frameUntil([&] { return !flashFrames().empty(); }));
    EXPECT_EQ(flashFrames().front().data, (std::vector<uint8_t>{0x04, 0xFF, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(frameUntil([&] { return controller()->getProgrammerStatus() == "FINISHED"; }));
}

TEST_F(ProgrammerPanelTest, ErrorPopupStaysUntilClosed)
{
    EXPECT_FALSE(popupOpen());
    controller()->setBootloaderError("Timeout Expired");
    frames(2);
    EXPECT_TRUE(popupOpen());
    click(ImVec2(600, 600)); // beside the popup
    frames(1);
    EXPECT_TRUE(popupOpen()) << "it reopens while the error lasts";
    frames(1);
    press("X");
    frames(1);
    EXPECT_EQ(controller()->getBootloaderError(), "");
    EXPECT_FALSE(popupOpen());
}

} // namespace
