#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <array>
#include <string>
#include <string_view>

// The pill's fixed looks and geometry: sizes, colours, phrases, the level
// bars and the eased animation frames. Pure and free of widgets.
namespace tavaro::pill {

inline constexpr int base_width = 78;
inline constexpr int record_width = 110;
inline constexpr int pill_height = 20;
inline constexpr int expanded_height = 140;
inline constexpr int corner_radius = 12;
inline constexpr int width_total_steps = 8;
inline constexpr int height_total_steps = 10;

inline constexpr int wave_canvas_width = 56;
inline constexpr int wave_canvas_height = 14;
inline constexpr int cancel_size = 14;
inline constexpr int button_width = 56;
inline constexpr int button_height = 20;
inline constexpr int header_height = 24;
inline constexpr int control_gap = 3;

// Colours of the status frame and its label.
inline constexpr std::string_view READY_BG = "#151515";
inline constexpr std::string_view RECORDING_BG = "#252525";
inline constexpr std::string_view RECORDING_BORDER = "#ff5555";
inline constexpr std::string_view THINKING_BG = "#22aa22";
inline constexpr std::string_view THINKING_BORDER = "#55ff55";
inline constexpr std::string_view ERROR_BG = "#3a1a1a";
inline constexpr std::string_view ERROR_BORDER = "#ff3333";
inline constexpr std::string_view ERROR_TEXT = "#ff6666";
inline constexpr std::string_view LABEL_IDLE = "#707070";
inline constexpr std::string_view RATE_LIMIT_TEXT = "#ffaa00";
inline constexpr std::string_view CONTROLS_BG = "#0d0d0d";
inline constexpr std::string_view CONTROLS_BORDER = "#2a2a2a";
inline constexpr std::string_view HEADER_TEXT = "#666666";
inline constexpr std::string_view BUTTON_TEXT = "#dce4ee";

struct ButtonColors {
    std::string_view color;
    std::string_view hover;
};
inline constexpr ButtonColors MODE_BUTTON{"#2d4a6e", "#3d5a80"};
inline constexpr ButtonColors SETTINGS_BUTTON{"#4a3070", "#5a4080"};
inline constexpr ButtonColors QUIT_BUTTON{"#6a2222", "#8a3333"};

extern const std::array<const char*, 18> _THINKING_PHRASES;

// Output modes ("clean", "transcribe", "translate"); any other value looks
// like "clean".
QString _mode_type_label(std::string_view mt);
QString _mode_type_color(std::string_view mt);
QString _mode_type_hover(std::string_view mt);
// transcribe → clean → translate → transcribe; unknown counts as clean.
std::string _next_mode_type(std::string_view mt);

// "Mode: PTT" for Push-to-Talk, otherwise "Mode: " and the style's name.
QString mode_button_text(std::string_view mode);

// The level bars: nine bars 5 px apart on the 56 × 14 canvas.
inline constexpr int wave_bar_count = 9;
int wave_bar_x(int i);
double wave_bar_weight(int i);
QColor wave_bar_color(int i);

// The window rectangle of one frame of the eased width animation (step 0 to
// total_steps) around the home (x_pos, y_pos).
QRect width_frame(int from_w, int to_w, int step, int total_steps, int x_pos, int y_pos);
// One frame of the eased height animation; upward keeps the bottom edge.
QRect height_frame(int from_h, int to_h, int step, int total_steps, int x_pos, int y_pos,
                   bool downward);

// Segoe UI where installed; Open Sans otherwise, with colour emoji after it.
QFont pill_font(int pixel_size, bool bold);

}  // namespace tavaro::pill
