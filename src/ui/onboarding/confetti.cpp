/*
 * Animates falling particles and paints them behind a line of text. Confetti owns the live
 * particles and a one-shot timer; animate_confetti hands the canvas a copy of the positions, moves
 * its own particles on, then arms the timer for the next frame. ConfettiCanvas keeps that copy and
 * repaints from it, so a paint can come at any moment without touching the simulation. A run ends
 * through stop_confetti or when the guarded canvas pointer turns null.
 */
#include "ui/onboarding/confetti.h"

#include <QFontMetrics>
#include <QPainter>
#include <array>
#include <cmath>
#include <limits>

#include "ui/common/fonts.h"
#include "ui/common/looks.h"

namespace tavaro::onboarding {

namespace {

constexpr int kParticleCount = 36;
// Lies past the canvas's 180 px height, so a particle is fully out of sight before it is moved
// back to the top.
constexpr double kRecycleBelowY = 200.0;
constexpr std::array<QColor, 6> kConfettiColours = {ui::color("#58a6ff"), ui::color("#3fb950"),
                                                    ui::color("#d2a8ff"), ui::color("#ffa657"),
                                                    ui::color("#ff7b72"), ui::color("#79c0ff")};

constexpr QColor kCanvasBackground = ui::color("#111820");

int uniform_int(std::mt19937& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// Both ends included, as for the whole numbers.
double uniform_real(std::mt19937& rng, double lo, double hi) {
    // The standard distribution leaves out its upper bound; moving that bound to the next double
    // above hi makes hi itself a possible result.
    return std::uniform_real_distribution<double>(
        lo, std::nextafter(hi, std::numeric_limits<double>::infinity()))(rng);
}

}  // namespace

// ---- ConfettiCanvas --------------------------------------------------------------

ConfettiCanvas::ConfettiCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("confetti_canvas"));
    setFocusPolicy(Qt::NoFocus);
}

QString ConfettiCanvas::congratulation_text() {
    return QStringLiteral("Congratulations! You completed onboarding.");
}

// Only stores the copy and asks for a repaint; the drawing happens later in paintEvent.
void ConfettiCanvas::draw_confetti(const std::vector<ConfettiParticle>& items) {
    drawn_ = items;
    update();
}

void ConfettiCanvas::place_congratulation() {
    if (!congratulation_) {
        congratulation_ = true;
        update();
    }
}

void ConfettiCanvas::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.fillRect(rect(), kCanvasBackground);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    for (const ConfettiParticle& c : drawn_) {
        p.setBrush(c.colour);
        const QRectF r(c.x, c.y, c.size, c.size);
        if (c.shape == ConfettiParticle::Shape::oval) {
            p.drawEllipse(r);
        } else {
            p.drawRect(r);
        }
    }
    if (congratulation_) {
        // In front of the confetti, on the canvas's own background.
        const QFont font = ui::pixel_font(13, true);
        const QString text = congratulation_text();
        const QFontMetrics fm(font);
        // The rectangle from the font metrics is placed relative to the text's baseline origin, so
        // it is moved to the middle to lie under the centred text.
        QRect box = fm.boundingRect(text);
        box.moveCenter(rect().center());
        p.fillRect(box, kCanvasBackground);
        p.setFont(font);
        p.setPen(ui::color("#e6edf3"));
        p.drawText(rect(), Qt::AlignCenter, text);
    }
}

// ---- Confetti ----------------------------------------------------------------------

Confetti::Confetti(QObject* parent) : QObject(parent), rng_(std::random_device{}()) {
    // One shot per frame: animate_confetti arms it again itself, so a frame that finds no canvas
    // ends the run without a further stop.
    confetti_job_.setSingleShot(true);
    connect(&confetti_job_, &QTimer::timeout, this, &Confetti::animate_confetti);
}

Confetti::~Confetti() = default;

void Confetti::start_confetti(ConfettiCanvas* canvas) {
    // Runs before the null check, so a null canvas still ends an animation that is under way.
    stop_confetti();
    if (canvas == nullptr) {
        return;
    }
    canvas_ = canvas;
    confetti_items_.reserve(kParticleCount);
    for (int i = 0; i < kParticleCount; ++i) {
        ConfettiParticle c{};
        // With sizes up to 10, a left edge of at most 610 keeps a new particle inside 620 px. The
        // order of these draws decides what a fixed seed produces.
        c.x = uniform_int(rng_, 10, 610);
        c.y = uniform_int(rng_, -40, 0);
        c.size = uniform_int(rng_, 5, 10);
        c.dy = uniform_real(rng_, 1.5, 3.5);
        c.drift = uniform_real(rng_, -0.8, 0.8);
        c.colour = kConfettiColours[static_cast<std::size_t>(uniform_int(rng_, 0, 5))];
        c.shape = uniform_int(rng_, 0, 1) == 0 ? ConfettiParticle::Shape::rect
                                               : ConfettiParticle::Shape::oval;
        confetti_items_.push_back(c);
    }
    animate_confetti();
}

void Confetti::stop_confetti() {
    confetti_job_.stop();
    confetti_items_.clear();
    canvas_ = nullptr;
}

bool Confetti::running() const {
    return confetti_job_.isActive();
}

void Confetti::animate_confetti() {
    ConfettiCanvas* canvas = canvas_;
    if (canvas == nullptr) {
        return;
    }
    // Drawn before the move, so the first frame shows the starting positions and confetti_items()
    // is already one step ahead of the canvas.
    canvas->draw_confetti(confetti_items_);
    for (ConfettiParticle& c : confetti_items_) {
        c.x += c.drift;
        c.y += c.dy;
        if (c.y > kRecycleBelowY) {
            // Only the position is drawn anew; size, speed, drift, colour and shape stay with the
            // particle for the whole run.
            c.y = uniform_int(rng_, -30, -5);
            c.x = uniform_int(rng_, 10, 610);
        }
    }
    canvas->place_congratulation();
    confetti_job_.start(frame_ms_);
}

}  // namespace tavaro::onboarding
