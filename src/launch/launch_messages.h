// The Russian sentence the player reads for a failed game launch.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ozo {

// Texts that are already Russian (the Java hint, the repair report, the crash
// report) stay as they are; the launch's own English texts become one
// sentence that says what went wrong and what to do.
std::string launch_failure_user_text(std::string_view failure);

// The same, after writing the failure itself to standard error as an
// "[error-ux]" line and to the data folder's launcher.log, so that the detail
// the player no longer reads stays available.
std::string report_launch_failure(const std::filesystem::path& data_dir, std::string_view failure);

}  // namespace ozo
