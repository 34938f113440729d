// Spectra through FFTW for the fit: a real signal to its bins and back, and a signal
// through a filter given by its frequency response (for pedal models defined that way).
#pragma once

#include <complex>
#include <cstddef>
#include <functional>
#include <vector>

namespace wahwah::fit {

using Complex = std::complex<double>;

// The smallest length at least `n` whose only prime factors are 2, 3 and 5: FFTW is
// fast at those.
std::size_t fft_length_at_least(std::size_t n);

// Spectrum of `x` zero-padded (or cut) to `n` samples: n / 2 + 1 bins.
std::vector<Complex> spectrum(const std::vector<double>& x, std::size_t n);

// The real signal of `n` samples whose spectrum is `bins` (n / 2 + 1 of them).
std::vector<double> inverse(const std::vector<Complex>& bins, std::size_t n);

// `x` through the linear filter whose response at each frequency (Hz) is `response`,
// by one long FFT: the output has as many samples as `x`, the tail past its end cut.
std::vector<float> filter_by_response(const std::vector<float>& x, double sample_rate,
                                      const std::function<Complex(double hz)>& response);

}  // namespace wahwah::fit
