/*
 * Reads the process's resident memory through the probe functions and sums up a stored series of
 * readings. Count, slope and growth take a starting time and use the samples at or after it, so
 * the steep rise while the pane fills can be left out. Growth relies on the samples having been
 * added in time order; the slope does not.
 */
#include "bench/soak/RssSamples.h"

#include "tests/support/ProcessProbe.h"

#include <algorithm>

long TRssSamples::ResidentKib()
{
    return probe::ResidentBytes() / 1024;
}

long TRssSamples::PeakResidentKib()
{
    return probe::StatusKib("VmHWM");
}

long TRssSamples::PeakKib() const
{
    // Stays -1 when there are no samples.
    long peak = -1;
    for (const TRssSample& sample : samples_)
        peak = std::max(peak, sample.RssKib);
    return peak;
}

std::size_t TRssSamples::CountFrom(double from) const
{
    return static_cast<std::size_t>(
        std::count_if(samples_.begin(), samples_.end(), [from](const TRssSample& s) { return s.Seconds >= from; }));
}

std::optional<double> TRssSamples::SlopeKibPerMinute(double from) const
{
    double n = 0;
    double sumT = 0;
    double sumR = 0;
    for (const TRssSample& s : samples_) {
        if (s.Seconds < from)
            continue;
        n += 1;
        sumT += s.Seconds / 60.0;
        sumR += static_cast<double>(s.RssKib);
    }
    if (n < 2)
        return std::nullopt;
    const double meanT = sumT / n;
    const double meanR = sumR / n;
    double covariance = 0;
    double variance = 0;
    for (const TRssSample& s : samples_) {
        if (s.Seconds < from)
            continue;
        const double dt = s.Seconds / 60.0 - meanT;
        covariance += dt * (static_cast<double>(s.RssKib) - meanR);
        variance += dt * dt;
    }
    // Samples that share one moment have no spread in time, and the division below would be by
    // zero.
    if (variance == 0)
        return std::nullopt;
    return covariance / variance;
}

std::optional<long> TRssSamples::GrowthKib(double from) const
{
    const auto first = std::find_if(samples_.begin(), samples_.end(), [from](const TRssSample& s) { return s.Seconds >= from; });
    // The order matters: with no samples the first test answers before end() - 1 is formed.
    if (first == samples_.end() || first == samples_.end() - 1)
        return std::nullopt;
    return samples_.back().RssKib - first->RssKib;
}
