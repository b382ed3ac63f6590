#include "ui/onboarding/pill_walkthrough.h"

#include <QBoxLayout>
#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/onboarding/walkthrough_tables.h"

namespace tavaro::onboarding {

PillWalkthrough::PillWalkthrough(Hooks hooks, QObject* parent)
    : PillWalkthrough(std::move(hooks), WalkthroughTimings{}, parent) {}

PillWalkthrough::PillWalkthrough(Hooks hooks, WalkthroughTimings timings, QObject* parent)
    : QObject(parent), _hooks(std::move(hooks)), _timings(timings), _rng(std::random_device{}()) {
    for (QTimer* t : {&_wt_pulse_job, &_wt_wave_job, &_wt_hover_job}) {
        t->setSingleShot(true);
    }
    connect(&_wt_pulse_job, &QTimer::timeout, this, &PillWalkthrough::_wt_pulse_tick);
    connect(&_wt_wave_job, &QTimer::timeout, this, &PillWalkthrough::_wt_wave_frame);
    connect(&_wt_hover_job, &QTimer::timeout, this, &PillWalkthrough::_wt_collapse);
}

PillWalkthrough::~PillWalkthrough() {
    _wt_cleanup();
    // The page lives in the wizard's content area; its handlers call back
    // into this object, so it must not outlive it.
    delete _wt_page.data();
}

void PillWalkthrough::reset() {
    _wt_cleanup();
    _wt_substep = 0;
    _wt_substep_done = false;
    _wt_type_idx = 0;
    _wt_mode_toggle = true;
}

void PillWalkthrough::_wt_cleanup() {
    _wt_pulse_active = false;
    _wt_pulse_job.stop();
    _wt_wave_active = false;
    _wt_wave_job.stop();
    _wt_hover_job.stop();
    ++_wt_stage_gen;
}

QColor PillWalkthrough::_wt_type_color() const {
    return _wt_color(_WT_TYPES[static_cast<std::size_t>(_wt_type_idx)].color);
}

// ---- drawing a substep -------------------------------------------------------

void PillWalkthrough::_wt_render_substep(QWidget* content_area) {
    _content_area = content_area;
    _wt_draw();
}

void PillWalkthrough::_wt_clear_area(QWidget* area) {
    if (QLayout* layout = area->layout()) {
        while (QLayoutItem* item = layout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    }
    for (QWidget* w : area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        delete w;
    }
}

void PillWalkthrough::_wt_on_click(WtButton* button, void (PillWalkthrough::*command)()) {
    const std::uint64_t gen = _wt_stage_gen;
    connect(
        button, &QPushButton::clicked, this,
        [this, gen, command] {
            if (gen == _wt_stage_gen) {
                (this->*command)();
            }
        },
        Qt::QueuedConnection);
}

void PillWalkthrough::_wt_draw() {
    _wt_cleanup();
    _wt_substep_done = false;
    QWidget* area = _content_area;
    if (area == nullptr) {
        return;
    }
    _wt_clear_area(area);
    auto* area_layout = area->layout();
    if (area_layout == nullptr) {
        area_layout = new QVBoxLayout(area);
        area_layout->setContentsMargins(0, 0, 0, 0);
    }

    const WtStep& entry = _WT_STEPS[static_cast<std::size_t>(_wt_substep)];
    const int total = static_cast<int>(_WT_STEPS.size());
    const bool last = _wt_substep == total - 1;

    auto* page = new QWidget(area);
    page->setObjectName(QStringLiteral("wt_page"));
    _wt_page = page;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* counter = _wt_label(QStringLiteral("Step %1 of %2").arg(_wt_substep + 1).arg(total), 11,
                              false, "#6e7681");
    counter->setObjectName(QStringLiteral("wt_counter"));
    col->addWidget(counter);
    col->addSpacing(2);
    auto* title = _wt_label(_wt_qstr(entry.ttl), 18, true, "#e6edf3");
    title->setObjectName(QStringLiteral("wt_title"));
    col->addWidget(title);
    col->addSpacing(4);
    auto* sub = _wt_label(_wt_qstr(entry.sub), 12, false, "#8b949e");
    sub->setObjectName(QStringLiteral("wt_sub"));
    sub->setWordWrap(true);
    sub->setMaximumWidth(560);
    col->addWidget(sub);
    col->addSpacing(10);

    auto* stage = new WtFrame(page, _wt_color("#070a0f"), _wt_color("#1c2128"), 1, 10);
    stage->setObjectName(QStringLiteral("wt_stage"));
    stage->setFixedHeight(last ? 240 : 200);
    _wt_stage = stage;
    col->addWidget(stage);
    col->addSpacing(8);

    auto* hint = new WtBadge(QStringLiteral("\U0001F446  ") + _wt_qstr(entry.hint), page, 20);
    hint->setObjectName(QStringLiteral("wt_hint"));
    hint->setFont(ui::pixel_font(11));
    hint->setContentsMargins(14, 4, 14, 4);
    hint->set_colors(_wt_color("#3d8b3d"), _wt_color("#0a1a0a"));
    _wt_hint = hint;
    col->addWidget(hint, 0, Qt::AlignHCenter);
    col->addSpacing(6);

    auto* dots = new QHBoxLayout;
    dots->setContentsMargins(0, 0, 0, 0);
    dots->setSpacing(0);
    dots->addStretch(1);
    for (int i = 0; i < total; ++i) {
        const char* c = i == _wt_substep ? "#58a6ff" : (i < _wt_substep ? "#3fb950" : "#21262d");
        auto* dot = new WtFrame(page, _wt_color(c), _wt_color(c), 0, 4);
        dot->setObjectName(QStringLiteral("wt_dot_%1").arg(i));
        dot->setFixedSize(8, 8);
        dots->addSpacing(4);
        dots->addWidget(dot);
        dots->addSpacing(4);
    }
    dots->addStretch(1);
    col->addLayout(dots);
    col->addSpacing(8);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    const QColor clear(0, 0, 0, 0);
    if (_wt_substep > 0) {
        auto* back =
            new WtButton(QStringLiteral("\u2190 Back"), page, 80, 30, 6, ui::pixel_font(11));
        back->setObjectName(QStringLiteral("wt_back"));
        back->set_colors(clear, _wt_color("#21262d"), _wt_color("#6e7681"));
        _wt_on_click(back, &PillWalkthrough::_wt_go_back);
        buttons->addWidget(back);
        buttons->addSpacing(4);
    }
    if (entry.skip) {
        auto* skip =
            new WtButton(QStringLiteral("Skip \u2192"), page, 70, 30, 6, ui::pixel_font(11));
        skip->setObjectName(QStringLiteral("wt_skip"));
        skip->set_colors(clear, _wt_color("#21262d"), _wt_color("#6e7681"));
        _wt_on_click(skip, &PillWalkthrough::_wt_skip);
        buttons->addWidget(skip);
    }
    buttons->addStretch(1);
    auto* cont =
        new WtButton(last ? QStringLiteral("Finish \u2713") : QStringLiteral("Continue \u2192"),
                     page, 120, 30, 6, ui::pixel_font(11));
    cont->setObjectName(QStringLiteral("wt_continue"));
    cont->set_colors(_wt_color(last ? "#238636" : "#2d6bb0"),
                     _wt_color(last ? "#2ea043" : "#3e7fc8"), QColor(Qt::white));
    cont->setEnabled(false);
    _wt_on_click(cont, &PillWalkthrough::_wt_advance);
    _wt_continue = cont;
    buttons->addWidget(cont);
    col->addLayout(buttons);
    col->addStretch(1);

    area_layout->addWidget(page);

    switch (_wt_substep) {
        case 0:
            _wt_build_substep0();
            break;
        case 1:
            _wt_build_substep1();
            break;
        case 2:
            _wt_build_substep2();
            break;
        default:
            _wt_build_substep3();
            break;
    }
    // A layout would only show it from the event loop; handlers that run
    // before then must find the page as drawn.
    page->show();
}

// ---- completing, moving on and back --------------------------------------------

void PillWalkthrough::_wt_mark_done() {
    if (_wt_substep_done) {
        return;
    }
    _wt_substep_done = true;
    if (_wt_continue) {
        _wt_continue->setEnabled(true);
    }
    if (_wt_hint) {
        _wt_hint->setText(QStringLiteral("\u2713  Done! Click Continue to go on."));
        _wt_hint->set_colors(_wt_color("#3fb950"), _wt_color("#0a1a0a"));
    }
}

void PillWalkthrough::_wt_skip() {
    _wt_substep_done = true;
    _wt_advance();
}

void PillWalkthrough::_wt_advance() {
    if (!_wt_substep_done) {
        return;
    }
    if (_wt_substep >= static_cast<int>(_WT_STEPS.size()) - 1) {
        _wt_cleanup();
        if (_hooks.finished) {
            _hooks.finished();
        }
        return;
    }
    ++_wt_substep;
    _wt_draw();
}

void PillWalkthrough::_wt_go_back() {
    if (_wt_substep > 0) {
        --_wt_substep;
    }
    _wt_draw();
}

// ---- pulse and hover ---------------------------------------------------------

namespace {

// A widget may be gone or of a kind without a border: both are ignored.
void _wt_set_border(QWidget* widget, const QColor& c) {
    if (auto* frame = qobject_cast<WtFrame*>(widget)) {
        frame->set_border(c);
    } else if (auto* button = qobject_cast<WtButton*>(widget)) {
        button->set_border(c);
    }
}

}  // namespace

void PillWalkthrough::_wt_start_pulse(QWidget* widget) {
    _wt_pulse_job.stop();
    _wt_pulse_widget = widget;
    _wt_pulse_active = true;
    _wt_pulse_state = 0;
    _wt_pulse_tick();
}

void PillWalkthrough::_wt_pulse_tick() {
    if (!_wt_pulse_active) {
        return;
    }
    if (!_wt_pulse_widget) {
        _wt_pulse_active = false;
        return;
    }
    _wt_set_border(
        _wt_pulse_widget,
        _wt_color(_WT_PULSE_SEQ[static_cast<std::size_t>(_wt_pulse_state) % _WT_PULSE_SEQ.size()]));
    ++_wt_pulse_state;
    _wt_pulse_job.start(_timings.pulse_ms);
}

void PillWalkthrough::_wt_stop_pulse(QWidget* widget, const QColor& restore_color) {
    _wt_pulse_active = false;
    _wt_pulse_job.stop();
    if (widget != nullptr) {
        _wt_set_border(widget, restore_color);
    }
}

void PillWalkthrough::_wt_bind_hover(QWidget* widget, const std::function<void()>& on_enter,
                                     const std::function<void()>& on_leave) {
    new WtEventHook(widget, [on_enter, on_leave](QEvent::Type type) {
        if (type == QEvent::Enter) {
            on_enter();
        } else if (type == QEvent::Leave) {
            on_leave();
        }
    });
}

void PillWalkthrough::_absorb_spurious_leave(std::uint64_t generation) {
    if (generation == _wt_stage_gen) {
        _wt_hover_job.stop();
    }
}

}  // namespace tavaro::onboarding
