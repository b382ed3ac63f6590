#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include "ui/common/rounded_frame.h"
#include "ui/onboarding/walkthrough_wave.h"
#include "ui/onboarding/walkthrough_widgets.h"
#include "ui/pill/wave_canvas.h"

class QWidget;

namespace tavaro::onboarding {

// The walkthrough's durations in milliseconds. Tests shorten them; the
// simulation's steps are delays from the click on Simulate.
struct WalkthroughTimings {
    int pulse_ms = 300;
    int wave_frame_ms = 30;
    int typing_ms = 28;
    int collapse_ms = 80;
    int sim_record_ms = 800;
    int sim_speak_ms = 1'500;
    int sim_think_ms = 3'200;
    int sim_type_ms = 4'400;
};

// The wizard's pill walkthrough: four substeps on a mock pill, drawn into
// the wizard's content area. A mock throughout: it writes no setting and
// never touches the real pill.
class PillWalkthrough final : public QObject {
    Q_OBJECT

  public:
    struct Hooks {
        // The user's hotkey as display text, shown on the mock's controls.
        std::function<std::string()> hotkey_display;
        // Finish on the last substep: the wizard moves on to its next step.
        std::function<void()> finished;
    };

    explicit PillWalkthrough(Hooks hooks, QObject* parent = nullptr);
    PillWalkthrough(Hooks hooks, WalkthroughTimings timings, QObject* parent = nullptr);
    ~PillWalkthrough() override;
    PillWalkthrough(const PillWalkthrough&) = delete;
    PillWalkthrough& operator=(const PillWalkthrough&) = delete;

    // Substep 0, not done, mock on Transform and Toggle, no animation.
    void reset();
    // Draws the current substep into `content_area`, which has a QVBoxLayout:
    // its widgets are destroyed first and the substep is one page added to it.
    void wt_render_substep(QWidget* content_area);
    // Stops the pulse and the wave and cancels the pending collapse. A
    // simulation still scheduled is tied to the stage drawn before this call
    // and changes nothing afterwards.
    void wt_cleanup();

    // Moves on when the substep's task is done (the Continue button's command).
    void wt_advance();

    // Read-outs of the state, for tests.
    int substep() const { return wt_substep_; }
    bool substep_done() const { return wt_substep_done_; }
    int type_idx() const { return wt_type_idx_; }
    bool mode_toggle() const { return wt_mode_toggle_; }
    bool pulse_active() const { return wt_pulse_active_; }
    bool pulse_pending() const { return wt_pulse_job_.isActive(); }
    bool wave_active() const { return wt_wave_active_; }
    bool wave_pending() const { return wt_wave_job_.isActive(); }
    bool collapse_pending() const { return wt_hover_job_.isActive(); }
    // Seeds the choice of the thinking phrase.
    void seed(std::uint32_t value) { rng_.seed(value); }

  private:
    void wt_draw();
    void wt_clear_area(QWidget* area);
    void wt_mark_done();
    void wt_skip();
    void wt_go_back();
    // Connects a button of the page; the command runs after the click has
    // returned (it may destroy the button) and only while the page shows.
    void wt_on_click(WtButton* button, void (PillWalkthrough::*command)());

    std::pair<QWidget*, QWidget*> wt_build_desktop_stage();
    void wt_build_pill_widgets(QWidget* pill_wrap);
    void wt_expand();
    void wt_collapse();
    void wt_build_substep0();
    void wt_build_substep1();
    void wt_build_substep2();
    void wt_build_substep3();
    void wt_bind_hover(QWidget* widget, const std::function<void()>& on_enter,
                       const std::function<void()>& on_leave);
    void absorb_spurious_leave(std::uint64_t generation);

    void wt_start_pulse(QWidget* widget);
    void wt_pulse_tick();
    void wt_stop_pulse(QWidget* widget, const QColor& restore_color);
    void wt_start_wave(pill::WaveCanvas* canvas);
    void wt_wave_frame();
    void wt_stop_wave(pill::WaveCanvas* canvas);

    void wt_run_simulation();
    void wt_set_flow(int active_idx);
    void wt_type_text(QPointer<QLabel> label, QString text, std::function<void()> done_cb, int idx);
    // Runs `step` `delay_ms` after now if this drawing of the stage still
    // shows by then.
    void wt_on_stage_after(int delay_ms, std::function<void()> step);

    QColor wt_type_color() const;

    Hooks hooks_;
    WalkthroughTimings timings_;
    std::mt19937 rng_;

    int wt_substep_ = 0;
    bool wt_substep_done_ = false;
    int wt_type_idx_ = 0;
    bool wt_mode_toggle_ = true;
    bool wt_pulse_active_ = false;
    int wt_pulse_state_ = 0;
    QTimer wt_pulse_job_;
    QPointer<QWidget> wt_pulse_widget_;
    bool wt_wave_active_ = false;
    QTimer wt_wave_job_;
    QPointer<pill::WaveCanvas> wt_wave_canvas_;
    WaveState wt_wave_state_;
    QTimer wt_hover_job_;
    // Changes with every drawing of a stage and every clean-up: scheduled
    // work of an older stage compares it and does nothing.
    std::uint64_t wt_stage_gen_ = 0;

    QPointer<QWidget> content_area_;
    QPointer<QWidget> wt_page_;
    QPointer<ui::RoundedFrame> wt_stage_;
    QPointer<WtBadge> wt_hint_;
    QPointer<WtButton> wt_continue_;
    QPointer<ui::RoundedFrame> wt_idle_pill_;
    QPointer<ui::RoundedFrame> wt_controls_;
    QPointer<WtButton> wt_mode_btn_;
    QPointer<WtButton> wt_type_btn_;
    QPointer<ui::RoundedFrame> wt_compose_box_;
    QPointer<QLabel> wt_compose_body_;
    std::array<QPointer<QLabel>, 4> wt_flow_labels_;
    QPointer<ui::RoundedFrame> wt_sim_pill_;
    QPointer<pill::WaveCanvas> wt_wave_;
    QPointer<QLabel> wt_thinking_;
    QPointer<WtButton> wt_simulate_;
};

}  // namespace tavaro::onboarding
