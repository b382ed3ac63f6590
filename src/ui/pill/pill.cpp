/*
 * Runs a small floating window that shows the state of a dictation and unfolds into a panel of
 * buttons under the pointer. Two frames fill the same window and take turns: one holds the status
 * text, wave and cancel button, the other the controls. Pointer events reach one event filter,
 * which starts expanding, shrinking or dragging; outside calls set the status and size. The sizes
 * derive from one stored position, that of the pill at base width, so each shape can return to it.
 * Single-shot timers drive the animations and delayed resets, and those resets ask whether a
 * recording runs before they change the look.
 */
#include "ui/pill/pill.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <exception>

#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "hotkey/key_tables.h"
#include "ui/common/looks.h"
#include "ui/common/rounded_frame.h"
#include "ui/pill/wave_canvas.h"

namespace tavaro::pill {
namespace {

// Child widgets inherit these colours from the window wherever no style sheet or palette of their
// own overrides them.
QPalette dark_palette() {
    QPalette pal;
    pal.setColor(QPalette::Window, ui::color("#1a1a1a"));
    pal.setColor(QPalette::WindowText, kButtonText);
    pal.setColor(QPalette::Base, ui::color("#1e1e1e"));
    pal.setColor(QPalette::AlternateBase, ui::color("#252525"));
    pal.setColor(QPalette::Text, kButtonText);
    pal.setColor(QPalette::Button, ui::color("#2b2b2b"));
    pal.setColor(QPalette::ButtonText, kButtonText);
    pal.setColor(QPalette::ToolTipBase, ui::color("#1e1e1e"));
    pal.setColor(QPalette::ToolTipText, QColor(Qt::white));
    pal.setColor(QPalette::Highlight, ui::color("#1f538d"));
    pal.setColor(QPalette::HighlightedText, QColor(Qt::white));
    return pal;
}

}  // namespace

// The window and the settings are held by reference and must outlive the pill. Some hooks are
// already called during construction, so whatever they reach must be ready by then; a hook left
// empty falls back to a default. Both frames must exist before the first set_window, which lays
// out the children of both.
Pill::Pill(QWidget& window, SettingsStore& settings, PillHooks hooks, PillTimings timings)
    : QObject(nullptr),
      window_(window),
      settings_(settings),
      hooks_(std::move(hooks)),
      timings_(timings),
      rng_(std::random_device{}()) {
    // None of these four repeats by itself: a callback that wants another round starts its timer
    // again, so returning early is enough to end a chain.
    for (QTimer* t : {&shrink_job_, &watchdog_job_, &anim_timer_, &wave_timer_}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
    }
    connect(&shrink_job_, &QTimer::timeout, this, &Pill::do_shrink);
    connect(&watchdog_job_, &QTimer::timeout, this, &Pill::watchdog_timeout);
    connect(&wave_timer_, &QTimer::timeout, this, &Pill::animate_wave);
    connect(&anim_timer_, &QTimer::timeout, this, [this] {
        // The step is taken out of the slot before it runs, because it usually schedules its
        // successor into that same slot and would otherwise overwrite the function being executed.
        auto next = std::move(anim_next_);
        anim_next_ = {};
        if (next) {
            next();
        }
    });
    connect(&topmost_timer_, &QTimer::timeout, this, &Pill::keep_topmost);
    notice_job_.setSingleShot(true);
    connect(&notice_job_, &QTimer::timeout, this, [this] {
        settle_ready();
        update_pill_size(PillSize::base);
    });

    // Read before the first apply_shape, which depends on it. Without the hook the pill assumes no
    // compositor and cuts its outline with a mask.
    compositing_ = hooks_.compositor_running ? hooks_.compositor_running() : false;
    setup_window();
    build_status_frame();
    build_controls_frame();

    const QSize screen = screen_size();
    // The stored position is the left edge and top of the base-width pill, also while the window
    // is wider or taller. On a 1920 x 1080 screen it starts at 960 minus half the base width, with
    // its top at 1000.
    x_pos_ = screen.width() / 2 - kBaseWidth / 2;
    y_pos_ = screen.height() - 80;
    set_window(QRect(x_pos_, y_pos_, kBaseWidth, kPillHeight));

    keep_topmost();
    topmost_timer_.start(timings_.topmost_ms);
}

Pill::~Pill() {
    if (cancel_tooltip_) {
        // The tooltip is a child of the window, not of the pill, and would otherwise stay until
        // the window goes.
        delete cancel_tooltip_.data();
    }
}

// ---- window and widgets ---------------------------------------------------

void Pill::setup_window() {
    window_.setWindowTitle(QStringLiteral("Tavaro"));
    // A click on the pill must leave the keyboard focus with the application
    // the user dictates into.
    window_.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                           Qt::WindowDoesNotAcceptFocus);
    window_.setAttribute(Qt::WA_ShowWithoutActivating);
    // Leaves the pixels outside the rounded frames see-through where a compositor blends them;
    // apply_shape handles the other case.
    window_.setAttribute(Qt::WA_TranslucentBackground);
    window_.setWindowOpacity(0.8);
    window_.setPalette(dark_palette());
    window_.setFocusPolicy(Qt::NoFocus);
    window_.installEventFilter(this);

