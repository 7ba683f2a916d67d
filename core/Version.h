#pragma once

namespace kvr {
// One constant for settings, update check, log archive names, system report and the page.
inline constexpr const char* kVersion = "5.1.5";
const char* buildId();  // 40 lower-case hex digits, fixed at build time
inline constexpr const char* kOrganisationName = "tessarin";
inline constexpr const char* kOrganisationDomain = "kelvorin.com";
inline constexpr const char* kApplicationName = "kelvorin";
}  // namespace kvr
