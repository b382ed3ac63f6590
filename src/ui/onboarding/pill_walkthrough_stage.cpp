// The walkthrough's stage: the desk with the mock pill (substeps 0 to 2) and
// the simulated dictation into a mail compose window (substep 3).
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#include "ui/common/fonts.h"
#include "ui/common/looks.h"
#include "ui/common/rounded_frame.h"
#include "ui/onboarding/pill_walkthrough.h"
#include "ui/onboarding/walkthrough_tables.h"
#include "ui/pill/pill_looks.h"

namespace tavaro::onboarding {

namespace {

// The constructor installs the layout on `w`, so `w` must not have one yet. Spacing is zero, which
// leaves the gaps to the callers' own margins and addSpacing calls.
QVBoxLayout* column(QWidget* w, int left, int top, int right, int bottom) {
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(left, top, right, bottom);
    col->setSpacing(0);
    return col;
}

// The taskbar strip across the top of the stage, with its clock.
QWidget* taskbar(QWidget* stage) {
    auto* bar = new ui::RoundedFrame(stage, ui::color("#0a0d13"), ui::color("#0a0d13"), 0, 0);
    bar->setObjectName(QStringLiteral("wt_taskbar"));
    bar->setFixedHeight(20);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 10, 0);
    row->addStretch(1);
    row->addWidget(ui::label(QStringLiteral("11:42 AM"), ui::pixel_font(9), ui::color("#3d444d")));
    return bar;
}

}  // namespace

// ---- the desk and the mock pill ------------------------------------------------

std::pair<QWidget*, QWidget*> PillWalkthrough::build_desktop_stage() {
    auto* col = column(stage_, 1, 1, 1, 1);
    col->addWidget(taskbar(stage_));
    auto* desk = new QWidget(stage_);
    desk->setObjectName(QStringLiteral("wt_desk"));
    col->addWidget(desk, 1);
    auto* desk_col = column(desk, 0, 0, 0, 0);
    // The stretch takes the desk's spare height and pushes the wrap to the bottom, while the two
    // fixed gaps keep 12 px above and below it however little height is left.
    desk_col->addStretch(1);
    desk_col->addSpacing(12);
    auto* wrap = new QWidget(desk);
    wrap->setObjectName(QStringLiteral("wt_pill_wrap"));
    desk_col->addWidget(wrap, 0, Qt::AlignHCenter);
    desk_col->addSpacing(12);
    return {desk, wrap};
}

