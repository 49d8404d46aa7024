// The mini-game: the field as pure functions, the rules of uncovering and flagging, the victory music on
// miniaudio's null back end (missing file, start once per win, stop on reset, deletion without cleanup), and the
// leaderboard post against a local HTTP server (the name as a JSON string, a server that never answers).
#include "PanelHarness.h"

#include "BatterySweeper.h"
#include "Menu.h"
#include "link/HttpTestServer.h"

#include <curl/curl.h>

#include <cstdlib>
#include <numeric>

namespace {

using Field = BatterySweeper::Field;

// An empty music path gives a game without music. The leaderboard address is on the local machine,
// so a test that posts without setting its own never leaves it.
BatterySweeper::Options quietOptions(const std::string& music = std::string(KELM_SOURCE_DIR) + "/resources/vantro.mp3")
{
    BatterySweeper::Options o;
    o.musicPath = music;
    o.nullAudioBackend = true;
    o.leaderboardUrl = "http://127.0.0.1:9/register_time";
    return o;
}

// A field with mines on the given squares ([column][row]), counts filled in.
Field fieldWithMines(std::initializer_list<std::pair<int, int>> mines)
{
    // A square's number is column * 12 + row: {11, 10} becomes 142, and the largest, 143, still
    // fits a byte. The unused entries stay 0, which is also the number of square (0, 0), so
    // placeMines must be given the count of listed mines and not the size of the array.
    std::array<uint8_t, 144> order{};
    std::size_t i = 0;
    for (const auto& [x, y] : mines)
        order[i++] = static_cast<uint8_t>(x * 12 + y);
    Field f;
    BatterySweeper::placeMines(f, order, static_cast<int>(mines.size()));
    return f;
}

int uncovered(const Field& f)
{
    int n = 0;
    for (const auto& column : f)
        for (const SweeperCell& c : column)
            n += c.isUncovered;
    return n;
}

} // namespace

TEST(SweeperField, MinesAndTheirCounts)
{
    const auto order = BatterySweeper::shuffledSquares(12345);
    EXPECT_EQ(order, BatterySweeper::shuffledSquares(12345)) << "one seed, one field";
    EXPECT_NE(order, BatterySweeper::shuffledSquares(54321));
    // Sorted, the order must read 0 to 143, so it names each square exactly once; a repeated
    // number would put two mines on one square.
    auto sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 144; ++i)
        ASSERT_EQ(sorted[i], i);
    EXPECT_EQ(BatterySweeper::shuffledSquares(0), BatterySweeper::shuffledSquares(1)) << "seed 0 counts as 1";

    Field f;
    BatterySweeper::placeMines(f, order, 20);
    // The neighbours are counted again here by brute force and compared with nNear on all 144
    // squares, mines included.
    int mines = 0, counted = 0;
    for (int x = 0; x < 12; ++x)
        for (int y = 0; y < 12; ++y) {
            mines += f[x][y].isMine;
            int near = 0;
            // The scan runs one square past the edges: for (0, 0) it covers columns and rows -1 to
            // 1. The bounds tests must stand before the array access, since && then skips the
            // access for squares off the board. The middle square is left out.
            for (int c = x - 1; c <= x + 1; ++c)
                for (int r = y - 1; r <= y + 1; ++r)
                    near += (c != x || r != y) && c >= 0 && r >= 0 && c < 12 && r < 12 && f[c][r].isMine;
            counted += f[x][y].nNear == near;
        }
    EXPECT_EQ(mines, 20);
    EXPECT_EQ(counted, 144);

    const Field corner = fieldWithMines({{0, 0}});
    EXPECT_EQ(corner[1][1].nNear, 1);
    EXPECT_EQ(corner[0][0].nNear, 0) << "a mine does not count itself";
    // Two columns away from the mine is already out of its reach.
    EXPECT_EQ(corner[2][0].nNear, 0);
}

