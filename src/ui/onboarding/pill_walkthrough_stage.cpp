// The walkthrough's stage: the desk with the mock pill (substeps 0 to 2) and
// the simulated dictation into a mail compose window (substep 3).
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/onboarding/pill_walkthrough.h"
#include "ui/onboarding/walkthrough_tables.h"

namespace tavaro::onboarding {

namespace {

QVBoxLayout* _wt_column(QWidget* w, int left, int top, int right, int bottom) {
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(left, top, right, bottom);
    col->setSpacing(0);
    return col;
}

// The taskbar strip across the top of the stage, with its clock.
QWidget* _wt_taskbar(QWidget* stage) {
    auto* bar = new WtFrame(stage, _wt_color("#0a0d13"), _wt_color("#0a0d13"), 0, 0);
    bar->setObjectName(QStringLiteral("wt_taskbar"));
    bar->setFixedHeight(20);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 10, 0);
    row->addStretch(1);
    row->addWidget(_wt_label(QStringLiteral("11:42 AM"), 9, false, "#3d444d"));
    return bar;
}

}  // namespace

// ---- the desk and the mock pill ------------------------------------------------

std::pair<QWidget*, QWidget*> PillWalkthrough::_wt_build_desktop_stage() {
    auto* col = _wt_column(_wt_stage, 1, 1, 1, 1);
    col->addWidget(_wt_taskbar(_wt_stage));
    auto* desk = new QWidget(_wt_stage);
    desk->setObjectName(QStringLiteral("wt_desk"));
    col->addWidget(desk, 1);
    auto* desk_col = _wt_column(desk, 0, 0, 0, 0);
    desk_col->addStretch(1);
    desk_col->addSpacing(12);
    auto* wrap = new QWidget(desk);
    wrap->setObjectName(QStringLiteral("wt_pill_wrap"));
    desk_col->addWidget(wrap, 0, Qt::AlignHCenter);
    desk_col->addSpacing(12);
    return {desk, wrap};
}

void PillWalkthrough::_wt_build_pill_widgets(QWidget* pill_wrap) {
    const WtType& t = _WT_TYPES[static_cast<std::size_t>(_wt_type_idx)];
    auto* wrap_col = _wt_column(pill_wrap, 0, 0, 0, 0);

    auto* idle = new WtFrame(pill_wrap, _wt_color("#151515"), _wt_color(t.color), 2, 10);
    idle->setObjectName(QStringLiteral("wt_idle_pill"));
    idle->setFixedSize(78, 20);
    wrap_col->addWidget(idle, 0, Qt::AlignHCenter);
    _wt_idle_pill = idle;

    // 1 px border, 4 + 14 + 1 px of hotkey text, four buttons with 2 px
    // above and below each, 4 px under the last.
    auto* panel = new WtFrame(pill_wrap, _wt_color("#0d0d0d"), _wt_color("#2a2a2a"), 1, 12);
    panel->setObjectName(QStringLiteral("wt_controls"));
    panel->setFixedSize(78, 1 + 4 + 14 + 1 + 4 * (2 + BTN_H + 2) + 4 + 1);
    panel->hide();
    wrap_col->addWidget(panel, 0, Qt::AlignHCenter);
    _wt_controls = panel;

    auto* col = _wt_column(panel, 1, 1 + 4, 1, 1 + 4);
    const std::string hotkey = _hooks.hotkey_display ? _hooks.hotkey_display() : std::string();
    auto* keys = _wt_label(QString::fromStdString(hotkey), 8, true, "#555555", panel);
    keys->setObjectName(QStringLiteral("wt_hotkey"));
    keys->setAlignment(Qt::AlignCenter);
    keys->setFixedHeight(14);
    keys->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    col->addWidget(keys);
    col->addSpacing(1);

    const QFont btn_font = ui::pixel_font(BTN_FONT.pixel_size, BTN_FONT.bold);
    const QColor btn_text = _wt_color("#dce4ee");
    auto add_button = [&](const QString& text, const char* name, std::string_view fill,
                          std::string_view hover) {
        auto* b = new WtButton(text, panel, BTN_W, BTN_H, BTN_R, btn_font);
        b->setObjectName(QString::fromLatin1(name));
        b->set_colors(_wt_color(fill), _wt_color(hover), btn_text);
        col->addSpacing(2);
        col->addWidget(b, 0, Qt::AlignHCenter);
        col->addSpacing(2);
        return b;
    };
    _wt_mode_btn =
        add_button(_wt_mode_toggle ? QStringLiteral("Mode: Toggle") : QStringLiteral("Mode: PTT"),
                   "wt_mode_btn", "#2d4a6e", "#3d5a80");
    _wt_type_btn = add_button(_wt_qstr(t.label), "wt_type_btn", t.color, t.hover);
    add_button(QStringLiteral("Settings"), "wt_settings_btn", "#4a3070", "#5a4080")
        ->setEnabled(false);
    add_button(QStringLiteral("Quit"), "wt_quit_btn", "#6a2222", "#8a3333")->setEnabled(false);
    col->addStretch(1);
}

