#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <array>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "ui/common/looks.h"

// The pill's fixed looks and geometry: sizes, colours, phrases, the level
// bars and the eased animation frames. Pure and free of widgets.
namespace tavaro::pill {

inline constexpr int kBaseWidth = 78;
inline constexpr int kRecordWidth = 110;
inline constexpr int kPillHeight = 20;
inline constexpr int kExpandedHeight = 166;
inline constexpr int kCornerRadius = 12;
inline constexpr int kWidthTotalSteps = 8;
inline constexpr int kHeightTotalSteps = 10;

inline constexpr int kWaveCanvasWidth = 56;
inline constexpr int kWaveCanvasHeight = 14;
inline constexpr int kCancelSize = 14;
inline constexpr int kButtonWidth = 56;
inline constexpr int kButtonHeight = 20;
inline constexpr int kButtonRadius = 6;
inline constexpr int kButtonFontSize = 8;
inline constexpr int kHeaderHeight = 24;
inline constexpr int kControlGap = 3;

// The status frame's three looks.
enum class PillStatus { ready, recording, thinking };
// The collapsed pill's widths: the base one, and the wider one that holds
// the level bars while a recording runs.
enum class PillSize { base, record };

// Colours of the status frame and its label.
inline constexpr QColor kReadyBg = ui::color("#151515");
inline constexpr QColor kRecordingBg = ui::color("#252525");
inline constexpr QColor kRecordingBorder = ui::color("#ff5555");
inline constexpr QColor kThinkingBg = ui::color("#22aa22");
inline constexpr QColor kThinkingBorder = ui::color("#55ff55");
inline constexpr QColor kErrorBg = ui::color("#3a1a1a");
inline constexpr QColor kErrorBorder = ui::color("#ff3333");
inline constexpr QColor kErrorText = ui::color("#ff6666");
inline constexpr QColor kLabelIdle = ui::color("#707070");
inline constexpr QColor kRateLimitText = ui::color("#ffaa00");
// A notice: something the user must know about a dictation (its text is
// not in the target), told apart from the red error flash.
inline constexpr QColor kNoticeBg = ui::color("#2e2610");
inline constexpr QColor kNoticeBorder = ui::color("#e0a020");
inline constexpr QColor kNoticeText = ui::color("#ffd27a");
inline constexpr QColor kControlsBg = ui::color("#0d0d0d");
inline constexpr QColor kControlsBorder = ui::color("#2a2a2a");
inline constexpr QColor kHeaderText = ui::color("#666666");
inline constexpr QColor kButtonText = ui::color("#dce4ee");
// An output mode the server cannot serve.
inline constexpr QColor kUnavailableMode = ui::color("#3a3a3a");

struct ButtonColors {
    QColor color;
    QColor hover;
};
inline constexpr ButtonColors kModeButton{ui::color("#2d4a6e"), ui::color("#3d5a80")};
inline constexpr ButtonColors kSettingsButton{ui::color("#4a3070"), ui::color("#5a4080")};
inline constexpr ButtonColors kHistoryButton{ui::color("#2d5a5a"), ui::color("#3a7070")};
inline constexpr ButtonColors kQuitButton{ui::color("#6a2222"), ui::color("#8a3333")};

inline constexpr std::array<std::string_view, 18> kThinkingPhrases = {
    "Thinking...",  "Brewing...",  "Cooking...",   "Pondering...", "Simmering...", "Crunching...",
    "Polishing...", "Crafting...", "Conjuring...", "Scheming...",  "Composing...", "Noodling...",
    "Vibing...",    "Hatching...", "Digesting...", "Wrangling...", "Weaving...",   "Musing..."};

// One of `phrases`, each as likely as the others.
QString random_phrase(std::span<const std::string_view> phrases, std::mt19937& rng);

// Output modes ("clean", "transcribe", "translate"); any other value looks
// like "clean".
QString mode_type_label(std::string_view mt);
QColor mode_type_color(std::string_view mt);
QColor mode_type_hover(std::string_view mt);
// transcribe → clean → translate → transcribe; unknown counts as clean.
std::string next_mode_type(std::string_view mt);

// "Mode: PTT" for Push-to-Talk, otherwise "Mode: " and the style's name.
QString mode_button_text(std::string_view mode);

// The level bars: nine vertical bars, 5 px apart on the pill's 56 x 14
// canvas; the centre ones swing the most.
inline constexpr int kWaveBarCount = 9;
double wave_bar_weight(int i);
QColor wave_bar_color(int i);

// Where a level canvas draws its bars, and in which colours.
struct WaveLayout {
    QSize size;
    double first_x;  // bar 0's centre line
    double spacing;  // from one bar's centre line to the next
    double middle_y;
    double pen_width;
    std::array<QColor, kWaveBarCount> colors;
};
WaveLayout pill_wave_layout();

// One frame of the bars' heights in px: 2 px and a ripple along the bars at
// `phase` whose swing grows with `level` and is scaled by `gain`, all cut
// at `cap`.
std::array<double, kWaveBarCount> wave_bar_heights(double phase, double level, double gain,
                                                   double cap);

// The window rectangle of one frame of the eased width animation (step 0 to
// total_steps) around the home (x_pos, y_pos).
QRect width_frame(int from_w, int to_w, int step, int total_steps, int x_pos, int y_pos);
// One frame of the eased height animation; upward keeps the bottom edge.
QRect height_frame(int from_h, int to_h, int step, int total_steps, int x_pos, int y_pos,
                   bool downward);

// Segoe UI where installed; Open Sans otherwise, with colour emoji after it.
QFont pill_font(int pixel_size, bool bold);

}  // namespace tavaro::pill
