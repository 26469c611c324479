#pragma once
// A save's progress as the page shows it. The event `kaydet-progress` carries
//   {"i": 2, "n": 3, "in": 12.5, "out": 20.0, "fraction": 0.41}
// i and n: the segment being written (1-based) and the number of segments;
// in and out: that segment's bounds in source seconds; fraction: 0 to 1 of
// the whole file. The first event (i 1, fraction 0) comes before ffmpeg
// starts, the last (i n, fraction 1) once it has ended well. Events only ever
// move forward. A save in batches keeps the last few hundredths of the
// fraction for joining the batches.
#include <cstddef>
#include <string_view>
#include <vector>

#include "lib/base/host.hpp"
#include "lib/save/export_args.hpp"

namespace kv {

inline constexpr std::string_view kExportProgressEvent = "kaydet-progress";

// Turns ffmpeg's position in the output into the page's "segment i of n" and
// a fraction of the whole, forward only. Emits on the calling thread; an
// event the page cannot take does not stop the save.
class ExportProgress {
public:
    // `encode_share`: the part of the fraction the writing of the segments
    // takes; what is left over belongs to joining batches.
    ExportProgress(const EmitFn& emit, const std::vector<ExportSegment>& segments, double encode_share = 1.0);

    void start();
    // `output_seconds` of the segments written.
    void at(double output_seconds);
    // `output_seconds` of the joined file written.
    void joining(double output_seconds);
    void finish();

private:
    double length(std::size_t i) const { return segments_[i].out - segments_[i].in; }
    void send(std::size_t index, double fraction, bool first = false);

    const EmitFn& emit_;
    const std::vector<ExportSegment>& segments_;
    double share_ = 1.0;
    double total_ = 0;
    std::size_t index_ = 0;
    long permille_ = 0;
};

}  // namespace kv
