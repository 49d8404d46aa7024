// The drawings of the car pages, each in a white variant (for the dark colour layout) and a black one (for the
// light layout), on a transparent ground:
//   media/vehicleOverviewWhite.png, media/vehicleOverviewBlack.png  top view of the car, 602 x 1000
//   media/volante_white.png, media/volante_black.png                the steering wheel, 640 x 440 both
// The vehicle overview stretches its picture to a rectangle 0.6021798 as wide as it is high and lays its
// overlays at fixed fractions of it; the parts below sit where those overlays land: the pedals under the pedal
// bars' columns, the dashboard under the tractive-system box (x 0.385..0.635, y 0.30..0.345), the steering
// wheel under the steering bar (centre x 0.508, y 0.355..0.385), and the four wheel motors under the current
// bars (x 0..0.07 and 0.945..1.015, from y 0.26 to 0.39 at the front and 0.75 to 0.88 at the rear).
#include "Canvas.h"

#include <cstdio>
#include <filesystem>
#include <tuple>

namespace artwork {

namespace {

struct Ink {
    float line[4];   // outlines
    float body[4];   // translucent body panels
    float dark[4];   // tyres, cockpit opening, display
    float accent[4]; // the few coloured details
};

const Ink whiteInk = {{0.93f, 0.93f, 0.93f, 1.0f},
                      {0.85f, 0.86f, 0.90f, 0.16f},
                      {0.62f, 0.62f, 0.64f, 0.55f},
                      {0.81f, 0.18f, 0.18f, 1.0f}};
const Ink blackInk = {{0.07f, 0.07f, 0.08f, 1.0f},
                      {0.20f, 0.22f, 0.26f, 0.14f},
                      {0.16f, 0.16f, 0.18f, 0.60f},
                      {0.75f, 0.12f, 0.12f, 1.0f}};

// The top view, in fractions of the picture (u across, v down).
void drawCar(Canvas& c, const Ink& ink)
{
    const float W = float(c.w), H = float(c.h), line = 2.2f;
    // Shapes in fractions: a box by centre and half sizes, a capsule by its two ends and half width (of W).
    auto box = [&](float u, float v, float hu, float hv, float r) {
        return [=](float x, float y) { return roundedBox(x, y, u * W, v * H, hu * W, hv * H, r); };
    };
    auto capsule = [&](float u0, float v0, float u1, float v1, float hw) {
        return [=](float x, float y) { return segment(x, y, u0 * W, v0 * H, u1 * W, v1 * H, hw * W); };
    };
    auto panel = [&](auto shape, const float* fill) {
        c.fill(fill, shape);
        c.fill(ink.line, [=](float x, float y) { return outline(shape(x, y), line / 2); });
    };

    // Suspension arms first, so the body and the wheels cover their ends.
    for (float side : {-1.0f, 1.0f}) {
        auto arm = [&](float u0, float v0, float u1, float v1) {
            const float a = 0.508f + side * (u0 - 0.508f), b = 0.508f + side * (u1 - 0.508f);
            c.fill(ink.line, capsule(a, v0, b, v1, 0.006f));
        };
        arm(0.38f, 0.29f, 0.10f, 0.31f);
        arm(0.38f, 0.37f, 0.10f, 0.34f);
        arm(0.42f, 0.78f, 0.10f, 0.80f);
        arm(0.42f, 0.86f, 0.10f, 0.83f);
    }
    // Front wing, nose with the footwell, monocoque, side pods, rear wing.
    panel(box(0.508f, 0.055f, 0.44f, 0.022f, 8), ink.body);
    panel(capsule(0.508f, 0.12f, 0.508f, 0.27f, 0.16f), ink.body);
    // Rear frame carrying the rear suspension, and the struts of the rear wing.
    for (float u : {0.43f, 0.586f})
        c.fill(ink.line, capsule(u, 0.84f, u, 0.94f, 0.006f));
    panel(box(0.508f, 0.82f, 0.10f, 0.065f, 14), ink.body);
    panel(box(0.508f, 0.52f, 0.165f, 0.25f, 40), ink.body);
    panel(box(0.285f, 0.60f, 0.085f, 0.14f, 24), ink.body);
    panel(box(0.731f, 0.60f, 0.085f, 0.14f, 24), ink.body);
    panel(box(0.508f, 0.955f, 0.35f, 0.025f, 8), ink.body);
    // Pedals in the footwell, in the columns of the pedal bars (throttle, load cell, brake pressure).
    for (float u : {0.38f, 0.51f, 0.64f})
        panel(box(u, 0.215f, 0.022f, 0.022f, 4), ink.dark);
    // Cockpit opening with the driver's helmet.
    panel(box(0.508f, 0.44f, 0.115f, 0.075f, 30), ink.dark);
    panel([=](float x, float y) { return circle(x, y, 0.508f * W, 0.465f * H, 0.055f * W); }, ink.body);
    // Dashboard under the tractive-system box, steering wheel under the steering bar.
    panel(box(0.51f, 0.3225f, 0.125f, 0.0225f, 6), ink.dark);
    panel(box(0.508f, 0.37f, 0.10f, 0.014f, 10), ink.body);
    c.fill(ink.accent, box(0.508f, 0.37f, 0.006f, 0.014f, 2));
    // Accumulator behind the driver.
    c.fill(ink.line, [=](float x, float y) {
        return outline(roundedBox(x, y, 0.508f * W, 0.66f * H, 0.12f * W, 0.07f * H, 12), 1.0f);
    });
    // Wheels with their hub motors: the current bars stand on the motors.
    for (float u : {0.06f, 0.94f})
        for (float v : {0.325f, 0.815f}) {
            panel(box(u, v, 0.06f, 0.075f, 12), ink.dark);
            panel([=](float x, float y) { return circle(x, y, u * W, v * H, 0.035f * W); }, ink.body);
            c.fill(ink.line, [=](float x, float y) { return circle(x, y, u * W, v * H, 0.008f * W); });
        }
}

// The steering wheel, upright: grips left and right, a display in the middle, a red mark at the top so that a
// turn shows.
void drawWheel(Canvas& c, const Ink& ink)
{
    const float line = 3.0f;
    auto panel = [&](auto shape, const float* fill) {
        c.fill(fill, shape);
        c.fill(ink.line, [=](float x, float y) { return outline(shape(x, y), line / 2); });
    };
    panel([](float x, float y) { return roundedBox(x, y, 320, 235, 250, 150, 70); }, ink.body);
    for (float cx : {70.0f, 570.0f})
        panel([=](float x, float y) { return roundedBox(x, y, cx, 235, 52, 175, 45); }, ink.dark);
    panel([](float x, float y) { return roundedBox(x, y, 320, 205, 125, 70, 12); }, ink.dark);
    c.fill(ink.accent, [](float x, float y) { return roundedBox(x, y, 320, 72, 12, 22, 4); });
    const float buttons[][3] = {
        {0.20f, 0.80f, 0.20f}, {0.95f, 0.80f, 0.10f}, {0.15f, 0.45f, 0.95f}, {0.81f, 0.18f, 0.18f}};
    const float at[][2] = {{175, 325}, {465, 325}, {155, 120}, {485, 120}};
    for (int i = 0; i < 4; ++i) {
        const float colour[4] = {buttons[i][0], buttons[i][1], buttons[i][2], 1.0f};
        const float cx = at[i][0], cy = at[i][1];
        c.fill(colour, [=](float x, float y) { return circle(x, y, cx, cy, 17); });
        c.fill(ink.line, [=](float x, float y) { return outline(circle(x, y, cx, cy, 17), 1.2f); });
    }
    c.fill(ink.line, [=](float x, float y) { return outline(circle(x, y, 320, 330, 30), line / 2); });
    c.fill(ink.line, [](float x, float y) { return segment(x, y, 320, 330, 320, 305, 2.5f); });
}

} // namespace

bool writeCarArtwork(const std::string& root)
{
    namespace fs = std::filesystem;
    const fs::path media = fs::path(root) / "media";
    fs::create_directories(media);
    bool ok = true;
    for (auto [ink, car, wheel] : {std::tuple{&whiteInk, "vehicleOverviewWhite.png", "volante_white.png"},
                                   std::tuple{&blackInk, "vehicleOverviewBlack.png", "volante_black.png"}}) {
        Canvas top(602, 1000, true);
        drawCar(top, *ink);
        ok = writePng(top, (media / car).string()) && ok;
        Canvas steering(640, 440, true);
        drawWheel(steering, *ink);
        ok = writePng(steering, (media / wheel).string()) && ok;
    }
    if (ok)
        std::printf("wrote the car pictures in %s\n", media.c_str());
    return ok;
}

} // namespace artwork
