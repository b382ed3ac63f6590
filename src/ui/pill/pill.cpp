#include "ui/pill/pill.h"

#include <QBitmap>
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
#include <cmath>
#include <exception>

#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "hotkey/key_tables.h"
#include "ui/common/rounded_frame.h"
#include "ui/pill/wave_canvas.h"

namespace tavaro::pill {
namespace {

QColor _color(std::string_view hex) {
    return QColor(QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size())));
}

QString _qstr(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

void _set_text_color(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    w->setPalette(pal);
}

QPalette _dark_palette() {
    QPalette pal;
    pal.setColor(QPalette::Window, _color("#1a1a1a"));
    pal.setColor(QPalette::WindowText, _color(BUTTON_TEXT));
    pal.setColor(QPalette::Base, _color("#1e1e1e"));
    pal.setColor(QPalette::AlternateBase, _color("#252525"));
    pal.setColor(QPalette::Text, _color(BUTTON_TEXT));
    pal.setColor(QPalette::Button, _color("#2b2b2b"));
    pal.setColor(QPalette::ButtonText, _color(BUTTON_TEXT));
    pal.setColor(QPalette::ToolTipBase, _color("#1e1e1e"));
    pal.setColor(QPalette::ToolTipText, QColor(Qt::white));
    pal.setColor(QPalette::Highlight, _color("#1f538d"));
    pal.setColor(QPalette::HighlightedText, QColor(Qt::white));
    return pal;
}

}  // namespace

Pill::Pill(QWidget& window, SettingsStore& settings, PillHooks hooks, PillTimings timings)
    : QObject(nullptr),
      _window(window),
      _settings(settings),
      _hooks(std::move(hooks)),
      _timings(timings),
      _rng(std::random_device{}()) {
    for (QTimer* t : {&_shrink_job, &_watchdog_job, &_anim_timer, &_wave_timer}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
    }
    connect(&_shrink_job, &QTimer::timeout, this, &Pill::_do_shrink);
    connect(&_watchdog_job, &QTimer::timeout, this, &Pill::_watchdog_timeout);
    connect(&_wave_timer, &QTimer::timeout, this, &Pill::animate_wave);
    connect(&_anim_timer, &QTimer::timeout, this, [this] {
        auto next = std::move(_anim_next);
        _anim_next = {};
        if (next) {
            next();
        }
    });
    connect(&_topmost_timer, &QTimer::timeout, this, &Pill::_keep_topmost);

    _compositing = _hooks.compositor_running ? _hooks.compositor_running() : false;
    _setup_window();
    _build_status_frame();
    _build_controls_frame();

    const QSize screen = _screen_size();
    _x_pos = screen.width() / 2 - base_width / 2;
    _y_pos = screen.height() - 80;
    _set_window(QRect(_x_pos, _y_pos, base_width, pill_height));

    _keep_topmost();
    _topmost_timer.start(_timings.topmost_ms);
}

Pill::~Pill() {
    if (_cancel_tooltip) {
        delete _cancel_tooltip.data();
    }
}

// ---- window and widgets ---------------------------------------------------

void Pill::_setup_window() {
    _window.setWindowTitle(QStringLiteral("Tavaro"));
    // A click on the pill must leave the keyboard focus with the application
    // the user dictates into.
    _window.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                           Qt::WindowDoesNotAcceptFocus);
    _window.setAttribute(Qt::WA_ShowWithoutActivating);
    _window.setAttribute(Qt::WA_TranslucentBackground);
    _window.setWindowOpacity(0.8);
    _window.setPalette(_dark_palette());
    _window.setFocusPolicy(Qt::NoFocus);
    _window.installEventFilter(this);

    // A missing or unreadable icon is ignored.
    const QString icon_path = QStringLiteral("tavaro.ico");
    if (QFile::exists(icon_path)) {
        const QIcon icon(icon_path);
        if (!icon.availableSizes().isEmpty()) {
            _window.setWindowIcon(icon);
        }
    }
}

