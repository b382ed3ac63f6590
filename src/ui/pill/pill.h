#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <random>
#include <string>

#include "ui/pill/pill_hooks.h"
#include "ui/pill/pill_looks.h"

class QPushButton;
class QWidget;

namespace tavaro {
class SettingsStore;
}

namespace tavaro::ui {
class RoundedFrame;
}

namespace tavaro::pill {

class WaveCanvas;

// The pill inside the application's top-level window: its two frames and
// their widgets, the three status looks, the size animations, the level
// animation, the watchdog, the two notices and the controls. Everything here
// runs on the UI thread; other threads go through UiPillPort.
class Pill final : public QObject {
    Q_OBJECT

  public:
    // Sets up `window` (flags, opacity, shape, home position) and builds the
    // widgets inside it. `window` must outlive the pill.
    Pill(QWidget& window, SettingsStore& settings, PillHooks hooks, PillTimings timings = {});
    ~Pill() override;
    Pill(const Pill&) = delete;
    Pill& operator=(const Pill&) = delete;

    // The composition root fills these in as the subsystems come up.
    PillHooks& hooks() { return _hooks; }

    // Looks and sizes.
    void set_status(const std::string& state);                // "ready", "recording", "thinking"
    void update_pill_size(const std::string& mode = "base");  // "record" or "base"
    // Shows a text on the status label (for example "No Mic" in #ff5555);
    // it stays until the next change of status.
    void show_status_text(const QString& text, const QColor& color);
    // The header label (the hotkey); the capture greys it after a change.
    void set_header_text(const QString& text, const QColor& color);
    // Rewrites the Mode button from the stored `mode` (after the wizard
    // changed it).
    void refresh_mode_button();

    // Pointer handlers; `expand_ui` is also called when a capture starts.
    void expand_ui();
    void shrink_ui();
    void _do_shrink();
    void schedule_shrink(int delay_ms);

    void _animate_width(int from_w, int to_w, int step, int total_steps = width_total_steps);
    void _animate_height(int from_h, int to_h, bool expanding, int step,
                         int total_steps = height_total_steps);
    void _keep_topmost();

    // Animations and notices.
    void animate_wave();
    void _start_watchdog();
    void _cancel_watchdog();
    void _watchdog_timeout();
    void flash_rate_limit();
    void _clear_rate_limit();
    void _flash_error();
    // The pipeline's scheduled return to ready: left to the notice while the
    // rate-limit notice shows.
    void _return_to_ready();
    // Ready, unless a recording runs meanwhile: then back to its look.
    void _settle_ready();

    // Controls.
    void toggle_mode();
    void cycle_mode_type();
    void cancel_dictation();
    void _show_cancel_tooltip();
    void _hide_cancel_tooltip();
    void start_move(QPoint pointer);
    void do_move(QPoint pointer);

    // State, for the application and for tests.
    bool is_expanded() const { return _is_expanded; }
    bool is_animating() const { return _is_animating; }
    bool expand_downward() const { return _expand_downward; }
    bool shrink_pending() const { return _shrink_job.isActive(); }
    bool watchdog_armed() const { return _watchdog_job.isActive(); }
    bool rate_limit_active() const { return _rate_limit_active.load(); }
    bool require_mouse_exit_after_cancel() const { return _require_mouse_exit_after_cancel; }
    bool compositing() const { return _compositing; }
    int x_pos() const { return _x_pos; }
    int y_pos() const { return _y_pos; }
    double wave_phase() const { return _wave_phase; }
    double smooth_volume() const { return _smooth_volume; }
    QWidget* cancel_tooltip() const { return _cancel_tooltip; }
    QWidget& window() const { return _window; }

  Q_SIGNALS:
    // Every window geometry the pill sets, in order (one per animation frame).
    void geometry_applied(QRect rect);
    void status_changed(QString state);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _setup_window();
    void _build_status_frame();
    void _build_controls_frame();
    void _set_window(const QRect& r);
    void _layout_children();
    void _apply_shape();
    void _center_status_label();
    void _style_button(QPushButton* b, const QString& color, const QString& hover);
    void _refresh_mode_type_button();
    void _save_settings();
    void _schedule_animation(std::function<void()> next);
    void _stop_animation();
    void _collapse_now();
    std::string _mode_type() const;
    bool _recording() const;
    QPoint _pointer() const;
    QSize _screen_size() const;

    QWidget& _window;
    SettingsStore& _settings;
    PillHooks _hooks;
    PillTimings _timings;

    int _x_pos = 0;
    int _y_pos = 0;
    int _x_offset = 0;
    int _y_offset = 0;
    bool _is_expanded = false;
    bool _is_animating = false;
    bool _expand_downward = false;
    bool _require_mouse_exit_after_cancel = false;
    bool _compositing = false;
    double _wave_phase = 0.0;
    double _smooth_volume = 0.0;
    std::atomic<bool> _rate_limit_active{false};

    QTimer _shrink_job;
    QTimer _watchdog_job;
    QTimer _anim_timer;
    QTimer _wave_timer;
    QTimer _topmost_timer;
    std::function<void()> _anim_next;
    std::mt19937 _rng;

    ui::RoundedFrame* _status_frame = nullptr;
    QLabel* _status_indicator = nullptr;
    WaveCanvas* _wave_canvas = nullptr;
    QPushButton* _cancel_btn = nullptr;
    ui::RoundedFrame* _controls_frame = nullptr;
    QWidget* _header_frame = nullptr;
    QLabel* _info_label = nullptr;
    QPushButton* _mode_btn = nullptr;
    QPushButton* _mode_type_btn = nullptr;
    QPushButton* _settings_btn = nullptr;
    QPushButton* _quit_btn = nullptr;
    QPointer<QLabel> _cancel_tooltip;
};

}  // namespace tavaro::pill