// Fills the wrap for substeps 0 to 2 from `type_idx_` and `mode_toggle_`, so choices made in one
// substep show again when another is drawn. `type_idx_` must be a valid index into kOutputModes.
void PillWalkthrough::build_pill_widgets(QWidget* pill_wrap) {
    const OutputMode& t = kOutputModes[static_cast<std::size_t>(type_idx_)];
    auto* wrap_col = column(pill_wrap, 0, 0, 0, 0);

    auto* idle = new ui::RoundedFrame(pill_wrap, pill::kReadyBg, t.color, 10, 2);
    idle->setObjectName(QStringLiteral("wt_idle_pill"));
    idle->setFixedSize(pill::kBaseWidth, pill::kPillHeight);
    wrap_col->addWidget(idle, 0, Qt::AlignHCenter);
    idle_pill_ = idle;

    // 1 px border, 4 + 14 + 1 px of hotkey text, four buttons with 2 px
    // above and below each, 4 px under the last.
    auto* panel = new ui::RoundedFrame(pill_wrap, pill::kControlsBg, pill::kControlsBorder, 12);
    panel->setObjectName(QStringLiteral("wt_controls"));
    // This sum has to match the column built below: margins of 5 px at top and bottom, 14 px of
    // text, a 1 px gap and four rows of button height plus 4. That is 41 px plus four button
    // heights, so a new row needs a change here too.
    panel->setFixedSize(pill::kBaseWidth,
                        1 + 4 + 14 + 1 + 4 * (2 + pill::kButtonHeight + 2) + 4 + 1);
    // A hidden widget takes no room in the layout, so the panel and the idle pill share one place
    // in the wrap and expand() and collapse() only swap which of them shows.
    panel->hide();
    wrap_col->addWidget(panel, 0, Qt::AlignHCenter);
    controls_ = panel;

    auto* col = column(panel, 1, 1 + 4, 1, 1 + 4);
    // Calling an empty std::function throws, so an unset hook gives an empty label instead.
    const std::string hotkey = hooks_.hotkey_display ? hooks_.hotkey_display() : std::string();
    auto* keys = ui::label(QString::fromStdString(hotkey), ui::pixel_font(8, true),
                           ui::color("#555555"), panel);
    keys->setObjectName(QStringLiteral("wt_hotkey"));
    keys->setAlignment(Qt::AlignCenter);
    keys->setFixedHeight(14);
    // With an Ignored width the layout disregards how long the text is, so a long hotkey cannot
    // ask for more than the panel's width.
    keys->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    col->addWidget(keys);
    col->addSpacing(1);

    const QFont btn_font = pill::pill_font(pill::kButtonFontSize, false);
    // Appends a button to the panel's column, so the order of the calls is the order on screen.
    // Neighbouring buttons end up 4 px apart, 2 px from each.
    auto add_button = [&](const QString& text, const char* name, const QColor& fill,
                          const QColor& hover) {
        auto* b = new FlatButton(text, panel, pill::kButtonWidth, pill::kButtonHeight,
                                 pill::kButtonRadius, btn_font);
        b->setObjectName(QString::fromLatin1(name));
        b->set_colors(fill, hover, pill::kButtonText);
        col->addSpacing(2);
        col->addWidget(b, 0, Qt::AlignHCenter);
        col->addSpacing(2);
        return b;
    };
    mode_btn_ =
        add_button(mode_toggle_ ? QStringLiteral("Mode: Toggle") : QStringLiteral("Mode: PTT"),
                   "wt_mode_btn", pill::kModeButton.color, pill::kModeButton.hover);
    type_btn_ = add_button(ui::qstr(t.label), "wt_type_btn", t.color, t.hover);
    add_button(QStringLiteral("Settings"), "wt_settings_btn", pill::kSettingsButton.color,
               pill::kSettingsButton.hover)
        ->setEnabled(false);
    add_button(QStringLiteral("Quit"), "wt_quit_btn", pill::kQuitButton.color,
               pill::kQuitButton.hover)
        ->setEnabled(false);
    col->addStretch(1);
}

// Both ignore widgets that are gone.
void PillWalkthrough::expand() {
    if (idle_pill_ && controls_) {
        // Hiding comes before showing, here and in collapse(), so the two never claim room in the
        // wrap's column at the same time.
        idle_pill_->hide();
        controls_->show();
    }
}

void PillWalkthrough::collapse() {
    if (idle_pill_ && controls_) {
        controls_->hide();
        idle_pill_->show();
    }
}

// ---- substeps 0 to 2 -----------------------------------------------------------

void PillWalkthrough::build_substep0() {
    const auto [desk, wrap] = build_desktop_stage();
    build_pill_widgets(wrap);
    start_pulse(idle_pill_);

    // The handlers keep the generation of this drawing, so that work they schedule can be told
    // apart from that of a later stage.
    const std::uint64_t gen = stage_gen_;
    const auto on_enter = [this, gen] {
        // Entering again calls off a pending collapse: with the default 80 ms, a pointer that
        // leaves and is back after 50 ms finds the panel still open.
        hover_job_.stop();
        stop_pulse(idle_pill_, type_color());
        expand();
        mark_done();
        // Expanding swaps the idle pill under the pointer for the panel; the
        // leave the swap itself reports must not fold the panel up again.
        QTimer::singleShot(0, this, [this, gen] { absorb_spurious_leave(gen); });
    };
    // Starting a running QTimer begins its delay anew, so the collapse counts from the latest
    // leave.
    const auto on_leave = [this] { hover_job_.start(timings_.collapse_ms); };

    // The idle pill and the panel replace each other under the pointer, so both get the same
    // handlers: entering the first opens the panel, and leaving the second schedules the collapse.
    bind_hover(idle_pill_, on_enter, on_leave);
    for (QWidget* w : idle_pill_->findChildren<QWidget*>()) {
        bind_hover(w, on_enter, on_leave);
    }
    bind_hover(controls_, on_enter, on_leave);
    for (QWidget* w : controls_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        bind_hover(w, on_enter, on_leave);
    }
}

