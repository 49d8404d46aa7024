/*
 * Plays a mine-sweeping round in a panel, from laying the mines to posting a winning time. Each
 * drawn frame first turns clicks into uncoverCell or toggleFlagCell, then paints cells, reset
 * button and timer, and handles a win last. gameState gates the moves: only state 1 accepts them,
 * and an uncovered cell can lead to state 2 or 3, which stops the clock. Sound is optional, so
 * playback depends on audioReady. A post runs on its own thread, which must be joined before the
 * panel goes.
 */
#include "BatterySweeper.h"

#include "HttpClient.h"
#include "KelmGUI.h"
#include "Menu.h"
#include "PageHelpers.h"

#define MA_NO_ENCODING
#define MA_NO_GENERATION
#include <miniaudio.h>
#include <nlohmann/json.hpp>

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <utility>

// The sound points to the engine and the engine may point to the context, so these objects must
// not move in memory; initAudio moves only the unique_ptr.
struct BatterySweeper::Audio {
    ma_context context{};
    bool contextReady = false;
    ma_engine audioEngine{};
    ma_sound winMusic{};
};

std::string GetPlatformUsername()
{
    const char* user = std::getenv("USER");
    return user ? user : "Player";
}

BatterySweeper::BatterySweeper(KelmController* controller, KelmGUI* gui) : BatterySweeper(controller, gui, Options{}) {}

BatterySweeper::BatterySweeper(KelmController* controller, KelmGUI* gui, Options opts)
    : Widget(controller, gui), options(std::move(opts))
{
    name = "batterySweeper";
    title = "Battery Sweeper";
    audioReady = initAudio();
    initBatterySweeper();
}

BatterySweeper::BatterySweeper() : BatterySweeper(nullptr, nullptr) {}

BatterySweeper::~BatterySweeper()
{
    // A workspace load deletes panels without closing them first: release what cleanup would have.
    waitForPost();
    releaseAudio();
}

// --- Audio ----------------------------------------------------------------------------------------------------

bool BatterySweeper::initAudio()
{
    // Built in a local and stored in the member only once each step has worked, so a non-null
    // audio has a usable engine and sound.
    auto a = std::make_unique<Audio>();
    ma_engine_config config = ma_engine_config_init();
    if (options.nullAudioBackend) {
        ma_backend backends[] = {ma_backend_null};
        if (ma_context_init(backends, 1, nullptr, &a->context) != MA_SUCCESS)
            return false;
        a->contextReady = true;
        // The engine only borrows this context, which therefore has to be uninitialised after the
        // engine.
        config.pContext = &a->context;
    }
    if (ma_engine_init(&config, &a->audioEngine) != MA_SUCCESS) {
        if (a->contextReady)
            ma_context_uninit(&a->context);
        return false;
    }
    if (ma_sound_init_from_file(&a->audioEngine, options.musicPath.c_str(), 0, nullptr, nullptr, &a->winMusic) !=
        MA_SUCCESS) {
        ma_engine_uninit(&a->audioEngine);
        if (a->contextReady)
            ma_context_uninit(&a->context);
        return false;
    }
    audio = std::move(a);
    return true;
}

// Tears down in the reverse order of initAudio, as the sound needs the engine and the engine may
// need the context. With audioReady cleared, a second call returns at once.
void BatterySweeper::releaseAudio()
{
    if (!audioReady || !audio)
        return;
    if (ma_sound_is_playing(&audio->winMusic))
        ma_sound_stop(&audio->winMusic);
    ma_sound_uninit(&audio->winMusic);
    ma_engine_uninit(&audio->audioEngine);
    if (audio->contextReady)
        ma_context_uninit(&audio->context);
    audio.reset();
    audioReady = false;
}

void BatterySweeper::cleanupBeforeClosing()
{
    if (isOpen)
        return;
    waitForPost();
    releaseAudio();
}

bool BatterySweeper::isMusicPlaying() const { return audioReady && audio && ma_sound_is_playing(&audio->winMusic); }

// render calls this on each frame of a won game, so winMusicPlayed limits it to one start per
// game, with or without sound. winPopupOpen must be true again before drawWinPopup runs, because
// ImGui closes a modal whose open flag is false.
void BatterySweeper::startWinMusicOnce()
{
    if (winMusicPlayed)
        return;
    winPopupOpen = true;
    if (audioReady) {
        ma_sound_stop(&audio->winMusic);
        ma_sound_seek_to_pcm_frame(&audio->winMusic, 0);
        ma_sound_start(&audio->winMusic);
    }
    winMusicPlayed = true;
}

// --- Field ----------------------------------------------------------------------------------------------------

