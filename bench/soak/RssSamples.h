#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// One reading of the process's resident memory during the soak.
struct TRssSample {
    double Seconds = 0;       // since the soak started
    long RssKib = 0;
    std::uint64_t Bytes = 0;  // text received so far
};

// The soak's memory readings and what they show: the peak, and how resident
// memory moves once the pane holds all it keeps.
class TRssSamples {
public:
    // The process's resident size now (/proc/self/statm; 0 when unreadable),
    // or its peak so far (VmHWM of /proc/self/status; -1 when unreadable).
    static long ResidentKib();
    static long PeakResidentKib();

    void Add(const TRssSample& sample) { samples_.push_back(sample); }
    const std::vector<TRssSample>& All() const { return samples_; }

    long PeakKib() const;

    // Over the samples taken at or after `from` seconds: the least-squares
    // slope in KiB per minute, and the last reading less the first. Nothing
    // with fewer than two such samples.
    std::optional<double> SlopeKibPerMinute(double from) const;
    std::optional<long> GrowthKib(double from) const;
    std::size_t CountFrom(double from) const;

private:
    std::vector<TRssSample> samples_;
};