void PillWalkthrough::build_substep1() {
    const auto [desk, wrap] = build_desktop_stage();
    build_pill_widgets(wrap);
    // No hover handlers are bound in this substep, so the panel opened here stays open and the
    // button remains within reach.
    expand();
    start_pulse(type_btn_);
    connect(type_btn_, &QPushButton::clicked, this, [this] {
        // Wraps round the table: with three modes the index runs 0, 1, 2 and back to 0. It moves
        // on before the colours are read, so all that follows uses the new mode.
        type_idx_ = (type_idx_ + 1) % static_cast<int>(kOutputModes.size());
        const OutputMode& t = kOutputModes[static_cast<std::size_t>(type_idx_)];
        stop_pulse(type_btn_, t.color);
        if (type_btn_) {
            type_btn_->setText(ui::qstr(t.label));
            type_btn_->set_colors(t.color, t.hover, pill::kButtonText);
        }
        // The idle pill is hidden behind the open panel here, but its border is kept in step with
        // the chosen mode.
        if (idle_pill_) {
            idle_pill_->set_border(t.color);
        }
        mark_done();
    });
}

void PillWalkthrough::build_substep2() {
    const auto [desk, wrap] = build_desktop_stage();
    build_pill_widgets(wrap);
    expand();
    start_pulse(mode_btn_);
    connect(mode_btn_, &QPushButton::clicked, this, [this] {
        // The flag is a member, so the label is right as well when build_pill_widgets() draws the
        // button again.
        mode_toggle_ = !mode_toggle_;
        if (mode_btn_) {
            mode_btn_->setText(mode_toggle_ ? QStringLiteral("Mode: Toggle")
                                            : QStringLiteral("Mode: PTT"));
        }
        stop_pulse(mode_btn_, pill::kModeButton.color);
        mark_done();
    });
}

// ---- substep 3, the simulated dictation -------------------------------------------

