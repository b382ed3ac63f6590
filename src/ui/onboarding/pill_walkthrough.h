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
    void render_substep(QWidget* content_area);
    // Stops the pulse and the wave and cancels the pending collapse. A
    // simulation still scheduled is tied to the stage drawn before this call
    // and changes nothing afterwards.
    void cleanup();

    // Moves on when the substep's task is done (the Continue button's command).
    void advance();

    // Read-outs of the state, for tests.
    int substep() const { return substep_; }
    bool substep_done() const { return substep_done_; }
    int type_idx() const { return type_idx_; }
    bool mode_toggle() const { return mode_toggle_; }
    bool pulse_active() const { return pulse_active_; }
    bool pulse_pending() const { return pulse_job_.isActive(); }
    bool wave_active() const { return wave_active_; }
    bool wave_pending() const { return wave_job_.isActive(); }
    bool collapse_pending() const { return hover_job_.isActive(); }
    // Seeds the choice of the thinking phrase.
    void seed(std::uint32_t value) { rng_.seed(value); }

  private:
    void draw();
    void clear_area(QWidget* area);
    void mark_done();
    void skip();
    void go_back();
    // Connects a button of the page; the command runs after the click has
    // returned (it may destroy the button) and only while the page shows.
    void on_click(FlatButton* button, void (PillWalkthrough::*command)());

    std::pair<QWidget*, QWidget*> build_desktop_stage();
    void build_pill_widgets(QWidget* pill_wrap);
    void expand();
    void collapse();
    void build_substep0();
    void build_substep1();
    void build_substep2();
    void build_substep3();
    void bind_hover(QWidget* widget, const std::function<void()>& on_enter,
                    const std::function<void()>& on_leave);
    void absorb_spurious_leave(std::uint64_t generation);

    void start_pulse(QWidget* widget);
    void pulse_tick();
    void stop_pulse(QWidget* widget, const QColor& restore_color);
    void start_wave(pill::WaveCanvas* canvas);
    void wave_frame();
    void stop_wave(pill::WaveCanvas* canvas);

    void run_simulation();
    void set_flow(int active_idx);
    void type_text(QPointer<QLabel> label, QString text, std::function<void()> done_cb, int idx);
    // Runs `step` `delay_ms` after now if this drawing of the stage still
    // shows by then.
    void on_stage_after(int delay_ms, std::function<void()> step);

    QColor type_color() const;

    Hooks hooks_;
    WalkthroughTimings timings_;
    std::mt19937 rng_;

    int substep_ = 0;
    bool substep_done_ = false;
    int type_idx_ = 0;
    bool mode_toggle_ = true;
    bool pulse_active_ = false;
    int pulse_state_ = 0;
    QTimer pulse_job_;
    QPointer<QWidget> pulse_widget_;
    bool wave_active_ = false;
    QTimer wave_job_;
    QPointer<pill::WaveCanvas> wave_canvas_;
    WaveState wave_state_;
    QTimer hover_job_;
    // Changes with every drawing of a stage and every clean-up: scheduled
    // work of an older stage compares it and does nothing.
    std::uint64_t stage_gen_ = 0;

    QPointer<QWidget> content_area_;
    QPointer<QWidget> page_;
    QPointer<ui::RoundedFrame> stage_;
    QPointer<Badge> hint_;
    QPointer<FlatButton> continue_;
    QPointer<ui::RoundedFrame> idle_pill_;
    QPointer<ui::RoundedFrame> controls_;
    QPointer<FlatButton> mode_btn_;
    QPointer<FlatButton> type_btn_;
    QPointer<ui::RoundedFrame> compose_box_;
    QPointer<QLabel> compose_body_;
    std::array<QPointer<QLabel>, 4> flow_labels_;
    QPointer<ui::RoundedFrame> sim_pill_;
    QPointer<pill::WaveCanvas> wave_;
    QPointer<QLabel> thinking_;
    QPointer<FlatButton> simulate_;
};

}  // namespace tavaro::onboarding
