/*
 * Maps seconds of output to a segment and a fraction, and emits only when one of them advances.
 * Every public call ends in send, which holds the forward-only state.
 */
#include "lib/save/export_progress.hpp"

#include <algorithm>
#include <cmath>

namespace kv {

// Both references are kept, so the callback and the segments must outlive this object; there must
// be at least one segment.
ExportProgress::ExportProgress(const EmitFn& emit, const std::vector<ExportSegment>& segments, double encode_share)
    : emit_(emit), segments_(segments), share_(encode_share) {
    for (const auto& s : segments_) total_ += s.out - s.in;
}

void ExportProgress::start() { send(0, 0, true); }

void ExportProgress::finish() { send(segments_.size() - 1, 1.0); }

// With segments of 5 s and 10 s and a share of 0.98, second 6 gives the second segment and 6 / 15
// * 0.98 = 0.392. The cap of 0.999 leaves 1 to finish.
void ExportProgress::at(double output_seconds) {
    std::size_t index = 0;
    double start = 0;
    while (index + 1 < segments_.size() && output_seconds >= start + length(index)) {
        start += length(index);
        ++index;
    }
    const double fraction = total_ > 0 ? std::clamp(output_seconds / total_ * share_, 0.0, 0.999) : 0.0;
    send(index, fraction);
}

void ExportProgress::joining(double output_seconds) {
    const double done = total_ > 0 ? std::clamp(output_seconds / total_, 0.0, 1.0) : 0.0;
    send(segments_.size() - 1, std::min(share_ + (1 - share_) * done, 0.999));
}

// Rounding to thousandths drops reports that would change nothing on the page; `first` forces the
// opening event, which equals the initial state.
void ExportProgress::send(std::size_t index, double fraction, bool first) {
    const std::size_t next_index = std::max(index_, index);
    const long next_permille = std::max(permille_, std::lround(fraction * 1000));
    if (!first && next_index == index_ && next_permille == permille_) return;
    index_ = next_index;
    permille_ = next_permille;
    const auto& s = segments_[index_];
    try {
        emit_(std::string(kExportProgressEvent), json{{"i", index_ + 1},
                                                      {"n", segments_.size()},
                                                      {"in", s.in},
                                                      {"out", s.out},
                                                      {"fraction", static_cast<double>(permille_) / 1000.0}});
    } catch (...) {
        // A page that cannot take an event must not stop the save.
    }
}

}  // namespace kv