TEST(SweeperGame, FloodFillOpensTheRegionAndItsBorderAndWins)
{
    BatterySweeper game(nullptr, nullptr, quietOptions(""));
    EXPECT_FALSE(game.isAudioReady()) << "no music file: the game runs without music";
    // The states the tests rely on are 1 for a game in play, 2 for a lost one and 3 for a won one.
    EXPECT_EQ(game.getGameState(), 1);
    // Both mines sit in the far corner, so the squares without a neighbouring mine form one
    // connected region that touches every numbered square. The click at (0, 0) therefore opens 144
    // - 2 = 142 squares.
    game.setFieldForTests(fieldWithMines({{11, 11}, {11, 10}}));
    game.uncoverCell(0, 0);
    EXPECT_EQ(uncovered(game.field()), 142) << "one click opens every square but the two mines";
    EXPECT_EQ(game.getGameState(), 3);
    EXPECT_TRUE(game.isTimerStopped());

    // Twenty mines: 124 squares to uncover.
    game.initField(777);
    std::vector<std::pair<int, int>> safe;
    for (int x = 0; x < 12; ++x)
        for (int y = 0; y < 12; ++y)
            if (!game.field()[x][y].isMine)
                safe.emplace_back(x, y);
    ASSERT_EQ(safe.size(), 124u);
    // One call can open many squares, so the win may come before the loop ends. The remaining
    // calls then hit a game already won, and the state must stay 3.
    for (const auto& [x, y] : safe) {
        game.uncoverCell(x, y);
        ASSERT_EQ(game.getGameState() == 3, uncovered(game.field()) == 124) << "won exactly when all are open";
    }
    EXPECT_EQ(game.getGameState(), 3);
}

TEST(SweeperGame, FlagsTimerAndLosing)
{
    BatterySweeper game(nullptr, nullptr, quietOptions(""));
    game.setFieldForTests(fieldWithMines({{5, 5}}));
    EXPECT_FALSE(game.isTimerStarted());
    game.toggleFlagCell(4, 4);
    EXPECT_TRUE(game.isTimerStarted()) << "the first flag starts the timer";
    EXPECT_FALSE(game.isTimerStopped());
    EXPECT_TRUE(game.field()[4][4].isFlagged);
    // Square (4, 4) touches the mine at (5, 5), so it opens alone. A square with no mine near
    // would flood the board, win the game and leave nothing for the checks on losing.
    game.uncoverCell(4, 4);
    EXPECT_TRUE(game.field()[4][4].isUncovered) << "a flagged square is uncovered like any other";
    EXPECT_FALSE(game.field()[4][4].isFlagged);
    game.toggleFlagCell(4, 4);
    EXPECT_FALSE(game.field()[4][4].isFlagged) << "an uncovered square takes no flag";
    // Coordinates off the board, one below and one above the range, must be accepted without harm.
    // The game is still in play afterwards, as the loss below needs.
    game.toggleFlagCell(-1, 3);
    game.uncoverCell(12, 0);

    game.uncoverCell(5, 5);
    EXPECT_EQ(game.getGameState(), 2);
    EXPECT_TRUE(game.isTimerStopped());
    game.uncoverCell(0, 0);
    game.toggleFlagCell(0, 1);
    EXPECT_FALSE(game.field()[0][0].isUncovered) << "a lost game ignores clicks";
    EXPECT_FALSE(game.field()[0][1].isFlagged);

    game.reset();
    EXPECT_EQ(game.getGameState(), 1);
    EXPECT_FALSE(game.isTimerStarted());
    EXPECT_EQ(game.getElapsedMs(), 0);
    EXPECT_EQ(BatterySweeper::timerLabel(0), "00:00.00");
    // 83456 ms is 1 min, 23 s and 456 ms; the hundredths are cut to 45, not rounded to 46.
    EXPECT_EQ(BatterySweeper::timerLabel(83456), "01:23.45");
    // There is no hours field, so the minutes run on past 59.
    EXPECT_EQ(BatterySweeper::timerLabel(3600000), "60:00.00");
}

TEST(SweeperGame, PlatformUserNameOrPlayer)
{
    const char* saved = std::getenv("USER");
    // The name is copied before setenv, which may invalidate the text getenv returned. After that,
    // saved only tells whether the variable existed; if it did not, the unsetenv above already
    // restores that.
    const std::string keep = saved ? saved : "";
    setenv("USER", "ada", 1);
    EXPECT_EQ(GetPlatformUsername(), "ada");
    unsetenv("USER");
    EXPECT_EQ(GetPlatformUsername(), "Player");
    if (saved)
        setenv("USER", keep.c_str(), 1);
}

// --- Music and the "Win" popup in frames --------------------------------------------------------------------------

