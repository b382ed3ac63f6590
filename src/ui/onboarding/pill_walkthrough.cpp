#include "ui/onboarding/pill_walkthrough.h"

#include <QBoxLayout>
#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/common/fonts.h"
#include "ui/common/looks.h"
#include "ui/common/rounded_frame.h"
#include "ui/onboarding/walkthrough_tables.h"

namespace tavaro::onboarding {

PillWalkthrough::PillWalkthrough(Hooks hooks, QObject* parent)
    : PillWalkthrough(std::move(hooks), WalkthroughTimings{}, parent) {}

PillWalkthrough::PillWalkthrough(Hooks hooks, WalkthroughTimings timings, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), timings_(timings), rng_(std::random_device{}()) {
    for (QTimer* t : {&wt_pulse_job_, &wt_wave_job_, &wt_hover_job_}) {
        t->setSingleShot(true);
    }
    connect(&wt_pulse_job_, &QTimer::timeout, this, &PillWalkthrough::wt_pulse_tick);
    connect(&wt_wave_job_, &QTimer::timeout, this, &PillWalkthrough::wt_wave_frame);
    connect(&wt_hover_job_, &QTimer::timeout, this, &PillWalkthrough::wt_collapse);
}

PillWalkthrough::~PillWalkthrough() {
    wt_cleanup();
    // The page lives in the wizard's content area; its handlers call back
    // into this object, so it must not outlive it.
    delete wt_page_.data();
}

void PillWalkthrough::reset() {
    wt_cleanup();
    wt_substep_ = 0;
    wt_substep_done_ = false;
    wt_type_idx_ = 0;
    wt_mode_toggle_ = true;
}

void PillWalkthrough::wt_cleanup() {
    wt_pulse_active_ = false;
    wt_pulse_job_.stop();
    wt_wave_active_ = false;
    wt_wave_job_.stop();
    wt_hover_job_.stop();
    ++wt_stage_gen_;
}

QColor PillWalkthrough::wt_type_color() const {
    return kWtTypes[static_cast<std::size_t>(wt_type_idx_)].color;
}

// ---- drawing a substep -------------------------------------------------------

// The page's fonts are sized in pixels (ui::pixel_font), as the real pill's:
// the page and its 56 px mock buttons were laid out for pixel sizes and
// overflow the wizard's content area in points.

void PillWalkthrough::wt_render_substep(QWidget* content_area) {
    content_area_ = content_area;
    wt_draw();
}

void PillWalkthrough::wt_clear_area(QWidget* area) {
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

void PillWalkthrough::wt_on_click(WtButton* button, void (PillWalkthrough::*command)()) {
    const std::uint64_t gen = wt_stage_gen_;
    connect(
        button, &QPushButton::clicked, this,
        [this, gen, command] {
            if (gen == wt_stage_gen_) {
                (this->*command)();
            }
        },
        Qt::QueuedConnection);
}

void PillWalkthrough::wt_draw() {
    wt_cleanup();
    wt_substep_done_ = false;
    QWidget* area = content_area_;
    if (area == nullptr) {
        return;
    }
    wt_clear_area(area);
    auto* area_layout = area->layout();
    if (area_layout == nullptr) {
        area_layout = new QVBoxLayout(area);
        area_layout->setContentsMargins(0, 0, 0, 0);
    }

    const WtStep& entry = kWtSteps[static_cast<std::size_t>(wt_substep_)];
    const int total = static_cast<int>(kWtSteps.size());
    const bool last = wt_substep_ == total - 1;

    auto* page = new QWidget(area);
    page->setObjectName(QStringLiteral("wt_page"));
    wt_page_ = page;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* counter = ui::label(QStringLiteral("Step %1 of %2").arg(wt_substep_ + 1).arg(total),
                              ui::pixel_font(11), ui::color("#6e7681"));
    counter->setObjectName(QStringLiteral("wt_counter"));
    col->addWidget(counter);
    col->addSpacing(2);
    auto* title = ui::label(ui::qstr(entry.ttl), ui::pixel_font(18, true), ui::color("#e6edf3"));
    title->setObjectName(QStringLiteral("wt_title"));
    col->addWidget(title);
    col->addSpacing(4);
    auto* sub = ui::label(ui::qstr(entry.sub), ui::pixel_font(12), ui::color("#8b949e"));
    sub->setObjectName(QStringLiteral("wt_sub"));
    sub->setWordWrap(true);
    sub->setMaximumWidth(560);
    col->addWidget(sub);
    col->addSpacing(10);

    auto* stage = new ui::RoundedFrame(page, ui::color("#070a0f"), ui::color("#1c2128"), 10);
    stage->setObjectName(QStringLiteral("wt_stage"));
    stage->setFixedHeight(last ? 240 : 200);
    wt_stage_ = stage;
    col->addWidget(stage);
    col->addSpacing(8);

    auto* hint = new WtBadge(QStringLiteral("\U0001F446  ") + ui::qstr(entry.hint), page, 20);
    hint->setObjectName(QStringLiteral("wt_hint"));
    hint->setFont(ui::pixel_font(11));
    hint->setContentsMargins(14, 4, 14, 4);
    hint->set_colors(ui::color("#3d8b3d"), ui::color("#0a1a0a"));
    wt_hint_ = hint;
    col->addWidget(hint, 0, Qt::AlignHCenter);
    col->addSpacing(6);

    auto* dots = new QHBoxLayout;
    dots->setContentsMargins(0, 0, 0, 0);
    dots->setSpacing(0);
    dots->addStretch(1);
    for (int i = 0; i < total; ++i) {
        const QColor c = i == wt_substep_  ? ui::color("#58a6ff")
                         : i < wt_substep_ ? ui::color("#3fb950")
                                           : ui::color("#21262d");
        auto* dot = new ui::RoundedFrame(page, c, c, 4, 0);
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
    if (wt_substep_ > 0) {
        auto* back =
            new WtButton(QStringLiteral("\u2190 Back"), page, 80, 30, 6, ui::pixel_font(11));
        back->setObjectName(QStringLiteral("wt_back"));
        back->set_colors(clear, ui::color("#21262d"), ui::color("#6e7681"));
        wt_on_click(back, &PillWalkthrough::wt_go_back);
        buttons->addWidget(back);
        buttons->addSpacing(4);
    }
    if (entry.skip) {
        auto* skip =
            new WtButton(QStringLiteral("Skip \u2192"), page, 70, 30, 6, ui::pixel_font(11));
        skip->setObjectName(QStringLiteral("wt_skip"));
        skip->set_colors(clear, ui::color("#21262d"), ui::color("#6e7681"));
        wt_on_click(skip, &PillWalkthrough::wt_skip);
        buttons->addWidget(skip);
    }
    buttons->addStretch(1);
    auto* cont =
        new WtButton(last ? QStringLiteral("Finish \u2713") : QStringLiteral("Continue \u2192"),
                     page, 120, 30, 6, ui::pixel_font(11));
    cont->setObjectName(QStringLiteral("wt_continue"));
    cont->set_colors(last ? ui::color("#238636") : ui::color("#2d6bb0"),
                     last ? ui::color("#2ea043") : ui::color("#3e7fc8"), QColor(Qt::white));
    cont->setEnabled(false);
    wt_on_click(cont, &PillWalkthrough::wt_advance);
    wt_continue_ = cont;
    buttons->addWidget(cont);
    col->addLayout(buttons);
    col->addStretch(1);

    area_layout->addWidget(page);

    switch (wt_substep_) {
        case 0:
            wt_build_substep0();
            break;
        case 1:
            wt_build_substep1();
            break;
        case 2:
            wt_build_substep2();
            break;
        default:
            wt_build_substep3();
            break;
    }
    // A layout would only show it from the event loop; handlers that run
    // before then must find the page as drawn.
    page->show();
}

// ---- completing, moving on and back --------------------------------------------

void PillWalkthrough::wt_mark_done() {
    if (wt_substep_done_) {
        return;
    }
    wt_substep_done_ = true;
    if (wt_continue_) {
        wt_continue_->setEnabled(true);
    }
    if (wt_hint_) {
        wt_hint_->setText(QStringLiteral("\u2713  Done! Click Continue to go on."));
        wt_hint_->set_colors(ui::color("#3fb950"), ui::color("#0a1a0a"));
    }
}

void PillWalkthrough::wt_skip() {
    wt_substep_done_ = true;
    wt_advance();
}

void PillWalkthrough::wt_advance() {
    if (!wt_substep_done_) {
        return;
    }
    if (wt_substep_ >= static_cast<int>(kWtSteps.size()) - 1) {
        wt_cleanup();
        if (hooks_.finished) {
            hooks_.finished();
        }
        return;
    }
    ++wt_substep_;
    wt_draw();
}

void PillWalkthrough::wt_go_back() {
    if (wt_substep_ > 0) {
        --wt_substep_;
    }
    wt_draw();
}

// ---- pulse and hover ---------------------------------------------------------

namespace {

// A widget may be gone or of a kind without a border: both are ignored.
void wt_set_border(QWidget* widget, const QColor& c) {
    if (auto* frame = qobject_cast<ui::RoundedFrame*>(widget)) {
        frame->set_border(c);
    } else if (auto* button = qobject_cast<WtButton*>(widget)) {
        button->set_border(c);
    }
}

}  // namespace

void PillWalkthrough::wt_start_pulse(QWidget* widget) {
    wt_pulse_job_.stop();
    wt_pulse_widget_ = widget;
    wt_pulse_active_ = true;
    wt_pulse_state_ = 0;
    wt_pulse_tick();
}

void PillWalkthrough::wt_pulse_tick() {
    if (!wt_pulse_active_) {
        return;
    }
    if (!wt_pulse_widget_) {
        wt_pulse_active_ = false;
        return;
    }
    wt_set_border(wt_pulse_widget_,
                  kWtPulseSeq[static_cast<std::size_t>(wt_pulse_state_) % kWtPulseSeq.size()]);
    ++wt_pulse_state_;
    wt_pulse_job_.start(timings_.pulse_ms);
}

void PillWalkthrough::wt_stop_pulse(QWidget* widget, const QColor& restore_color) {
    wt_pulse_active_ = false;
    wt_pulse_job_.stop();
    if (widget != nullptr) {
        wt_set_border(widget, restore_color);
    }
}

void PillWalkthrough::wt_bind_hover(QWidget* widget, const std::function<void()>& on_enter,
                                    const std::function<void()>& on_leave) {
    new WtEventHook(widget, [on_enter, on_leave](QEvent::Type type) {
        if (type == QEvent::Enter) {
            on_enter();
        } else if (type == QEvent::Leave) {
            on_leave();
        }
    });
}

void PillWalkthrough::absorb_spurious_leave(std::uint64_t generation) {
    if (generation == wt_stage_gen_) {
        wt_hover_job_.stop();
    }
}

}  // namespace tavaro::onboarding
