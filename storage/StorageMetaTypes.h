#pragma once

#include <iostream>
#include <memory>
#include <string>

#include <QMetaType>

// Queued storage requests carry keys and buckets as std::string and buffers as streams.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::shared_ptr<std::iostream>)
