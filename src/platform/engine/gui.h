#pragma once
// The engine's immediate-mode GUI as behaviours call it from OnGUI: labels,
// buttons (drawn disabled while `enabled` is false), windows with a window
// function, the automatic layout (labels, buttons, flexible space,
// horizontal groups) and the matrix that scales everything drawn.

#include <functional>
#include <string>

#include "platform/engine/math_types.h"

namespace vesk::engine {

enum class TextAnchor {
    UpperLeft, UpperCenter, UpperRight,
    MiddleLeft, MiddleCenter, MiddleRight,
    LowerLeft, LowerCenter, LowerRight,
};

struct GuiStyle {
    TextAnchor alignment = TextAnchor::UpperLeft;
    bool wordWrap = false;
    bool operator==(const GuiStyle&) const = default;
};

// Layout options of the automatic layout; a negative value is unset.
struct GuiLayout {
    float width = -1;
    float height = -1;
};

// The kind of pass OnGUI is called for: the engine runs a layout pass and a
// repaint pass every frame, and an input pass when the user taps.
enum class GuiEvent { Layout, MouseUp, Repaint };

class Gui {
public:
    virtual ~Gui() = default;

    virtual GuiEvent CurrentEvent() const = 0;

    // Reset to identity and true at the start of each behaviour's OnGUI.
    virtual Matrix4x4 matrix() const = 0;
    virtual void SetMatrix(const Matrix4x4& m) = 0;
    virtual bool enabled() const = 0;
    virtual void SetEnabled(bool enabled) = 0;

    // The default skin's label style (copy it to change it).
    virtual GuiStyle SkinLabel() const = 0;

    virtual void Label(const Rect& position, const std::string& text) = 0;
    virtual void Label(const Rect& position, const std::string& text, const GuiStyle& style) = 0;
    // True in the pass that delivers a tap on the enabled button.
    virtual bool Button(const Rect& position, const std::string& text) = 0;
    // Calls `contents` with the id inside the window; returns its rectangle.
    virtual Rect Window(int id, const Rect& position, const std::function<void(int)>& contents,
                        const std::string& title) = 0;

    virtual void LayoutLabel(const std::string& text, GuiLayout options = {}) = 0;
    virtual bool LayoutButton(const std::string& text, GuiLayout options = {}) = 0;
    virtual void FlexibleSpace() = 0;
    virtual void BeginHorizontal() = 0;
    virtual void EndHorizontal() = 0;
};

}  // namespace vesk::engine