void Pill::_build_status_frame() {
    _status_frame = new ui::RoundedFrame(&_window, _color(READY_BG),
                                         QColor(_mode_type_color(_mode_type())), corner_radius);
    _status_frame->setObjectName(QStringLiteral("status_frame"));

    _status_indicator = new QLabel(QString(), _status_frame);
    _status_indicator->setObjectName(QStringLiteral("status_indicator"));
    _status_indicator->setFont(pill_font(9, true));
    _status_indicator->setAlignment(Qt::AlignCenter);
    _set_text_color(_status_indicator, _color(LABEL_IDLE));

    _wave_canvas = new WaveCanvas(_status_frame);
    _wave_canvas->setObjectName(QStringLiteral("wave_canvas"));
    _wave_canvas->hide();

    _cancel_btn = new QPushButton(QStringLiteral("\u00d7"), _status_frame);
    _cancel_btn->setObjectName(QStringLiteral("cancel_btn"));
    _cancel_btn->setFixedSize(cancel_size, cancel_size);
    _cancel_btn->setFont(pill_font(11, true));
    _cancel_btn->setCursor(Qt::PointingHandCursor);
    _cancel_btn->setFocusPolicy(Qt::NoFocus);
    _cancel_btn->setFlat(true);
    _cancel_btn->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: #ff5555; border: none; padding: 0px; }"));
    _cancel_btn->hide();
    connect(_cancel_btn, &QPushButton::clicked, this, &Pill::cancel_dictation);

    for (QWidget* w : std::initializer_list<QWidget*>{_status_frame, _status_indicator,
                                                      _wave_canvas, _cancel_btn}) {
        w->installEventFilter(this);
    }
}

void Pill::_build_controls_frame() {
    _controls_frame =
        new ui::RoundedFrame(&_window, _color(CONTROLS_BG), _color(CONTROLS_BORDER), corner_radius);
    _controls_frame->setObjectName(QStringLiteral("controls_frame"));
    _controls_frame->hide();

    _header_frame = new QWidget(_controls_frame);
    _header_frame->setObjectName(QStringLiteral("header_frame"));

    _info_label = new QLabel(_header_frame);
    _info_label->setObjectName(QStringLiteral("info_label"));
    _info_label->setFont(pill_font(9, true));
    _info_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    _set_text_color(_info_label, _color(HEADER_TEXT));
    _info_label->setText(QString::fromStdString(
        hotkey::_format_hotkey_display(_settings.get_string_list("hotkey_keys"))));

    auto make_button = [this](const char* name) {
        auto* b = new QPushButton(_controls_frame);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(button_width, button_height);
        b->setFont(pill_font(8, false));
        b->setFocusPolicy(Qt::NoFocus);
        b->installEventFilter(this);
        return b;
    };
    _mode_btn = make_button("mode_btn");
    _mode_type_btn = make_button("mode_type_btn");
    _settings_btn = make_button("settings_btn");
    _quit_btn = make_button("quit_btn");

    _style_button(_mode_btn, _qstr(MODE_BUTTON.color), _qstr(MODE_BUTTON.hover));
    refresh_mode_button();
    _refresh_mode_type_button();
    _settings_btn->setText(QStringLiteral("Settings"));
    _style_button(_settings_btn, _qstr(SETTINGS_BUTTON.color), _qstr(SETTINGS_BUTTON.hover));
    _quit_btn->setText(QStringLiteral("Quit"));
    _style_button(_quit_btn, _qstr(QUIT_BUTTON.color), _qstr(QUIT_BUTTON.hover));

    connect(_mode_btn, &QPushButton::clicked, this, &Pill::toggle_mode);
    connect(_mode_type_btn, &QPushButton::clicked, this, &Pill::cycle_mode_type);
    connect(_settings_btn, &QPushButton::clicked, this, [this] {
        if (_hooks.open_settings_window) {
            _hooks.open_settings_window();
        }
    });
    connect(_quit_btn, &QPushButton::clicked, this, [this] {
        if (_hooks.quit_app) {
            _hooks.quit_app();
        }
    });

    for (QWidget* w :
         std::initializer_list<QWidget*>{_controls_frame, _header_frame, _info_label}) {
        w->installEventFilter(this);
    }
}

