/*
 * Fills in the settings for a real save; the stall limit is left out and keeps its default of 60
 * seconds.
 */
#include "lib/save/export_settings.hpp"

#include "lib/process/fixed_path.hpp"

namespace kv {

ExportSettings production_export_settings() {
    // Values are positional and must follow the struct's field order.
    return ExportSettings{"ffmpeg",
                          "ffprobe",
                          std::string(kFixedProgramPath),
                          "ultrafast",
                          "cabac=1:deblock=0,0:bframes=2:8x8dct=1",
                          "160k",
                          kExportBatchSize};
}

}  // namespace kv
