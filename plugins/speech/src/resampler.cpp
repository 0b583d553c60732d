/*
 * Converts a stream of mono samples to 16 kHz, block by block. The constructor builds the low-pass
 * filter once; push filters a block together with the tail of the earlier ones, then interpolates
 * between the filtered samples. history, pos and last carry over between calls, so an object
 * serves one stream, with its blocks in order.
 */
#include "resampler.hpp"

#include <cmath>
#include <numbers>

namespace plugins::speech {

Resampler::Resampler(double rate) : step(rate / 16000.0) {
    if (rate <= 16000) {
        taps = {1.0f}; // raising the rate needs no filter, only interpolation
    } else {
        const double fc = 7750.0 / rate;
        // Forced odd so that one tap sits in the centre: 48000 Hz gives 105.6, rounded up to 106,
        // then 107, with the centre at 53.
        const std::size_t n = static_cast<std::size_t>(std::ceil(rate * 5.5 / 2500.0)) | 1u;
        const double centre = static_cast<double>(n - 1) / 2;
        std::vector<double> h(n);
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = static_cast<double>(i) - centre;
            const double sinc = d == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * d) /
                                                      (std::numbers::pi * d);
            const double x = static_cast<double>(i) / static_cast<double>(n - 1);
            const double window = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * x) +
                                  0.08 * std::cos(4 * std::numbers::pi * x);
            h[i] = sinc * window;
            sum += h[i];
        }
        // Dividing by the sum keeps a steady level unchanged.
        for (double v : h)
            taps.push_back(static_cast<float>(v / sum));
    }
    // One sample fewer than the taps, so the very first input already has a full span to filter.
    history.assign(taps.size() - 1, 0.0f);
}

void Resampler::push(std::span<const float> block, std::vector<float>& out) {
    const std::size_t n = taps.size(), k = block.size();
    if (k == 0)
        return;
    history.insert(history.end(), block.begin(), block.end());
    filtered.resize(k);
    for (std::size_t i = 0; i < k; ++i) {
        float acc = 0;
        for (std::size_t t = 0; t < n; ++t)
            acc += history[i + t] * taps[t];
        filtered[i] = acc;
    }
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(k));

    const double g = static_cast<double>(k);
    // Interpolating needs the sample after pos, so a position on or past the last one waits for
    // the next block. With step 3 and a block of 4, pos goes from 0 to 3, stops, and becomes -1,
    // which stands for last.
    while (pos < g - 1) {
        const double j = std::floor(pos);
        const double f = pos - j;
        const auto ji = static_cast<std::ptrdiff_t>(j);
        const float a = ji < 0 ? last : filtered[static_cast<std::size_t>(ji)];
        const float b = filtered[static_cast<std::size_t>(ji + 1)];
        out.push_back(static_cast<float>(a + (b - a) * f));
        pos += step;
    }
    pos -= g;
    last = filtered.back();
}

} // namespace plugins::speech
