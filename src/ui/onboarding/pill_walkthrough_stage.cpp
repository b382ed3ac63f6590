// The walkthrough's stage: the desk with the mock pill (substeps 0 to 2) and
// the simulated dictation into a mail compose window (substep 3).
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/common/fonts.h"
#include "ui/common/looks.h"
#include "ui/common/rounded_frame.h"
#include "ui/onboarding/pill_walkthrough.h"
#include "ui/onboarding/walkthrough_tables.h"

namespace tavaro::onboarding {

namespace {

QVBoxLayout* wt_column(QWidget* w, int left, int top, int right, int bottom) {
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(left, top, right, bottom);
    col->setSpacing(0);
    return col;
}

// The taskbar strip across the top of the stage, with its clock.
QWidget* wt_taskbar(QWidget* stage) {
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

std::pair<QWidget*, QWidget*> PillWalkthrough::wt_build_desktop_stage() {
    auto* col = wt_column(wt_stage_, 1, 1, 1, 1);
    col->addWidget(wt_taskbar(wt_stage_));
    auto* desk = new QWidget(wt_stage_);
    desk->setObjectName(QStringLiteral("wt_desk"));
    col->addWidget(desk, 1);
    auto* desk_col = wt_column(desk, 0, 0, 0, 0);
    desk_col->addStretch(1);
    desk_col->addSpacing(12);
    auto* wrap = new QWidget(desk);
    wrap->setObjectName(QStringLiteral("wt_pill_wrap"));
    desk_col->addWidget(wrap, 0, Qt::AlignHCenter);
    desk_col->addSpacing(12);
    return {desk, wrap};
}

void PillWalkthrough::wt_build_pill_widgets(QWidget* pill_wrap) {
    const WtType& t = kWtTypes[static_cast<std::size_t>(wt_type_idx_)];
    auto* wrap_col = wt_column(pill_wrap, 0, 0, 0, 0);

    auto* idle = new ui::RoundedFrame(pill_wrap, ui::color("#151515"), t.color, 10, 2);
    idle->setObjectName(QStringLiteral("wt_idle_pill"));
    idle->setFixedSize(78, 20);
    wrap_col->addWidget(idle, 0, Qt::AlignHCenter);
    wt_idle_pill_ = idle;

    // 1 px border, 4 + 14 + 1 px of hotkey text, four buttons with 2 px
    // above and below each, 4 px under the last.
    auto* panel = new ui::RoundedFrame(pill_wrap, ui::color("#0d0d0d"), ui::color("#2a2a2a"), 12);
    panel->setObjectName(QStringLiteral("wt_controls"));
    panel->setFixedSize(78, 1 + 4 + 14 + 1 + 4 * (2 + kBtnH + 2) + 4 + 1);
    panel->hide();
    wrap_col->addWidget(panel, 0, Qt::AlignHCenter);
    wt_controls_ = panel;

    auto* col = wt_column(panel, 1, 1 + 4, 1, 1 + 4);
    const std::string hotkey = hooks_.hotkey_display ? hooks_.hotkey_display() : std::string();
    auto* keys = ui::label(QString::fromStdString(hotkey), ui::pixel_font(8, true),
                           ui::color("#555555"), panel);
    keys->setObjectName(QStringLiteral("wt_hotkey"));
    keys->setAlignment(Qt::AlignCenter);
    keys->setFixedHeight(14);
    keys->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    col->addWidget(keys);
    col->addSpacing(1);

    const QFont btn_font = ui::pixel_font(kBtnFont.pixel_size, kBtnFont.bold);
    const QColor btn_text = ui::color("#dce4ee");
    auto add_button = [&](const QString& text, const char* name, const QColor& fill,
                          const QColor& hover) {
        auto* b = new WtButton(text, panel, kBtnW, kBtnH, kBtnR, btn_font);
        b->setObjectName(QString::fromLatin1(name));
        b->set_colors(fill, hover, btn_text);
        col->addSpacing(2);
        col->addWidget(b, 0, Qt::AlignHCenter);
        col->addSpacing(2);
        return b;
    };
    wt_mode_btn_ =
        add_button(wt_mode_toggle_ ? QStringLiteral("Mode: Toggle") : QStringLiteral("Mode: PTT"),
                   "wt_mode_btn", ui::color("#2d4a6e"), ui::color("#3d5a80"));
    wt_type_btn_ = add_button(ui::qstr(t.label), "wt_type_btn", t.color, t.hover);
    add_button(QStringLiteral("Settings"), "wt_settings_btn", ui::color("#4a3070"),
               ui::color("#5a4080"))
        ->setEnabled(false);
    add_button(QStringLiteral("Quit"), "wt_quit_btn", ui::color("#6a2222"), ui::color("#8a3333"))
        ->setEnabled(false);
    col->addStretch(1);
}

// Both ignore widgets that are gone.
void PillWalkthrough::wt_expand() {
    if (wt_idle_pill_ && wt_controls_) {
        wt_idle_pill_->hide();
        wt_controls_->show();
    }
}

void PillWalkthrough::wt_collapse() {
    if (wt_idle_pill_ && wt_controls_) {
        wt_controls_->hide();
        wt_idle_pill_->show();
    }
}

// ---- substeps 0 to 2 -----------------------------------------------------------

void PillWalkthrough::wt_build_substep0() {
    const auto [desk, wrap] = wt_build_desktop_stage();
    wt_build_pill_widgets(wrap);
    wt_start_pulse(wt_idle_pill_);

    const std::uint64_t gen = wt_stage_gen_;
    const auto on_enter = [this, gen] {
        wt_hover_job_.stop();
        wt_stop_pulse(wt_idle_pill_, wt_type_color());
        wt_expand();
        wt_mark_done();
        // Expanding swaps the idle pill under the pointer for the panel; the
        // leave the swap itself reports must not fold the panel up again.
        QTimer::singleShot(0, this, [this, gen] { absorb_spurious_leave(gen); });
    };
    const auto on_leave = [this] { wt_hover_job_.start(timings_.collapse_ms); };

    wt_bind_hover(wt_idle_pill_, on_enter, on_leave);
    for (QWidget* w : wt_idle_pill_->findChildren<QWidget*>()) {
        wt_bind_hover(w, on_enter, on_leave);
    }
    wt_bind_hover(wt_controls_, on_enter, on_leave);
    for (QWidget* w : wt_controls_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        wt_bind_hover(w, on_enter, on_leave);
    }
}

void PillWalkthrough::wt_build_substep1() {
    const auto [desk, wrap] = wt_build_desktop_stage();
    wt_build_pill_widgets(wrap);
    wt_expand();
    wt_start_pulse(wt_type_btn_);
    connect(wt_type_btn_, &QPushButton::clicked, this, [this] {
        wt_type_idx_ = (wt_type_idx_ + 1) % static_cast<int>(kWtTypes.size());
        const WtType& t = kWtTypes[static_cast<std::size_t>(wt_type_idx_)];
        wt_stop_pulse(wt_type_btn_, t.color);
        if (wt_type_btn_) {
            wt_type_btn_->setText(ui::qstr(t.label));
            wt_type_btn_->set_colors(t.color, t.hover, ui::color("#dce4ee"));
        }
        if (wt_idle_pill_) {
            wt_idle_pill_->set_border(t.color);
        }
        wt_mark_done();
    });
}

void PillWalkthrough::wt_build_substep2() {
    const auto [desk, wrap] = wt_build_desktop_stage();
    wt_build_pill_widgets(wrap);
    wt_expand();
    wt_start_pulse(wt_mode_btn_);
    connect(wt_mode_btn_, &QPushButton::clicked, this, [this] {
        wt_mode_toggle_ = !wt_mode_toggle_;
        if (wt_mode_btn_) {
            wt_mode_btn_->setText(wt_mode_toggle_ ? QStringLiteral("Mode: Toggle")
                                                  : QStringLiteral("Mode: PTT"));
        }
        wt_stop_pulse(wt_mode_btn_, ui::color("#2d4a6e"));
        wt_mark_done();
    });
}

// ---- substep 3, the simulated dictation -------------------------------------------

void PillWalkthrough::wt_build_substep3() {
    auto* col = wt_column(wt_stage_, 1, 1, 1, 1);
    col->addWidget(wt_taskbar(wt_stage_));

    auto* mail = new QWidget(wt_stage_);
    auto* mail_col = wt_column(mail, 16, 8, 16, 4);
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
    wt_compose_box_ = box;
    auto* box_col = wt_column(box, 2, 2, 2, 2);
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
    body->setMaximumWidth(400 + 16);
    wt_compose_body_ = body;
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
                                      ui::color("#21262d"), wt_stage_));
        }
        auto* l = ui::label(QString::fromUtf8(kFlowTexts[i]), ui::pixel_font(9, true),
                            ui::color("#4d5566"), wt_stage_);
        l->setObjectName(QStringLiteral("wt_flow_%1").arg(i));
        wt_flow_labels_[i] = l;
        flow->addWidget(l);
    }
    flow->addStretch(1);
    col->addLayout(flow);
    col->addStretch(1);

    auto* pill = new ui::RoundedFrame(wt_stage_, ui::color("#151515"), wt_type_color(), 10, 2);
    pill->setObjectName(QStringLiteral("wt_sim_pill"));
    pill->setFixedSize(78, 20);
    wt_sim_pill_ = pill;
    auto* wave = new pill::WaveCanvas(pill, wave_layout(), pill::kRecordingBg);
    wave->setObjectName(QStringLiteral("wt_wave"));
    wave->hide();
    wt_wave_ = wave;
    auto* thinking = ui::label(QString(), ui::pixel_font(8, true), ui::color("#ffffff"), pill);
    thinking->setObjectName(QStringLiteral("wt_thinking"));
    thinking->setAlignment(Qt::AlignCenter);
    thinking->setAutoFillBackground(true);
    thinking->hide();
    wt_thinking_ = thinking;
    // Centred in the pill, whatever width the simulation gives it.
    new WtEventHook(pill, [pill, wave = QPointer<pill::WaveCanvas>(wave),
                           thinking = QPointer<QLabel>(thinking)](QEvent::Type type) {
        if (type != QEvent::Resize) {
            return;
        }
        if (wave) {
            wave->move((pill->width() - kWaveWidth) / 2, (pill->height() - kWaveHeight) / 2);
        }
        if (thinking) {
            thinking->setGeometry(2, 2, std::max(0, pill->width() - 4), pill->height() - 4);
        }
    });
    col->addSpacing(8);
    col->addWidget(pill, 0, Qt::AlignHCenter);
    col->addSpacing(8);

    auto* simulate = new WtButton(QStringLiteral("\u25b6  Simulate dictation"), wt_stage_, 160, 32,
                                  8, ui::pixel_font(12, true));
    simulate->setObjectName(QStringLiteral("wt_simulate"));
    simulate->set_colors(ui::color("#2d4a6e"), ui::color("#3d5a80"), QColor(Qt::white));
    wt_simulate_ = simulate;
    ui::RoundedFrame* stage = wt_stage_;
    // The button goes away at the click; the stage stays.
    const auto centre = [stage, simulate = QPointer<WtButton>(simulate)] {
        if (simulate) {
            simulate->move((stage->width() - simulate->width()) / 2,
                           (stage->height() - simulate->height()) / 2);
            simulate->raise();
        }
    };
    centre();
    new WtEventHook(stage, [centre](QEvent::Type type) {
        if (type == QEvent::Resize) {
            centre();
        }
    });
    connect(simulate, &QPushButton::clicked, this, &PillWalkthrough::wt_run_simulation);
    wt_start_pulse(simulate);
}