void PillWalkthrough::build_substep3() {
    auto* col = column(stage_, 1, 1, 1, 1);
    col->addWidget(taskbar(stage_));

    auto* mail = new QWidget(stage_);
    auto* mail_col = column(mail, 16, 8, 16, 4);
    auto* title_row = new QHBoxLayout;
    title_row->setContentsMargins(0, 0, 0, 0);
    title_row->setSpacing(0);
    auto* logo = new ui::RoundedFrame(mail, ui::color("#ea4335"), ui::color("#ea4335"), 2, 0);
    logo->setFixedSize(12, 12);
    title_row->addWidget(logo, 0, Qt::AlignVCenter);
    title_row->addWidget(ui::label(QStringLiteral("  Gmail \u2014 New Message"),
                                   ui::pixel_font(9, true), ui::color("#4d5566"), mail));
    title_row->addStretch(1);
    mail_col->addLayout(title_row);
    mail_col->addSpacing(4);

    auto* box = new ui::RoundedFrame(mail, ui::color("#1a1f2a"), ui::color("#30363d"), 6, 2);
    box->setObjectName(QStringLiteral("wt_compose_box"));
    compose_box_ = box;
    auto* box_col = column(box, 2, 2, 2, 2);
    auto add_line = [&](const QString& text) {
        auto* l = ui::label(text, ui::pixel_font(9), ui::color("#4d5566"), box);
        l->setContentsMargins(8, 0, 8, 0);
        box_col->addWidget(l);
    };
    auto add_separator = [&] {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(4, 0, 4, 0);
        auto* line = new ui::RoundedFrame(box, ui::color("#21262d"), ui::color("#21262d"), 0, 0);
        line->setFixedHeight(1);
        row->addWidget(line);
        box_col->addLayout(row);
    };
    box_col->addSpacing(4);
    add_line(QStringLiteral("To:   team@example.com"));
    add_separator();
    add_line(QStringLiteral("Subject:  Investor meeting prep"));
    add_separator();
    box_col->addSpacing(4);
    auto* body = ui::label(QString(), ui::pixel_font(10), ui::color("#e6edf3"), box);
    body->setObjectName(QStringLiteral("wt_compose_body"));
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body->setContentsMargins(8, 0, 8, 0);
    // Its final size from the start: a label that grows while the text is
    // typed gets no more room from the layout and cuts the sentence.
    body->setFixedWidth(400 + 16);
    // The height is measured with the full sentence in place and the label then emptied for
    // type_text(). Font, word wrap, margins and width all affect the result, so they have to be
    // set before this.
    body->setText(ui::qstr(kSimulatedText));
    body->setFixedHeight(body->heightForWidth(body->width()));
    body->clear();
    compose_body_ = body;
    box_col->addWidget(body, 0, Qt::AlignLeft);
    box_col->addSpacing(8);
    mail_col->addWidget(box);
    col->addWidget(mail);

    auto* flow = new QHBoxLayout;
    flow->setContentsMargins(16, 4, 16, 0);
    flow->setSpacing(0);
    static constexpr std::array<const char*, 4> kFlowTexts = {
        "\u2460 Click compose", "\u2461 Press hotkey", "\u2462 Speak", "\u2463 Text appears"};
    for (std::size_t i = 0; i < kFlowTexts.size(); ++i) {
        if (i > 0) {
            flow->addWidget(ui::label(QStringLiteral(" \u203a "), ui::pixel_font(9),
                                      ui::color("#21262d"), stage_));
        }
        auto* l = ui::label(QString::fromUtf8(kFlowTexts[i]), ui::pixel_font(9, true),
                            ui::color("#4d5566"), stage_);
        l->setObjectName(QStringLiteral("wt_flow_%1").arg(i));
        // The position in this array is the step number that set_flow() takes.
        flow_labels_[i] = l;
        flow->addWidget(l);
    }
    flow->addStretch(1);
    col->addLayout(flow);
    // This stretch opens the gap between the flow steps and the pill in which the Simulate button
    // is placed.
    col->addStretch(1);

    auto* sim_pill = new ui::RoundedFrame(stage_, pill::kReadyBg, type_color(), 10, 2);
    sim_pill->setObjectName(QStringLiteral("wt_sim_pill"));
    sim_pill->setFixedSize(pill::kBaseWidth, pill::kPillHeight);
    sim_pill_ = sim_pill;
    auto* wave = new pill::WaveCanvas(sim_pill, wave_layout(), pill::kRecordingBg);
    wave->setObjectName(QStringLiteral("wt_wave"));
    wave->hide();
    wave_ = wave;
    auto* thinking = ui::label(QString(), ui::pixel_font(8, true), ui::color("#ffffff"), sim_pill);
    thinking->setObjectName(QStringLiteral("wt_thinking"));
    thinking->setAlignment(Qt::AlignCenter);
    // Makes the label paint its palette's Window colour behind the text, which the simulation sets
    // when it shows the phrase.
    thinking->setAutoFillBackground(true);
    thinking->hide();
    thinking_ = thinking;
    // Centred in the pill, whatever width the simulation gives it.
    new EventHook(sim_pill, [sim_pill, wave = QPointer<pill::WaveCanvas>(wave),
                             thinking = QPointer<QLabel>(thinking)](QEvent::Type type) {
        // The canvas and the label are in no layout, so each resize places them afresh, including
        // those from setFixedWidth() in the simulation. In a pill 148 px wide the 108 px canvas
        // goes to x = 20.
        if (type != QEvent::Resize) {
            return;
        }
        if (wave) {
            wave->move((sim_pill->width() - kWaveWidth) / 2,
                       (sim_pill->height() - kWaveHeight) / 2);
        }
        if (thinking) {
            // The 2 px inset on each side leaves the pill's border uncovered by the label's filled
            // background.
            thinking->setGeometry(2, 2, std::max(0, sim_pill->width() - 4), sim_pill->height() - 4);
        }
    });
    col->addSpacing(8);
    col->addWidget(sim_pill, 0, Qt::AlignHCenter);
    col->addSpacing(8);

    auto* simulate = new FlatButton(QStringLiteral("\u25b6  Simulate dictation"), stage_, 160, 32,
                                    8, ui::pixel_font(12, true));
    simulate->setObjectName(QStringLiteral("wt_simulate"));
    simulate->set_colors(ui::color("#2d4a6e"), ui::color("#3d5a80"), QColor(Qt::white));
    simulate_ = simulate;
    ui::RoundedFrame* stage = stage_;
    // The button goes away at the click; the stage stays. It sits in the
    // gap between the flow's steps and the pill, never over "Text appears".
    const auto centre = [stage, simulate = QPointer<FlatButton>(simulate),
                         flow = QPointer<QLabel>(flow_labels_.back()),
                         pill = QPointer<QWidget>(sim_pill)] {
        // One read of each guarded pointer: GCC 12 at -O3 cannot tell that
        // repeated reads give the same widget and warns of a null dereference.
        FlatButton* button = simulate.data();
        const QLabel* last_step = flow.data();
        const QWidget* sim = pill.data();
        // The button is destroyed once the simulation starts, while the stage and the pill go on
        // sending events; from then on there is nothing to place.
        if (button == nullptr) {
            return;
        }
        // Middle of the stage, used when the flow label or the pill is gone.
        int y = (stage->height() - button->height()) / 2;
        if (last_step != nullptr && sim != nullptr) {
            // mapTo() brings both edges into the stage's coordinates, the ones move() expects for
            // a child of the stage.
            const int gap_top = last_step->mapTo(stage, QPoint(0, last_step->height())).y();
            const int gap_bottom = sim->mapTo(stage, QPoint(0, 0)).y();
            // With a gap from 200 to 260 and a button 32 px high, y is 214, which leaves 14 px on
            // both sides. With a gap from 200 to 220 the middle would be 194, so the maximum holds
            // y at 200 and the button overlaps the pill rather than the text.
            y = std::max(gap_top, (gap_top + gap_bottom - button->height()) / 2);
        }
        button->move((stage->width() - button->width()) / 2, y);
        // Nothing in the layout keeps room for the button, so it is raised above any sibling it
        // overlaps.
        button->raise();
    };
    centre();
    new EventHook(stage, [centre](QEvent::Type type) {
        if (type == QEvent::Resize) {
            centre();
        }
    });
    // The layout places the pill after the stage's own resize.
    new EventHook(sim_pill, [centre](QEvent::Type type) {
        if (type == QEvent::Move) {
            centre();
        }
    });
    connect(simulate, &QPushButton::clicked, this, &PillWalkthrough::run_simulation);
    start_pulse(simulate);
}

