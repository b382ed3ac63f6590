// The pill walkthrough and the confetti, offscreen. Timers run for real; the
// simulation's delays are shortened where a test watches it to the end, and
// every wait is generous.
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <set>
#include <string>

#include "support/event_loop.h"
#include "ui/common/rounded_frame.h"
#include "ui/onboarding/confetti.h"
#include "ui/onboarding/pill_walkthrough.h"
#include "ui/onboarding/walkthrough_tables.h"
#include "ui/onboarding/walkthrough_wave.h"
#include "ui/onboarding/walkthrough_widgets.h"
#include "ui/pill/wave_canvas.h"

using namespace tavaro;
using namespace tavaro::onboarding;
using namespace std::chrono_literals;

namespace {

// Drives the walkthrough by clicking its named buttons and sending it synthetic enter and leave
// events, then reads back colours, texts, sizes and timer states. Harness supplies the parent
// area, performs the first render and counts calls of the finish hook. Widgets are looked up by
// object name, while pump_until and pump_for run the event loop so that timers can fire between
// checks. The later tests check the frame border and the wave formula without a Harness, then step
// or time the confetti on a canvas of its own.
QColor hex(const char* s) {
    return QColor(QString::fromLatin1(s));
}

// A string_view need not end in a zero byte, so the length is passed along.
QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QColor text_color(const QWidget* w) {
    return w->palette().color(QPalette::WindowText);
}

// sendEvent delivers at once, so the widget's handler has run when this returns, and no real
// cursor movement is involved.
void send_enter(QWidget* w) {
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(w, &e);
}

void send_leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}

// A simulation short enough to watch to its end, each of its looks still
// shown long enough to be seen on a loaded machine.
WalkthroughTimings quick_simulation() {
    // The wave must stay up from sim_speak_ms to sim_think_ms and the thinking label from there to
    // sim_type_ms, so these gaps are kept much wider than the others; a test polling for either
    // look would miss it if they shrank too far.
    WalkthroughTimings t;
    t.wave_frame_ms = 5;
    t.typing_ms = 1;
    t.sim_record_ms = 100;
    t.sim_speak_ms = 300;
    t.sim_think_ms = 1'500;
    t.sim_type_ms = 3'000;
    return t;
}

// Polls more often than QTRY_VERIFY, for looks that last a second or so.
#define WAIT_FOR(cond) QVERIFY2(tavaro::test::pump_until([&] { return (cond); }), #cond)

// The wizard's content area (a QVBoxLayout without margins) and the
// walkthrough drawn into it.
class Harness {
  public:
    // The finish hook captures this, so it counts into the very Harness that owns the walkthrough.
    explicit Harness(WalkthroughTimings timings = {})
        : wt(PillWalkthrough::Hooks{[] { return std::string("Ctrl + F10"); },
                                    [this] { ++finished; }},
             timings) {
        area.resize(632, 440);
        auto* layout = new QVBoxLayout(&area);
        layout->setContentsMargins(0, 0, 0, 0);
        // What the wizard's previous step left behind.
        layout->addWidget(new QLabel(QStringLiteral("previous step"), &area));
        // A child reports isVisible() only while its ancestors are shown, so the visibility checks
        // depend on this call.
        area.show();
        // reset() sets the starting state and render_substep() draws it, so they run in this
        // order.
        wt.reset();
        wt.render_substep(&area);
    }

    // Searches the whole tree under area and gives null when the name is absent, which the tests
    // use to prove that a button is gone. Look widgets up again after a change of substep, because
    // the content is redrawn.
    template <typename T = QWidget>
    T* find(const char* name) const {
        return area.findChild<T*>(QString::fromLatin1(name));
    }
    FlatButton* button(const char* name) const { return find<FlatButton>(name); }
    ui::RoundedFrame* frame(const char* name) const { return find<ui::RoundedFrame>(name); }
    // The placeholder makes a comparison fail with a readable message where a null label would
    // crash the test.
    QString text(const char* name) const {
        auto* l = find<QLabel>(name);
        return l != nullptr ? l->text() : QStringLiteral("<missing>");
    }

