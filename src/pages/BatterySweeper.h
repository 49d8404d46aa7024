#pragma once
// A hidden mine-sweeper over a 12 by 12 grid of battery icons with 20 mines, a timer, a "RESET" button, victory
// music and a leaderboard to which a won game can post its time and the player's name. Only a keyboard chord
// opens it; a workspace never recreates it. The leaderboard's address is the menu's (Settings > Socket >
// Leaderboard..., saved with the workspace); without one, Submit says so and posts nothing.
#include "Widget.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

struct SweeperCell {
    uint8_t nNear = 0; // mines among the up to eight neighbours
    bool isMine = false;
    bool isUncovered = false;
    bool isFlagged = false;
};

class BatterySweeper : public Widget {
public:
    static constexpr int kSide = 12;
    // [column][row]
    using Field = std::array<std::array<SweeperCell, kSide>, kSide>;

    struct Options {
        std::string musicPath = "resources/vantro.mp3";
        // Tests: miniaudio on its null back end, which needs no sound device.
        bool nullAudioBackend = false;
        // Tests: a local server instead of the menu's leaderboard address.
        std::string leaderboardUrl;
        long connectTimeoutMs = 3000;
        long timeoutMs = 5000;
    };

    BatterySweeper(KelmController* controller, KelmGUI* gui);
    BatterySweeper(KelmController* controller, KelmGUI* gui, Options options);
    BatterySweeper();
    ~BatterySweeper() override;

    void render() override;
    void cleanupBeforeClosing() override;

    // --- The field, without a window ----------------------------------------------------------------------
    // The 144 square numbers shuffled by a Park-Miller generator with the given seed.
    static std::array<uint8_t, kSide * kSide> shuffledSquares(uint32_t seed);
    // Clears the field and puts a mine on the first `count` squares of `order` (square p is [p / 12][p % 12]).
    static void placeMines(Field& field, const std::array<uint8_t, kSide * kSide>& order, int count);
    // Counts one more mine for every neighbour of (x, y) on the field.
    static void incrementNNear(Field& field, int x, int y);
    // Every square is uncovered or a mine.
    static bool won(const Field& field);

    // --- The game -----------------------------------------------------------------------------------------
    bool initAudio();
    void initBatterySweeper();
    // A new field from the system's random device; the game is on.
    void initField();
    void initField(uint32_t seed);
    void incrementNNear(int x, int y) { incrementNNear(cells, x, y); }
    void uncoverCell(int x, int y);
    void toggleFlagCell(int x, int y);
    bool won() const { return won(cells); }
    // What "RESET" does: a new game, the timer back at zero, the music stopped and rewound.
    void reset();
    // Posts time and name to the leaderboard on a thread of its own (one at a time); false, posting nothing,
    // when no address is set. A post that fails is reported on standard error; the answer is ignored.
    bool sendPostRequest(std::string username, float timeSeconds);
    // The address posts go to: the options' or else the menu's ("" when neither is set).
    std::string leaderboardAddress() const;
    // What "Submit" does: the name (the platform's when none was typed) and the time are posted; false with a
    // notice, and the popup left open, when there is no address.
    bool submit();
    const std::string& getSubmitNotice() const { return submitNotice; }
    // The JSON text posted: the time with six decimals and the name as a JSON string (bytes that are no UTF-8
    // become U+FFFD).
    static std::string leaderboardBody(const std::string& username, float timeSeconds);
    // "mm:ss.hh" of a game time in milliseconds.
    static std::string timerLabel(int64_t ms);

    const Field& field() const { return cells; }
    int getGameState() const { return gameState; }
    int64_t getElapsedMs() const { return elapsedMs; }
    bool isTimerStarted() const { return timerStarted; }
    bool isTimerStopped() const { return timerStopped; }
    bool isAudioReady() const { return audioReady; }
    bool isMusicPlaying() const;
    bool isWinPopupOpen() const { return winPopupOpen; }
    // Waits for a post in flight; returns the libcurl code of the last post (-1 when none was made).
    int waitForPost();

    // Tests: a field of their own, the game on.
    void setFieldForTests(const Field& field);

private:
    void releaseAudio();
    void startWinMusicOnce();
    void drawWinPopup();

    Field cells{};
    uint8_t nMines = 20;
    int gameState = 0; // 0 being set up, 1 playing, 2 lost, 3 won
    bool winMusicPlayed = false;
    bool audioReady = false;
    struct Audio;
    std::unique_ptr<Audio> audio;
    std::chrono::steady_clock::time_point startTime{};
    int64_t elapsedMs = 0;
    bool timerStarted = false;
    bool timerStopped = true;
    bool winPopupOpen = true;
    bool openWinPopup = false; // the next frame opens the "Win" popup
    char username[64] = {};
    std::string submitNotice;

    Options options;
    std::thread postThread;
    std::atomic<int> lastPostCode{-1};
};

// The value of USER, or "Player" when it is not set.
std::string GetPlatformUsername();