// Nothing is cancelled when the stage changes: the timer still fires, finds another generation and
// drops the step. With `this` as its context, it does not fire once the walkthrough is destroyed.
void PillWalkthrough::on_stage_after(int delay_ms, std::function<void()> step) {
    const std::uint64_t gen = stage_gen_;
    QTimer::singleShot(delay_ms, this, [this, gen, step = std::move(step)] {
        if (gen == stage_gen_) {
            step();
        }
    });
}

// Schedules all four steps at the click, so the delays count from the same moment and must stay in
// ascending order. By default the wave starts at 800 ms and gives way to the thinking phrase at
// 3200 ms, which shows for 1200 ms until typing starts.
void PillWalkthrough::run_simulation() {
    if (!simulate_) {
        return;
    }
    stop_pulse(simulate_, ui::color("#2d4a6e"));
    // Clicked from its own signal: hidden now, destroyed once the click is over.
    simulate_->hide();
    simulate_->deleteLater();
    // deleteLater() leaves the button alive for now, so the pointer is cleared by hand; a second
    // call then returns at the check above.
    simulate_ = nullptr;
    set_flow(0);
    if (compose_box_) {
        compose_box_->set_border(ui::color("#58a6ff"));
    }

    on_stage_after(timings_.sim_record_ms, [this] {
        set_flow(1);
        if (compose_box_) {
            // The border colour build_substep3() gave the box, which ends the highlight set at the
            // click.
            compose_box_->set_border(ui::color("#30363d"));
        }
        if (sim_pill_) {
            sim_pill_->setFixedWidth(pill::kRecordWidth);
            sim_pill_->set_background(pill::kRecordingBg);
            sim_pill_->set_border(pill::kRecordingBorder);
        }
        if (wave_) {
            wave_->show();
            start_wave(wave_);
        }
    });
    on_stage_after(timings_.sim_speak_ms, [this] { set_flow(2); });
    on_stage_after(timings_.sim_think_ms, [this] {
        // Called outside the check on `wave_`, because the frame timer has to stop even when the
        // canvas is gone; stop_wave() accepts null.
        stop_wave(wave_);
        if (wave_) {
            wave_->hide();
        }
        if (sim_pill_) {
            sim_pill_->setFixedWidth(pill::kBaseWidth);
            sim_pill_->set_background(pill::kThinkingBg);
            sim_pill_->set_border(pill::kThinkingBorder);
        }
        if (thinking_) {
            // The phrase is drawn from `rng_`, so a fixed seed() makes the choice repeatable.
            thinking_->setText(pill::random_phrase(kThinkingPhrases, rng_));
            QPalette pal = thinking_->palette();
            pal.setColor(QPalette::Window, pill::kThinkingBg);
            thinking_->setPalette(pal);
            thinking_->show();
        }
    });
    on_stage_after(timings_.sim_type_ms, [this] {
        if (thinking_) {
            thinking_->hide();
        }
        if (sim_pill_) {
            sim_pill_->set_background(pill::kReadyBg);
            sim_pill_->set_border(type_color());
        }
        set_flow(3);
        // Typing goes on long after this step's own check, about two seconds for 73 characters at
        // 28 ms, so the callback compares the generation again before it marks the substep done.
        const std::uint64_t gen = stage_gen_;
        type_text(
            compose_body_, ui::qstr(kSimulatedText),
            [this, gen] {
                if (gen == stage_gen_) {
                    mark_done();
                }
            },
            0);
    });
}

