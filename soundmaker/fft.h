#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace Fft {

// True when n is a power of two times a power of three (1, 2, 3, 4, 6, 9,
// ...), the sizes the transform takes. Zero is not.
bool isSupportedSize(std::size_t n);

// In-place discrete Fourier transform of a supported number of values.
// Forward:  X[k] = sum_n x[n] exp(-2 pi i k n / N)
// Inverse:  x[n] = (1 / N) sum_k X[k] exp(+2 pi i k n / N)
// so inverse(forward(x)) == x up to rounding. Throws std::invalid_argument
// when the size is not supported.
void forward(std::vector<std::complex<double>> &data);
void inverse(std::vector<std::complex<double>> &data);

} // namespace Fft
