#pragma once

#include "outputs/CompositorOutput.h"

#include <string>
#include <vector>

// The reply of `gdbus call ... org.gnome.Mutter.DisplayConfig.GetCurrentState`
// (GVariant text): one output per logical monitor, named after its first
// monitor. Empty when the text is not such a reply.
std::vector<CompositorOutput> ParseMutterState(const std::string& reply);