// Colours steps before `active_idx` green, the active one blue and later ones grey: for 2, steps 0
// and 1 are green, 2 is blue and 3 is grey. Step 3 therefore stays blue at the end.
void PillWalkthrough::set_flow(int active_idx) {
    for (int i = 0; i < static_cast<int>(flow_labels_.size()); ++i) {
        QLabel* l = flow_labels_[static_cast<std::size_t>(i)];
        if (l == nullptr) {
            continue;
        }
        ui::set_text_color(l, i < active_idx    ? ui::color("#3fb950")
                              : i == active_idx ? ui::color("#58a6ff")
                                                : ui::color("#4d5566"));
    }
}

// Shows the first `idx` characters and schedules itself with one more. "abc" from 0 shows nothing,
// "a", "ab" and "abc"; the call that shows the whole text also runs `done_cb`, so an empty text
// finishes at once.
void PillWalkthrough::type_text(QPointer<QLabel> label, QString text, std::function<void()> done_cb,
                                int idx) {
    if (!label) {
        return;
    }
    label->setText(text.left(idx));
    if (idx < text.size()) {
        // Tied to the label and to its stage: the chain ends, without
        // `done_cb`, once either is gone.
        const std::uint64_t gen = stage_gen_;
        QTimer::singleShot(timings_.typing_ms, label,
                           [this, gen, label, text = std::move(text), done_cb = std::move(done_cb),
                            idx]() mutable {
                               if (gen == stage_gen_) {
                                   // The lambda is mutable so that the text and the callback can
                                   // be moved along the chain instead of copied at each character.
                                   type_text(label, std::move(text), std::move(done_cb), idx + 1);
                               }
                           });
        return;
    }
    if (done_cb) {
        done_cb();
    }
}

// ---- the wave ------------------------------------------------------------------

void PillWalkthrough::start_wave(pill::WaveCanvas* canvas) {
    wave_job_.stop();
    wave_canvas_ = canvas;
    // A fresh state makes each run rise from the same starting level.
    wave_state_ = WaveState{};
    // Must be set before wave_frame(), which otherwise returns without drawing. That call draws
    // the first frame at once and starts the timer for the next.
    wave_active_ = true;
    wave_frame();
}

void PillWalkthrough::wave_frame() {
    // With the canvas gone the flag is cleared and the timer is not started again, which ends the
    // animation.
    if (!wave_active_ || !wave_canvas_) {
        wave_active_ = false;
        return;
    }
    WaveState& wave = wave_state_;
    // Each frame closes 30 percent of the distance to 5.0, the value this formula leaves
    // unchanged: 3.0, 3.6, 4.02, 4.314 and so on.
    wave.level = wave.level * 0.7 + 1.5;
    wave.phase += 0.25;
    wave_canvas_->set_bar_heights(wave_heights(wave.phase, wave.level));
    wave_job_.start(timings_.wave_frame_ms);
}

void PillWalkthrough::stop_wave(pill::WaveCanvas* canvas) {
    wave_active_ = false;
    wave_job_.stop();
    if (canvas != nullptr) {
        canvas->clear_bars();
    }
}

}  // namespace tavaro::onboarding
