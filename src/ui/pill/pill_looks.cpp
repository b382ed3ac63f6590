/*
 * Computes the pill's texts, colours, bar heights and window rectangles from plain values. The
 * output-mode getters share one table and one lookup, which also decides how an unknown mode
 * looks. Both animation frames ease their step the same way and place the rectangle from the home
 * position, so rounding never adds up from frame to frame. One weight per bar drives both colour
 * and height, so the brightest bars swing the most.
 */
#include "ui/pill/pill_looks.h"

#include "ui/common/fonts.h"

#include <algorithm>
#include <cmath>

namespace tavaro::pill {

namespace {

struct ModeTypeLook {
    std::string_view key;
    const char* label;
    QColor color;
    QColor hover;
};

constexpr ModeTypeLook kModeTypeLooks[] = {
    {"clean", "Transform", ui::color("#1a7a1a"), ui::color("#22aa22")},
    {"transcribe", "Transcribe", ui::color("#5a2d82"), ui::color("#6d3a9e")},
    {"translate", "Translate", ui::color("#1a4a7a"), ui::color("#2266bb")},
};

const ModeTypeLook& look(std::string_view mt) {
    for (const auto& look : kModeTypeLooks) {
        if (look.key == mt) {
            return look;
        }
    }
    // An unknown key gets the first row, so "clean" must stay first in the table.
    return kModeTypeLooks[0];
}

// Division rounded towards minus infinity, not towards zero: a shrinking
// width still rounds down.
int floor_div(int a, int b) {
    int q = a / b;
    // Division truncates, so a negative quotient with a remainder is one too high: -3 / 2 gives -1
    // and becomes -2 here.
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// Ease-out cubic, computed exactly as 1 − (1 − t)³ with pow so the frame
// sizes come out as the same whole numbers on every platform.
int eased_value(int from, int to, int step, int total_steps) {
    const double t = static_cast<double>(step) / static_cast<double>(total_steps);
    const double eased = 1.0 - std::pow(1.0 - t, 3.0);
    // The cast drops the fraction: 78 to 110 at step 4 of 8 eases to 0.875 and gives 106. The last
    // step lands exactly on `to`.
    return static_cast<int>(from + (to - from) * eased);
}

}  // namespace

QString random_phrase(std::span<const std::string_view> phrases, std::mt19937& rng) {
    // Both bounds are inclusive, so `phrases` must not be empty: size() - 1 would wrap round.
    std::uniform_int_distribution<std::size_t> pick(0, phrases.size() - 1);
    return ui::qstr(phrases[pick(rng)]);
}

QString mode_type_label(std::string_view mt) {
    return QString::fromLatin1(look(mt).label);
}
QColor mode_type_color(std::string_view mt) {
    return look(mt).color;
}
QColor mode_type_hover(std::string_view mt) {
    return look(mt).hover;
}

std::string next_mode_type(std::string_view mt) {
    if (mt == "transcribe") {
        return "clean";
    }
    if (mt == "translate") {
        return "transcribe";
    }
    return "translate";
}

QString mode_button_text(std::string_view mode) {
    if (mode == "Push-to-Talk") {
        return QStringLiteral("Mode: PTT");
    }
    return QStringLiteral("Mode: ") + QString::fromUtf8(mode.data(), static_cast<int>(mode.size()));
}

double wave_bar_weight(int i) {
    const double d = i - 4;
    return std::exp(-0.08 * d * d);
}

QColor wave_bar_color(int i) {
    // The centre bar gets red 255, the two outermost ones 200.
    const int b = static_cast<int>(180 + 75 * wave_bar_weight(i));
    const int gb = static_cast<int>(b * 0.35);
    return QColor(b, gb, gb);
}

WaveLayout pill_wave_layout() {
    WaveLayout layout{.size = QSize(kWaveCanvasWidth, kWaveCanvasHeight),
                      .first_x = 8.0,
                      .spacing = 5.0,
                      .middle_y = kWaveCanvasHeight / 2.0,
                      .pen_width = 2.0,
                      .colors = {}};
    for (int i = 0; i < kWaveBarCount; ++i) {
        layout.colors[static_cast<std::size_t>(i)] = wave_bar_color(i);
    }
    return layout;
}

std::array<double, kWaveBarCount> wave_bar_heights(double phase, double level, double gain,
                                                   double cap) {
    std::array<double, kWaveBarCount> heights{};
    for (int i = 0; i < kWaveBarCount; ++i) {
        const double w = std::sin(phase + 0.7 * i);
        // The 2.0 added to `level` keeps a ripple in silence: at level 0 and gain 1 the centre bar
        // moves between 2 and 4 px.
        heights[static_cast<std::size_t>(i)] =
            std::min(2.0 + (level + 2.0) * std::abs(w) * wave_bar_weight(i) * gain, cap);
    }
    return heights;
}

QRect width_frame(int from_w, int to_w, int step, int total_steps, int x_pos, int y_pos) {
    const int w = eased_value(from_w, to_w, step, total_steps);
    // Half of the extra width goes to the left, which keeps the pill centred: width 106 starts 14
    // px left of x_pos.
    const int x = x_pos - floor_div(w - kBaseWidth, 2);
    return QRect(x, y_pos, w, kPillHeight);
}

QRect height_frame(int from_h, int to_h, int step, int total_steps, int x_pos, int y_pos,
                   bool downward) {
    const int h = eased_value(from_h, to_h, step, total_steps);
    // Growing upward lifts the top by the added height: h = 166 puts it 146 px above y_pos.
    const int top = downward ? y_pos : y_pos - (h - kPillHeight);
    return QRect(x_pos, top, kBaseWidth, h);
}

QFont pill_font(int pixel_size, bool bold) {
    return ui::pixel_font(pixel_size, bold);
}

}  // namespace tavaro::pill