void Pill::_style_button(QPushButton* b, const QString& color, const QString& hover) {
    b->setProperty("color", color);
    b->setProperty("hover_color", hover);
    b->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %3; border: none; "
                                    "border-radius: 6px; padding: 0px; }"
                                    "QPushButton:hover { background-color: %2; }")
                         .arg(color, hover, _qstr(BUTTON_TEXT)));
}

void Pill::refresh_mode_button() {
    _mode_btn->setText(mode_button_text(_settings.get_string("mode", "Toggle")));
}

void Pill::_refresh_mode_type_button() {
    const std::string mt = _mode_type();
    _mode_type_btn->setText(_mode_type_label(mt));
    _style_button(_mode_type_btn, _mode_type_color(mt), _mode_type_hover(mt));
}

void Pill::_set_window(const QRect& r) {
    _window.setGeometry(r);
    _layout_children();
    _apply_shape();
    Q_EMIT geometry_applied(r);
}

void Pill::_layout_children() {
    const int w = _window.width();
    const int h = _window.height();
    _status_frame->setGeometry(0, 0, w, h);
    _controls_frame->setGeometry(0, 0, w, h);

    _center_status_label();
    _wave_canvas->move((w - wave_canvas_width) / 2, (h - wave_canvas_height) / 2);
    // Right edge 4 px inside the frame's, centre 1 px above the middle.
    _cancel_btn->move(w - 4 - cancel_size, h / 2 - 1 - cancel_size / 2);
    _cancel_btn->raise();

    _header_frame->setGeometry(1, control_gap, std::max(0, w - 2), header_height);
    _info_label->setGeometry(0, 0, _header_frame->width(), header_height);
    int y = control_gap + header_height + control_gap;
    for (QPushButton* b : {_mode_btn, _mode_type_btn, _settings_btn, _quit_btn}) {
        y += control_gap;
        b->move((w - button_width) / 2, y);
        y += button_height + control_gap;
    }
}

void Pill::_center_status_label() {
    _status_indicator->setGeometry(0, 0, _status_frame->width(), _status_frame->height());
}

void Pill::_apply_shape() {
    _status_frame->set_fill_corners(!_compositing);
    _controls_frame->set_fill_corners(!_compositing);
    if (_compositing) {
        _window.clearMask();
        return;
    }
    // No compositor: per-pixel alpha would show black, so the window itself
    // is cut to the rounded outline.
    const QSize size = _window.size();
    if (size.isEmpty()) {
        return;
    }
    const int r = std::max(0, std::min({corner_radius, size.height() / 2, size.width() / 2}));
    QBitmap mask(size);
    mask.fill(Qt::color0);
    {
        QPainter p(&mask);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::color1);
        p.drawRoundedRect(QRect(QPoint(0, 0), size), r, r);
    }
    _window.setMask(mask);
}

void Pill::_keep_topmost() {
    if (_hooks.compositor_running) {
        const bool now = _hooks.compositor_running();
        if (now != _compositing) {
            _compositing = now;
            _apply_shape();
        }
    }
    // Re-asserting the stacking order; a failure is of no consequence and the
    // next round tries again.
    if (_window.isVisible()) {
        if (QWindow* handle = _window.windowHandle();
            handle != nullptr && !(handle->flags() & Qt::WindowStaysOnTopHint)) {
            handle->setFlag(Qt::WindowStaysOnTopHint, true);
        }
        _window.raise();
    }
}

// ---- looks and sizes ------------------------------------------------------