class SweeperFrames : public PanelHarness {
protected:
    bool withController() const override { return false; }
    // The panel belongs to the gui once added, so tests must not delete it, and the returned
    // pointer dangles after gui.reset().
    BatterySweeper* addSweeper(BatterySweeper::Options o)
    {
        auto* game = new BatterySweeper(nullptr, gui.get(), std::move(o));
        gui->addWidget(game, BACK);
        place(game, ImVec2(0, 0), ImVec2(900, 600));
        return game;
    }
    // A popup's entry has no window until the popup is first drawn, hence the null check and the
    // need to run frames after a win.
    static bool winPopupShown()
    {
        for (const ImGuiPopupData& p : GImGui->OpenPopupStack)
            if (p.Window && std::string(p.Window->Name).find("Win") != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(SweeperFrames, AWinStartsTheMusicOnceAndResetStopsIt)
{
    BatterySweeper* game = addSweeper(quietOptions());
    start();
    ASSERT_TRUE(game->isAudioReady()) << "miniaudio's null back end and the tune";
    EXPECT_FALSE(game->isMusicPlaying());
    game->setFieldForTests(fieldWithMines({{11, 11}}));
    game->uncoverCell(0, 0);
    ASSERT_EQ(game->getGameState(), 3);
    ASSERT_TRUE(turn());
    ASSERT_TRUE(turn());
    EXPECT_TRUE(game->isMusicPlaying());
    EXPECT_TRUE(winPopupShown());
    EXPECT_TRUE(game->isWinPopupOpen());

    game->reset();
    EXPECT_FALSE(game->isMusicPlaying());
    // A further frame after the reset shows that drawing does not start the tune again.
    ASSERT_TRUE(turn());
    EXPECT_FALSE(game->isMusicPlaying());
    EXPECT_EQ(game->getGameState(), 1);
}

TEST_F(SweeperFrames, ClicksUncoverAndFlagSquares)
{
    BatterySweeper* game = addSweeper(quietOptions(""));
    start();
    // These mines leave columns and rows 0 and 1 of the corner without a neighbouring mine. A
    // click at (0, 0) opens those four squares and their border, nine in all, so the game goes on.
    game->setFieldForTests(fieldWithMines({{3, 0}, {0, 3}, {3, 3}}));
    frames(2); // the placement holds from here on
    ImGuiWindow* w = windowOf(game);
    ASSERT_NE(w, nullptr);
    const ImVec2 o = w->DC.CursorStartPos;
    // These factors repeat the panel's own grid layout and must change with it, or the clicks miss
    // their squares. In a 900 by 600 window a column is 0.84 * 900 / 12.5 = 60.48 pixels wide and
    // a row about 47.06 high.
    const float cw = 0.84f * w->Size.x / 12.5f, ch = w->Size.y / 12.75f;
    auto centre = [&](int c, int r) { return ImVec2(o.x + c * cw + 0.4f * cw, o.y + r * ch + 0.4f * ch); };
    click(centre(3, 3), ImGuiMouseButton_Right);
    EXPECT_TRUE(game->field()[3][3].isFlagged);
    click(centre(0, 0));
    EXPECT_TRUE(game->field()[0][0].isUncovered);
    EXPECT_TRUE(game->field()[2][2].isUncovered) << "the empty corner opens up to its border";
    EXPECT_FALSE(game->field()[3][3].isUncovered);
}

TEST_F(SweeperFrames, DeletedWithoutCleanupReleasesTheAudio)
{
    // A workspace load deletes panels that were never closed; the address sanitizer's leak check and the null
    // back end's device thread would both notice audio left behind.
    BatterySweeper* game = addSweeper(quietOptions());
    start();
    ASSERT_TRUE(game->isAudioReady());
    game->setFieldForTests(fieldWithMines({{11, 11}}));
    game->uncoverCell(0, 0);
    ASSERT_TRUE(turn());
    EXPECT_TRUE(game->isMusicPlaying());
    // The panel is destroyed here while its tune is still playing; game must not be used below.
    gui.reset();

    // Closing first and cleaning up, as the shell does, releases it too; a second cleanup does nothing.
    BatterySweeper closed(nullptr, nullptr, quietOptions());
    ASSERT_TRUE(closed.isAudioReady());
    closed.cleanupBeforeClosing();
    EXPECT_TRUE(closed.isAudioReady()) << "still open: nothing released";
    closed.setOpen(false);
    closed.cleanupBeforeClosing();
    EXPECT_FALSE(closed.isAudioReady());
    closed.cleanupBeforeClosing();
}

// --- Leaderboard ------------------------------------------------------------------------------------------------

// Without an address Submit posts nothing and says where to set one; the menu's address is the one used.
TEST_F(SweeperFrames, SubmitNeedsTheMenusLeaderboardAddress)
{
    // With the option cleared and nothing set in the menu, the panel has no address from either
    // source.
    BatterySweeper::Options o = quietOptions("");
    o.leaderboardUrl.clear();
    BatterySweeper* game = addSweeper(o);
    start();
    game->setFieldForTests(fieldWithMines({{11, 11}}));
    game->uncoverCell(0, 0);
    ASSERT_EQ(game->getGameState(), 3);
    EXPECT_EQ(game->leaderboardAddress(), "");
    EXPECT_FALSE(game->submit());
    EXPECT_EQ(game->getSubmitNotice(),
              "No leaderboard address is set: enter one in Settings > Socket > Leaderboard...");
    EXPECT_EQ(game->waitForPost(), -1) << "nothing was posted";

    httptest::Server server(false);
    server.route("/register_time", {{"status", 200}, {"body", "ok"}});
    // The address is set after the panel was made and the game won, so submit must look it up at
    // the time of the call. The earlier refusal must not use up the win.
    gui->getMenu()->setLeaderboardUrl(server.url("/register_time"));
    EXPECT_TRUE(game->submit());
    EXPECT_EQ(game->getSubmitNotice(), "");
    EXPECT_EQ(game->waitForPost(), CURLE_OK);
    ASSERT_TRUE(server.nextRequest().has_value());
}

TEST(SweeperLeaderboard, BodyIsJsonWithTheNameAsAString)
{
    // The time is written with six decimals. The times used here are exact in binary, so the text
    // can be compared byte for byte.
    EXPECT_EQ(BatterySweeper::leaderboardBody("alice", 83.5f), "{\"time\": 83.500000,\"username\": \"alice\" }")
        << "ordinary names give the bytes they always gave";
    EXPECT_EQ(BatterySweeper::leaderboardBody("Zoë", 1.25f), "{\"time\": 1.250000,\"username\": \"Zoë\" }");
    struct Row {
        std::string name, json;
    };
    // Each json entry includes its quotes. Bytes that are not valid UTF-8 become the replacement
    // character U+FFFD (EF BF BD), one for each of the two bad bytes in the last row.
    const Row rows[] = {
        {"a\"b", "\"a\\\"b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"tab\there", "\"tab\\there\""},
        {"cut\xC3", "\"cut\xEF\xBF\xBD\""}, // a two-byte character cut after its first byte
        {"\xFF\xFE", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Row& r : rows) {
        const std::string body = BatterySweeper::leaderboardBody(r.name, 2.0f);
        EXPECT_EQ(body, "{\"time\": 2.000000,\"username\": " + r.json + " }") << r.name;
        EXPECT_TRUE(nlohmann::json::accept(body)) << r.name;
    }
}

TEST(SweeperLeaderboard, PostsToTheServerAndGivesUpOnOneThatNeverAnswers)
{
    httptest::Server server(false);
    server.route("/register_time", {{"status", 200}, {"body", "ok"}});
    BatterySweeper::Options o = quietOptions("");
    o.leaderboardUrl = server.url("/register_time");
    // This limit bounds both the wait for the silent server and the destructor's join, so each
    // takes about a second.
    o.timeoutMs = 1000;
    {
        // The inner scope destroys the game while the server still runs, so the last request can
        // be checked afterwards.
        BatterySweeper game(nullptr, nullptr, o);
        for (const std::string& name : std::vector<std::string>{"quote\"d", "back\\slash", "bad\xC3"}) {
            game.sendPostRequest(name, 12.5f);
            EXPECT_EQ(game.waitForPost(), CURLE_OK) << name;
            // Each request is taken before the next post, which keeps the names and the received
            // bodies in step.
            const auto request = server.nextRequest();
            ASSERT_TRUE(request.has_value()) << name;
            EXPECT_EQ((*request)["method"], "POST");
            EXPECT_EQ((*request)["contentType"], "application/json; charset=utf-8");
            // Parsing the body undoes the escapes, so a quote or backslash must come back as
            // typed; only the cut character differs, replaced by U+FFFD.
            const nlohmann::json body = nlohmann::json::parse((*request)["body"].get<std::string>());
            EXPECT_EQ(body["time"], 12.5);
            EXPECT_EQ(body["username"], name == "bad\xC3" ? std::string("bad\xEF\xBF\xBD") : name);
        }

        server.route("/register_time", {{"mode", "hang"}});
        game.sendPostRequest("patient", 3.0f);
        EXPECT_EQ(game.waitForPost(), CURLE_OPERATION_TIMEDOUT);
        // The request arrived although it was never answered. Taking it here keeps it from
        // standing in for the "leaving" post in the final check.
        ASSERT_TRUE(server.nextRequest().has_value());

        // A post still in flight when the panel goes is joined by its destructor (after the time-out).
        game.sendPostRequest("leaving", 4.0f);
    }
    ASSERT_TRUE(server.nextRequest().has_value());
}