    // tavaro.ico beside the executable (where the installer puts it; the
    // working folder is elsewhere when the sign-in autostart launches the
    // app), then in the working folder, then the desktop's icon theme (the
    // Linux package). A missing or unreadable icon is ignored.
    QIcon icon;
    for (const QString& path :
         {QCoreApplication::applicationDirPath() + QStringLiteral("/tavaro.ico"),
          QStringLiteral("tavaro.ico")}) {
        if (QFile::exists(path)) {
            icon = QIcon(path);
            // An icon made from a path is not null even when its file holds no readable image, so
            // the list of sizes is the test.
            if (!icon.availableSizes().isEmpty()) {
                break;
            }
        }
    }
    if (icon.availableSizes().isEmpty()) {
        icon = QIcon::fromTheme(QStringLiteral("tavaro"));
    }
    if (!icon.isNull()) {
        window_.setWindowIcon(icon);
    }
}

void Pill::build_status_frame() {
    status_frame_ =
        new ui::RoundedFrame(&window_, kReadyBg, mode_type_color(mode_type()), kCornerRadius);
    status_frame_->setObjectName(QStringLiteral("status_frame"));

    status_indicator_ = new QLabel(QString(), status_frame_);
    status_indicator_->setObjectName(QStringLiteral("status_indicator"));
    status_indicator_->setFont(pill_font(9, true));
    status_indicator_->setAlignment(Qt::AlignCenter);
    ui::set_text_color(status_indicator_, kLabelIdle);

    wave_canvas_ = new WaveCanvas(status_frame_, pill_wave_layout(), kReadyBg);
    wave_canvas_->setObjectName(QStringLiteral("wave_canvas"));
    wave_canvas_->hide();

    cancel_btn_ = new QPushButton(QStringLiteral("\u00d7"), status_frame_);
    cancel_btn_->setObjectName(QStringLiteral("cancel_btn"));
    cancel_btn_->setFixedSize(kCancelSize, kCancelSize);
    cancel_btn_->setFont(pill_font(11, true));
    cancel_btn_->setCursor(Qt::PointingHandCursor);
    cancel_btn_->setFocusPolicy(Qt::NoFocus);
    cancel_btn_->setFlat(true);
    cancel_btn_->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: #ff5555; border: none; padding: 0px; }"));
    cancel_btn_->hide();
    connect(cancel_btn_, &QPushButton::clicked, this, &Pill::cancel_dictation);

    // Mouse events go first to the child under the pointer, so the children carry the same filter
    // as the window; hovering and dragging then work wherever the pointer lands.
    for (QWidget* w : std::initializer_list<QWidget*>{status_frame_, status_indicator_,
                                                      wave_canvas_, cancel_btn_}) {
        w->installEventFilter(this);
    }
}

