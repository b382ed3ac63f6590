#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <random>
#include <vector>

namespace tavaro::onboarding {

// One falling square or circle; x and y are its top-left corner on the
// canvas, dy and drift its constant fall and sideways move per frame.
struct ConfettiParticle {
    enum class Shape { rect, oval };
    double x;
    double y;
    int size;
    double dy;
    double drift;
    QColor colour;
    Shape shape;
};

// The canvas of the wizard's last step: 620 x 180 px, background #111820.
// It paints the particles of the running confetti and the congratulation.
class ConfettiCanvas final : public QWidget {
    Q_OBJECT

  public:
    explicit ConfettiCanvas(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {620, 180}; }

    // Replaces the particles drawn by the previous frame.
    void draw_confetti(const std::vector<ConfettiParticle>& items);
    // Places the congratulation once; it stays for the life of the canvas.
    void place_congratulation();

    const std::vector<ConfettiParticle>& drawn_confetti() const { return drawn_; }
    // 0 before the first frame, then 1, however often it is placed.
    int congratulation_count() const { return congratulation_ ? 1 : 0; }
    static QString congratulation_text();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<ConfettiParticle> drawn_;
    bool congratulation_ = false;
};

// Particles falling down a canvas, recycled at the bottom, until stopped or
// the canvas is gone.
class Confetti final : public QObject {
    Q_OBJECT

  public:
    explicit Confetti(QObject* parent = nullptr);
    ~Confetti() override;
    Confetti(const Confetti&) = delete;
    Confetti& operator=(const Confetti&) = delete;

    // Replaces a running animation. Does nothing when `canvas` is null.
    void start_confetti(ConfettiCanvas* canvas);
    void stop_confetti();
    // A frame is pending.
    bool running() const;
    // Draws one frame on the canvas and schedules the next; stops when the
    // canvas is gone.
    void animate_confetti();

    // For tests: the particles as the next frame will draw them, and a
    // fixed seed in place of the random device's.
    const std::vector<ConfettiParticle>& confetti_items() const { return confetti_items_; }
    void seed(std::uint32_t value) { rng_.seed(value); }
    // For tests: the frame interval (40 ms).
    void set_frame_ms(int ms) { frame_ms_ = ms; }

  private:
    std::mt19937 rng_;
    std::vector<ConfettiParticle> confetti_items_;
    QTimer confetti_job_;
    QPointer<ConfettiCanvas> canvas_;
    int frame_ms_ = 40;
};

}  // namespace tavaro::onboarding
