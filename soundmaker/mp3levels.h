#pragma once

#include <string>

// The levels of an MP3 file as libmpg123 decodes it (to floating point, so
// that nothing the decoder gives out is clipped): the player's back end and
// the renderer decode with the same library.
struct Mp3Levels
{
    std::string error; // empty when the file decoded
    double peak = 0.0; // largest magnitude of any sample, a share of full scale
    double rmsDbfs = 0.0;

    static Mp3Levels measure(const std::string &path);
};