void Pill::build_controls_frame() {
    controls_frame_ = new ui::RoundedFrame(&window_, kControlsBg, kControlsBorder, kCornerRadius);
    controls_frame_->setObjectName(QStringLiteral("controls_frame"));
    controls_frame_->hide();

    header_frame_ = new QWidget(controls_frame_);
    header_frame_->setObjectName(QStringLiteral("header_frame"));

    info_label_ = new QLabel(header_frame_);
    info_label_->setObjectName(QStringLiteral("info_label"));
    info_label_->setFont(pill_font(9, true));
    info_label_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    ui::set_text_color(info_label_, kHeaderText);
    info_label_->setText(QString::fromStdString(
        hotkey::format_hotkey_display(settings_.get(settings::kHotkeyKeys))));

    auto make_button = [this](const char* name) {
        auto* b = new QPushButton(controls_frame_);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(kButtonWidth, kButtonHeight);
        b->setFont(pill_font(kButtonFontSize, false));
        b->setFocusPolicy(Qt::NoFocus);
        // The buttons are filtered for Enter and Leave, so the pill stays open while the pointer
        // is on one. They are not among the draggable widgets, and their clicks pass through.
        b->installEventFilter(this);
        return b;
    };
    mode_btn_ = make_button("mode_btn");
    mode_type_btn_ = make_button("mode_type_btn");
    settings_btn_ = make_button("settings_btn");
    history_btn_ = make_button("history_btn");
    quit_btn_ = make_button("quit_btn");

    style_button(mode_btn_, kModeButton.color, kModeButton.hover);
    refresh_mode_button();
    refresh_mode_type_button();
    settings_btn_->setText(QStringLiteral("Settings"));
    style_button(settings_btn_, kSettingsButton.color, kSettingsButton.hover);
    history_btn_->setText(QStringLiteral("History"));
    style_button(history_btn_, kHistoryButton.color, kHistoryButton.hover);
    quit_btn_->setText(QStringLiteral("Quit"));
    style_button(quit_btn_, kQuitButton.color, kQuitButton.hover);

    connect(mode_btn_, &QPushButton::clicked, this, &Pill::toggle_mode);
    connect(mode_type_btn_, &QPushButton::clicked, this, &Pill::cycle_mode_type);
    connect(settings_btn_, &QPushButton::clicked, this, [this] {
        // Without its hook the button does nothing; the next two follow the same pattern.
        if (hooks_.open_settings_window) {
            hooks_.open_settings_window();
        }
    });
    connect(history_btn_, &QPushButton::clicked, this, [this] {
        if (hooks_.open_history_window) {
            hooks_.open_history_window();
        }
    });
    connect(quit_btn_, &QPushButton::clicked, this, [this] {
        if (hooks_.quit_app) {
            hooks_.quit_app();
        }
    });

    for (QWidget* w :
         std::initializer_list<QWidget*>{controls_frame_, header_frame_, info_label_}) {
        w->installEventFilter(this);
    }
}

void Pill::style_button(QPushButton* b, const QColor& color, const QColor& hover) {
    // The properties keep the current colours readable as plain values beside the style sheet.
    // Passing the same colour twice switches the hover effect off, as the unavailable mode does.
    b->setProperty("color", color.name());
    b->setProperty("hover_color", hover.name());
    b->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %3; border: none; "
                       "border-radius: %4px; padding: 0px; }"
                       "QPushButton:hover { background-color: %2; }")
            .arg(color.name(), hover.name(), kButtonText.name(), QString::number(kButtonRadius)));
}

void Pill::refresh_mode_button() {
    mode_btn_->setText(mode_button_text(settings_.get(settings::kHotkeyStyle)));
}

void Pill::refresh_mode_type_button() {
    const std::string mt = mode_type();
    mode_type_btn_->setText(mode_type_label(mt));
    // An empty reason means that the mode can be used.
    std::string reason = mode_unavailable_reason(mt);
    if (reason.empty()) {
        style_button(mode_type_btn_, mode_type_color(mt), mode_type_hover(mt));
        // A served mode's tooltip names the modes the cycle passes over, so
        // a missing mode is explained rather than silently gone.
        std::string other = mt;
        // Looks at the next two modes in the cycle. If only the second has a reason, the tooltip
        // is that line alone; if both have one, they are joined by a line break.
        for (int step = 0; step < 2; ++step) {
            other = next_mode_type(other);
            const std::string why = mode_unavailable_reason(other);
            if (!why.empty()) {
                reason += reason.empty() ? why : "\n" + why;
            }
        }
    } else {
        style_button(mode_type_btn_, kUnavailableMode, kUnavailableMode);
    }
    // An empty text also clears the tooltip left by an earlier state.
    mode_type_btn_->setToolTip(QString::fromStdString(reason));
}

std::string Pill::mode_unavailable_reason(const std::string& mode_type) const {
    // Without the hook every mode counts as available.
    return hooks_.mode_unavailable_reason ? hooks_.mode_unavailable_reason(mode_type)
                                          : std::string();
}

void Pill::set_window(const QRect& r) {
    // The children are laid out here as well as on Resize, because a pure move sends no resize
    // event and a hidden window gets its own only when shown. Listeners to the signal thus find
    // the children already in place.
    window_.setGeometry(r);
    layout_children();
    apply_shape();
    Q_EMIT geometry_applied(r);
}