void Pill::set_status(const std::string& state) {
    if (state == "recording") {
        _status_frame->set_background(_color(RECORDING_BG));
        _status_frame->set_border(_color(RECORDING_BORDER));
        _wave_canvas->set_background(_color(RECORDING_BG));
        _cancel_btn->show();
        _cancel_btn->raise();
    } else if (state == "thinking") {
        _status_frame->set_background(_color(THINKING_BG));
        _status_frame->set_border(_color(THINKING_BORDER));
        _wave_canvas->hide();
        _cancel_btn->hide();
        _hide_cancel_tooltip();
        std::uniform_int_distribution<std::size_t> pick(0, _THINKING_PHRASES.size() - 1);
        _status_indicator->setText(QString::fromLatin1(_THINKING_PHRASES[pick(_rng)]));
        _set_text_color(_status_indicator, QColor(Qt::white));
        _center_status_label();
        _status_indicator->show();
    } else if (state == "ready") {
        _status_frame->set_background(_color(READY_BG));
        _status_frame->set_border(QColor(_mode_type_color(_mode_type())));
        _wave_canvas->set_background(_color(READY_BG));
        _cancel_btn->hide();
        _hide_cancel_tooltip();
        _status_indicator->setText(QString());
        _set_text_color(_status_indicator, _color(LABEL_IDLE));
        _center_status_label();
        _status_indicator->show();
        _cancel_watchdog();
    } else {
        debug_console("set_status: unknown state " + state);
        return;
    }
    Q_EMIT status_changed(QString::fromStdString(state));
}

void Pill::update_pill_size(const std::string& mode) {
    if (mode == "record") {
        // A recording can start while the pointer holds the pill open or an
        // animation runs; the recording look always wins.
        if (_is_animating || _is_expanded) {
            _stop_animation();
            _collapse_now();
        }
        _shrink_job.stop();
        _set_window(
            QRect(_x_pos - (record_width - base_width) / 2, _y_pos, record_width, pill_height));
        _status_indicator->hide();
        _wave_canvas->show();
        _wave_timer.stop();
        animate_wave();
        return;
    }
    _wave_canvas->set_background(_color(READY_BG));
    _wave_canvas->hide();
    _center_status_label();
    _status_indicator->show();
    if (_window.width() > base_width && !_is_expanded) {
        _stop_animation();
        _animate_width(_window.width(), base_width, 0);
    } else if (!_is_expanded && !_is_animating) {
        _set_window(QRect(_x_pos, _y_pos, base_width, pill_height));
    }
}

void Pill::show_status_text(const QString& text, const QColor& color) {
    _status_indicator->setText(text);
    _set_text_color(_status_indicator, color);
    _center_status_label();
    _status_indicator->show();
}

void Pill::set_header_text(const QString& text, const QColor& color) {
    _info_label->setText(text);
    _set_text_color(_info_label, color);
}

// ---- expansion ------------------------------------------------------------

void Pill::expand_ui() {
    if (_require_mouse_exit_after_cancel) {
        return;
    }
    if (_recording() || _is_animating) {
        return;
    }
    _shrink_job.stop();
    if (_is_expanded) {
        return;
    }
    _expand_downward = (_y_pos - (expanded_height - pill_height) < 10);
    _status_frame->hide();
    _controls_frame->show();
    _animate_height(pill_height, expanded_height, true, 0);
}

void Pill::shrink_ui() {
    _require_mouse_exit_after_cancel = false;
    if (_is_animating) {
        return;
    }
    _shrink_job.start(_timings.shrink_grace_ms);
}

void Pill::schedule_shrink(int delay_ms) {
    _shrink_job.start(delay_ms);
}

void Pill::_do_shrink() {
    _shrink_job.stop();
    if (_is_animating) {
        return;
    }
    const QPoint p = _pointer();
    const QRect g = _window.geometry();
    if (p.x() >= g.x() && p.x() <= g.x() + g.width() && p.y() >= g.y() &&
        p.y() <= g.y() + g.height()) {
        return;
    }
    if (!_is_expanded) {
        return;
    }
    if (_hooks.binding_active && _hooks.binding_active()) {
        return;
    }
    _animate_height(expanded_height, pill_height, false, 0);
}

void Pill::_animate_width(int from_w, int to_w, int step, int total_steps) {
    _is_animating = true;
    if (step <= total_steps) {
        _set_window(width_frame(from_w, to_w, step, total_steps, _x_pos, _y_pos));
        _schedule_animation([this, from_w, to_w, step, total_steps] {
            _animate_width(from_w, to_w, step + 1, total_steps);
        });
        return;
    }
    _is_animating = false;
    _set_window(QRect(_x_pos, _y_pos, base_width, pill_height));
}

