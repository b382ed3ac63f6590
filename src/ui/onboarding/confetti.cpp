#include "ui/onboarding/confetti.h"

#include <QFontMetrics>
#include <QPainter>
#include <array>
#include <cmath>
#include <limits>

#include "ui/common/fonts.h"

namespace tavaro::onboarding {

namespace {

constexpr int PARTICLE_COUNT = 36;
constexpr double RECYCLE_BELOW_Y = 200.0;
constexpr std::array<const char*, 6> CONFETTI_COLOURS = {"#58a6ff", "#3fb950", "#d2a8ff",
                                                         "#ffa657", "#ff7b72", "#79c0ff"};

const QColor CANVAS_BACKGROUND(0x11, 0x18, 0x20);

int _uniform_int(std::mt19937& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// Both ends included, as for the whole numbers.
double _uniform_real(std::mt19937& rng, double lo, double hi) {
    return std::uniform_real_distribution<double>(
        lo, std::nextafter(hi, std::numeric_limits<double>::infinity()))(rng);
}

QFont _congratulation_font() {
    QFont font;
    font.setFamilies(ui::font_families());
    font.setPixelSize(13);
    font.setBold(true);
    return font;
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

void ConfettiCanvas::_draw_confetti(const std::vector<ConfettiParticle>& items) {
    _drawn = items;
    update();
}

void ConfettiCanvas::_place_congratulation() {
    if (!_congratulation) {
        _congratulation = true;
        update();
    }
}

void ConfettiCanvas::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.fillRect(rect(), CANVAS_BACKGROUND);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    for (const ConfettiParticle& c : _drawn) {
        p.setBrush(c.colour);
        const QRectF r(c.x, c.y, c.size, c.size);
        if (c.shape == ConfettiParticle::Shape::oval) {
            p.drawEllipse(r);
        } else {
            p.drawRect(r);
        }
    }
    if (_congratulation) {
        // In front of the confetti, on the canvas's own background.
        const QFont font = _congratulation_font();
        const QString text = congratulation_text();
        const QFontMetrics fm(font);
        QRect box = fm.boundingRect(text);
        box.moveCenter(rect().center());
        p.fillRect(box, CANVAS_BACKGROUND);
        p.setFont(font);
        p.setPen(QColor(0xe6, 0xed, 0xf3));
        p.drawText(rect(), Qt::AlignCenter, text);
    }
}

// ---- Confetti ----------------------------------------------------------------------

Confetti::Confetti(QObject* parent) : QObject(parent), _rng(std::random_device{}()) {
    _confetti_job.setSingleShot(true);
    connect(&_confetti_job, &QTimer::timeout, this, &Confetti::_animate_confetti);
}

Confetti::~Confetti() = default;

void Confetti::_start_confetti(ConfettiCanvas* canvas) {
    _stop_confetti();
    if (canvas == nullptr) {
        return;
    }
    _canvas = canvas;
    _confetti_items.reserve(PARTICLE_COUNT);
    for (int i = 0; i < PARTICLE_COUNT; ++i) {
        ConfettiParticle c{};
        c.x = _uniform_int(_rng, 10, 610);
        c.y = _uniform_int(_rng, -40, 0);
        c.size = _uniform_int(_rng, 5, 10);
        c.dy = _uniform_real(_rng, 1.5, 3.5);
        c.drift = _uniform_real(_rng, -0.8, 0.8);
        c.colour = QColor(QString::fromLatin1(
            CONFETTI_COLOURS[static_cast<std::size_t>(_uniform_int(_rng, 0, 5))]));
        c.shape = _uniform_int(_rng, 0, 1) == 0 ? ConfettiParticle::Shape::rect
                                                : ConfettiParticle::Shape::oval;
        _confetti_items.push_back(c);
    }
    _animate_confetti();
}

void Confetti::_stop_confetti() {
    _confetti_job.stop();
    _confetti_items.clear();
    _canvas = nullptr;
}

bool Confetti::running() const {
    return _confetti_job.isActive();
}

void Confetti::_animate_confetti() {
    ConfettiCanvas* canvas = _canvas;
    if (canvas == nullptr) {
        return;
    }
    canvas->_draw_confetti(_confetti_items);
    for (ConfettiParticle& c : _confetti_items) {
        c.x += c.drift;
        c.y += c.dy;
        if (c.y > RECYCLE_BELOW_Y) {
            c.y = _uniform_int(_rng, -30, -5);
            c.x = _uniform_int(_rng, 10, 610);
        }
    }
    canvas->_place_congratulation();
    _confetti_job.start(_frame_ms);
}

}  // namespace tavaro::onboarding
