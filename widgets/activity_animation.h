#pragma once
// A small looping activity animation of eight frames: a magnifying glass
// that circles over a screen, drawn by the program itself, shown while a
// monitor is started. Frames are numbered 1 to 8; a stopped animation
// shows its first frame.
#include <QTimer>
#include <QWidget>

class ActivityAnimation : public QWidget
{
    Q_OBJECT
public:
    static constexpr int FrameCount = 8;

    explicit ActivityAnimation(QWidget *parent = nullptr);

    void play();
    void stop();
    bool isPlaying() const { return timer_.isActive(); }
    int frame() const { return frame_; }
    // Time each frame stays on screen.
    void setFrameInterval(int ms) { timer_.setInterval(ms); }

    QSize sizeHint() const override { return QSize(48, 40); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void advance();

    QTimer timer_;
    int frame_ = 1;
};