void Pill::_animate_height(int from_h, int to_h, bool expanding, int step, int total_steps) {
    _is_animating = true;
    if (step <= total_steps) {
        _set_window(
            height_frame(from_h, to_h, step, total_steps, _x_pos, _y_pos, _expand_downward));
        _schedule_animation([this, from_h, to_h, expanding, step, total_steps] {
            _animate_height(from_h, to_h, expanding, step + 1, total_steps);
        });
        return;
    }
    _is_animating = false;
    if (expanding) {
        _is_expanded = true;
    } else {
        _collapse_now();
    }
}

void Pill::_collapse_now() {
    _controls_frame->hide();
    _status_frame->show();
    _set_window(QRect(_x_pos, _y_pos, base_width, pill_height));
    _is_expanded = false;
}

void Pill::_schedule_animation(std::function<void()> next) {
    _anim_next = std::move(next);
    _anim_timer.start(_timings.frame_ms);
}

void Pill::_stop_animation() {
    _anim_timer.stop();
    _anim_next = {};
    _is_animating = false;
}

// ---- animations and notices -----------------------------------------------

void Pill::animate_wave() {
    if (!_recording()) {
        return;
    }
    const double volume =
        _hooks.current_volume ? static_cast<double>(_hooks.current_volume()) : 0.0;
    const double target = std::min(volume * 80.0, 10.0);
    _smooth_volume = _smooth_volume + (target - _smooth_volume) * 0.3;
    _wave_phase = _wave_phase + 0.25;
    std::array<double, wave_bar_count> heights{};
    for (int i = 0; i < wave_bar_count; ++i) {
        const double w = std::sin(_wave_phase + 0.7 * i);
        heights[static_cast<std::size_t>(i)] =
            std::min(2.0 + (_smooth_volume + 2.0) * std::abs(w) * wave_bar_weight(i), 12.0);
    }
    _wave_canvas->set_bar_heights(heights);
    _wave_timer.start(_timings.wave_frame_ms);
}

void Pill::_start_watchdog() {
    _watchdog_job.stop();
    _watchdog_job.start(_timings.watchdog_ms);
}

void Pill::_cancel_watchdog() {
    _watchdog_job.stop();
}

void Pill::_watchdog_timeout() {
    _watchdog_job.stop();
    _log("Watchdog: pipeline timed out after 45s \u2014 forcing reset");
    if (_hooks.send_telemetry) {
        _hooks.send_telemetry("watchdog_timeout", "");
    }
    _flash_error();
}

void Pill::flash_rate_limit() {
    if (_rate_limit_active.load()) {
        return;
    }
    _rate_limit_active.store(true);
    _status_indicator->setText(QStringLiteral("Polish limit"));
    _set_text_color(_status_indicator, _color(RATE_LIMIT_TEXT));
    _center_status_label();
    QTimer::singleShot(_timings.rate_limit_ms, this, &Pill::_clear_rate_limit);
}

void Pill::_clear_rate_limit() {
    _rate_limit_active.store(false);
    _settle_ready();
}

void Pill::_flash_error() {
    _status_frame->set_background(_color(ERROR_BG));
    _status_frame->set_border(_color(ERROR_BORDER));
    show_status_text(QStringLiteral("Error"), _color(ERROR_TEXT));
    QTimer::singleShot(_timings.error_flash_ms, this, [this] { _settle_ready(); });
}

void Pill::_return_to_ready() {
    if (_rate_limit_active.load()) {
        return;
    }
    _settle_ready();
}

void Pill::_settle_ready() {
    // An earlier dictation can end while the next recording runs; the
    // recording keeps its look and its cancel control.
    if (_recording()) {
        _cancel_watchdog();
        set_status("recording");
        _status_indicator->hide();
        return;
    }
    set_status("ready");
}

// ---- controls -------------------------------------------------------------

void Pill::toggle_mode() {
    const std::string mode = _settings.get_string("mode", "Toggle");
    const std::string next = mode == "Toggle" ? "Push-to-Talk" : "Toggle";
    _settings.set("mode", next);
    _mode_btn->setText(mode_button_text(next));
    _save_settings();
}