// Both ignore widgets that are gone.
void PillWalkthrough::_wt_expand() {
    if (_wt_idle_pill && _wt_controls) {
        _wt_idle_pill->hide();
        _wt_controls->show();
    }
}

void PillWalkthrough::_wt_collapse() {
    if (_wt_idle_pill && _wt_controls) {
        _wt_controls->hide();
        _wt_idle_pill->show();
    }
}

// ---- substeps 0 to 2 -----------------------------------------------------------

void PillWalkthrough::_wt_build_substep0() {
    const auto [desk, wrap] = _wt_build_desktop_stage();
    _wt_build_pill_widgets(wrap);
    _wt_start_pulse(_wt_idle_pill);

    const std::uint64_t gen = _wt_stage_gen;
    const auto on_enter = [this, gen] {
        _wt_hover_job.stop();
        _wt_stop_pulse(_wt_idle_pill, _wt_type_color());
        _wt_expand();
        _wt_mark_done();
        // Expanding swaps the idle pill under the pointer for the panel; the
        // leave the swap itself reports must not fold the panel up again.
        QTimer::singleShot(0, this, [this, gen] { _absorb_spurious_leave(gen); });
    };
    const auto on_leave = [this] { _wt_hover_job.start(_timings.collapse_ms); };

    _wt_bind_hover(_wt_idle_pill, on_enter, on_leave);
    for (QWidget* w : _wt_idle_pill->findChildren<QWidget*>()) {
        _wt_bind_hover(w, on_enter, on_leave);
    }
    _wt_bind_hover(_wt_controls, on_enter, on_leave);
    for (QWidget* w : _wt_controls->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        _wt_bind_hover(w, on_enter, on_leave);
    }
}

void PillWalkthrough::_wt_build_substep1() {
    const auto [desk, wrap] = _wt_build_desktop_stage();
    _wt_build_pill_widgets(wrap);
    _wt_expand();
    _wt_start_pulse(_wt_type_btn);
    connect(_wt_type_btn, &QPushButton::clicked, this, [this] {
        _wt_type_idx = (_wt_type_idx + 1) % static_cast<int>(_WT_TYPES.size());
        const WtType& t = _WT_TYPES[static_cast<std::size_t>(_wt_type_idx)];
        _wt_stop_pulse(_wt_type_btn, _wt_color(t.color));
        if (_wt_type_btn) {
            _wt_type_btn->setText(_wt_qstr(t.label));
            _wt_type_btn->set_colors(_wt_color(t.color), _wt_color(t.hover), _wt_color("#dce4ee"));
        }
        if (_wt_idle_pill) {
            _wt_idle_pill->set_border(_wt_color(t.color));
        }
        _wt_mark_done();
    });
}

void PillWalkthrough::_wt_build_substep2() {
    const auto [desk, wrap] = _wt_build_desktop_stage();
    _wt_build_pill_widgets(wrap);
    _wt_expand();
    _wt_start_pulse(_wt_mode_btn);
    connect(_wt_mode_btn, &QPushButton::clicked, this, [this] {
        _wt_mode_toggle = !_wt_mode_toggle;
        if (_wt_mode_btn) {
            _wt_mode_btn->setText(_wt_mode_toggle ? QStringLiteral("Mode: Toggle")
                                                  : QStringLiteral("Mode: PTT"));
        }
        _wt_stop_pulse(_wt_mode_btn, _wt_color("#2d4a6e"));
        _wt_mark_done();
    });
}

// ---- substep 3, the simulated dictation -------------------------------------------

