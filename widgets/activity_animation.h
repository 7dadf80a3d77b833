#pragma once
// A small looping activity animation of eight frames: a magnifying glass
// that circles over a screen, drawn by the program itself, shown while a
// monitor is started. Frames are numbered 1 to 8; a stopped animation
// shows its first frame.
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <array>

class ActivityAnimation : public QWidget
{
    Q_OBJECT
public:
    static constexpr int FrameCount = 8;

    explicit ActivityAnimation(QWidget *parent = nullptr);

    void play();
    void stop();
    bool isPlaying() const { return playing_; }
    int frame() const { return frame_; }
    // Time each frame stays on screen. Frames change on a grid of this
    // interval on the monotonic clock, so animations and other repaints
    // timed on the same grid (a monitor showing its lines) share one
    // repaint of the window instead of one each.
    void setFrameInterval(int ms) { interval_ = ms > 0 ? ms : 1; }

    QSize sizeHint() const override { return QSize(48, 40); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void advance();
    void scheduleFrame();
    // Draws the frame for a widget of this size and state.
    void drawFrame(QPainter &p, int frame, bool playing) const;

    QTimer timer_;
    // The frames as drawn once: two animations repaint ten times a
    // second while a relay runs, and the antialiased shapes cost more
    // than putting a picture on the screen. Index: frame - 1, plus
    // FrameCount when playing. Made anew for another size or pixel ratio.
    std::array<QPixmap, 2 * FrameCount> frames_;
    QSize framesSize_;
    qreal framesRatio_ = 0;
    int interval_ = 100;
    bool playing_ = false;
    int frame_ = 1;
};