void Pill::layout_children() {
    const int w = window_.width();
    const int h = window_.height();
    // Both frames always cover the whole window; which one is seen is decided by expand_ui and
    // collapse_now.
    status_frame_->setGeometry(0, 0, w, h);
    controls_frame_->setGeometry(0, 0, w, h);

    center_status_label();
    wave_canvas_->move((w - kWaveCanvasWidth) / 2, (h - kWaveCanvasHeight) / 2);
    // Right edge 4 px inside the frame's, centre 1 px above the middle.
    cancel_btn_->move(w - 4 - kCancelSize, h / 2 - 1 - kCancelSize / 2);
    // The status label fills the frame and would take the clicks if it lay above the button.
    cancel_btn_->raise();

    header_frame_->setGeometry(1, kControlGap, std::max(0, w - 2), kHeaderHeight);
    info_label_->setGeometry(0, 0, header_frame_->width(), kHeaderHeight);
    // Each button has one gap above and one below, so neighbours stand two gaps apart, as do the
    // header and the first button. The positions count from the top and ignore the window's
    // height, so buttons beyond the edge are simply clipped until the animation makes room.
    int y = kControlGap + kHeaderHeight + kControlGap;
    for (QPushButton* b : {mode_btn_, mode_type_btn_, settings_btn_, history_btn_, quit_btn_}) {
        y += kControlGap;
        b->move((w - kButtonWidth) / 2, y);
        y += kButtonHeight + kControlGap;
    }
}

void Pill::center_status_label() {
    status_indicator_->setGeometry(0, 0, status_frame_->width(), status_frame_->height());
}

void Pill::apply_shape() {
    status_frame_->set_fill_corners(!compositing_);
    controls_frame_->set_fill_corners(!compositing_);
    if (compositing_) {
        // Needed when a compositor starts later, or the old cut would remain.
        window_.clearMask();
        return;
    }
    // No compositor: per-pixel alpha would show black, so the window itself
    // is cut to the rounded outline.
    const QSize size = window_.size();
    if (size.isEmpty()) {
        return;
    }
    // Limited to half the shorter side, so a window 20 px high gets a radius of 10 at most.
    const int r = std::max(0, std::min({kCornerRadius, size.height() / 2, size.width() / 2}));
    QBitmap mask(size);
    // In the mask, color0 pixels are cut away and color1 pixels remain. It has one bit per pixel,
    // so smoothing the edge would gain nothing.
    mask.fill(Qt::color0);
    {
        QPainter p(&mask);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::color1);
        p.drawRoundedRect(QRect(QPoint(0, 0), size), r, r);
    }
    window_.setMask(mask);
}

void Pill::keep_topmost() {
    if (hooks_.compositor_running) {
        // The compositor can start or stop while the pill runs, so each round asks again and
        // reshapes the window only on a change.
        const bool now = hooks_.compositor_running();
        if (now != compositing_) {
            compositing_ = now;
            apply_shape();
        }
    }
    // Re-asserting the stacking order; a failure is of no consequence and the
    // next round tries again.
    if (window_.isVisible()) {
        // The native handle is null until the window has been created.
        if (QWindow* handle = window_.windowHandle();
            handle != nullptr && !(handle->flags() & Qt::WindowStaysOnTopHint)) {
            handle->setFlag(Qt::WindowStaysOnTopHint, true);
        }
        window_.raise();
    }
}

// ---- looks and sizes ------------------------------------------------------

void Pill::set_status(PillStatus status) {
    // Sets colours, text and the cancel button but no geometry; update_pill_size handles the width
    // and shows the wave. The signal goes out on every call, even when the status is the same as
    // before.
    switch (status) {
        case PillStatus::recording:
            status_frame_->set_background(kRecordingBg);
            status_frame_->set_border(kRecordingBorder);
            wave_canvas_->set_background(kRecordingBg);
            cancel_btn_->show();
            cancel_btn_->raise();
            break;
        case PillStatus::thinking:
            status_frame_->set_background(kThinkingBg);
            status_frame_->set_border(kThinkingBorder);
            wave_canvas_->hide();
            cancel_btn_->hide();
            hide_cancel_tooltip();
            status_indicator_->setText(random_phrase(kThinkingPhrases, rng_));
            ui::set_text_color(status_indicator_, QColor(Qt::white));
            center_status_label();
            status_indicator_->show();
            break;
        case PillStatus::ready:
            status_frame_->set_background(kReadyBg);
            status_frame_->set_border(mode_type_color(mode_type()));
            wave_canvas_->set_background(kReadyBg);
            cancel_btn_->hide();
            hide_cancel_tooltip();
            status_indicator_->setText(QString());
            ui::set_text_color(status_indicator_, kLabelIdle);
            center_status_label();
            status_indicator_->show();
            // Ready means that the dictation has ended; a watchdog left running would later flash
            // an error on an idle pill.
            cancel_watchdog();
            break;
    }
    Q_EMIT status_changed(status);
}

