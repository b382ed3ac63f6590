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
    PillHooks& hooks() { return hooks_; }

    // Looks and sizes.
    void set_status(PillStatus status);
    void update_pill_size(PillSize size = PillSize::base);
    // Shows a text on the status label (for example "No Mic" in #ff5555);
    // it stays until the next change of status.
    void show_status_text(const QString& text, const QColor& color);
    // The header label (the hotkey); the capture greys it after a change.
    void set_header_text(const QString& text, const QColor& color);
    // Rewrites the Mode button from the stored `mode` (after the wizard
    // changed it).
    void refresh_mode_button();
    // Redraws the output-mode button after the server said which modes it
    // serves: an unserved mode is greyed, with the reason as its tooltip;
    // a served one names in its tooltip the modes the cycle passes over.
    void refresh_mode_type_button();

    // Pointer handlers; `expand_ui` is also called when a capture starts.
    void expand_ui();
    void shrink_ui();
    void do_shrink();

    void animate_width(int from_w, int to_w, int step, int total_steps = kWidthTotalSteps);
    void animate_height(int from_h, int to_h, bool expanding, int step,
                        int total_steps = kHeightTotalSteps);
    void keep_topmost();

    // Animations and notices.
    void animate_wave();
    void start_watchdog();
    void cancel_watchdog();
    void watchdog_timeout();
    void flash_rate_limit();
    void clear_rate_limit();
    void flash_error();
    // Shows `text` on a widened pill in the notice colours for about 3 s,
    // then ready; a second notice replaces the first and starts the time
    // again.
    void show_notice(const QString& text);
    bool notice_active() const { return notice_job_.isActive(); }
    // The pipeline's scheduled return to ready: left to the notice while the
    // rate-limit notice or another notice shows.
    void return_to_ready();
    // Ready, unless a recording runs meanwhile: then back to its look.
    void settle_ready();

    // Controls.
    void toggle_mode();
    void cycle_mode_type();
    void cancel_dictation();
    void show_cancel_tooltip();
    void hide_cancel_tooltip();
    void start_move(QPoint pointer);
    void do_move(QPoint pointer);

    // State, for the application and for tests.
    bool is_expanded() const { return is_expanded_; }
    bool is_animating() const { return is_animating_; }
    bool expand_downward() const { return expand_downward_; }
    bool shrink_pending() const { return shrink_job_.isActive(); }
    bool watchdog_armed() const { return watchdog_job_.isActive(); }
    bool rate_limit_active() const { return rate_limit_active_.load(); }
    bool require_mouse_exit_after_cancel() const { return require_mouse_exit_after_cancel_; }
    bool compositing() const { return compositing_; }
    int x_pos() const { return x_pos_; }
    int y_pos() const { return y_pos_; }
    double wave_phase() const { return wave_phase_; }
    double smooth_volume() const { return smooth_volume_; }
    QWidget* cancel_tooltip() const { return cancel_tooltip_; }
    QWidget& window() const { return window_; }

  Q_SIGNALS:
    // Every window geometry the pill sets, in order (one per animation frame).
    void geometry_applied(QRect rect);
    void status_changed(tavaro::pill::PillStatus status);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void setup_window();
    void build_status_frame();
    void build_controls_frame();
    void set_window(const QRect& r);
    void layout_children();
    void apply_shape();
    void center_status_label();
    void style_button(QPushButton* b, const QColor& color, const QColor& hover);
    std::string mode_unavailable_reason(const std::string& mode_type) const;
    void save_settings();
    void schedule_animation(std::function<void()> next);
    void stop_animation();
    void collapse_now();
    std::string mode_type() const;
    bool recording() const;
    QPoint pointer() const;
    QSize screen_size() const;

    QWidget& window_;
    SettingsStore& settings_;
    PillHooks hooks_;
    PillTimings timings_;

    int x_pos_ = 0;
    int y_pos_ = 0;
    int x_offset_ = 0;
    int y_offset_ = 0;
    bool is_expanded_ = false;
    bool is_animating_ = false;
    bool expand_downward_ = false;
    bool require_mouse_exit_after_cancel_ = false;
    bool compositing_ = false;
    double wave_phase_ = 0.0;
    double smooth_volume_ = 0.0;
    std::atomic<bool> rate_limit_active_{false};

    QTimer shrink_job_;
    QTimer watchdog_job_;
    QTimer anim_timer_;
    QTimer wave_timer_;
    QTimer topmost_timer_;
    QTimer notice_job_;
    std::function<void()> anim_next_;
    std::mt19937 rng_;

    ui::RoundedFrame* status_frame_ = nullptr;
    QLabel* status_indicator_ = nullptr;
    WaveCanvas* wave_canvas_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
    ui::RoundedFrame* controls_frame_ = nullptr;
    QWidget* header_frame_ = nullptr;
    QLabel* info_label_ = nullptr;
    QPushButton* mode_btn_ = nullptr;
    QPushButton* mode_type_btn_ = nullptr;
    QPushButton* settings_btn_ = nullptr;
    QPushButton* history_btn_ = nullptr;
    QPushButton* quit_btn_ = nullptr;
    QPointer<QLabel> cancel_tooltip_;
};

}  // namespace tavaro::pill
