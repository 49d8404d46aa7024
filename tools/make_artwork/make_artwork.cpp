// Draws the program's own pictures and writes them as PNG files:
//     make_artwork <resources folder>
// writes <folder>/iconMorvela.png (64 x 64), <folder>/media/kelm2Light.png (600 x 400) and the car pages'
// drawings (CarArtwork.cpp). The pictures are committed; run this again only to change them.
#include "Canvas.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace artwork;

// A stylised "K" with a trace running through it: the mark of the tool, in a unit square scaled by s.
template <class Fill>
void drawMark(Fill fill, float ox, float oy, float s, const float ink[4], const float trace[4])
{
    const float stroke = 0.07f * s;
    fill(ink, [=](float x, float y) {
        return segment(x, y, ox + 0.30f * s, oy + 0.18f * s, ox + 0.30f * s, oy + 0.82f * s, stroke);
    });
    fill(ink, [=](float x, float y) {
        return segment(x, y, ox + 0.34f * s, oy + 0.52f * s, ox + 0.72f * s, oy + 0.18f * s, stroke);
    });
    fill(ink, [=](float x, float y) {
        return segment(x, y, ox + 0.44f * s, oy + 0.44f * s, ox + 0.74f * s, oy + 0.82f * s, stroke);
    });
    // The trace: a step response crossing the mark.
    const float pts[][2] = {{0.08f, 0.70f}, {0.22f, 0.70f}, {0.30f, 0.40f},
                            {0.48f, 0.62f}, {0.62f, 0.50f}, {0.92f, 0.50f}};
    for (int i = 0; i + 1 < 6; ++i)
        fill(trace, [=](float x, float y) {
            return segment(x, y, ox + pts[i][0] * s, oy + pts[i][1] * s, ox + pts[i + 1][0] * s, oy + pts[i + 1][1] * s,
                           0.025f * s);
        });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_artwork <resources folder>\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path root = argv[1];
    fs::create_directories(root / "media");
    const float red[4] = {0.81f, 0.18f, 0.18f, 1.0f};
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float dark[4] = {0.14f, 0.13f, 0.13f, 1.0f};
    const float amber[4] = {1.0f, 0.70f, 0.10f, 1.0f};

    Canvas icon(64, 64);
    icon.fill(red, [](float x, float y) { return roundedBox(x, y, 32, 32, 30, 30, 12); });
    drawMark([&](const float* c, auto sdf) { icon.fill(c, sdf); }, 4, 4, 56, white, amber);
    const std::string iconPath = (root / "iconMorvela.png").string();
    if (!stbi_write_png(iconPath.c_str(), icon.w, icon.h, 4, icon.rgba.data(), icon.w * 4)) {
        std::fprintf(stderr, "make_artwork: cannot write %s\n", iconPath.c_str());
        return 1;
    }

    Canvas splash(600, 400);
    const float light[4] = {0.94f, 0.94f, 0.94f, 1.0f};
    splash.fill(light, [](float x, float y) { return roundedBox(x, y, 300, 200, 300, 200, 0); });
    // A band of faint grid lines, like a plot's background.
    const float grid[4] = {0.80f, 0.80f, 0.82f, 1.0f};
    for (int gx = 40; gx < 600; gx += 40)
        splash.fill(grid, [=](float x, float y) { return segment(x, y, float(gx), 20, float(gx), 380, 0.5f); });
    for (int gy = 20; gy <= 380; gy += 40)
        splash.fill(grid, [=](float x, float y) { return segment(x, y, 20, float(gy), 580, float(gy), 0.5f); });
    splash.fill(red, [](float x, float y) { return roundedBox(x, y, 300, 170, 110, 110, 30); });
    drawMark([&](const float* c, auto sdf) { splash.fill(c, sdf); }, 200, 70, 200, white, amber);
    // Three bars under the mark: a minimal level meter.
    for (int i = 0; i < 3; ++i)
        splash.fill(i == 1 ? red : dark,
                    [=](float x, float y) { return roundedBox(x, y, 260.0f + 40.0f * i, 330, 14, 10, 4); });
    const std::string splashPath = (root / "media" / "kelm2Light.png").string();
    if (!stbi_write_png(splashPath.c_str(), splash.w, splash.h, 4, splash.rgba.data(), splash.w * 4)) {
        std::fprintf(stderr, "make_artwork: cannot write %s\n", splashPath.c_str());
        return 1;
    }
    std::printf("wrote %s and %s\n", iconPath.c_str(), splashPath.c_str());
    return writeCarArtwork(root.string()) ? 0 : 1;
}
