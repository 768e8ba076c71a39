/*
 * Turns successive GUI passes into text by comparing each with the pass before. Update reduces a
 * pass to layout keys and rendered lines, picks a full or a partial print from the keys, then
 * stores both lists for the next call, so one object has to see the passes in order.
 */
#include "screen_report.h"

#include <cstdio>
#include <sstream>

namespace vesk::device {

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The elements that RenderScreen gives a line of, by kind and depth.
std::vector<std::string> Layout(const engine::GuiPass& pass) {
    std::vector<std::string> layout;
    for (const engine::GuiElement& e : pass.elements)
        if (e.kind != engine::GuiElement::Kind::EndHorizontal)
            layout.push_back(std::to_string(static_cast<int>(e.kind)) + "/" + std::to_string(e.depth));
    return layout;
}

std::string Seconds(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1fs", seconds);
    return buffer;
}

}  // namespace

std::string ScreenReport::Update(const engine::GuiPass& pass, long long frame, double seconds) {
    std::vector<std::string> layout = Layout(pass);
    std::vector<std::string> lines = Lines(engine::RenderScreen(pass));
    std::string out;
    if (first_ || layout != layout_) {
        out = "== frame " + std::to_string(frame) + ", " + Seconds(seconds) + "\n";
        if (lines.empty()) out += "(nothing on screen)\n";
        for (const std::string& line : lines) out += line + "\n";
    } else {
        // One index serves both lists, which relies on equal layouts rendering to equally many
        // lines. Layout therefore has to skip exactly the kinds RenderScreen gives no line.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == lines_[i]) continue;
            // Indentation is dropped here: "    Start" changed at 2.5 seconds prints as "2.5s:
            // Start". A line of spaces alone has no such position and is printed from 0.
            std::size_t text = lines[i].find_first_not_of(' ');
            out += Seconds(seconds) + ": " + lines[i].substr(text == std::string::npos ? 0 : text) + "\n";
        }
    }
    first_ = false;
    layout_ = std::move(layout);
    lines_ = std::move(lines);
    return out;
}

}  // namespace vesk::device
