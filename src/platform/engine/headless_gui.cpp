/*
 * Records what behaviours draw in a GUI pass as a flat list of elements, and turns such a list
 * into text or screen rectangles. Drawing calls append through Add, which stamps the current
 * matrix, enabled flag and depth on the element, and then fill in its placement. BeginPass starts
 * a list, BeginBehaviour resets the drawing state between behaviours, and EndPass hands the list
 * over. Buttons also ask Tap whether the scripted tap is theirs.
 */
#include "platform/engine/headless_gui.h"

#include <cstdio>

namespace vesk::engine {

void HeadlessGui::BeginPass(GuiEvent event, std::optional<std::string> tap) {
    pass_ = GuiPass{event, {}};
    // A tap passed with a Layout or Repaint event is dropped, so buttons can answer true only in a
    // MouseUp pass.
    tap_ = event == GuiEvent::MouseUp ? std::move(tap) : std::nullopt;
    tapDelivered_ = false;
    BeginBehaviour();
}

// Leaves the tap state alone: one tap serves the whole pass, whichever behaviour draws the button.
// Zeroing the depth also forgets rows the previous behaviour left open.
void HeadlessGui::BeginBehaviour() {
    matrix_ = Matrix4x4::Identity();
    enabled_ = true;
    depth_ = 0;
    groups_ = 0;
}

GuiPass HeadlessGui::EndPass() {
    GuiPass done = std::move(pass_);
    pass_ = GuiPass{};
    return done;
}

// The returned reference points into the element vector, so it holds only until the next Add,
// which may reallocate.
GuiElement& HeadlessGui::Add(GuiElement::Kind kind, std::string text) {
    GuiElement e;
    e.kind = kind;
    e.text = std::move(text);
    e.enabled = enabled_;
    e.depth = depth_;
    e.matrix = matrix_;
    pass_.elements.push_back(std::move(e));
    return pass_.elements.back();
}

bool HeadlessGui::Tap(GuiElement& button) {
    // A disabled button with the right caption doesn't use up the tap; a later enabled one can
    // still take it.
    if (!tap_ || tapDelivered_ || !button.enabled || button.text != *tap_) return false;
    tapDelivered_ = true;
    button.clicked = true;
    return true;
}

void HeadlessGui::Label(const Rect& position, const std::string& text) { Add(GuiElement::Kind::Label, text).rect = position; }

void HeadlessGui::Label(const Rect& position, const std::string& text, const GuiStyle& style) {
    GuiElement& e = Add(GuiElement::Kind::Label, text);
    e.rect = position;
    e.style = style;
    e.styled = true;
}

bool HeadlessGui::Button(const Rect& position, const std::string& text) {
    GuiElement& e = Add(GuiElement::Kind::Button, text);
    e.rect = position;
    return Tap(e);
}

Rect HeadlessGui::Window(int id, const Rect& position, const std::function<void(int)>& contents, const std::string& title) {
    GuiElement& e = Add(GuiElement::Kind::Window, title);
    e.rect = position;
    // Last use of e: the contents function may add elements and so invalidate the reference.
    e.windowId = id;
    // The window's contents draw with the window's own state.
    Matrix4x4 matrix = matrix_;
    bool enabled = enabled_;
    int groups = groups_;
    ++depth_;
    // Counting from zero stops an EndHorizontal inside the window from closing a row opened
    // outside it.
    groups_ = 0;
    if (contents) contents(id);
    // For a window at depth 1 whose function leaves two rows open, depth is 4 here; taking off 2
    // and then 1 restores 1.
    depth_ -= groups_;  // groups the window function left open
    --depth_;
    groups_ = groups;
    matrix_ = matrix;
    enabled_ = enabled;
    return position;
}

void HeadlessGui::LayoutLabel(const std::string& text, GuiLayout options) { Add(GuiElement::Kind::Label, text).layout = options; }

bool HeadlessGui::LayoutButton(const std::string& text, GuiLayout options) {
    GuiElement& e = Add(GuiElement::Kind::Button, text);
    e.layout = options;
    return Tap(e);
}

void HeadlessGui::FlexibleSpace() { Add(GuiElement::Kind::FlexibleSpace, ""); }

void HeadlessGui::BeginHorizontal() {
    // Added before the depth grows, so the row sits at the outer level and its contents one
    // deeper.
    Add(GuiElement::Kind::BeginHorizontal, "");
    ++depth_;
    ++groups_;
}

void HeadlessGui::EndHorizontal() {
    if (groups_ == 0) return;  // unbalanced: nothing to close
    --depth_;
    --groups_;
    Add(GuiElement::Kind::EndHorizontal, "");
}

bool ShowsEnabledButton(const GuiPass& pass, const std::string& caption) {
    for (const GuiElement& e : pass.elements)
        if (e.kind == GuiElement::Kind::Button && e.enabled && e.text == caption) return true;
    return false;
}

std::optional<Rect> ScreenRect(const GuiElement& element) {
    // Depth also counts rows, so an absolutely placed element inside an open row gives none too.
    if (!element.rect || element.depth != 0) return std::nullopt;
    const Rect& r = *element.rect;
    // Maps two opposite corners. With a plain scale of 2, a 30x40 rectangle at 10,20 gets corners
    // 20,40 and 80,120, hence 60x80 at 20,40.
    Vector3 a = element.matrix.MultiplyPoint3x4({r.x, r.y, 0});
    Vector3 b = element.matrix.MultiplyPoint3x4({r.x + r.width, r.y + r.height, 0});
    return Rect{a.x, a.y, b.x - a.x, b.y - a.y};
}

namespace {

std::string Number(float v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v));
    return buffer;
}