void PillWalkthrough::_wt_build_substep3() {
    auto* col = _wt_column(_wt_stage, 1, 1, 1, 1);
    col->addWidget(_wt_taskbar(_wt_stage));

    auto* mail = new QWidget(_wt_stage);
    auto* mail_col = _wt_column(mail, 16, 8, 16, 4);
    auto* title_row = new QHBoxLayout;
    title_row->setContentsMargins(0, 0, 0, 0);
    title_row->setSpacing(0);
    auto* logo = new WtFrame(mail, _wt_color("#ea4335"), _wt_color("#ea4335"), 0, 2);
    logo->setFixedSize(12, 12);
    title_row->addWidget(logo, 0, Qt::AlignVCenter);
    title_row->addWidget(
        _wt_label(QStringLiteral("  Gmail \u2014 New Message"), 9, true, "#4d5566", mail));
    title_row->addStretch(1);
    mail_col->addLayout(title_row);
    mail_col->addSpacing(4);

    auto* box = new WtFrame(mail, _wt_color("#1a1f2a"), _wt_color("#30363d"), 2, 6);
    box->setObjectName(QStringLiteral("wt_compose_box"));
    _wt_compose_box = box;
    auto* box_col = _wt_column(box, 2, 2, 2, 2);
    auto add_line = [&](const QString& text) {
        auto* l = _wt_label(text, 9, false, "#4d5566", box);
        l->setContentsMargins(8, 0, 8, 0);
        box_col->addWidget(l);
    };
    auto add_separator = [&] {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(4, 0, 4, 0);
        auto* line = new WtFrame(box, _wt_color("#21262d"), _wt_color("#21262d"), 0, 0);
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
    auto* body = _wt_label(QString(), 10, false, "#e6edf3", box);
    body->setObjectName(QStringLiteral("wt_compose_body"));
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body->setContentsMargins(8, 0, 8, 0);
    body->setMaximumWidth(400 + 16);
    _wt_compose_body = body;
    box_col->addWidget(body, 0, Qt::AlignLeft);
    box_col->addSpacing(8);
    mail_col->addWidget(box);
    col->addWidget(mail);

    auto* flow = new QHBoxLayout;
    flow->setContentsMargins(16, 4, 16, 0);
    flow->setSpacing(0);
    static constexpr std::array<const char*, 4> flow_texts = {
        "\u2460 Click compose", "\u2461 Press hotkey", "\u2462 Speak", "\u2463 Text appears"};
    for (std::size_t i = 0; i < flow_texts.size(); ++i) {
        if (i > 0) {
            flow->addWidget(_wt_label(QStringLiteral(" \u203a "), 9, false, "#21262d", _wt_stage));
        }
        auto* l = _wt_label(QString::fromUtf8(flow_texts[i]), 9, true, "#4d5566", _wt_stage);
        l->setObjectName(QStringLiteral("wt_flow_%1").arg(i));
        _wt_flow_labels[i] = l;
        flow->addWidget(l);
    }
    flow->addStretch(1);
    col->addLayout(flow);
    col->addStretch(1);

    auto* pill = new WtFrame(_wt_stage, _wt_color("#151515"), _wt_type_color(), 2, 10);
    pill->setObjectName(QStringLiteral("wt_sim_pill"));
    pill->setFixedSize(78, 20);
    _wt_sim_pill = pill;
    auto* wave = new WtWaveCanvas(pill);
    wave->setObjectName(QStringLiteral("wt_wave"));
    wave->hide();
    _wt_wave = wave;
    auto* thinking = _wt_label(QString(), 8, true, "#ffffff", pill);
    thinking->setObjectName(QStringLiteral("wt_thinking"));
    thinking->setAlignment(Qt::AlignCenter);
    thinking->setAutoFillBackground(true);
    thinking->hide();
    _wt_thinking = thinking;
    // Centred in the pill, whatever width the simulation gives it.
    new WtEventHook(pill, [pill, wave = QPointer<WtWaveCanvas>(wave),
                           thinking = QPointer<QLabel>(thinking)](QEvent::Type type) {
        if (type != QEvent::Resize) {
            return;
        }
        if (wave) {
            wave->move((pill->width() - wt_wave_width) / 2, (pill->height() - wt_wave_height) / 2);
        }
        if (thinking) {
            thinking->setGeometry(2, 2, std::max(0, pill->width() - 4), pill->height() - 4);
        }
    });
    col->addSpacing(8);
    col->addWidget(pill, 0, Qt::AlignHCenter);
    col->addSpacing(8);

    auto* simulate = new WtButton(QStringLiteral("\u25b6  Simulate dictation"), _wt_stage, 160, 32,
                                  8, ui::pixel_font(12, true));
    simulate->setObjectName(QStringLiteral("wt_simulate"));
    simulate->set_colors(_wt_color("#2d4a6e"), _wt_color("#3d5a80"), QColor(Qt::white));
    _wt_simulate = simulate;
    WtFrame* stage = _wt_stage;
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
    connect(simulate, &QPushButton::clicked, this, &PillWalkthrough::_wt_run_simulation);
    _wt_start_pulse(simulate);
}

void PillWalkthrough::_wt_on_stage_after(int delay_ms, std::function<void()> step) {
    const std::uint64_t gen = _wt_stage_gen;
    QTimer::singleShot(delay_ms, this, [this, gen, step = std::move(step)] {
        if (gen == _wt_stage_gen) {
            step();
        }
    });
}

void PillWalkthrough::_wt_run_simulation() {
    if (!_wt_simulate) {
        return;
    }
    _wt_stop_pulse(_wt_simulate, _wt_color("#2d4a6e"));
    // Clicked from its own signal: hidden now, destroyed once the click is over.
    _wt_simulate->hide();
    _wt_simulate->deleteLater();
    _wt_simulate = nullptr;
    _wt_set_flow(0);
    if (_wt_compose_box) {
        _wt_compose_box->set_border(_wt_color("#58a6ff"));
    }

    _wt_on_stage_after(_timings.sim_record_ms, [this] {
        _wt_set_flow(1);
        if (_wt_compose_box) {
            _wt_compose_box->set_border(_wt_color("#30363d"));
        }
        if (_wt_sim_pill) {
            _wt_sim_pill->setFixedWidth(110);
            _wt_sim_pill->set_background(_wt_color("#252525"));
            _wt_sim_pill->set_border(_wt_color("#ff5555"));
        }
        if (_wt_wave) {
            _wt_wave->show();
            _wt_wave_ctx = WtWaveCtx{0.0, 3.0};
            _wt_start_wave(_wt_wave, _wt_wave_ctx);
        }
    });
    _wt_on_stage_after(_timings.sim_speak_ms, [this] { _wt_set_flow(2); });
    _wt_on_stage_after(_timings.sim_think_ms, [this] {
        _wt_stop_wave(_wt_wave);
        if (_wt_wave) {
            _wt_wave->hide();
        }
        if (_wt_sim_pill) {
            _wt_sim_pill->setFixedWidth(78);
            _wt_sim_pill->set_background(_wt_color("#22aa22"));
            _wt_sim_pill->set_border(_wt_color("#55ff55"));
        }
        if (_wt_thinking) {
            std::uniform_int_distribution<std::size_t> pick(0, _WT_THINKING_PHRASES.size() - 1);
            _wt_thinking->setText(_wt_qstr(_WT_THINKING_PHRASES[pick(_rng)]));
            QPalette pal = _wt_thinking->palette();
            pal.setColor(QPalette::Window, _wt_color("#22aa22"));
            _wt_thinking->setPalette(pal);
            _wt_thinking->show();
        }
    });
    _wt_on_stage_after(_timings.sim_type_ms, [this] {
        if (_wt_thinking) {
            _wt_thinking->hide();
        }
        if (_wt_sim_pill) {
            _wt_sim_pill->set_background(_wt_color("#151515"));
            _wt_sim_pill->set_border(_wt_type_color());
        }
        _wt_set_flow(3);
        const std::uint64_t gen = _wt_stage_gen;
        _wt_type_text(
            _wt_compose_body, _wt_qstr(_WT_SIM_TEXT),
            [this, gen] {
                if (gen == _wt_stage_gen) {
                    _wt_mark_done();
                }
            },
            0);
    });
}

void PillWalkthrough::_wt_set_flow(int active_idx) {
    for (int i = 0; i < static_cast<int>(_wt_flow_labels.size()); ++i) {
        QLabel* l = _wt_flow_labels[static_cast<std::size_t>(i)];
        if (l == nullptr) {
            continue;
        }
        const char* c = i < active_idx ? "#3fb950" : (i == active_idx ? "#58a6ff" : "#4d5566");
        _wt_set_text_color(l, _wt_color(c));
    }
}

void PillWalkthrough::_wt_type_text(QPointer<QLabel> label, QString text,
                                    std::function<void()> done_cb, int idx) {
    if (!label) {
        return;
    }
    label->setText(text.left(idx));
    if (idx < text.size()) {
        // Tied to the label and to its stage: the chain ends, without
        // `done_cb`, once either is gone.
        const std::uint64_t gen = _wt_stage_gen;
        QTimer::singleShot(_timings.typing_ms, label,
                           [this, gen, label, text = std::move(text), done_cb = std::move(done_cb),
                            idx]() mutable {
                               if (gen == _wt_stage_gen) {
                                   _wt_type_text(label, std::move(text), std::move(done_cb),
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

void PillWalkthrough::_wt_start_wave(WtWaveCanvas* canvas, WtWaveCtx& ctx_ref) {
    _wt_wave_job.stop();
    _wt_wave_canvas = canvas;
    _wt_wave_ctx_ref = &ctx_ref;
    _wt_wave_active = true;
    _wt_wave_frame();
}

void PillWalkthrough::_wt_wave_frame() {
    if (!_wt_wave_active || !_wt_wave_canvas || _wt_wave_ctx_ref == nullptr) {
        _wt_wave_active = false;
        return;
    }
    WtWaveCtx& ctx = *_wt_wave_ctx_ref;
    ctx.level = ctx.level * 0.7 + 1.5;
    ctx.phase += 0.25;
    _wt_wave_canvas->set_bars(_wt_wave_bars(ctx.phase, ctx.level));
    _wt_wave_job.start(_timings.wave_frame_ms);
}

void PillWalkthrough::_wt_stop_wave(WtWaveCanvas* canvas) {
    _wt_wave_active = false;
    _wt_wave_job.stop();
    if (canvas != nullptr) {
        canvas->clear_bars();
    }
}

}  // namespace tavaro::onboarding
