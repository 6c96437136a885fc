#include "fft.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

constexpr double pi = 3.14159265358979323846;

// exp(-+2 pi i k / n) for 0 <= k < n. For an even n the table holds the
// first half circle only: the second half is its negative.
struct Twiddles
{
    Twiddles(std::size_t n, bool inverse) : table(n % 2 == 0 ? n / 2 : n), half(n % 2 == 0)
    {
        // Computed directly rather than by recurrence so that large
        // transforms keep full precision.
        const double sign = inverse ? 1.0 : -1.0;
        for (std::size_t k = 0; k < table.size(); ++k) {
            const double angle = sign * 2.0 * pi * static_cast<double>(k) / static_cast<double>(n);
            table[k] = {std::cos(angle), std::sin(angle)};
        }
    }
    std::complex<double> operator()(std::size_t k) const
    {
        return !half || k < table.size() ? table[k] : -table[k - table.size()];
    }
    std::vector<std::complex<double>> table;
    bool half;
};

using Complex = std::complex<double>;

Complex multiply(Complex a, Complex b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// One radix-2 stage of a self-sorting (Stockham) transform: `stride`
// interleaved sub-transforms of `length` points each, from x into y.
void radix2Stage(const Complex *x, Complex *y, std::size_t length, std::size_t stride,
                 const Twiddles &twiddles)
{
    const std::size_t half = length / 2;
    for (std::size_t p = 0; p < half; ++p) {
        const Complex w = twiddles(p * stride);
        const Complex *a = x + stride * p;
        const Complex *b = x + stride * (p + half);
        Complex *out0 = y + stride * 2 * p;
        Complex *out1 = out0 + stride;
        for (std::size_t q = 0; q < stride; ++q) {
            out0[q] = a[q] + b[q];
            out1[q] = multiply(a[q] - b[q], w);
        }
    }
}

// One radix-4 stage, as radix2Stage. `inverse` picks the sign of the
// quarter turn.
void radix4Stage(const Complex *x, Complex *y, std::size_t length, std::size_t stride,
                 const Twiddles &twiddles, bool inverse)
{
    const std::size_t quarter = length / 4;
    for (std::size_t p = 0; p < quarter; ++p) {
        const Complex w1 = twiddles(p * stride);
        const Complex w2 = twiddles(2 * p * stride);
        const Complex w3 = twiddles(3 * p * stride);
        const Complex *a = x + stride * p;
        const Complex *b = a + stride * quarter;
        const Complex *c = b + stride * quarter;
        const Complex *d = c + stride * quarter;
        Complex *out = y + stride * 4 * p;
        for (std::size_t q = 0; q < stride; ++q) {
            const Complex t0 = a[q] + c[q];
            const Complex t1 = a[q] - c[q];
            const Complex t2 = b[q] + d[q];
            const Complex bd = b[q] - d[q];
            // -i (b - d) forward, +i (b - d) inverse.
            const Complex t3 =
                inverse ? Complex(-bd.imag(), bd.real()) : Complex(bd.imag(), -bd.real());
            out[q] = t0 + t2;
            out[q + stride] = multiply(t1 + t3, w1);
            out[q + 2 * stride] = multiply(t0 - t2, w2);
            out[q + 3 * stride] = multiply(t1 - t3, w3);
        }
    }
}

// One radix-3 stage, as radix2Stage. `inverse` picks the direction of the
// third turns.
void radix3Stage(const Complex *x, Complex *y, std::size_t length, std::size_t stride,
                 const Twiddles &twiddles, bool inverse)
{
    const std::size_t third = length / 3;
    // exp(-+2 pi i / 3) = -1/2 -+ i sqrt(3)/2.
    const double sine = inverse ? 0.86602540378443864676 : -0.86602540378443864676;
    for (std::size_t p = 0; p < third; ++p) {
        const Complex w1 = twiddles(p * stride);
        const Complex w2 = twiddles(2 * p * stride);
        const Complex *a = x + stride * p;
        const Complex *b = a + stride * third;
        const Complex *c = b + stride * third;
        Complex *out = y + stride * 3 * p;
        for (std::size_t q = 0; q < stride; ++q) {
            const Complex sum = b[q] + c[q];
            const Complex difference = b[q] - c[q];
            const Complex middle = a[q] - 0.5 * sum;
            // sine * i * (b - c)
            const Complex turn(-sine * difference.imag(), sine * difference.real());
            out[q] = a[q] + sum;
            out[q + stride] = multiply(middle + turn, w1);
            out[q + 2 * stride] = multiply(middle - turn, w2);
        }
    }
}

// Self-sorting (Stockham) transform: every stage streams through the data
// in order, ping-ponging between `data` and one scratch buffer, with no
// bit-reversal pass. Radix 4 halves the passes over memory, which is what
// bounds multi-million-point transforms; the factors of three take one
// radix-3 stage each, first.
void transform(std::vector<Complex> &data, bool inverse)
{
    const std::size_t n = data.size();
    if (!Fft::isSupportedSize(n)) {
        throw std::invalid_argument("FFT size must be a power of two times a power of three");
    }
    if (n == 1) {
        return;
    }

    const Twiddles twiddles(n, inverse);
    std::vector<Complex> scratch(n);
    Complex *x = data.data();
    Complex *y = scratch.data();
    std::size_t length = n;
    std::size_t stride = 1;
    for (; length % 3 == 0; length /= 3, stride *= 3) {
        radix3Stage(x, y, length, stride, twiddles, inverse);
        std::swap(x, y);
    }
    // An odd power of two takes one radix-2 stage.
    if ((length & 0x5555555555555555ULL) == 0) {
        radix2Stage(x, y, length, stride, twiddles);
        std::swap(x, y);
        length /= 2;
        stride *= 2;
    }
    for (; length > 1; length /= 4, stride *= 4) {
        radix4Stage(x, y, length, stride, twiddles, inverse);
        std::swap(x, y);
    }
    if (x != data.data()) {
        std::copy(x, x + n, data.data());
    }

    if (inverse) {
        const double scale = 1.0 / static_cast<double>(n);
        for (auto &value : data) {
            value *= scale;
        }
    }
}

} // namespace

bool Fft::isSupportedSize(std::size_t n)
{
    while (n != 0 && n % 3 == 0) {
        n /= 3;
    }
    return n != 0 && (n & (n - 1)) == 0;
}

void Fft::forward(std::vector<std::complex<double>> &data)
{
    transform(data, false);
}

void Fft::inverse(std::vector<std::complex<double>> &data)
{
    transform(data, true);
}
