#pragma once

namespace kvr {
// Registers the compiled-in QML and picture resource trees; a static library's resources are
// not registered unless the program asks for them.
void initQmlResources();
}  // namespace kvr
