#include "app/band_limited_resampler.h"

#include <algorithm>
#include <cmath>

namespace app {

namespace {

constexpr int kZeroCrossings = 16;  // of the sinc on each side
constexpr int kTableSteps = 512;    // kernel values per input sample

}  // namespace

std::vector<float> ResampleBandLimited(const std::vector<float>& input, int fromRate, int toRate) {
    if (fromRate == toRate) return input;
    const double step = static_cast<double>(fromRate) / toRate;  // input samples per output one
    // Cut-off as a fraction of the input rate, and the kernel's half width in input samples.
    const double cutoff = 0.5 * std::min(1.0, 1.0 / step) * 0.94;
    const double halfWidth = kZeroCrossings / (2 * cutoff);
    // The kernel tabulated over [0, halfWidth] (it is even) and interpolated linearly between
    // table entries: accurate to about 1e-6, and no trigonometry per tap.
    std::vector<double> kernel(static_cast<size_t>(halfWidth * kTableSteps) + 2);
    for (size_t i = 0; i < kernel.size(); ++i) {
        const double x = static_cast<double>(i) / kTableSteps;
        if (x >= halfWidth) continue;
        const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * x) / (M_PI * x);
        kernel[i] = sinc * (0.42 + 0.5 * std::cos(M_PI * x / halfWidth) +
                            0.08 * std::cos(2 * M_PI * x / halfWidth));
    }
    std::vector<float> output(static_cast<size_t>(input.size() / step));
    const long last = static_cast<long>(input.size()) - 1;
    for (size_t n = 0; n < output.size(); ++n) {
        const double t = n * step;
        double sum = 0;
        for (long k = std::max(0L, static_cast<long>(std::ceil(t - halfWidth)));
             k <= std::min(last, static_cast<long>(std::floor(t + halfWidth))); ++k) {
            const double position = std::fabs(t - k) * kTableSteps;
            const size_t index = static_cast<size_t>(position);
            const double fraction = position - index;
            sum += input[k] * (kernel[index] + (kernel[index + 1] - kernel[index]) * fraction);
        }
        output[n] = static_cast<float>(sum);
    }
    return output;
}

}  // namespace app