void PillWalkthrough::wt_on_stage_after(int delay_ms, std::function<void()> step) {
    const std::uint64_t gen = wt_stage_gen_;
    QTimer::singleShot(delay_ms, this, [this, gen, step = std::move(step)] {
        if (gen == wt_stage_gen_) {
            step();
        }
    });
}

void PillWalkthrough::wt_run_simulation() {
    if (!wt_simulate_) {
        return;
    }
    wt_stop_pulse(wt_simulate_, ui::color("#2d4a6e"));
    // Clicked from its own signal: hidden now, destroyed once the click is over.
    wt_simulate_->hide();
    wt_simulate_->deleteLater();
    wt_simulate_ = nullptr;
    wt_set_flow(0);
    if (wt_compose_box_) {
        wt_compose_box_->set_border(ui::color("#58a6ff"));
    }

    wt_on_stage_after(timings_.sim_record_ms, [this] {
        wt_set_flow(1);
        if (wt_compose_box_) {
            wt_compose_box_->set_border(ui::color("#30363d"));
        }
        if (wt_sim_pill_) {
            wt_sim_pill_->setFixedWidth(110);
            wt_sim_pill_->set_background(ui::color("#252525"));
            wt_sim_pill_->set_border(ui::color("#ff5555"));
        }
        if (wt_wave_) {
            wt_wave_->show();
            wt_start_wave(wt_wave_);
        }
    });
    wt_on_stage_after(timings_.sim_speak_ms, [this] { wt_set_flow(2); });
    wt_on_stage_after(timings_.sim_think_ms, [this] {
        wt_stop_wave(wt_wave_);
        if (wt_wave_) {
            wt_wave_->hide();
        }
        if (wt_sim_pill_) {
            wt_sim_pill_->setFixedWidth(78);
            wt_sim_pill_->set_background(ui::color("#22aa22"));
            wt_sim_pill_->set_border(ui::color("#55ff55"));
        }
        if (wt_thinking_) {
            wt_thinking_->setText(pill::random_phrase(kWtThinkingPhrases, rng_));
            QPalette pal = wt_thinking_->palette();
            pal.setColor(QPalette::Window, ui::color("#22aa22"));
            wt_thinking_->setPalette(pal);
            wt_thinking_->show();
        }
    });
    wt_on_stage_after(timings_.sim_type_ms, [this] {
        if (wt_thinking_) {
            wt_thinking_->hide();
        }
        if (wt_sim_pill_) {
            wt_sim_pill_->set_background(ui::color("#151515"));
            wt_sim_pill_->set_border(wt_type_color());
        }
        wt_set_flow(3);
        const std::uint64_t gen = wt_stage_gen_;
        wt_type_text(
            wt_compose_body_, ui::qstr(kWtSimText),
            [this, gen] {
                if (gen == wt_stage_gen_) {
                    wt_mark_done();
                }
            },
            0);
    });
}

