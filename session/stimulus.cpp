/*
 * Blends two colours component by component and turns a colour component and a brightness into a
 * screen value.
 */
#include "stimulus.h"

namespace {
float mix(float from, float to, float x)
{
    float c = float(double(x * to) + double(from) * (1.0 - double(x)));
    if (c > 1.0f)
        c = 1.0f;
    return c;
}
} // namespace

RgbColor Stimulus::interpolate(const RgbColor &from, const RgbColor &to, float x)
{
    return {mix(from.red, to.red, x), mix(from.green, to.green, x), mix(from.blue, to.blue, x)};
}

int Stimulus::outputComponent(float brightness, float component)
{
    const float x = brightness * component;
    if (x < 0.0f)
        return 0;
    if (x > 1.0f)
        return 255;
    // Truncates instead of rounding: 0.5 gives 127.5 and so returns 127.
    return int(double(x) * 255.0);
}
