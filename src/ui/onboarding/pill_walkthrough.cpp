/*
 * Draws a guided tour one substep at a time into a widget the caller supplies, and holds Continue
 * back until the substep's task is done. render_substep() stores that widget and draw() rebuilds
 * its contents, ending with the builder for the current substep. mark_done() opens the way for
 * advance(), which draws the next substep or, after the last, calls the finished hook. cleanup()
 * stops the timers and raises stage_gen_, the counter by which delayed callbacks notice that their
 * drawing is gone. reset() only rewinds the state, so render_substep() has to follow before the
 * first substep shows.
 */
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
    // A single-shot timer fires once per start. pulse_tick() restarts its own timer at the end, so
    // returning early there ends the pulse.
    for (QTimer* t : {&pulse_job_, &wave_job_, &hover_job_}) {
        t->setSingleShot(true);
    }
    connect(&pulse_job_, &QTimer::timeout, this, &PillWalkthrough::pulse_tick);
    connect(&wave_job_, &QTimer::timeout, this, &PillWalkthrough::wave_frame);
    connect(&hover_job_, &QTimer::timeout, this, &PillWalkthrough::collapse);
}

PillWalkthrough::~PillWalkthrough() {
    cleanup();
    // The page lives in the wizard's content area; its handlers call back
    // into this object, so it must not outlive it.
    delete page_.data();
}

void PillWalkthrough::reset() {
    cleanup();
    substep_ = 0;
    substep_done_ = false;
    type_idx_ = 0;
    mode_toggle_ = true;
}

// Leaves the widgets and the current substep alone, so it can run at any time and repeatedly.
// Raising stage_gen_ invalidates clicks that are already queued, which stopping timers can't do.
void PillWalkthrough::cleanup() {
    pulse_active_ = false;
    pulse_job_.stop();
    wave_active_ = false;
    wave_job_.stop();
    hover_job_.stop();
    ++stage_gen_;
}

// type_idx_ is not range-checked here; whoever changes it must keep it a valid index into
// kOutputModes.
QColor PillWalkthrough::type_color() const {
    return kOutputModes[static_cast<std::size_t>(type_idx_)].color;
}

// ---- drawing a substep -------------------------------------------------------

void PillWalkthrough::render_substep(QWidget* content_area) {
    content_area_ = content_area;
    draw();
}