    // Moves on with Skip and waits for the next substep to show.
    bool skip() {
        // Remembered before the click, so success means having moved on by exactly one. On the
        // last substep there is no Skip button and the result is false.
        const int from = wt.substep();
        if (button("wt_skip") == nullptr) {
            return false;
        }
        button("wt_skip")->click();
        return tavaro::test::pump_until([&] { return wt.substep() == from + 1; });
    }

    // The member order matters: area and finished exist before wt is built, and wt is destroyed
    // before the area it draws into.
    QWidget area;
    int finished = 0;
    PillWalkthrough wt;
};

}  // namespace

class WalkthroughTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Runs once before the tests and parks the pointer far away, so that no genuine enter or leave
    // event mixes with the synthetic ones.
    void initTestCase() { QCursor::setPos(-1000, -1000); }

    void draws_the_substep_in_place_of_the_previous_content() {
        Harness h;
        // The test has not run the event loop since the render, so the old label must already be
        // out of the widget tree; one merely queued for deletion would still be found here.
        for (const QLabel* l : h.area.findChildren<QLabel*>()) {
            QVERIFY(l->text() != QStringLiteral("previous step"));
        }
        QCOMPARE(h.area.layout()->count(), 1);
        QCOMPARE(h.text("wt_counter"), QStringLiteral("Step 1 of 4"));
        QCOMPARE(h.text("wt_title"), QStringLiteral("Hover over your Tavaro"));
        QCOMPARE(h.text("wt_hint"), QStringLiteral("\U0001F446  Move your cursor over the pill"));
        QCOMPARE(h.text("wt_hotkey"), QStringLiteral("Ctrl + F10"));
        QCOMPARE(h.frame("wt_stage")->height(), 200);
        // Blue marks the current substep's dot and grey one still to come; a completed one turns
        // green, as the last substep shows.
        QCOMPARE(h.frame("wt_dot_0")->background(), hex("#58a6ff"));
        QCOMPARE(h.frame("wt_dot_1")->background(), hex("#21262d"));
        QVERIFY(h.button("wt_back") == nullptr);
    }

    // Continue waits for the task; Skip moves on at once on 0 to 2, and the
    // last substep has none, a taller stage and Finish.
    void continue_waits_for_the_task_and_skip_moves_on() {
        Harness h;
        QVERIFY(!h.button("wt_continue")->isEnabled());
        // Calling advance() directly must be refused as well, so the rule does not rest on the
        // disabled button alone.
        h.wt.advance();
        QCOMPARE(h.wt.substep(), 0);

        // Hovering over the pill is the whole task of substep 0.
        send_enter(h.frame("wt_idle_pill"));
        QVERIFY(h.wt.substep_done());
        QVERIFY(h.button("wt_continue")->isEnabled());
        QCOMPARE(h.text("wt_hint"), QStringLiteral("\u2713  Done! Click Continue to go on."));
        QCOMPARE(h.find<Badge>("wt_hint")->text_color(), hex("#3fb950"));
        h.button("wt_continue")->click();
        QTRY_COMPARE(h.wt.substep(), 1);
        // Completion belongs to one substep and is cleared on arrival at the next.
        QVERIFY(!h.wt.substep_done());
        QVERIFY(!h.button("wt_continue")->isEnabled());

        for (int n = 1; n <= 2; ++n) {
            QVERIFY(h.button("wt_back") != nullptr);
            QVERIFY(h.skip());
            QCOMPARE(h.wt.substep(), n + 1);
            // The counter starts at 1 and the skip has already moved on, hence the 2: at n = 1 the
            // walkthrough is now on substep 2 and shows "Step 3 of 4".
            QCOMPARE(h.text("wt_counter"), QStringLiteral("Step %1 of 4").arg(n + 2));
        }
        QVERIFY(h.button("wt_skip") == nullptr);
        QCOMPARE(h.button("wt_continue")->text(), QStringLiteral("Finish \u2713"));
        QCOMPARE(h.button("wt_continue")->fill(), hex("#238636"));
        QVERIFY(!h.button("wt_continue")->isEnabled());
        QCOMPARE(h.frame("wt_stage")->height(), 240);
        QCOMPARE(h.frame("wt_dot_0")->background(), hex("#3fb950"));
        QCOMPARE(h.frame("wt_dot_3")->background(), hex("#58a6ff"));
        // With the last task undone, advance() must not reach the finish hook either.
        h.wt.advance();
        QCOMPARE(h.finished, 0);
    }

    void the_pulse_cycles_its_colours_on_the_idle_pill() {
        WalkthroughTimings t;
        // Slow enough for the polling below to catch a colour before the next one replaces it.
        t.pulse_ms = 60;
        Harness h(t);
        QVERIFY(h.wt.pulse_active());
        std::set<QRgb> seen;
        // The set ignores repeats, so it does not matter where in the cycle the polling begins. It
        // stops at three distinct colours, and the comparison afterwards fails if one of them is a
        // stranger.
        QVERIFY(tavaro::test::pump_until([&] {
            seen.insert(h.frame("wt_idle_pill")->border().rgb());
            return seen.size() == 3;
        }));
        const std::set<QRgb> expected = {hex("#21262d").rgb(), hex("#1f3a5f").rgb(),
                                         hex("#58a6ff").rgb()};
        QCOMPARE(seen, expected);
    }

    void hover_opens_the_controls_and_folds_them_80_ms_after_leaving() {
        Harness h;
        ui::RoundedFrame* idle = h.frame("wt_idle_pill");
        ui::RoundedFrame* panel = h.frame("wt_controls");
        QVERIFY(idle->isVisible() && !panel->isVisible());

        // The swap itself reports a leave right after the enter: absorbed.
        send_enter(idle);
        send_leave(idle);
        QVERIFY(!idle->isVisible() && panel->isVisible());
        QVERIFY(!h.wt.pulse_active() && !h.wt.pulse_pending());
        // The hover stops the pulse and leaves the border in the colour of Transform, the output
        // mode a visit starts with.
        QCOMPARE(idle->border(), hex("#1a7a1a"));
        // Once no collapse is pending, a further 300 ms is well past the 80 ms delay, so a fold
        // that was still on its way would show.
        QTRY_VERIFY(!h.wt.collapse_pending());
        tavaro::test::pump_for(300ms);
        QVERIFY(panel->isVisible());

        // Panel to one of its buttons, and a brief excursion off the pill.
        for (QWidget* back_on :
             {static_cast<QWidget*>(h.button("wt_mode_btn")), static_cast<QWidget*>(panel)}) {
            // The event loop does not run between this leave and the enter below, so the collapse
            // timer cannot fire first; what is tested is that the enter cancels it.
            send_leave(panel);
            QVERIFY(h.wt.collapse_pending());
            send_enter(back_on);
            QVERIFY(!h.wt.collapse_pending());
            QVERIFY(panel->isVisible());
        }

        // Once the last enter's absorbing of a spurious leave has run.
        tavaro::test::pump_for(50ms);
        // Leaving by way of a button inside the panel must fold the controls just as leaving the
        // panel does.
        send_leave(h.button("wt_type_btn"));
        QTRY_VERIFY(idle->isVisible());
        QVERIFY(!panel->isVisible());
        // Folding brings the idle pill back but does not restart the pulse, since the task is
        // already done.
        QVERIFY(!h.wt.pulse_active());
        QCOMPARE(idle->border(), hex("#1a7a1a"));
        send_enter(idle);
        QVERIFY(panel->isVisible());
    }

    void three_output_mode_clicks_come_back_to_transform() {
        Harness h;
        QVERIFY(h.skip());
        // Clicks update this button in place, so the pointer stays good for the whole loop.
        FlatButton* type = h.button("wt_type_btn");
        // On this substep the controls are open from the start, without a hover.
        QVERIFY(h.frame("wt_controls")->isVisible());
        QVERIFY(h.wt.pulse_active());

        struct Expect {
            const char* label;
            const char* color;
        };
        // The button starts on Transform, so the first click shows Transcribe and the third wraps
        // round to index 0. The mode's colour goes to the button's fill and border and to the idle
        // pill's border.
        const Expect cycle[] = {
            {"Transcribe", "#5a2d82"}, {"Translate", "#1a4a7a"}, {"Transform", "#1a7a1a"}};
        for (const Expect& e : cycle) {
            type->click();
            QVERIFY(h.wt.substep_done());
            QVERIFY(!h.wt.pulse_active());
            QCOMPARE(type->text(), QString::fromLatin1(e.label));
            QCOMPARE(type->fill(), hex(e.color));
            QCOMPARE(type->border(), hex(e.color));
            QCOMPARE(h.frame("wt_idle_pill")->border(), hex(e.color));
        }
        QCOMPARE(h.wt.type_idx(), 0);
    }

    void back_from_the_mode_substep_keeps_the_chosen_output_mode() {
        Harness h;
        QVERIFY(h.skip());
        h.button("wt_type_btn")->click();
        // Continue works here because the click on the output mode completed substep 1.
        h.button("wt_continue")->click();
        QTRY_COMPARE(h.wt.substep(), 2);
        QCOMPARE(h.button("wt_type_btn")->text(), QStringLiteral("Transcribe"));
        // The new substep has its own task, so a pulse starts again although the last one was
        // stopped.
        QVERIFY(h.wt.pulse_active());
        h.button("wt_mode_btn")->click();
        QCOMPARE(h.button("wt_mode_btn")->text(), QStringLiteral("Mode: PTT"));
        QCOMPARE(h.button("wt_mode_btn")->border(), hex("#2d4a6e"));
        QVERIFY(h.wt.substep_done() && !h.wt.pulse_active());

        h.button("wt_back")->click();
        QTRY_COMPARE(h.wt.substep(), 1);
        // Going back makes the task due again, even though the choice made there is kept.
        QVERIFY(!h.wt.substep_done());
        QVERIFY(!h.button("wt_continue")->isEnabled());
        QCOMPARE(h.button("wt_type_btn")->text(), QStringLiteral("Transcribe"));
        QCOMPARE(h.button("wt_type_btn")->fill(), hex("#5a2d82"));
        // The pill's border shows the kept output mode rather than falling back to the green of
        // Transform.
        QCOMPARE(h.frame("wt_idle_pill")->border(), hex("#5a2d82"));
        QVERIFY(h.wt.pulse_active() && h.wt.pulse_pending());
        QCOMPARE(h.button("wt_mode_btn")->text(), QStringLiteral("Mode: PTT"));

        // A new visit starts again on Transform and Toggle.
        h.wt.reset();
        // Both choices live in the walkthrough and not in the widgets, so they survive redraws
        // until reset() clears them.
        h.wt.render_substep(&h.area);
        QCOMPARE(h.wt.substep(), 0);
        QCOMPARE(h.button("wt_type_btn")->text(), QStringLiteral("Transform"));
        QCOMPARE(h.button("wt_mode_btn")->text(), QStringLiteral("Mode: Toggle"));
    }

    void the_simulation_types_the_text_and_finish_moves_the_wizard_on() {
        Harness h(quick_simulation());
        // Fixes the random choices for a repeatable run; the phrase check below still accepts any
        // entry of the table.
        h.wt.seed(7);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(h.skip());
        }
        QCOMPARE(h.frame("wt_sim_pill")->border(), hex("#1a7a1a"));
        QVERIFY(h.wt.pulse_active());
        h.button("wt_simulate")->click();
        QVERIFY(!h.wt.pulse_active());
        // The button disappears when the simulation gets under way, so it is looked up by name on
        // each poll and no pointer to it is kept.
        QTRY_VERIFY(h.button("wt_simulate") == nullptr);
        QCOMPARE(h.frame("wt_compose_box")->border(), hex("#58a6ff"));
        QCOMPARE(text_color(h.find<QLabel>("wt_flow_0")), hex("#58a6ff"));

        WAIT_FOR(h.wt.wave_active());
        // The simulation resizes and recolours this one frame, so the pointer serves up to the end
        // of the typing.
        ui::RoundedFrame* pill = h.frame("wt_sim_pill");
        QCOMPARE(pill->width(), 110);
        QCOMPARE(pill->border(), hex("#ff5555"));
        QCOMPARE(h.frame("wt_compose_box")->border(), hex("#30363d"));
        QTRY_VERIFY(h.find<pill::WaveCanvas>("wt_wave")->has_bars());

        WAIT_FOR(h.find<QLabel>("wt_thinking")->isVisible());
        // The wave's timer must have stopped too, not just its canvas been hidden.
        QVERIFY(!h.wt.wave_active() && !h.wt.wave_pending());
        QVERIFY(!h.find<pill::WaveCanvas>("wt_wave")->isVisible());
        // Back from the 110 px of the recording look to the pill's resting width.
        QCOMPARE(pill->width(), 78);
        QCOMPARE(pill->background(), hex("#22aa22"));
        QCOMPARE(pill->border(), hex("#55ff55"));
        const QString phrase = h.text("wt_thinking");
        QVERIFY(std::any_of(kThinkingPhrases.begin(), kThinkingPhrases.end(),
                            [&](std::string_view p) { return qs(p) == phrase; }));

        // The substep counts as done only when the typing has ended, so the full text can be
        // compared straight away.
        QTRY_VERIFY(h.wt.substep_done());
        QCOMPARE(h.text("wt_compose_body"), qs(kSimulatedText));
        // QString counts UTF-16 units, so this pins the length of the converted text and not its
        // number of bytes.
        QCOMPARE(qs(kSimulatedText).size(), 73);
        QVERIFY(!h.find<QLabel>("wt_thinking")->isVisible());
        QCOMPARE(pill->background(), hex("#151515"));
        QCOMPARE(pill->border(), hex("#1a7a1a"));
        // The first three stages have turned green as finished, while the last one stays blue even
        // after the typing ends.
        const char* flow[] = {"#3fb950", "#3fb950", "#3fb950", "#58a6ff"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(text_color(h.find<QLabel>(qPrintable(QStringLiteral("wt_flow_%1").arg(i)))),
                     hex(flow[i]));
        }
        QVERIFY(h.button("wt_continue")->isEnabled());
        h.button("wt_continue")->click();
        QTRY_COMPARE(h.finished, 1);
    }

    void leaving_mid_simulation_leaves_nothing_of_it() {
        WalkthroughTimings t;
        // Kept short so that the wait below outlasts the abandoned run. Even if the four delays
        // ran one after another, 650 ms, and each of the 73 characters took 20 ms, 1460 ms, it
        // would all be over after 2110 ms of the 2500.
        t.typing_ms = 20;
        t.sim_record_ms = 50;
        t.sim_speak_ms = 100;
        t.sim_think_ms = 200;
        t.sim_type_ms = 300;
        Harness h(t);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(h.skip());
        }
        h.button("wt_simulate")->click();
        // Back is clicked before the event loop runs again, so the stages of the simulation still
        // lie ahead and would strike the redrawn substep if they were not cancelled.
        h.button("wt_back")->click();
        QTRY_COMPARE(h.wt.substep(), 2);
        QVERIFY(h.skip());

        // Past every step of the old simulation, typing included.
        tavaro::test::pump_for(2500ms);
        QVERIFY(!h.wt.substep_done());
        QCOMPARE(h.text("wt_compose_body"), QString());
        QVERIFY(!h.wt.wave_active());
        QVERIFY(!h.find<QLabel>("wt_thinking")->isVisible());
        QCOMPARE(h.frame("wt_sim_pill")->width(), 78);
        QCOMPARE(h.frame("wt_sim_pill")->border(), hex("#1a7a1a"));
        QCOMPARE(h.frame("wt_compose_box")->border(), hex("#30363d"));
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(text_color(h.find<QLabel>(qPrintable(QStringLiteral("wt_flow_%1").arg(i)))),
                     hex("#4d5566"));
        }
        // The substep is offered afresh, with its button and its pulse.
        QVERIFY(h.button("wt_simulate") != nullptr);
        QVERIFY(h.wt.pulse_active());

        // A simulation mid-typing whose stage the wizard leaves.
        h.button("wt_simulate")->click();
        WAIT_FOR(!h.text("wt_compose_body").isEmpty());
        // QPointer turns null if the label is destroyed. That it is still set after the wait shows
        // that the text stood still because typing stopped, not because the label was gone.
        QPointer<QLabel> body = h.find<QLabel>("wt_compose_body");
        h.wt.cleanup();
        // Taken after cleanup() and before the event loop runs, so a single further typing tick
        // would make a difference.
        const QString typed = body->text();
        tavaro::test::pump_for(600ms);
        QVERIFY(body);
        QCOMPARE(body->text(), typed);
        // Typing that was cut short must not count as a completed task.
        QVERIFY(!h.wt.substep_done());
    }

    void cleanup_stops_every_animation_and_timer() {
        WalkthroughTimings t = quick_simulation();
        // Delays the thinking stage so that the wave is still running when cleanup() is called;
        // otherwise it could have stopped by itself.
        t.sim_think_ms = 2'000;
        t.sim_type_ms = 2'100;
        Harness h(t);
        // A leave without an earlier enter still arms the collapse timer, which gives cleanup()
        // two pending timers to stop.
        send_leave(h.frame("wt_idle_pill"));
        QVERIFY(h.wt.pulse_pending() && h.wt.collapse_pending());
        h.wt.cleanup();
        QVERIFY(!h.wt.pulse_active() && !h.wt.pulse_pending() && !h.wt.collapse_pending());

        // cleanup() keeps the current substep, so rendering starts again at 0 and three skips
        // reach the simulation.
        h.wt.render_substep(&h.area);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(h.skip());
        }
        h.button("wt_simulate")->click();
        QTRY_VERIFY(h.wt.wave_pending());
        h.wt.cleanup();
        QVERIFY(!h.wt.wave_active() && !h.wt.wave_pending());
        // auto makes a copy, which later frames cannot alter.
        const auto bars = h.find<pill::WaveCanvas>("wt_wave")->bar_heights();
        tavaro::test::pump_for(100ms);
        // Bar 4 is the middle one, where the wave formula damps the movement least. At 5 ms a
        // frame, the 100 ms wait would have covered about 20 frames.
        QCOMPARE(h.find<pill::WaveCanvas>("wt_wave")->bar_heights()[4], bars[4]);
    }

    // The mock's frames use border widths of 0, 1 and 2 px: the border lies
    // inside the frame's edge, as wide as asked, and 0 leaves the fill alone.
    void frames_draw_their_border_inside_their_edge_data() {
        // QtTest calls this function first and then runs the test of the same name once for each
        // row.
        QTest::addColumn<int>("border_width");
        QTest::newRow("no border") << 0;
        QTest::newRow("1 px") << 1;
        QTest::newRow("2 px") << 2;
    }
    void frames_draw_their_border_inside_their_edge() {
        QFETCH(int, border_width);
        ui::RoundedFrame frame(nullptr, hex("#151515"), hex("#ff5555"), 10, border_width);
        frame.resize(78, 40);
        // Grabbing renders the frame into an image, so it need not be shown.
        const QImage img = frame.grab().toImage();
        // In from the middle of each edge, away from the rounded corners.
        for (int in = 0; in < 4; ++in) {
            // With a width of 2, the pixels at 0 and 1 must have the border colour and those at 2
            // and 3 the fill. With 0 the condition never holds and the fill starts at the very
            // edge.
            const QColor expected = in < border_width ? hex("#ff5555") : hex("#151515");
            QCOMPARE(img.pixelColor(in, 20), expected);
            QCOMPARE(img.pixelColor(77 - in, 20), expected);
            // In these two checks the first 39 is the middle column of the 78 px width; in the
            // next line the second 39 is the bottom row of the 40 px height.
            QCOMPARE(img.pixelColor(39, in), expected);
            QCOMPARE(img.pixelColor(39, 39 - in), expected);
        }
    }

    void wave_bars_follow_the_formula() {
        const char* colours[] = {"#c94646", "#d94c4c", "#ea5252", "#f95757", "#ff5959",
                                 "#f95757", "#ea5252", "#d94c4c", "#c94646"};
        // The bars fit the canvas: the last one lies at 10 + 8 * 11 = 98, within the width of 108.
        const pill::WaveLayout layout = wave_layout();
        QCOMPARE(layout.size, QSize(108, 18));
        QCOMPARE(layout.first_x, 10.0);
        QCOMPARE(layout.spacing, 11.0);
        QCOMPARE(layout.middle_y, 11.0);
        const double phase = 0.25;
        const double level = 3.6;
        const auto heights = wave_heights(phase, level);
        for (int i = 0; i < 9; ++i) {
            const auto at = static_cast<std::size_t>(i);
            QCOMPARE(layout.colors[at], hex(colours[i]));
            // A bell curve around bar 4: the factor is 1 there and about 0.28 at bars 0 and 8.
            const double e = std::exp(-0.08 * (i - 4) * (i - 4));
            // For bar 4 the sine of 0.25 + 2.8 is about 0.091, so the height is 2 + 5.6 * 0.091 *
            // 1.3, about 2.67. The 2 is the least height a bar can have.
            const double h = 2 + (level + 2) * std::abs(std::sin(phase + 0.7 * i)) * e * 1.3;
            // The cap matters in the last check: there the sine is 1, so the formula gives 2 + 22
            // * 1.3 = 30.6 and the result must be 18.
            QVERIFY(std::abs(heights[at] - std::min(h, 18.0)) < 1e-9);
        }
        // Bar 4 at its peak is cut at the canvas's height.
        QCOMPARE(wave_heights(std::numbers::pi / 2 - 2.8, 20.0)[4], 18.0);
    }

    // ---- confetti -------------------------------------------------------------

    void confetti_keeps_36_particles_and_one_text() {
        ConfettiCanvas canvas;
        canvas.resize(620, 180);
        Confetti confetti;
        // A fixed seed gives the same particles on each run, so a failure can be repeated.
        confetti.seed(42);
        confetti.start_confetti(&canvas);
        QVERIFY(confetti.running());
        // start_confetti() draws its first frame before it returns; no event loop has run yet.
        QCOMPARE(canvas.congratulation_count(), 1);
        // The first frame draws the particles where they were created.
        QCOMPARE(static_cast<int>(canvas.drawn_confetti().size()), 36);
        const std::set<QRgb> colours = {hex("#58a6ff").rgb(), hex("#3fb950").rgb(),
                                        hex("#d2a8ff").rgb(), hex("#ffa657").rgb(),
                                        hex("#ff7b72").rgb(), hex("#79c0ff").rgb()};
        for (const ConfettiParticle& c : canvas.drawn_confetti()) {
            // Positions start on whole pixels, 10 px in from either side of the 620 px canvas and
            // at or above its top edge.
            QVERIFY(c.x >= 10 && c.x <= 610 && c.x == std::floor(c.x));
            QVERIFY(c.y >= -40 && c.y <= 0 && c.y == std::floor(c.y));
            QVERIFY(c.size >= 5 && c.size <= 10);
            QVERIFY(c.dy >= 1.5 && c.dy <= 3.5);
            QVERIFY(c.drift >= -0.8 && c.drift <= 0.8);
            QVERIFY(colours.count(c.colour.rgb()) == 1);
        }

        // Every particle falls past the bottom at least once in 160 frames.
        int recycled = 0;
        for (int frame = 0; frame < 400; ++frame) {
            // This has to be a copy, because animate_confetti() changes the list that
            // confetti_items() returns.
            const auto before = confetti.confetti_items();
            // Frames are stepped by hand without running the event loop, so the confetti's own
            // timer cannot slip one in between the two readings.
            confetti.animate_confetti();
            const auto& after = confetti.confetti_items();
            QCOMPARE(static_cast<int>(after.size()), 36);
            QCOMPARE(static_cast<int>(canvas.drawn_confetti().size()), 36);
            for (std::size_t i = 0; i < after.size(); ++i) {
                const ConfettiParticle& b = before[i];
                const ConfettiParticle& a = after[i];
                // On this 180 px canvas a particle is recycled when its next y would pass 200. One
                // at 199 falling by 1.5 would reach 200.5, so it goes back above the top instead
                // of moving on.
                if (b.y + b.dy > 200) {
                    ++recycled;
                    QVERIFY(a.y >= -30 && a.y <= -5 && a.y == std::floor(a.y));
                    QVERIFY(a.x >= 10 && a.x <= 610 && a.x == std::floor(a.x));
                } else {
                    QCOMPARE(a.y, b.y + b.dy);
                    QCOMPARE(a.x, b.x + b.drift);
                }
                // Recycling gives a particle a new position but keeps its size, speed, colour and
                // shape.
                QCOMPARE(a.size, b.size);
                QCOMPARE(a.dy, b.dy);
                QCOMPARE(a.colour, b.colour);
                QVERIFY(a.shape == b.shape);
            }
        }
        QVERIFY(recycled >= 36);
        // The text is drawn once at the start and must not pile up with the frames.
        QCOMPARE(canvas.congratulation_count(), 1);
        QVERIFY(confetti.running());
    }

    void confetti_restart_replaces_and_stop_ends_it() {
        ConfettiCanvas canvas;
        Confetti confetti;
        // Frames 1 ms apart let the 50 ms waits below span many of them.
        confetti.set_frame_ms(1);
        confetti.seed(1);
        confetti.start_confetti(&canvas);
        const auto first = confetti.confetti_items();
        // Another seed makes the second set differ from the first. One coordinate may still
        // coincide by chance, so a difference in either is enough.
        confetti.seed(2);
        confetti.start_confetti(&canvas);
        QCOMPARE(static_cast<int>(confetti.confetti_items().size()), 36);
        QVERIFY(confetti.confetti_items()[0].x != first[0].x ||
                confetti.confetti_items()[0].y != first[0].y);
        tavaro::test::pump_for(50ms);
        // Were the first run's particles still on the canvas, there would be 72.
        QCOMPARE(static_cast<int>(canvas.drawn_confetti().size()), 36);
        QCOMPARE(canvas.congratulation_count(), 1);

        confetti.stop_confetti();
        QVERIFY(!confetti.running());
        QVERIFY(confetti.confetti_items().empty());
        // Stopping empties the particle list but leaves the last drawing on the canvas, so there
        // is still an element to read. Its y must not change once the timer has stopped.
        const double y = canvas.drawn_confetti()[0].y;
        tavaro::test::pump_for(50ms);
        QCOMPARE(canvas.drawn_confetti()[0].y, y);
    }

    void confetti_on_a_gone_canvas_draws_and_schedules_nothing() {
        Confetti confetti;
        // A null canvas is accepted and starts nothing.
        confetti.start_confetti(nullptr);
        QVERIFY(!confetti.running());
        QVERIFY(confetti.confetti_items().empty());

        confetti.set_frame_ms(1);
        auto canvas = std::make_unique<ConfettiCanvas>();
        confetti.start_confetti(canvas.get());
        QVERIFY(confetti.running());
        // Destroys the canvas while the animation runs. The confetti must notice this by itself,
        // which may take until its next frame, hence the polling.
        canvas.reset();
        QTRY_VERIFY(!confetti.running());
        tavaro::test::pump_for(20ms);
        QVERIFY(!confetti.running());
    }
};

QTEST_MAIN(WalkthroughTest)
#include "walkthrough_test.moc"