const char* AnchorName(TextAnchor a) {
    // Indexed by the enum's value, so the order must match TextAnchor.
    static const char* names[] = {"upper-left",  "upper-center",  "upper-right", "middle-left", "middle-center",
                                  "middle-right", "lower-left", "lower-center", "lower-right"};
    return names[static_cast<int>(a)];
}

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // A raw line break would split the element over two lines of output.
        if (c == '\n') out += "\\n";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out + "\"";
}

}  // namespace

std::string RenderScreen(const GuiPass& pass) {
    std::string out;
    for (const GuiElement& e : pass.elements) {
        // Indentation already shows where a row ends.
        if (e.kind == GuiElement::Kind::EndHorizontal) continue;
        std::string line(static_cast<std::size_t>(e.depth) * 2, ' ');
        switch (e.kind) {
            case GuiElement::Kind::Label: line += "label " + Quote(e.text); break;
            case GuiElement::Kind::Button: line += "button " + Quote(e.text); break;
            case GuiElement::Kind::Window: line += "window " + std::to_string(e.windowId) + " " + Quote(e.text); break;
            case GuiElement::Kind::FlexibleSpace: line += "space"; break;
            case GuiElement::Kind::BeginHorizontal: line += "row"; break;
            case GuiElement::Kind::EndHorizontal: break;
        }
        if (e.rect)
            line += " at " + Number(e.rect->x) + "," + Number(e.rect->y) + " " + Number(e.rect->width) + "x" +
                    Number(e.rect->height);
        if (e.layout.width >= 0) line += " width " + Number(e.layout.width);
        if (e.layout.height >= 0) line += " height " + Number(e.layout.height);
        // The diagonal holds the scale when the matrix has no rotation: 2 and 2 print "scale 2", 2
        // and 3 print "scale 2,3".
        float sx = e.matrix.At(0, 0), sy = e.matrix.At(1, 1);
        if (e.rect && (sx != 1 || sy != 1)) {
            line += " scale " + Number(sx);
            if (sx != sy) {
                line += ',';
                line += Number(sy);
            }
        }
        if (e.styled) line += std::string(" ") + AnchorName(e.style.alignment) + (e.style.wordWrap ? " wrap" : "");
        if (!e.enabled && e.kind == GuiElement::Kind::Button) line += " (disabled)";
        out += line + "\n";
    }
    return out;
}

}  // namespace vesk::engine