void Pill::update_pill_size(PillSize size) {
    if (size == PillSize::record) {
        // A recording can start while the pointer holds the pill open or an
        // animation runs; the recording look always wins.
        if (is_animating_ || is_expanded_) {
            // The pending step must go first, or it would resize the pill again after the
            // collapse.
            stop_animation();
            collapse_now();
        }
        shrink_job_.stop();
        // Moves left by half of the extra width, so the pill grows evenly around its centre while
        // the stored position stays as it is.
        set_window(
            QRect(x_pos_ - (kRecordWidth - kBaseWidth) / 2, y_pos_, kRecordWidth, kPillHeight));
        status_indicator_->hide();
        wave_canvas_->show();
        wave_timer_.stop();
        // Draws the first frame at once and starts the chain. It returns without doing either
        // unless the hook already reports a recording, so the recording must have begun before
        // this call.
        animate_wave();
        return;
    }
    wave_canvas_->set_background(kReadyBg);
    wave_canvas_->hide();
    center_status_label();
    status_indicator_->show();
    // Only a pill that is wider than its base and not expanded is animated back. One at base width
    // is placed directly, and an expanded or moving one keeps its geometry, since its own collapse
    // ends at the base.
    if (window_.width() > kBaseWidth && !is_expanded_) {
        stop_animation();
        animate_width(window_.width(), kBaseWidth, 0);
    } else if (!is_expanded_ && !is_animating_) {
        set_window(QRect(x_pos_, y_pos_, kBaseWidth, kPillHeight));
    }
}

void Pill::show_status_text(const QString& text, const QColor& color) {
    status_indicator_->setText(text);
    ui::set_text_color(status_indicator_, color);
    center_status_label();
    status_indicator_->show();
}

void Pill::set_header_text(const QString& text, const QColor& color) {
    info_label_->setText(text);
    ui::set_text_color(info_label_, color);
}

// ---- expansion ------------------------------------------------------------

void Pill::expand_ui() {
    // Set by a cancel, which leaves the pointer on the pill; the controls stay shut until
    // shrink_ui clears the flag.
    if (require_mouse_exit_after_cancel_) {
        return;
    }
    if (recording() || is_animating_) {
        return;
    }
    // Stopped before the expanded check, so a pointer that returns within the grace time keeps an
    // open pill open.
    shrink_job_.stop();
    if (is_expanded_) {
        return;
    }
    // Upward growth is preferred unless its top would come within 10 px of the screen's top. With
    // a growth of 200 px, a pill at y = 205 would reach 5 and opens downward, while one at 300
    // reaches 100 and opens upward. The choice is kept for the later shrink, which has to run back
    // the same way.
    expand_downward_ = (y_pos_ - (kExpandedHeight - kPillHeight) < 10);
    status_frame_->hide();
    controls_frame_->show();
    animate_height(kPillHeight, kExpandedHeight, true, 0);
}

void Pill::shrink_ui() {
    require_mouse_exit_after_cancel_ = false;
    if (is_animating_) {
        return;
    }
    // Leave also arrives when the pointer crosses from one child to the next; the delay gives the
    // following Enter time to call the shrink off.
    shrink_job_.start(timings_.shrink_grace_ms);
}

void Pill::do_shrink() {
    shrink_job_.stop();
    if (is_animating_) {
        return;
    }
    // The real pointer position decides, since the last Leave may have come from a child while the
    // pointer is still over the pill. The far edges count as inside: a window at x = 100 with
    // width 50 still holds x = 150.
    const QPoint p = pointer();
    const QRect g = window_.geometry();
    if (p.x() >= g.x() && p.x() <= g.x() + g.width() && p.y() >= g.y() &&
        p.y() <= g.y() + g.height()) {
        return;
    }
    if (!is_expanded_) {
        return;
    }
    // The controls stay open for as long as the hook reports an active binding.
    if (hooks_.binding_active && hooks_.binding_active()) {
        return;
    }
    animate_height(kExpandedHeight, kPillHeight, false, 0);
}

