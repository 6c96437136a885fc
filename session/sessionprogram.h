#pragma once

// The fixed catalogue of session programmes. A programme is a plan in three
// phases: the beat frequency and the light's colour ramp from the start values
// to the target values, hold the target values, and ramp to the end values.

// A light colour; each component runs from 0.0 to 1.0.
struct RgbColor
{
    float red;
    float green;
    float blue;
};

// One programme's numeric plan. Frequencies are beat frequencies in whole hertz.
struct SessionProgram
{
    int startFrequency;
    int targetFrequency;
    int endFrequency;
    RgbColor startColor;
    RgbColor targetColor;
    RgbColor endColor;
};

// One row of the catalogue: the title is both the programme button's caption
// and the text shown in the title label; the description is plain text.
struct ProgramEntry
{
    const char *title;
    const char *description;
    SessionProgram plan;
};

namespace ProgramCatalogue {

constexpr int count = 11;

// The programme with the given number, 1..count. Other numbers are a
// programming error.
const ProgramEntry &entry(int number);

} // namespace ProgramCatalogue
