#pragma once

#include "outputs/CompositorOutput.h"

#include <string>
#include <vector>

// The reply of `swaymsg -r -t get_outputs` (JSON): the active outputs.
std::vector<CompositorOutput> ParseSwayOutputs(const std::string& reply);