std::array<uint8_t, BatterySweeper::kSide * BatterySweeper::kSide> BatterySweeper::shuffledSquares(uint32_t seed)
{
    std::array<uint8_t, kSide * kSide> order{};
    std::iota(order.begin(), order.end(), uint8_t{0});
    // This generator multiplies modulo 2147483647 and adds nothing, so a state of 0 would stay 0.
    // Seeds 0 and 2147483647 therefore both become 1.
    std::minstd_rand0 generator(seed % 2147483647u == 0 ? 1u : seed % 2147483647u);
    std::shuffle(order.begin(), order.end(), generator);
    return order;
}

// The squares in order must be distinct, as shuffledSquares delivers them; a repeated one would
// give fewer mines and count its neighbours twice. A count outside 0 to 144 is clamped.
void BatterySweeper::placeMines(Field& field, const std::array<uint8_t, kSide * kSide>& order, int count)
{
    field = Field{};
    const int n = std::clamp(count, 0, kSide * kSide);
    for (int i = 0; i < n; ++i) {
        // Square 29 becomes x = 29 / 12 = 2 and y = 29 % 12 = 5.
        const int x = order[static_cast<std::size_t>(i)] / kSide, y = order[static_cast<std::size_t>(i)] % kSide;
        field[x][y].isMine = true;
        incrementNNear(field, x, y);
    }
}

// The clamped ranges keep the loop on the field: a mine at (0, 0) raises three cells, one away
// from the edges eight. Mines collect counts too, but uncoverCell and render test isMine first.
void BatterySweeper::incrementNNear(Field& field, int x, int y)
{
    for (int c = std::max(0, x - 1); c <= std::min(kSide - 1, x + 1); ++c)
        for (int r = std::max(0, y - 1); r <= std::min(kSide - 1, y + 1); ++r)
            if (c != x || r != y)
                ++field[c][r].nNear;
}

// Flags play no part. An uncovered mine would pass as well, which is why uncoverCell returns on a
// mine before it asks this.
bool BatterySweeper::won(const Field& field)
{
    for (const auto& column : field)
        for (const SweeperCell& cell : column)
            if (!cell.isUncovered && !cell.isMine)
                return false;
    return true;
}

// --- Game -----------------------------------------------------------------------------------------------------

void BatterySweeper::initBatterySweeper()
{
    nMines = 20;
    // State 0 refuses moves until initField has laid the mines and set state 1.
    gameState = 0;
    winMusicPlayed = false;
    elapsedMs = 0;
    timerStarted = false;
    timerStopped = true;
    initField();
}

void BatterySweeper::initField()
{
    std::random_device device;
    initField(device());
}

void BatterySweeper::initField(uint32_t seed)
{
    placeMines(cells, shuffledSquares(seed), nMines);
    gameState = 1;
}

void BatterySweeper::setFieldForTests(const Field& field)
{
    cells = field;
    gameState = 1;
}

// Opens one cell and, where no mine is near, spreads to the neighbours by calling itself. A cell
// is marked before the recursion and an uncovered one returns at once, so the spread ends after at
// most 144 cells. Flagged cells are opened too and lose their flag.
void BatterySweeper::uncoverCell(int x, int y)
{
    if (gameState != 1 || x < 0 || y < 0 || x >= kSide || y >= kSide)
        return;
    SweeperCell& cell = cells[x][y];
    if (cell.isUncovered)
        return;
    // The clock starts with the first accepted move, which may also be a flag, not with the new
    // field.
    if (!timerStarted) {
        startTime = std::chrono::steady_clock::now();
        timerStarted = true;
        timerStopped = false;
    }
    cell.isUncovered = true;
    cell.isFlagged = false;
    if (cell.isMine) {
        timerStopped = true;
        gameState = 2;
        return;
    }
    // A count of 0 means that no neighbour is a mine, so the spread cannot lose the game. A nested
    // call may already have won it, hence the state tests here and before won().
    if (cell.nNear == 0)
        for (int c = std::max(0, x - 1); c <= std::min(kSide - 1, x + 1); ++c)
            for (int r = std::max(0, y - 1); r <= std::min(kSide - 1, y + 1); ++r)
                if ((c != x || r != y) && gameState == 1)
                    uncoverCell(c, r);
    if (gameState != 3 && won()) {
        timerStopped = true;
        gameState = 3;
        openWinPopup = true;
    }
}

void BatterySweeper::toggleFlagCell(int x, int y)
{
    if (gameState != 1 || x < 0 || y < 0 || x >= kSide || y >= kSide || cells[x][y].isUncovered)
        return;
    if (!timerStarted) {
        startTime = std::chrono::steady_clock::now();
        timerStarted = true;
        timerStopped = false;
    }
    cells[x][y].isFlagged = !cells[x][y].isFlagged;
}

void BatterySweeper::reset()
{
    initBatterySweeper();
    openWinPopup = false;
    if (audioReady) {
        ma_sound_stop(&audio->winMusic);
        ma_sound_seek_to_pcm_frame(&audio->winMusic, 0);
    }
}