void Pill::cycle_mode_type() {
    const std::string next = _next_mode_type(_mode_type());
    _settings.set("mode_type", next);
    _refresh_mode_type_button();
    if (!_recording()) {
        _status_frame->set_border(QColor(_mode_type_color(next)));
    }
    _save_settings();
}

void Pill::cancel_dictation() {
    const bool discarded = _hooks.cancel_recording ? _hooks.cancel_recording() : false;
    _require_mouse_exit_after_cancel = true;
    if (discarded) {
        update_pill_size("base");
        if (_hooks.play_cancel_chime) {
            _hooks.play_cancel_chime();
        }
    }
    set_status("ready");
}

void Pill::_show_cancel_tooltip() {
    _hide_cancel_tooltip();
    auto* tip = new QLabel(QStringLiteral("Cancel dictation"), &_window,
                           Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    tip->setObjectName(QStringLiteral("cancel_tooltip"));
    tip->setAttribute(Qt::WA_ShowWithoutActivating);
    tip->setFont(pill_font(8, false));
    tip->setStyleSheet(QStringLiteral(
        "QLabel { background-color: #1e1e1e; color: #ffffff; border: 1px solid #1e1e1e; "
        "padding: 2px 4px; }"));
    const QPoint at = _cancel_btn->mapToGlobal(QPoint(0, 0));
    tip->adjustSize();
    tip->move(at.x() + 10, at.y() - 28);
    tip->show();
    _cancel_tooltip = tip;
}

void Pill::_hide_cancel_tooltip() {
    if (_cancel_tooltip) {
        _cancel_tooltip->hide();
        _cancel_tooltip->deleteLater();
        _cancel_tooltip = nullptr;
    }
}

void Pill::start_move(QPoint pointer) {
    if (_recording()) {
        return;
    }
    _x_offset = pointer.x() - _window.x();
    _y_offset = pointer.y() - _window.y();
}

void Pill::do_move(QPoint pointer) {
    if (_recording()) {
        return;
    }
    _window.move(pointer.x() - _x_offset, pointer.y() - _y_offset);
    const QSize screen = _screen_size();
    _x_pos = std::clamp(pointer.x() - base_width / 2, 0, std::max(0, screen.width() - base_width));
    _y_pos = std::clamp(pointer.y() - pill_height / 2, 0,
                        std::max(0, screen.height() - pill_height - 50));
}

// ---- events and helpers ---------------------------------------------------

bool Pill::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
            if (watched == _cancel_btn) {
                _show_cancel_tooltip();
            }
            expand_ui();
            break;
        case QEvent::Leave:
            if (watched == _cancel_btn) {
                _hide_cancel_tooltip();
            }
            shrink_ui();
            break;
        case QEvent::Resize:
            if (watched == &_window) {
                _layout_children();
                _apply_shape();
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove: {
            const bool draggable = watched == &_window || watched == _status_frame ||
                                   watched == _status_indicator || watched == _wave_canvas ||
                                   watched == _controls_frame || watched == _header_frame ||
                                   watched == _info_label;
            if (!draggable) {
                break;
            }
            auto* me = static_cast<QMouseEvent*>(event);
            const QPoint global = me->globalPosition().toPoint();
            if (event->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
                start_move(global);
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

void Pill::_save_settings() {
    try {
        _settings.save_settings();
    } catch (const std::exception& e) {
        _log(std::string("Saving settings failed: ") + e.what());
    }
}

std::string Pill::_mode_type() const {
    return _settings.get_string("mode_type", "clean");
}

bool Pill::_recording() const {
    return _hooks.is_recording ? _hooks.is_recording() : false;
}

QPoint Pill::_pointer() const {
    return _hooks.pointer_position ? _hooks.pointer_position() : QCursor::pos();
}

QSize Pill::_screen_size() const {
    const QScreen* screen = _window.screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen != nullptr ? screen->geometry().size() : QSize(0, 0);
}

}  // namespace tavaro::pill
