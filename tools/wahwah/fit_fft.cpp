#include "fit_fft.h"

#include <fftw3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace wahwah::fit {
namespace {

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};
template <typename T> using FftwBuffer = std::unique_ptr<T[], FftwFree>;
template <typename T> FftwBuffer<T> fftw_buffer(std::size_t n)
{
    T* p = static_cast<T*>(fftw_malloc(sizeof(T) * n));
    if (!p) throw std::bad_alloc();
    return FftwBuffer<T>(p);
}

// Plans, one per length and direction, made once and kept until the program ends: a
// plan costs more than several transforms of its length, and a fit transforms every
// recording at the same few lengths. FFTW's planner is not thread-safe, so the cache
// is behind a lock; plans are run on other (fftw_malloc'd, so aligned) arrays.
class PlanCache {
public:
    ~PlanCache()
    {
        for (auto& [key, plan] : plans_)
            fftw_destroy_plan(plan);
        fftw_cleanup();
    }
    fftw_plan get(std::size_t n, bool forward)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = plans_.find({n, forward});
        if (it != plans_.end()) return it->second;
        auto real = fftw_buffer<double>(n);
        auto bins = fftw_buffer<fftw_complex>(n / 2 + 1);
        const fftw_plan plan = forward ? fftw_plan_dft_r2c_1d(int(n), real.get(), bins.get(), FFTW_ESTIMATE)
                                       : fftw_plan_dft_c2r_1d(int(n), bins.get(), real.get(), FFTW_ESTIMATE);
        plans_.emplace(std::make_pair(n, forward), plan);
        return plan;
    }

private:
    std::mutex mutex_;
    std::map<std::pair<std::size_t, bool>, fftw_plan> plans_;
};

fftw_plan cached_plan(std::size_t n, bool forward)
{
    static PlanCache cache;
    return cache.get(n, forward);
}

}  // namespace

std::size_t fft_length_at_least(std::size_t n)
{
    for (std::size_t m = std::max<std::size_t>(n, 1);; ++m) {
        std::size_t r = m;
        for (std::size_t p : {2, 3, 5}) {
            while (r % p == 0)
                r /= p;
        }
        if (r == 1) return m;
    }
}

std::vector<Complex> spectrum(const std::vector<double>& x, std::size_t n)
{
    auto in = fftw_buffer<double>(n);
    auto out = fftw_buffer<fftw_complex>(n / 2 + 1);
    std::fill(in.get(), in.get() + n, 0.0);
    std::copy(x.begin(), x.begin() + std::ptrdiff_t(std::min(x.size(), n)), in.get());
    fftw_execute_dft_r2c(cached_plan(n, true), in.get(), out.get());
    std::vector<Complex> result(n / 2 + 1);
    for (std::size_t k = 0; k < result.size(); ++k)
        result[k] = Complex(out[k][0], out[k][1]);
    return result;
}

std::vector<double> inverse(const std::vector<Complex>& bins, std::size_t n)
{
    auto in = fftw_buffer<fftw_complex>(n / 2 + 1);
    auto out = fftw_buffer<double>(n);
    for (std::size_t k = 0; k < bins.size(); ++k) {
        in[k][0] = bins[k].real();
        in[k][1] = bins[k].imag();
    }
    fftw_execute_dft_c2r(cached_plan(n, false), in.get(), out.get());
    std::vector<double> result(out.get(), out.get() + n);
    for (double& v : result)
        v /= double(n);
    return result;
}

std::vector<float> filter_by_response(const std::vector<float>& x, double sample_rate,
                                      const std::function<Complex(double hz)>& response)
{
    const std::size_t n = fft_length_at_least(x.size() + std::size_t(sample_rate));  // a second of tail
    std::vector<Complex> bins = spectrum(std::vector<double>(x.begin(), x.end()), n);
    for (std::size_t k = 0; k < bins.size(); ++k)
        bins[k] *= response(double(k) * sample_rate / double(n));
    bins.front() = bins.front().real();  // the bins at 0 and (n even) at half the rate are real
    if (n % 2 == 0) bins.back() = bins.back().real();
    const std::vector<double> y = inverse(bins, n);
    return std::vector<float>(y.begin(), y.begin() + std::ptrdiff_t(x.size()));
}

}  // namespace wahwah::fit
