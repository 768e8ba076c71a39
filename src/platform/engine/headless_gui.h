#pragma once
// The headless player's immediate-mode GUI: every pass is recorded as a
// list of elements, and a scripted tap on a caption is delivered to the
// first enabled button with that caption in an input pass.

#include <optional>
#include <string>
#include <vector>

#include "platform/engine/gui.h"

namespace vesk::engine {

struct GuiElement {
    enum class Kind { Label, Button, Window, FlexibleSpace, BeginHorizontal, EndHorizontal };
    Kind kind = Kind::Label;
    std::string text;          // caption, label text or window title
    std::optional<Rect> rect;  // absolute placement; none inside the automatic layout
    GuiLayout layout;
    bool enabled = true;
    bool clicked = false;      // the button answered true in this pass
    int windowId = -1;         // for windows
    int depth = 0;             // nesting inside windows and groups
    Matrix4x4 matrix;
    GuiStyle style;
    bool styled = false;       // drawn with a style other than the skin's
};

struct GuiPass {
    GuiEvent event = GuiEvent::Repaint;
    std::vector<GuiElement> elements;
};

class HeadlessGui : public Gui {
public:
    // A pass; `tap` is the caption tapped in an input pass.
    void BeginPass(GuiEvent event, std::optional<std::string> tap = std::nullopt);
    // Each behaviour's OnGUI starts with an identity matrix, enabled on.
    void BeginBehaviour();
    GuiPass EndPass();
    bool TapDelivered() const noexcept { return tapDelivered_; }

    GuiEvent CurrentEvent() const override { return pass_.event; }
    Matrix4x4 matrix() const override { return matrix_; }
    void SetMatrix(const Matrix4x4& m) override { matrix_ = m; }
    bool enabled() const override { return enabled_; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    GuiStyle SkinLabel() const override { return {}; }

    void Label(const Rect& position, const std::string& text) override;
    void Label(const Rect& position, const std::string& text, const GuiStyle& style) override;
    bool Button(const Rect& position, const std::string& text) override;
    Rect Window(int id, const Rect& position, const std::function<void(int)>& contents,
                const std::string& title) override;
    void LayoutLabel(const std::string& text, GuiLayout options) override;
    bool LayoutButton(const std::string& text, GuiLayout options) override;
    void FlexibleSpace() override;
    void BeginHorizontal() override;
    void EndHorizontal() override;

private:
    GuiElement& Add(GuiElement::Kind kind, std::string text);
    bool Tap(GuiElement& button);

    GuiPass pass_;
    std::optional<std::string> tap_;
    bool tapDelivered_ = false;
    Matrix4x4 matrix_;
    bool enabled_ = true;
    int depth_ = 0;
    int groups_ = 0;
};

// True when the pass shows an enabled button with this caption.
bool ShowsEnabledButton(const GuiPass& pass, const std::string& caption);

// Where a top-level element lands on the screen, in pixels, through its
// GUI matrix; none for elements placed by the layout or inside a window.
std::optional<Rect> ScreenRect(const GuiElement& element);

// The pass as indented text, one element a line: what the screen shows.
std::string RenderScreen(const GuiPass& pass);

}  // namespace vesk::engine
