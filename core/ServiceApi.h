#pragma once

// The requests the client makes of the tutoring service, in one place.
namespace kvr::api {
inline constexpr const char* kCacheId = "libs/guid.txt";  // relative to the main page address
inline constexpr const char* kUpdateCheck = "kelvorin/app/app_update?app_id=com.kelvorin.mac";
inline constexpr const char* kRecordReport = "doc/upload/sound";
inline constexpr const char* kUploadFallback = "upload/oss/add";  // on the upload host
}  // namespace kvr::api