std::string BatterySweeper::timerLabel(int64_t ms)
{
    const int64_t t = std::max<int64_t>(ms, 0);
    char text[64];
    // 65432 ms gives 1 minute, 65 % 60 = 5 seconds and 432 / 10 = 43 hundredths: "01:05.43".
    // Hundredths are cut off, not rounded, and the minutes take a third digit from 100 minutes on.
    std::snprintf(text, sizeof text, "%02lld:%02lld.%02lld", static_cast<long long>(t / 60000),
                  static_cast<long long>((t / 1000) % 60), static_cast<long long>((t % 1000) / 10));
    return text;
}

// --- Leaderboard ----------------------------------------------------------------------------------------------

std::string BatterySweeper::leaderboardBody(const std::string& username, float timeSeconds)
{
    char time[512];
    std::snprintf(time, sizeof time, "%f", static_cast<double>(timeSeconds));
    // dump adds the quotes and escapes; its default error handler would throw on bytes that are
    // not UTF-8. The name Player with 12.5 s gives {"time": 12.500000,"username": "Player" }.
    const std::string name = nlohmann::json(username).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::string("{\"time\": ") + time + ",\"username\": " + name + " }";
}

std::string BatterySweeper::leaderboardAddress() const
{
    if (!options.leaderboardUrl.empty())
        return options.leaderboardUrl;
    Menu* menu = gui ? gui->getMenu() : nullptr;
    return menu ? menu->getLeaderboardUrl() : std::string();
}

bool BatterySweeper::sendPostRequest(std::string name, float timeSeconds)
{
    const std::string url = leaderboardAddress();
    if (url.empty())
        return false;
    // Assigning to a std::thread that is still joinable ends the program, so an earlier post is
    // joined first, which blocks the caller until it is done. lastPostCode is reset only
    // afterwards, or the old thread could overwrite the -1.
    waitForPost();
    HttpClient::Options http;
    http.connectTimeoutMs = options.connectTimeoutMs;
    http.timeoutMs = options.timeoutMs;
    lastPostCode = -1;
    // The thread owns copies of everything it sends; the panel joins it before it goes.
    postThread = std::thread([this, url, body = leaderboardBody(name, timeSeconds), http] {
        const HttpClient::Result r =
            HttpClient::post(url, body, {"Content-Type: application/json; charset=utf-8"}, http);
        if (!r.ok())
            std::fprintf(stderr, "Leaderboard: the time did not reach %s: %s\n", url.c_str(),
                         r.error.empty() ? curl_easy_strerror(r.code) : r.error.c_str());
        else if (r.status >= 400)
            std::fprintf(stderr, "Leaderboard: %s answered HTTP %ld\n", url.c_str(), r.status);
        // This is libcurl's code, not the HTTP status, so an error status shows up only in the
        // message above.
        lastPostCode = static_cast<int>(r.code);
    });
    return true;
}

bool BatterySweeper::submit()
{
    if (username[0] == '\0') {
        const std::string platform = GetPlatformUsername();
        // At most 63 bytes are copied, which leaves room for the terminating zero.
        const std::size_t n = std::min<std::size_t>(platform.size(), sizeof username - 1);
        std::memcpy(username, platform.data(), n);
        username[n] = '\0';
    }
    if (!sendPostRequest(username, static_cast<float>(elapsedMs) / 1000.0f)) {
        submitNotice = "No leaderboard address is set: enter one in Settings > Socket > Leaderboard...";
        return false;
    }
    submitNotice.clear();
    return true;
}

int BatterySweeper::waitForPost()
{
    // After the join the thread is no longer joinable, so further calls just return the stored
    // code. Destroying a thread that is still joinable would end the program.
    if (postThread.joinable())
        postThread.join();
    return lastPostCode;
}

// --- Drawing --------------------------------------------------------------------------------------------------

