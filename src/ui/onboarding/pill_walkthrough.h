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

#include "ui/onboarding/walkthrough_wave.h"
#include "ui/onboarding/walkthrough_widgets.h"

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
    void _wt_render_substep(QWidget* content_area);
    // Stops the pulse and the wave and cancels the pending collapse. A
    // simulation still scheduled is tied to the stage drawn before this call
    // and changes nothing afterwards.
    void _wt_cleanup();

    // Moves on when the substep's task is done (the Continue button's command).
    void _wt_advance();

    // Read-outs of the state, for tests.
    int substep() const { return _wt_substep; }
    bool substep_done() const { return _wt_substep_done; }
    int type_idx() const { return _wt_type_idx; }
    bool mode_toggle() const { return _wt_mode_toggle; }
    bool pulse_active() const { return _wt_pulse_active; }
    bool pulse_pending() const { return _wt_pulse_job.isActive(); }
    bool wave_active() const { return _wt_wave_active; }
    bool wave_pending() const { return _wt_wave_job.isActive(); }
    bool collapse_pending() const { return _wt_hover_job.isActive(); }
    // Seeds the choice of the thinking phrase.
    void seed(std::uint32_t value) { _rng.seed(value); }

  private:
    void _wt_draw();
    void _wt_clear_area(QWidget* area);
    void _wt_mark_done();
    void _wt_skip();
    void _wt_go_back();
    // Connects a button of the page; the command runs after the click has
    // returned (it may destroy the button) and only while the page shows.
    void _wt_on_click(WtButton* button, void (PillWalkthrough::*command)());

    std::pair<QWidget*, QWidget*> _wt_build_desktop_stage();
    void _wt_build_pill_widgets(QWidget* pill_wrap);
    void _wt_expand();
    void _wt_collapse();
    void _wt_build_substep0();
    void _wt_build_substep1();
    void _wt_build_substep2();
    void _wt_build_substep3();
    void _wt_bind_hover(QWidget* widget, const std::function<void()>& on_enter,
                        const std::function<void()>& on_leave);
    void _absorb_spurious_leave(std::uint64_t generation);

    void _wt_start_pulse(QWidget* widget);
    void _wt_pulse_tick();
    void _wt_stop_pulse(QWidget* widget, const QColor& restore_color);
    void _wt_start_wave(WtWaveCanvas* canvas, WtWaveCtx& ctx_ref);
    void _wt_wave_frame();
    void _wt_stop_wave(WtWaveCanvas* canvas);

    void _wt_run_simulation();
    void _wt_set_flow(int active_idx);
    void _wt_type_text(QPointer<QLabel> label, QString text, std::function<void()> done_cb,
                       int idx);
    // Runs `step` `delay_ms` after now if this drawing of the stage still
    // shows by then.
    void _wt_on_stage_after(int delay_ms, std::function<void()> step);

    QColor _wt_type_color() const;

    Hooks _hooks;
    WalkthroughTimings _timings;
    std::mt19937 _rng;

    int _wt_substep = 0;
    bool _wt_substep_done = false;
    int _wt_type_idx = 0;
    bool _wt_mode_toggle = true;
    bool _wt_pulse_active = false;
    int _wt_pulse_state = 0;
    QTimer _wt_pulse_job;
    QPointer<QWidget> _wt_pulse_widget;
    bool _wt_wave_active = false;
    QTimer _wt_wave_job;
    QPointer<WtWaveCanvas> _wt_wave_canvas;
    WtWaveCtx* _wt_wave_ctx_ref = nullptr;
    WtWaveCtx _wt_wave_ctx;
    QTimer _wt_hover_job;
    // Changes with every drawing of a stage and every clean-up: scheduled
    // work of an older stage compares it and does nothing.
    std::uint64_t _wt_stage_gen = 0;

    QPointer<QWidget> _content_area;
    QPointer<QWidget> _wt_page;
    QPointer<WtFrame> _wt_stage;
    QPointer<WtBadge> _wt_hint;
    QPointer<WtButton> _wt_continue;
    QPointer<WtFrame> _wt_idle_pill;
    QPointer<WtFrame> _wt_controls;
    QPointer<WtButton> _wt_mode_btn;
    QPointer<WtButton> _wt_type_btn;
    QPointer<WtFrame> _wt_compose_box;
    QPointer<QLabel> _wt_compose_body;
    std::array<QPointer<QLabel>, 4> _wt_flow_labels;
    QPointer<WtFrame> _wt_sim_pill;
    QPointer<WtWaveCanvas> _wt_wave;
    QPointer<QLabel> _wt_thinking;
    QPointer<WtButton> _wt_simulate;
};

}  // namespace tavaro::onboarding