// Empties the area but keeps its layout, which draw() reuses. takeAt() hands over ownership of
// each item, hence the second delete; for a spacer widget() is null and deleting that does
// nothing. The second pass removes children that were never in the layout. It lists direct
// children only, because deleting one also deletes its descendants and a recursive list would then
// hold dangling pointers.
void PillWalkthrough::clear_area(QWidget* area) {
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

// Queued because the commands redraw the page and so delete the very button that is still emitting
// its click. The generation is taken when connecting: if two quick clicks on Continue are queued
// at generation 7, the first redraws and raises it to 8, and the second is dropped instead of
// acting on the new substep.
void PillWalkthrough::on_click(FlatButton* button, void (PillWalkthrough::*command)()) {
    const std::uint64_t gen = stage_gen_;
    connect(
        button, &QPushButton::clicked, this,
        [this, gen, command] {
            if (gen == stage_gen_) {
                (this->*command)();
            }
        },
        Qt::QueuedConnection);
}

// The page's fonts are sized in pixels (ui::pixel_font), as the real pill's:
// the page and its 56 px mock buttons were laid out for pixel sizes and
// overflow the wizard's content area in points.
void PillWalkthrough::draw() {
    // Must come before the buttons are connected, since on_click() records the generation this
    // raises. It also stops the timers before the widgets they animate are deleted.
    cleanup();
    // Going back also clears this, so a substep visited again has to be completed or skipped
    // again.
    substep_done_ = false;
    QWidget* area = content_area_;
    if (area == nullptr) {
        return;
    }
    clear_area(area);
    auto* area_layout = area->layout();
    if (area_layout == nullptr) {
        area_layout = new QVBoxLayout(area);
        area_layout->setContentsMargins(0, 0, 0, 0);
    }

    // Relies on substep_ staying in range: reset() sets 0, advance() stops at the last entry and
    // go_back() stops at 0.
    const Substep& entry = kSubsteps[static_cast<std::size_t>(substep_)];
    const int total = static_cast<int>(kSubsteps.size());
    const bool last = substep_ == total - 1;

    auto* page = new QWidget(area);
    page->setObjectName(QStringLiteral("wt_page"));
    page_ = page;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* counter = ui::label(QStringLiteral("Step %1 of %2").arg(substep_ + 1).arg(total),
                              ui::pixel_font(11), ui::color("#6e7681"));
    counter->setObjectName(QStringLiteral("wt_counter"));
    col->addWidget(counter);
    col->addSpacing(2);
    auto* title = ui::label(ui::qstr(entry.title), ui::pixel_font(18, true), ui::color("#e6edf3"));
    title->setObjectName(QStringLiteral("wt_title"));
    col->addWidget(title);
    col->addSpacing(4);
    auto* sub = ui::label(ui::qstr(entry.explanation), ui::pixel_font(12), ui::color("#8b949e"));
    sub->setObjectName(QStringLiteral("wt_sub"));
    sub->setWordWrap(true);
    sub->setMaximumWidth(560);
    col->addWidget(sub);
    col->addSpacing(10);

    auto* stage = new ui::RoundedFrame(page, ui::color("#070a0f"), ui::color("#1c2128"), 10);
    stage->setObjectName(QStringLiteral("wt_stage"));
    stage->setFixedHeight(last ? 240 : 200);
    stage_ = stage;
    col->addWidget(stage);
    col->addSpacing(8);

    auto* hint = new Badge(QStringLiteral("\U0001F446  ") + ui::qstr(entry.task), page, 20);
    hint->setObjectName(QStringLiteral("wt_hint"));
    hint->setFont(ui::pixel_font(11));
    hint->setContentsMargins(14, 4, 14, 4);
    hint->set_colors(ui::color("#3d8b3d"), ui::color("#0a1a0a"));
    hint_ = hint;
    col->addWidget(hint, 0, Qt::AlignHCenter);
    col->addSpacing(6);

    auto* dots = new QHBoxLayout;
    dots->setContentsMargins(0, 0, 0, 0);
    dots->setSpacing(0);
    dots->addStretch(1);
    for (int i = 0; i < total; ++i) {
        // With substep_ at 2, dots 0 and 1 are green, dot 2 is blue and later ones are dark grey.
        const QColor c = i == substep_  ? ui::color("#58a6ff")
                         : i < substep_ ? ui::color("#3fb950")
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
    if (substep_ > 0) {
        auto* back_button =
            new FlatButton(QStringLiteral("\u2190 Back"), page, 80, 30, 6, ui::pixel_font(11));
        back_button->setObjectName(QStringLiteral("wt_back"));
        back_button->set_colors(clear, ui::color("#21262d"), ui::color("#6e7681"));
        on_click(back_button, &PillWalkthrough::go_back);
        buttons->addWidget(back_button);
        buttons->addSpacing(4);
    }
    if (entry.skippable) {
        auto* skip_button =
            new FlatButton(QStringLiteral("Skip \u2192"), page, 70, 30, 6, ui::pixel_font(11));
        skip_button->setObjectName(QStringLiteral("wt_skip"));
        skip_button->set_colors(clear, ui::color("#21262d"), ui::color("#6e7681"));
        on_click(skip_button, &PillWalkthrough::skip);
        buttons->addWidget(skip_button);
    }
    buttons->addStretch(1);
    auto* continue_button =
        new FlatButton(last ? QStringLiteral("Finish \u2713") : QStringLiteral("Continue \u2192"),
                       page, 120, 30, 6, ui::pixel_font(11));
    continue_button->setObjectName(QStringLiteral("wt_continue"));
    continue_button->set_colors(last ? ui::color("#238636") : ui::color("#2d6bb0"),
                                last ? ui::color("#2ea043") : ui::color("#3e7fc8"),
                                QColor(Qt::white));
    // Enabled by mark_done(); advance() checks substep_done_ as well.
    continue_button->setEnabled(false);
    on_click(continue_button, &PillWalkthrough::advance);
    continue_ = continue_button;
    buttons->addWidget(continue_button);
    col->addLayout(buttons);
    col->addStretch(1);

    area_layout->addWidget(page);

    // The stage, hint and Continue pointers are already set when a builder runs. The default case
    // takes index 3 and anything above, so a further table entry needs its own case here.
    switch (substep_) {
        case 0:
            build_substep0();
            break;
        case 1:
            build_substep1();
            break;
        case 2:
            build_substep2();
            break;
        default:
            build_substep3();
            break;
    }
    // A layout would only show it from the event loop; handlers that run
    // before then must find the page as drawn.
    page->show();
}

// ---- completing, moving on and back --------------------------------------------

void PillWalkthrough::mark_done() {
    // Repeated reports of the same task change nothing until the next draw() clears the flag.
    if (substep_done_) {
        return;
    }
    substep_done_ = true;
    if (continue_) {
        continue_->setEnabled(true);
    }
    if (hint_) {
        hint_->setText(QStringLiteral("\u2713  Done! Click Continue to go on."));
        hint_->set_colors(ui::color("#3fb950"), ui::color("#0a1a0a"));
    }
}

// Sets the flag directly, as updating the hint and button would be wasted on a page about to be
// replaced.
void PillWalkthrough::skip() {
    substep_done_ = true;
    advance();
}

// With four entries, substep_ 2 becomes 3 and is drawn; at 3 the hook runs instead and substep_
// stays put.
void PillWalkthrough::advance() {
    if (!substep_done_) {
        return;
    }
    if (substep_ >= static_cast<int>(kSubsteps.size()) - 1) {
        // Done before the hook, so a second queued click on Finish is stale and can't call it
        // twice.
        cleanup();
        if (hooks_.finished) {
            hooks_.finished();
        }
        return;
    }
    ++substep_;
    draw();
}

void PillWalkthrough::go_back() {
    if (substep_ > 0) {
        --substep_;
    }
    draw();
}

// ---- pulse and hover ---------------------------------------------------------

namespace {

// A widget may be gone or of a kind without a border: both are ignored.
void set_border_of(QWidget* widget, const QColor& c) {
    if (auto* frame = qobject_cast<ui::RoundedFrame*>(widget)) {
        frame->set_border(c);
    } else if (auto* button = qobject_cast<FlatButton*>(widget)) {
        button->set_border(c);
    }
}

}  // namespace

// One pulse runs at a time. Starting another leaves the previous widget in whatever border colour
// it last had, unless stop_pulse() restored it first.
void PillWalkthrough::start_pulse(QWidget* widget) {
    pulse_job_.stop();
    pulse_widget_ = widget;
    pulse_active_ = true;
    pulse_state_ = 0;
    pulse_tick();
}

void PillWalkthrough::pulse_tick() {
    if (!pulse_active_) {
        return;
    }
    if (!pulse_widget_) {
        pulse_active_ = false;
        return;
    }
    // The modulo cycles through the colours: with three of them, states 0, 1, 2, 3 pick 0, 1, 2,
    // 0.
    set_border_of(pulse_widget_,
                  kPulseColors[static_cast<std::size_t>(pulse_state_) % kPulseColors.size()]);
    ++pulse_state_;
    pulse_job_.start(timings_.pulse_ms);
}

// Stops the running pulse whichever widget it is on; the argument only says whose border to
// restore, and null restores none.
void PillWalkthrough::stop_pulse(QWidget* widget, const QColor& restore_color) {
    pulse_active_ = false;
    pulse_job_.stop();
    if (widget != nullptr) {
        set_border_of(widget, restore_color);
    }
}

// The callbacks are copied into the hook, so the caller's may go out of scope. Both must be set,
// because calling an empty std::function throws.
void PillWalkthrough::bind_hover(QWidget* widget, const std::function<void()>& on_enter,
                                 const std::function<void()>& on_leave) {
    new EventHook(widget, [on_enter, on_leave](QEvent::Type type) {
        if (type == QEvent::Enter) {
            on_enter();
        } else if (type == QEvent::Leave) {
            on_leave();
        }
    });
}

// Cancels a pending collapse() only for the drawing the caller came from. A call carrying
// generation 5 after a redraw to 6 leaves the new page's hover timer running.
void PillWalkthrough::absorb_spurious_leave(std::uint64_t generation) {
    if (generation == stage_gen_) {
        hover_job_.stop();
    }
}

}  // namespace tavaro::onboarding
