#include "store/storage/log_reader.h"

#include "store/storage/guarded_file.h"

namespace kavlo::store::storage {

std::optional<logfile::Log> LogReader::read(const std::filesystem::path& path) {
    // A kept Log still holds the last bytes: read into fresh memory rather than under its feet.
    parser_.release();
    if (!buffer_ || buffer_.use_count() > 1) buffer_ = std::make_shared<std::string>();
    if (!read_reusing(path, *buffer_)) return std::nullopt;
    return parser_.parse(buffer_);
}

}  // namespace kavlo::store::storage
