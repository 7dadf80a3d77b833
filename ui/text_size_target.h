#pragma once
// A child window whose text area follows the main window's Font Size
// choice. Editor and monitor windows implement it; the main window calls it
// for every child window that does.
class TextSizeTarget
{
public:
    virtual ~TextSizeTarget() = default;
    virtual void SetTextSize(int points) = 0;
};