void BatterySweeper::render()
{
    if (!beginPanel()) {
        endPanel();
        return;
    }
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const float w = size.x, h = size.y;
    // Twelve columns of this width take 12 * 0.84 / 12.5, about 0.81 of the window, which leaves
    // the right side to the button and the timer centred at 0.905.
    const float cw = 0.84f * w / 12.5f, ch = h / 12.75f;
    const ImVec2 body(0.85f * cw, 0.85f * ch);
    auto iconAt = [&](int c, int r) { return pages::batteryIcon(ImVec2(origin.x + c * cw, origin.y + r * ch), body); };

    // Clicks are handled before the cells are painted, so a move shows in the same frame.
    if (gameState == 1)
        for (int c = 0; c < kSide; ++c)
            for (int r = 0; r < kSide; ++r) {
                const pages::BatteryIcon icon = iconAt(c, r);
                if (!ImGui::IsMouseHoveringRect(icon.bodyMin, icon.bodyMax))
                    continue;
                if (ImGui::IsMouseClicked(ImGuiMouseButton_Left, false)) {
                    if (gameState == 1)
                        uncoverCell(c, r);
                } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Right, false)) {
                    toggleFlagCell(c, r);
                }
            }

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 black = IM_COL32(0, 0, 0, 255);
    const char* const flagIcon = "\xef\x80\xa4"; // U+F024 of the icon font
    for (int c = 0; c < kSide; ++c)
        for (int r = 0; r < kSide; ++r) {
            const SweeperCell& cell = cells[c][r];
            const pages::BatteryIcon icon = iconAt(c, r);
            const ImU32 fill = cell.isUncovered ? IM_COL32(0, 255, 0, 255) : IM_COL32(255, 255, 0, 255);
            pages::drawBatteryIcon(dl, icon, fill, fill);
            // After a loss only the mine that was hit turns red; the others still look like
            // covered cells.
            if (cell.isUncovered && cell.isMine) {
                pages::fillBatteryIcon(dl, icon, IM_COL32(255, 0, 0, 255), IM_COL32(255, 0, 0, 255));
            } else if (cell.isUncovered && cell.nNear > 0) {
                const std::string text = std::to_string(cell.nNear);
                const ImVec2 t = ImGui::CalcTextSize(text.c_str());
                dl->AddText(ImVec2(icon.bodyMin.x + body.x / 2 - t.x / 2, icon.bodyMin.y + body.y / 2 - t.y / 2), black,
                            text.c_str());
            } else if (!cell.isUncovered && cell.isFlagged) {
                const float iconHeight = ImGui::CalcTextSize(flagIcon).y;
                const float bWidth = ImGui::CalcTextSize("B").x;
                dl->AddText(
                    ImVec2(icon.bodyMin.x + body.x / 2 - bWidth / 2, icon.bodyMin.y + body.y / 2 - iconHeight / 2),
                    black, flagIcon);
            }
        }

    const ImVec2 padding(w / 50.0f, h / 50.0f);
    {
        pages::FontPush font(gui, w / 450.0f, pages::FontPush::Bold);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
        const float labelWidth = ImGui::CalcTextSize("RESET").x;
        // A button is its label plus the padding on both sides, so half the label and one padding
        // are taken off to centre it.
        ImGui::SetCursorPos(ImVec2(0.905f * w - labelWidth / 2 - padding.x, ImGui::GetCursorPosY() + 0.3f * h));
        if (ImGui::Button("RESET"))
            reset();
        ImGui::PopStyleVar();
    }
    {
        pages::FontPush font(gui, w / 450.0f, pages::FontPush::Bold);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
        const ImGuiStyle& style = ImGui::GetStyle();
        ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_FrameBg]);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, style.Colors[ImGuiCol_FrameBg]);
        // style refers to the live colours, so this reads what the line before has just set: all
        // three states use FrameBg and the button looks like a plain label.
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, style.Colors[ImGuiCol_ButtonHovered]);
        // The time is taken from startTime and not summed up frame by frame, so frames in which
        // the panel is not drawn lose nothing.
        if (timerStarted && !timerStopped)
            elapsedMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startTime)
                    .count();
        const std::string label = timerLabel(timerStarted ? elapsedMs : 0);
        const float labelWidth = ImGui::CalcTextSize(label.c_str()).x;
        ImGui::SetCursorPos(ImVec2(0.905f * w - labelWidth / 2 - padding.x, ImGui::GetCursorPosY() + 0.1f * h));
        ImGui::Button(label.c_str());
        ImGui::PopStyleColor(3);
        ImGui::PopStyleVar();
    }

    if (gameState == 3) {
        startWinMusicOnce();
        // The popup is requested once per win; asking on each frame in state 3 would bring it back
        // after "Exit".
        if (openWinPopup) {
            ImGui::OpenPopup("Win");
            openWinPopup = false;
        }
        drawWinPopup();
    }
    endPanel();
}

void BatterySweeper::drawWinPopup()
{
    if (!ImGui::BeginPopupModal("Win", &winPopupOpen, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    ImGui::TextColored(ImVec4(0, 1, 0, 1), "You won!");
    ImGui::InputTextWithHint("##CSVName", "Username", username, sizeof username);
    // submit runs only on a click, and when it fails the popup stays open to show the notice.
    if (ImGui::Button("Submit") && submit()) {
        winPopupOpen = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Exit")) {
        winPopupOpen = false;
        ImGui::CloseCurrentPopup();
    }
    if (!submitNotice.empty())
        ImGui::TextColored(ImVec4(1.0f, 0.8f, 0.2f, 1.0f), "%s", submitNotice.c_str());
    ImGui::EndPopup();
}
