// The firmware table: the identity text's parse as a table of cases, which addresses may be opened, and headless
// frames over live identity blocks in which the "Link" button hands the commit address to an injected spawner
// as one argument (no test starts xdg-open, no shell ever sees the address).
#include "PanelHarness.h"

#include "ExternalLink.h"
#include "GitCommitWidget.h"

namespace {

const std::string kHash = "0123456789abcdef0123456789abcdef01234567";

GitCommitWidget::Identity parse(const std::string& block)
{
    return GitCommitWidget::parse(reinterpret_cast<const uint8_t*>(block.data()), block.size());
}

} // namespace

TEST(FirmwareIdentity, ParsesFlagsHashBranchAndLink)
{
    struct Row {
        std::string block;
        bool matched;
        const char *dirty, *newBranch, *branch, *hash, *link;
    };
    const std::string repo = "https://git.example/team/vcu";
    const Row rows[] = {
        {"10" + kHash + "main~" + repo, true, "False", "False", "main", kHash.c_str(),
         "https://git.example/team/vcu/commit/0123456789abcdef0123456789abcdef01234567"},
        {"01" + kHash + "main~" + repo, true, "True", "True", "main", kHash.c_str(), nullptr},
        {"xy" + kHash + "main~" + repo, true, "False", "False", "main", kHash.c_str(), nullptr},
        // The branch runs up to the last '~'.
        {"00" + kHash + "fix~a~b~" + repo, true, "True", "False", "fix~a~b", kHash.c_str(), nullptr},
        // The text ends at the first zero byte.
        {"11" + kHash + "main~" + repo + std::string(1, '\0') + "~junk", true, "False", "True", "main", kHash.c_str(),
         nullptr},
        // Too short, or no '~' after the 41st character: the raw text stands as the branch.
        {"10" + kHash.substr(0, 30) + "m~u", false, "N/A", "N/A", nullptr, "N/A", ""},
        {"10" + kHash.substr(0, 20) + "~" + kHash.substr(0, 19) + "mainline", false, "N/A", "N/A", nullptr, "N/A", ""},
        {"1", false, "N/A", "N/A", "", "N/A", ""},
        {"", false, "N/A", "N/A", "", "N/A", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.block);
        const GitCommitWidget::Identity id = parse(r.block);
        EXPECT_EQ(id.matched, r.matched);
        EXPECT_EQ(id.dirty, r.dirty);
        EXPECT_EQ(id.newBranch, r.newBranch);
        EXPECT_EQ(id.branch, r.branch ? std::string(r.branch) : r.block.substr(2));
        EXPECT_EQ(id.hash, r.hash);
        if (r.link) {
            EXPECT_EQ(id.link, r.link);
        }
        if (r.matched) {
            EXPECT_EQ(id.link, repo + "/commit/" + kHash);
        }
    }
}

TEST(FirmwareIdentity, OnlyPlainWebAddressesAreOpened)
{
    struct Row {
        const char* address;
        bool opened;
    };
    const Row rows[] = {
        {"https://git.example/a/commit/1", true},
        {"HTTP://git.example/a", true},
        {"https://x\"; touch /tmp/owned; echo \"", true}, // one argument, never a shell: harmless
        {"https://", false},
        {"file:///etc/passwd", false},
        {"--help", false},
        {"javascript:alert(1)", false},
        {"$(touch /tmp/owned)", false},
        {"https://git.example/a\nb", false},
        {"https://git.example/\ta", false},
        {"https://git.example/\x7f", false},
        {"", false},
    };
    for (const Row& r : rows) {
        std::vector<std::vector<std::string>> calls;
        const bool ok = pages::openWebAddress(r.address, [&](const std::vector<std::string>& argv) {
            calls.push_back(argv);
            return true;
        });
        EXPECT_EQ(ok, r.opened) << r.address;
        if (r.opened) {
            ASSERT_EQ(calls.size(), 1u) << r.address;
            EXPECT_EQ(calls[0], (std::vector<std::string>{"xdg-open", r.address}));
        } else {
            EXPECT_TRUE(calls.empty()) << r.address;
        }
    }
    EXPECT_FALSE(pages::spawnDetached({}));
}

class GitCommits : public PanelHarness {
protected:
    // One identity text as the frames of a board's git message (bus 0 or 1), frame index first, then the end frame.
    void feedIdentity(uint8_t bus, uint16_t id, const std::string& block)
    {
        std::string bytes = block;
        bytes.push_back('\0');
        for (std::size_t f = 0; f * 7 < bytes.size(); ++f) {
            uint8_t d[8] = {static_cast<uint8_t>(f)};
            for (std::size_t k = 0; k < 7 && f * 7 + k < bytes.size(); ++k)
                d[1 + k] = static_cast<uint8_t>(bytes[f * 7 + k]);
            feed(bus, id, ++ms, {d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]});
        }
        feed(bus, id, ++ms, {0xFF, 0, 0, 0, 0, 0, 0, 0});
    }
    ImGuiTable* table(const Widget* panel)
    {
        ImGuiWindow* w = windowOf(panel);
        return w ? ImGui::TableFindByID(w->GetID("Git Commits")) : nullptr;
    }
    // The centre of the n-th "Link" button (by the button colour's vertices, top to bottom).
    ImVec2 linkButton(const Widget* panel, int n)
    {
        ImGuiWindow* w = windowOf(panel);
        const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Button);
        std::vector<ImRect> found;
        for (const ImDrawVert& v : w->DrawList->VtxBuffer)
            if (v.col == colour) {
                bool merged = false;
                for (ImRect& r : found)
                    if (v.pos.y >= r.Min.y - 2 && v.pos.y <= r.Max.y + 2)
                        r.Add(v.pos), merged = true;
                if (!merged)
                    found.emplace_back(v.pos, v.pos);
            }
        return n < static_cast<int>(found.size()) ? found[n].GetCenter() : ImVec2(-100, -100);
    }
    uint32_t ms = 0;
};

TEST_F(GitCommits, OneRowPerReportingBoardAndTheLinkGoesToTheSpawner)
{
    auto* page = addPanel<GitCommitWidget>();
    std::vector<std::vector<std::string>> spawned;
    page->setSpawnerForTests([&](const std::vector<std::string>& argv) {
        spawned.push_back(argv);
        return true;
    });
    place(page, ImVec2(0, 0), ImVec2(1000, 300));
    start();
    ASSERT_NE(table(page), nullptr);
    EXPECT_EQ(table(page)->CurrentRow, 0) << "header row only";

    feedIdentity(0, 2032, "10" + kHash + "main~https://git.example/vcu");
    // A hostile address: no http scheme, so nothing is started when its button is pressed.
    feedIdentity(1, 2033, "01" + kHash + "dev~$(touch /tmp/kelm_owned)");
    ASSERT_TRUE(turn());
    EXPECT_EQ(table(page)->CurrentRow, 2) << "AMS and VCU report; DASH does not";

    click(linkButton(page, 0)); // rows by board name: AMS first
    click(linkButton(page, 1));
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0], (std::vector<std::string>{"xdg-open", "https://git.example/vcu/commit/" + kHash}));
}
