#pragma once

#include <cmath>
#include <cstdint>

// A small, fully specified pseudo-random generator (xoshiro256** seeded with
// splitmix64). Unlike the standard library's distributions, its sequences are
// the same with every compiler and library, so the synthesised sounds are
// reproducible bit for bit from their seeds.
class RandomGenerator
{
public:
    explicit RandomGenerator(std::uint64_t seed)
    {
        for (auto &word : state) {
            seed += 0x9e3779b97f4a7c15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            word = z ^ (z >> 31);
        }
    }

    std::uint64_t next()
    {
        const std::uint64_t result = rotl(state[1] * 5, 7) * 9;
        const std::uint64_t t = state[1] << 17;
        state[2] ^= state[0];
        state[3] ^= state[1];
        state[1] ^= state[2];
        state[0] ^= state[3];
        state[2] ^= t;
        state[3] = rotl(state[3], 45);
        return result;
    }

    // Uniform in [0, 1), 53 random bits.
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

    // Uniform in [low, high).
    double uniform(double low, double high) { return low + (high - low) * uniform(); }

    // Log-uniform in [low, high), both positive: every octave equally likely.
    double logUniform(double low, double high)
    {
        return low * std::exp(std::log(high / low) * uniform());
    }

    // Standard normal deviate (Marsaglia's polar method; the second value of
    // each pair is kept for the next call).
    double normal()
    {
        if (hasSpare) {
            hasSpare = false;
            return spare;
        }
        double u;
        double v;
        double s;
        do {
            u = 2.0 * uniform() - 1.0;
            v = 2.0 * uniform() - 1.0;
            s = u * u + v * v;
        } while (s >= 1.0 || s == 0.0);
        const double factor = std::sqrt(-2.0 * std::log(s) / s);
        spare = v * factor;
        hasSpare = true;
        return u * factor;
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    std::uint64_t state[4];
    double spare = 0.0;
    bool hasSpare = false;
};
