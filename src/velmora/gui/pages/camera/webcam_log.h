#pragma once
// The log the webcam's plumbing writes to.
#include "velmora/util/log.h"

namespace velmora::gui::webcam {

inline log::Logger& app_log() { return log::Logger::get("velmora.webcam"); }

}  // namespace velmora::gui::webcam
