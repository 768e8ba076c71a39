// What the device runner prints of the screen: the whole screen when its
// layout changes, otherwise one line per changed element.
#include "screen_report.h"

#include <gtest/gtest.h>

namespace vesk::device {
namespace {

using engine::GuiElement;
using engine::GuiPass;

GuiElement Element(GuiElement::Kind kind, std::string text, int depth = 0, bool enabled = true) {
    GuiElement e;
    e.kind = kind;
    e.text = std::move(text);
    e.depth = depth;
    e.enabled = enabled;
    return e;
}

GuiPass Window(const std::string& status, bool buttonEnabled = true) {
    GuiPass pass;
    pass.elements = {Element(GuiElement::Kind::Window, "Patcher"), Element(GuiElement::Kind::Label, status, 1),
                     Element(GuiElement::Kind::Button, "Choose", 1, buttonEnabled)};
    return pass;
}

TEST(ScreenReport, PrintsTheWholeScreenOnlyWhenItsLayoutChanges) {
    GuiPass longer = Window("copying 2/3");
    longer.elements.push_back(Element(GuiElement::Kind::Label, "problem", 1));
    struct Step {
        GuiPass pass;
        std::string printed;
    };
    std::vector<Step> steps{
        {Window("copying 1/3"), "== frame 1, 0.0s\nwindow -1 \"Patcher\"\n  label \"copying 1/3\"\n  button \"Choose\"\n"},
        {Window("copying 1/3"), ""},
        {Window("copying 2/3"), "2.0s: label \"copying 2/3\"\n"},
        {Window("copying 3/3", false), "3.0s: label \"copying 3/3\"\n3.0s: button \"Choose\" (disabled)\n"},
        {longer, "== frame 5, 4.0s\nwindow -1 \"Patcher\"\n  label \"copying 2/3\"\n  button \"Choose\"\n  label \"problem\"\n"},
        {GuiPass{}, "== frame 6, 5.0s\n(nothing on screen)\n"},
        {GuiPass{}, ""},
    };
    ScreenReport report;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(report.Update(steps[i].pass, static_cast<long long>(i + 1), static_cast<double>(i)), steps[i].printed);
    }
}

}  // namespace
}  // namespace vesk::device