void Pill::animate_width(int from_w, int to_w, int step, int total_steps) {
    is_animating_ = true;
    // Runs from step 0 through total_steps, one timer tick apart: with 4 steps there are five
    // frames, and the call with step 5 finishes. Each frame reads the stored position anew, so it
    // follows a change made in between.
    if (step <= total_steps) {
        set_window(width_frame(from_w, to_w, step, total_steps, x_pos_, y_pos_));
        schedule_animation([this, from_w, to_w, step, total_steps] {
            animate_width(from_w, to_w, step + 1, total_steps);
        });
        return;
    }
    is_animating_ = false;
    set_window(QRect(x_pos_, y_pos_, kBaseWidth, kPillHeight));
}

void Pill::animate_height(int from_h, int to_h, bool expanding, int step, int total_steps) {
    is_animating_ = true;
    if (step <= total_steps) {
        set_window(height_frame(from_h, to_h, step, total_steps, x_pos_, y_pos_, expand_downward_));
        schedule_animation([this, from_h, to_h, expanding, step, total_steps] {
            animate_height(from_h, to_h, expanding, step + 1, total_steps);
        });
        return;
    }
    is_animating_ = false;
    if (expanding) {
        // The flag turns true only after the last frame. While the pill is opening, only
        // is_animating_ tells, which is why callers test both.
        is_expanded_ = true;
    } else {
        collapse_now();
    }
}

void Pill::collapse_now() {
    // The status frame returns only here, so a shrinking pill shows its controls until the last
    // frame. Also called directly, without an animation, when a recording begins.
    controls_frame_->hide();
    status_frame_->show();
    set_window(QRect(x_pos_, y_pos_, kBaseWidth, kPillHeight));
    is_expanded_ = false;
}

void Pill::schedule_animation(std::function<void()> next) {
    // There is a single slot: a new step replaces a waiting one and restarts the timer, so two
    // animations cannot run side by side.
    anim_next_ = std::move(next);
    anim_timer_.start(timings_.frame_ms);
}

void Pill::stop_animation() {
    anim_timer_.stop();
    // Dropping the step as well as the timer leaves nothing of the old animation to run later.
    anim_next_ = {};
    is_animating_ = false;
}

// ---- animations and notices -----------------------------------------------

void Pill::animate_wave() {
    // The chain ends here, as the timer is not started again once the recording is over.
    if (!recording()) {
        return;
    }
    // Without the hook, audio is taken to be arriving. The phase is left alone in this branch, so
    // the wave goes on from where it stopped.
    if (hooks_.audio_arriving && !hooks_.audio_arriving()) {
        // Bars that moved without sound would claim a working microphone.
        smooth_volume_ = 0.0;
        wave_canvas_->set_bar_heights(wave_bar_heights(0.0, 0.0, 0.0, 12.0));
        wave_timer_.start(timings_.wave_frame_ms);
        return;
    }
    const double volume =
        hooks_.current_volume ? static_cast<double>(hooks_.current_volume()) : 0.0;
    // A volume of 0.05 gives 4, and from 0.125 upward the target stays at 10.
    const double target = std::min(volume * 80.0, 10.0);
    // Each frame closes 30% of the gap, which softens jumps: from 0 towards 10 the value goes 3,
    // 5.1, 6.57.
    smooth_volume_ = smooth_volume_ + (target - smooth_volume_) * 0.3;
    wave_phase_ = wave_phase_ + 0.25;
    wave_canvas_->set_bar_heights(wave_bar_heights(wave_phase_, smooth_volume_, 1.0, 12.0));
    wave_timer_.start(timings_.wave_frame_ms);
}

void Pill::start_watchdog() {
    watchdog_job_.stop();
    // A repeated call starts the full time again. Reaching the ready status disarms it.
    watchdog_job_.start(timings_.watchdog_ms);
}

void Pill::cancel_watchdog() {
    watchdog_job_.stop();
}

void Pill::watchdog_timeout() {
    watchdog_job_.stop();
    log("Watchdog: pipeline timed out after 45s \u2014 forcing reset");
    if (hooks_.send_telemetry) {
        hooks_.send_telemetry("watchdog_timeout", "");
    }
    // The error flash schedules settle_ready, so the pill finds its way back without a further
    // call.
    flash_error();
}