void PillWalkthrough::wt_set_flow(int active_idx) {
    for (int i = 0; i < static_cast<int>(wt_flow_labels_.size()); ++i) {
        QLabel* l = wt_flow_labels_[static_cast<std::size_t>(i)];
        if (l == nullptr) {
            continue;
        }
        ui::set_text_color(l, i < active_idx    ? ui::color("#3fb950")
                              : i == active_idx ? ui::color("#58a6ff")
                                                : ui::color("#4d5566"));
    }
}

void PillWalkthrough::wt_type_text(QPointer<QLabel> label, QString text,
                                   std::function<void()> done_cb, int idx) {
    if (!label) {
        return;
    }
    label->setText(text.left(idx));
    if (idx < text.size()) {
        // Tied to the label and to its stage: the chain ends, without
        // `done_cb`, once either is gone.
        const std::uint64_t gen = wt_stage_gen_;
        QTimer::singleShot(timings_.typing_ms, label,
                           [this, gen, label, text = std::move(text), done_cb = std::move(done_cb),
                            idx]() mutable {
                               if (gen == wt_stage_gen_) {
                                   wt_type_text(label, std::move(text), std::move(done_cb),
                                                idx + 1);
                               }
                           });
        return;
    }
    if (done_cb) {
        done_cb();
    }
}

// ---- the wave ------------------------------------------------------------------

void PillWalkthrough::wt_start_wave(pill::WaveCanvas* canvas) {
    wt_wave_job_.stop();
    wt_wave_canvas_ = canvas;
    wt_wave_state_ = WaveState{};
    wt_wave_active_ = true;
    wt_wave_frame();
}

void PillWalkthrough::wt_wave_frame() {
    if (!wt_wave_active_ || !wt_wave_canvas_) {
        wt_wave_active_ = false;
        return;
    }
    WaveState& wave = wt_wave_state_;
    wave.level = wave.level * 0.7 + 1.5;
    wave.phase += 0.25;
    wt_wave_canvas_->set_bar_heights(wave_heights(wave.phase, wave.level));
    wt_wave_job_.start(timings_.wave_frame_ms);
}

void PillWalkthrough::wt_stop_wave(pill::WaveCanvas* canvas) {
    wt_wave_active_ = false;
    wt_wave_job_.stop();
    if (canvas != nullptr) {
        canvas->clear_bars();
    }
}

}  // namespace tavaro::onboarding
