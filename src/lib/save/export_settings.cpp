#include "lib/save/export_settings.hpp"

namespace kv {

ExportSettings production_export_settings() {
    return ExportSettings{"ffmpeg",
                          "ffprobe",
                          "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin",
                          "ultrafast",
                          "cabac=1:deblock=0,0:bframes=2:8x8dct=1",
                          "160k",
                          kExportBatchSize};
}

}  // namespace kv