void Pill::flash_rate_limit() {
    // The flag does two jobs: repeated calls neither restart nor stack the timer, and
    // return_to_ready leaves the text alone until clear_rate_limit runs.
    if (rate_limit_active_.load()) {
        return;
    }
    rate_limit_active_.store(true);
    status_indicator_->setText(QStringLiteral("Polish limit"));
    ui::set_text_color(status_indicator_, kRateLimitText);
    center_status_label();
    // Bound to this object, so the call is dropped if the pill is destroyed first.
    QTimer::singleShot(timings_.rate_limit_ms, this, &Pill::clear_rate_limit);
}

void Pill::clear_rate_limit() {
    rate_limit_active_.store(false);
    settle_ready();
}

void Pill::flash_error() {
    status_frame_->set_background(kErrorBg);
    status_frame_->set_border(kErrorBorder);
    show_status_text(QStringLiteral("Error"), kErrorText);
    // This timer is not cancelled when a recording starts during the flash; settle_ready checks
    // for that and keeps the recording look.
    QTimer::singleShot(timings_.error_flash_ms, this, [this] { settle_ready(); });
}

void Pill::show_notice(const QString& text) {
    // The notice is also the log's record of what the user was told.
    log("Notice: " + text.toStdString());
    notice_job_.start(timings_.notice_ms);
    if (recording()) {
        // A new recording has the pill; the notice would hide its controls.
        return;
    }
    status_frame_->set_background(kNoticeBg);
    status_frame_->set_border(kNoticeBorder);
    show_status_text(text, kNoticeText);
    // With the controls open the text goes to the hidden status frame, and the size stays as it
    // is.
    if (!is_expanded_) {
        stop_animation();
        // Room for the text plus one corner radius on each side, but never narrower than the base;
        // the pill is then centred on its usual place.
        const int width =
            std::max(kBaseWidth,
                     status_indicator_->fontMetrics().horizontalAdvance(text) + 2 * kCornerRadius);
        set_window(QRect(x_pos_ - (width - kBaseWidth) / 2, y_pos_, width, kPillHeight));
    }
}

void Pill::return_to_ready() {
    // A notice or the limit text still has its time to run, and its own timer will settle the
    // pill. Those timers call settle_ready directly, as these checks could hold them back.
    if (notice_job_.isActive()) {
        return;
    }
    if (rate_limit_active_.load()) {
        return;
    }
    settle_ready();
}

void Pill::settle_ready() {
    // An earlier dictation can end while the next recording runs; the
    // recording keeps its look and its cancel control.
    if (recording()) {
        cancel_watchdog();
        set_status(PillStatus::recording);
        // The label may still show a text, such as an error flash, and would lie over the wave.
        status_indicator_->hide();
        return;
    }
    set_status(PillStatus::ready);
}

// ---- controls -------------------------------------------------------------

void Pill::toggle_mode() {
    const std::string mode = settings_.get(settings::kHotkeyStyle);
    // Any stored value other than "Toggle" becomes "Toggle", so an unknown one is replaced at the
    // first click.
    const std::string next = mode == "Toggle" ? "Push-to-Talk" : "Toggle";
    settings_.set(settings::kHotkeyStyle, next);
    mode_btn_->setText(mode_button_text(next));
    save_settings();
}

void Pill::cycle_mode_type() {
    std::string next = next_mode_type(mode_type());
    // Modes the server cannot serve are passed over; with none served the
    // cycle goes on as usual.
    for (int tries = 0; tries < 2 && !mode_unavailable_reason(next).empty(); ++tries) {
        next = next_mode_type(next);
    }
    settings_.set(settings::kOutputMode, next);
    refresh_mode_type_button();
    // During a recording the border belongs to the recording look; the new mode's colour appears
    // with the next ready status.
    if (!recording()) {
        status_frame_->set_border(mode_type_color(next));
    }
    save_settings();
}

void Pill::cancel_dictation() {
    const bool discarded = hooks_.cancel_recording ? hooks_.cancel_recording() : false;
    // The pointer is still on the button just clicked, and without this flag its next Enter would
    // unfold the controls.
    require_mouse_exit_after_cancel_ = true;
    // Only a recording that was really discarded shrinks the pill and sounds the chime; without
    // the hook nothing counts as discarded.
    if (discarded) {
        update_pill_size(PillSize::base);
        if (hooks_.play_cancel_chime) {
            hooks_.play_cancel_chime();
        }
    }
    set_status(PillStatus::ready);
}

