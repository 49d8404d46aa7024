#pragma once
// The drawing surface of make_artwork: an RGBA canvas filled shape by shape from signed distance functions, each
// with a one-pixel soft edge, and the few shapes the pictures are made of.
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace artwork {

struct Canvas {
    int w, h;
    std::vector<uint8_t> rgba;
    // Pictures drawn over a transparent ground composite with straight alpha, so that soft edges and
    // translucent fills keep their colour instead of darkening towards the empty (black) ground.
    bool straightAlpha = false;
    Canvas(int width, int height, bool transparentGround = false)
        : w(width), h(height), rgba(size_t(width) * height * 4, 0), straightAlpha(transparentGround)
    {
    }

    // Blends a colour into a pixel with coverage a (0..1).
    void blend(int x, int y, const float c[4], float a)
    {
        if (x < 0 || y < 0 || x >= w || y >= h || a <= 0)
            return;
        uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
        const float alpha = std::clamp(a * c[3], 0.0f, 1.0f);
        if (straightAlpha) {
            const float below = p[3] / 255.0f, out = alpha + below * (1 - alpha);
            for (int i = 0; i < 3; ++i)
                p[i] = uint8_t(std::lround((c[i] * 255.0f * alpha + p[i] * below * (1 - alpha)) / out));
            p[3] = uint8_t(std::lround(out * 255.0f));
            return;
        }
        for (int i = 0; i < 3; ++i)
            p[i] = uint8_t(std::lround(p[i] * (1 - alpha) + c[i] * 255.0f * alpha));
        p[3] = uint8_t(std::max<float>(p[3], alpha * 255.0f));
    }

    // Fills every pixel whose centre has a signed distance below zero to the shape, with a one-pixel soft edge.
    template <class Sdf>
    void fill(const float c[4], Sdf sdf)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                blend(x, y, c, std::clamp(0.5f - sdf(x + 0.5f, y + 0.5f), 0.0f, 1.0f));
    }
};

inline float roundedBox(float x, float y, float cx, float cy, float hw, float hh, float r)
{
    const float qx = std::fabs(x - cx) - hw + r, qy = std::fabs(y - cy) - hh + r;
    return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
}

inline float segment(float x, float y, float ax, float ay, float bx, float by, float halfWidth)
{
    const float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
    const float t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return std::hypot(px - dx * t, py - dy * t) - halfWidth;
}

inline float circle(float x, float y, float cx, float cy, float r) { return std::hypot(x - cx, y - cy) - r; }

// The outline of a shape: a band of half width `halfWidth` along its edge.
inline float outline(float distance, float halfWidth) { return std::fabs(distance) - halfWidth; }

// Writes the canvas as a PNG; prints the reason and returns false when it cannot.
inline bool writePng(const Canvas& canvas, const std::string& path)
{
    if (stbi_write_png(path.c_str(), canvas.w, canvas.h, 4, canvas.rgba.data(), canvas.w * 4))
        return true;
    std::fprintf(stderr, "make_artwork: cannot write %s\n", path.c_str());
    return false;
}

// The car pictures the pages draw: the top view (white and black) and the steering wheel (white and black) in
// <root>/media. Returns false when a file cannot be written.
bool writeCarArtwork(const std::string& root);

} // namespace artwork
