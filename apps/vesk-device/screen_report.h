#pragma once
// What the device runner prints of the screen. A person follows the run by
// reading it, so it says only what changed: the whole screen when its
// layout changes (other elements, or the same ones in another order), and
// otherwise one line per element whose text or state changed. A counter on
// the screen then costs one line a second, not a screen.

#include <string>
#include <vector>

#include "platform/engine/headless_gui.h"

namespace vesk::device {

class ScreenReport {
public:
    // The text to print for this pass, given the frame and the seconds
    // since start; empty when the screen shows what it showed last time.
    // The first pass is always printed whole.
    std::string Update(const engine::GuiPass& pass, long long frame, double seconds);

private:
    bool first_ = true;
    std::vector<std::string> layout_;  // kind and depth of each shown element
    std::vector<std::string> lines_;   // the rendered elements, one a line
};

}  // namespace vesk::device