void Pill::show_cancel_tooltip() {
    // Removes an earlier tooltip first, so there is never more than one to keep track of.
    hide_cancel_tooltip();
    auto* tip = new QLabel(QStringLiteral("Cancel dictation"), &window_,
                           Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    tip->setObjectName(QStringLiteral("cancel_tooltip"));
    tip->setAttribute(Qt::WA_ShowWithoutActivating);
    tip->setFont(pill_font(8, false));
    tip->setStyleSheet(QStringLiteral(
        "QLabel { background-color: #1e1e1e; color: #ffffff; border: 1px solid #1e1e1e; "
        "padding: 2px 4px; }"));
    // The tooltip is a window of its own and needs screen coordinates: 10 px right of the button's
    // left edge and 28 px above its top.
    const QPoint at = cancel_btn_->mapToGlobal(QPoint(0, 0));
    tip->adjustSize();
    tip->move(at.x() + 10, at.y() - 28);
    tip->show();
    cancel_tooltip_ = tip;
}

void Pill::hide_cancel_tooltip() {
    if (cancel_tooltip_) {
        cancel_tooltip_->hide();
        // Deletion waits for the event loop, as this can run inside an event handler; clearing the
        // pointer makes a second call harmless.
        cancel_tooltip_->deleteLater();
        cancel_tooltip_ = nullptr;
    }
}

void Pill::start_move(QPoint pointer) {
    if (recording()) {
        return;
    }
    // Remembers where within the window it was grabbed, so the first move does not make it jump.
    x_offset_ = pointer.x() - window_.x();
    y_offset_ = pointer.y() - window_.y();
}

void Pill::do_move(QPoint pointer) {
    if (recording()) {
        return;
    }
    window_.move(pointer.x() - x_offset_, pointer.y() - y_offset_);
    const QSize screen = screen_size();
    // The window follows the grab point, while the stored position is the base pill centred on the
    // pointer and kept on the screen, with 50 px free below it. On a screen 1080 px high, the top
    // can reach 1030 minus the pill's height. The inner max keeps the upper bound from falling
    // below 0, which clamp does not allow.
    x_pos_ = std::clamp(pointer.x() - kBaseWidth / 2, 0, std::max(0, screen.width() - kBaseWidth));
    y_pos_ = std::clamp(pointer.y() - kPillHeight / 2, 0,
                        std::max(0, screen.height() - kPillHeight - 50));
}

// ---- events and helpers ---------------------------------------------------

bool Pill::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
            if (watched == cancel_btn_) {
                show_cancel_tooltip();
            }
            expand_ui();
            break;
        case QEvent::Leave:
            if (watched == cancel_btn_) {
                hide_cancel_tooltip();
            }
            shrink_ui();
            break;
        case QEvent::Resize:
            // Catches size changes made outside set_window, so the children and the mask still
            // fit.
            if (watched == &window_) {
                layout_children();
                apply_shape();
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove: {
            // The buttons are left out, so a press on them remains a click and does not begin a
            // drag.
            const bool draggable = watched == &window_ || watched == status_frame_ ||
                                   watched == status_indicator_ || watched == wave_canvas_ ||
                                   watched == controls_frame_ || watched == header_frame_ ||
                                   watched == info_label_;
            if (!draggable) {
                break;
            }
            auto* me = static_cast<QMouseEvent*>(event);
            const QPoint global = me->globalPosition().toPoint();
            if (event->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
                start_move(global);
                // Returning true ends the event here, before the widget or its parents handle it;
                // other mouse buttons pass through.
                return true;
            }
            if (event->type() == QEvent::MouseMove && (me->buttons() & Qt::LeftButton)) {
                do_move(global);
                return true;
            }
            break;
        }
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void Pill::save_settings() {
    try {
        settings_.save_settings();
    } catch (const std::exception& e) {
        // A failed save is only logged: the new value already applies in memory, and the pill
        // keeps running.
        log(std::string("Saving settings failed: ") + e.what());
    }
}

std::string Pill::mode_type() const {
    return settings_.get(settings::kOutputMode);
}

bool Pill::recording() const {
    // Without the hook the pill behaves as if nothing were being recorded.
    return hooks_.is_recording ? hooks_.is_recording() : false;
}

QPoint Pill::pointer() const {
    return hooks_.pointer_position ? hooks_.pointer_position() : QCursor::pos();
}

QSize Pill::screen_size() const {
    const QScreen* screen = window_.screen();
    // With no screen at all the size is 0 x 0, which callers must be able to handle.
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen != nullptr ? screen->geometry().size() : QSize(0, 0);
}

}  // namespace tavaro::pill
