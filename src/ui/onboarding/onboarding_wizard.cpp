/*
 * Runs the setup window and moves it through a list of named steps. start() builds the window and
 * navigation bar once, installs an application-wide event filter and draws the first step. From
 * then on next(), back(), recheck_mic() and the walkthrough's finished hook change state and call
 * render_step(), which drops the old widgets and draws the step afresh. A redraw advances
 * step_generation_ and empties step_widgets_, so a callback from an earlier drawing can tell that
 * it is late. close() undoes start() but defers freeing the window, because it can be called from
 * that window's own events.
 */
#include "ui/onboarding/onboarding_wizard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <exception>

#include "account/account.h"
#include "core/diagnostic_log.h"
#include "core/settings_store.h"
#include "ui/common/looks.h"
#include "ui/onboarding/microphone_icon.h"
#include "ui/onboarding/welcome_illustration.h"
#include "ui/onboarding/wizard_looks.h"

namespace tavaro::onboarding {
namespace {

// What the microphone step promises must hold for the way the microphone
// is set to open.
QString microphone_note(const SettingsStore& settings) {
    // Only the on-demand value gets the promise of an inactive mic; any other stored value falls
    // through to the text for a stream kept ready.
    if (settings.get(settings::kMicrophoneMode) == settings::kMicrophoneOnDemand) {
        return QStringLiteral(
            "Tavaro only listens when you press your hotkey.\n"
            "Your mic is never active otherwise.");
    }
    return QStringLiteral(
        "Your mic stays ready so your first word is never cut off.\n"
        "Only what you say around a press of your hotkey is used "
        "(Settings can change this).");
}

constexpr int kConfettiDelayMs = 60;
// Two side margins leave a step 680 - 2 * 24 = 632 px of width. fit_frame() follows these
// constants, but widths written out in the steps, such as 560, do not.
constexpr QSize kWindowSize(680, 520);
constexpr int kNavHeight = 56;
constexpr int kContentMargin = 24;

// The wizard's top-level window: its title-bar close is reported instead of
// simply hiding it.
class WizardWindow final : public QWidget {
  public:
    explicit WizardWindow(std::function<void()> on_close)
        : QWidget(nullptr, Qt::Window), on_close_(std::move(on_close)) {}

  protected:
    // The callback runs inside this window's close event, so it must not delete the window on the
    // spot; OnboardingWizard::close() hides it and uses deleteLater().
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (on_close_) {
            on_close_();
        }
    }

  private:
    std::function<void()> on_close_;
};

struct ModeCard {
    const char* name;
    const char* color;
    const char* description;
};

// The welcome badges and the cards of the modes step both come from this table, in this order,
// while the "3 modes" heading is fixed text that a new row would not change. The strings are read
// with fromUtf8(), so narrow literals must be compiled as UTF-8 or the dashes and Devanagari
// letters come out wrong.
const ModeCard kModeCards[] = {
    {"Transcribe", "#5a2d82",
     "Exact words, nothing changed. Works in English and any Indian language \u2014 Indian "
     "language speech is transliterated into Roman script (written phonetically in English "
     "letters, e.g. 'Namaste' not '\u0928\u092e\u0938\u094d\u0924\u0947'). Best for notes, "
     "quotes, or code comments."},
    {"Transform", "#1a7a1a",
     "Filler words removed, grammar fixed, tone preserved. Works in English and any Indian "
     "language \u2014 Indian language speech is transliterated to Roman script. Best for emails "
     "and messages."},
    {"Translate", "#1a4a7a",
     "Speak any Indian language or Hinglish \u2014 get fluent, professional English output. "
     "Switch languages mid-thought without breaking your flow."},
};

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Adds `widget` to `layout` centred, with `below` px under it.
void add_centred(QVBoxLayout* layout, QWidget* widget, int below) {
    layout->addWidget(widget, 0, Qt::AlignHCenter);
    if (below > 0) {
        layout->addSpacing(below);
    }
}

}  // namespace

// The order here is the order of the wizard, and the strings are the keys that render_step() and
// the walkthrough's finished hook compare with, so a rename has to be made in those places too.
// The list must not be empty, since the current step is clamped to size - 1.
const std::vector<std::string>& OnboardingWizard::all_steps() {
    static const std::vector<std::string> all{"welcome",          "sign_in", "modes", "microphone",
                                              "pill_walkthrough", "hotkey",  "done"};
    return all;
}

// The walkthrough calls back through these lambdas, which read hooks_ and steps at the time of the
// call. As a member it cannot outlive the wizard they capture.
OnboardingWizard::OnboardingWizard(WizardHooks hooks, QObject* parent)
    : QObject(parent),
      steps(all_steps()),
      hooks_(std::move(hooks)),
      walkthrough_(
          PillWalkthrough::Hooks{
              .hotkey_display =
                  [this] { return hooks_.hotkey_display ? hooks_.hotkey_display() : "F9"; },
              .finished =
                  [this] {
                      // In the full list "hotkey" is at index 5, right after the walkthrough at 4.
                      // Were it absent, the index would equal the list's size and render_step()
                      // would clamp it to the last step.
                      const auto it = std::find(steps.begin(), steps.end(), "hotkey");
                      step = static_cast<int>(it - steps.begin());
                      render_step();
                  }},
          this),
      confetti_(this) {}

// Frees the window at once, where close() defers it. Destroying a QWidget sends it no close event,
// so the window's callback does not reach a half-destroyed wizard. After an earlier close() the
// pointer is null and the delete does nothing.
OnboardingWizard::~OnboardingWizard() {
    qApp->removeEventFilter(this);
    confetti_.stop_confetti();
    walkthrough_.cleanup();
    delete window.data();
}

void OnboardingWizard::start(bool force, const std::string& opened_from) {
    if (active) {
        return;
    }
    if (!force && hooks_.settings.get(settings::kOnboardingCompleted)) {
        return;
    }
    active = true;
    source = opened_from;
    step = 0;
    walkthrough_.reset();
    // `steps` is public and may have been changed since, so each opening takes a fresh copy before
    // render_step() indexes it.
    steps = all_steps();

    build_window();
    // Owned by the settings window only as a transient, not as a Qt child:
    // closing the settings window must not destroy the wizard with it.
    if (opened_from == "settings" && hooks_.settings_window) {
        if (QWidget* owner = hooks_.settings_window()) {
            // windowHandle() can be null until a native window exists. Asking both widgets for
            // winId() creates it, so the transient parent can be set before the wizard is shown.
            window->winId();
            owner->winId();
            if (window->windowHandle() != nullptr) {
                window->windowHandle()->setTransientParent(owner->windowHandle());
            }
        }
    }
    // Enter anywhere in the window closes it; the filter sees the key before
    // the focused field does (the test box would take it as a new line).
    qApp->installEventFilter(this);

    render_step();
    window->show();
    window->raise();
    window->activateWindow();
    window->setFocus(Qt::OtherFocusReason);
}

void OnboardingWizard::build_window() {
    // The title-bar close passes false: onboarding is not marked completed by it, so a later
    // unforced start() can open the wizard again. Skip Setup passes true.
    auto* wizard_window = new WizardWindow([this] { close(false); });
    // Fixed size: no maximise button.
    wizard_window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                  Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    wizard_window->setObjectName(QStringLiteral("onboarding_window"));
    wizard_window->setWindowTitle(QStringLiteral("Tavaro \u2014 Setup"));
    wizard_window->setFixedSize(kWindowSize);
    wizard_window->setFont(ui::font(13));
    QPalette pal = wizard_window->palette();
    pal.setColor(QPalette::Window, ui::color("#0d1117"));
    pal.setColor(QPalette::WindowText, ui::color("#e6edf3"));
    pal.setColor(QPalette::Base, ui::color("#161b22"));
    pal.setColor(QPalette::Text, ui::color("#e6edf3"));
    pal.setColor(QPalette::PlaceholderText, ui::color("#6e7681"));
    wizard_window->setPalette(pal);
    wizard_window->setAutoFillBackground(true);
    wizard_window->setFocusPolicy(Qt::StrongFocus);
    window = wizard_window;

    auto* layout = new QVBoxLayout(wizard_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* content_margins = new QVBoxLayout;
    content_margins->setContentsMargins(kContentMargin, kContentMargin, kContentMargin, 0);
    // The window's layout owns this object and the raw pointer is not reset with it, so check
    // `window` before using it, as render_step() does.
    content_margins_ = content_margins;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("onboarding_content"));
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(0);
    content_margins->addWidget(content);
    content_ = content;

    layout->addLayout(content_margins, 1);
    layout->addWidget(build_nav_bar());
}

QWidget* OnboardingWizard::build_nav_bar() {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("onboarding_nav"));
    bar->setFixedHeight(kNavHeight);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, ui::color("#161b22"));
    bar->setPalette(pal);
    bar->setAutoFillBackground(true);

    auto* step_label =
        wizard_label(QString(), QStringLiteral("onboarding_step_label"), 11, false, "#6e7681");
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("onboarding_progress"));
    progress->setFixedSize(160, 6);
    // render_step() sets values from 1, so the bar shows 1/7 on the first step and is full on the
    // last. The range counts all_steps() while the label counts `steps`; they agree because
    // start() copies one into the other.
    progress->setRange(0, static_cast<int>(all_steps().size()));
    progress->setTextVisible(false);
    progress->setStyleSheet(
        QStringLiteral("QProgressBar { background: #21262d; border: none; border-radius: 3px; }"
                       " QProgressBar::chunk { background: #2d6bb0; border-radius: 3px; }"));

    auto* next_button =
        wizard_button(QStringLiteral("Continue"), QStringLiteral("onboarding_continue"), 120, 32,
                      "#2d6bb0", "#3e7fc8");
    auto* back_button = wizard_button(QStringLiteral("Back"), QStringLiteral("onboarding_back"), 96,
                                      32, "#313b4a", "#3d4a5d");
    auto* skip = wizard_button(QStringLiteral("Skip Setup"), QStringLiteral("onboarding_skip"), 80,
                               32, "transparent", "#21262d", "#6e7681");
    skip->setFont(ui::font(11));
    connect(next_button, &QPushButton::clicked, this, &OnboardingWizard::next);
    connect(back_button, &QPushButton::clicked, this, &OnboardingWizard::back);
    connect(skip, &QPushButton::clicked, this, [this] { close(true); });

    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacing(16);
    row->addWidget(step_label);
    row->addSpacing(8);
    row->addWidget(progress);
    row->addSpacing(8);
    row->addStretch(1);
    row->addSpacing(4);
    row->addWidget(next_button);
    row->addSpacing(4 + 4);
    row->addWidget(back_button);
    row->addSpacing(4 + 8);
    row->addWidget(skip);
    row->addSpacing(8);

    step_label_ = step_label;
    progress_ = progress;
    continue_ = next_button;
    back_ = back_button;
    return bar;
}

void OnboardingWizard::close(bool mark_complete) {
    if (!active) {
        return;
    }
    if (mark_complete) {
        hooks_.settings.set(settings::kOnboardingCompleted, true);
        save_or_log();
        // Skip Setup and Enter leave no one without a way to dictate: the
        // local account is set up behind the closed window.
        use_local_account();
    }
    // From here on a nested close(), next() or back() returns at once, even if the window changes
    // or hooks below cause it. The completion work above runs earlier, while the step's widgets
    // and generation are still in place.
    active = false;
    qApp->removeEventFilter(this);
    confetti_.stop_confetti();
    walkthrough_.cleanup();
    step_widgets_ = {};
    ++step_generation_;

    if (source == "settings" && hooks_.settings_window) {
        if (QWidget* settings = hooks_.settings_window()) {
            settings->raise();
            settings->activateWindow();
            settings->setFocus(Qt::OtherFocusReason);
        }
    }
    if (QWidget* open_window = window.data()) {
        // Cleared before hiding, so code that checks `window` already takes it as gone, and the
        // hook at the end may call start() and build a new window while the old one waits for
        // deletion.
        window = nullptr;
        // Later, not now: this may run inside the window's own close event or
        // a click on one of its buttons.
        open_window->hide();
        open_window->deleteLater();
    }
    if (hooks_.run_post_onboarding_checks) {
        hooks_.run_post_onboarding_checks();
    }
}

std::string OnboardingWizard::step_key() const {
    const int last = static_cast<int>(steps.size()) - 1;
    return steps.at(static_cast<std::size_t>(std::clamp(step, 0, last)));
}

void OnboardingWizard::clear_content() {
    confetti_.stop_confetti();
    walkthrough_.cleanup();
    step_widgets_ = {};
    ++step_generation_;
    if (!content_) {
        return;
    }
    QLayout* layout = content_->layout();
    // Deleting a layout item removes a stretch or a widget's placement but not the widget, which
    // stays a child of content_ until the loop below. Stretches left behind would pile up with
    // each redraw and shift the next frame.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item;
    }
    for (QWidget* child : content_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Out of the window at once, freed later: the press that led here may
        // still be running on one of these widgets.
        child->hide();
        child->setParent(nullptr);
        child->deleteLater();
    }
}

void OnboardingWizard::render_step() {
    if (!window || !content_) {
        return;
    }
    step = std::clamp(step, 0, static_cast<int>(steps.size()) - 1);
    const std::string key = step_key();
    clear_content();

    back_->show();
    // The navigation bar outlives the steps and render_walkthrough() hides Continue, so it has to
    // be shown again for the step after it.
    continue_->show();
    const int n = step + 1;
    const int total = static_cast<int>(steps.size());
    step_label_->setText(QStringLiteral("Step %1 of %2").arg(n).arg(total));
    progress_->setValue(n);
    back_->setEnabled(step > 0);
    continue_->setEnabled(key != "sign_in" || hooks_.account.is_signed_in());

    // Undoes the margins fit_frame() chose for the previous step. The walkthrough returns before
    // fit_frame() is reached and would otherwise inherit them.
    content_margins_->setContentsMargins(kContentMargin, kContentMargin, kContentMargin, 0);
    if (key == "pill_walkthrough") {
        render_walkthrough();
        return;
    }
    QVBoxLayout* frame = centred_frame();
    if (key == "welcome") {
        render_welcome(frame);
    } else if (key == "sign_in") {
        render_sign_in(frame);
    } else if (key == "modes") {
        render_modes(frame);
    } else if (key == "microphone") {
        render_microphone(frame);
    } else if (key == "hotkey") {
        render_hotkey(frame);
    } else if (key == "done") {
        render_done(frame);
    }
    // Comes last because the frame's height is known only once its step has filled the layout.
    fit_frame(frame->parentWidget());
}

void OnboardingWizard::fit_frame(QWidget* frame) {
    // With fonts wider than Segoe UI a step may be taller than the content
    // area; it then takes what it needs of the top margin rather than
    // losing its last lines under the bar.
    // A step also keeps a little room above the navigation bar, or its
    // last card or line sits on the bar's edge.
    constexpr int kAboveBar = 12;
    const int width = kWindowSize.width() - 2 * kContentMargin;
    const int available = kWindowSize.height() - kNavHeight - kContentMargin - kAboveBar;
    // Wrapped labels get taller as they get narrower, so the height is asked for at the real
    // content width of 632 px; sizeHint() may assume a different width.
    const int needed =
        frame->hasHeightForWidth() ? frame->heightForWidth(width) : frame->sizeHint().height();
    // The available height is 520 - 56 - 24 - 12 = 428. A frame of 400 px keeps the full 24 px
    // margin, one of 440 is 12 too tall and gets 24 - 12 = 12, and from 452 upwards the margin is
    // 0 with nothing left to give.
    const int top = std::clamp(kContentMargin - (needed - available), 0, kContentMargin);
    content_margins_->setContentsMargins(kContentMargin, top, kContentMargin, kAboveBar);
}

QVBoxLayout* OnboardingWizard::centred_frame() {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("onboarding_frame"));
    frame->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Relies on the vertical box layout build_window() gave content_, emptied by clear_content()
    // beforehand. The equal stretches above and below share the spare height, which is what
    // centres the frame.
    auto* area = qobject_cast<QVBoxLayout*>(content_->layout());
    area->addStretch(1);
    area->addWidget(frame);
    area->addStretch(1);
    return layout;
}

// Only stores the text. A notice set while the welcome step is showing appears at its next
// drawing, and it stays for later openings until replaced.
void OnboardingWizard::set_welcome_notice(const std::string& text) {
    welcome_notice_ = text;
}

void OnboardingWizard::render_welcome(QVBoxLayout* frame) {
    if (!welcome_notice_.empty()) {
        auto* notice = wizard_label(QString::fromStdString(welcome_notice_),
                                    QStringLiteral("onboarding_welcome_notice"), 12, false,
                                    "#d29922", 0, true);
        notice->setWordWrap(true);
        notice->setFixedWidth(560);
        notice->setFixedHeight(notice->heightForWidth(560));
        add_centred(frame, notice, 12);
    }
    add_centred(frame, wizard_heading(QStringLiteral("Welcome to Tavaro")), 4);
    add_centred(frame,
                wizard_label(QStringLiteral("Turn your voice into perfect text \u2014 anywhere "
                                            "you type."),
                             QStringLiteral("onboarding_body"), 13, false, "#8b949e", 560, true),
                20);
    add_centred(frame, new WelcomeIllustration, 20);

    auto* badges = new QHBoxLayout;
    badges->setSpacing(12);  // 6 px on either side of each badge
    badges->addStretch(1);
    for (const ModeCard& mode : kModeCards) {
        badges->addWidget(wizard_badge(QString::fromUtf8(mode.name), mode.color, 11, 12, 4));
    }
    badges->addStretch(1);
    frame->addLayout(badges);
}

void OnboardingWizard::render_modes(QVBoxLayout* frame) {
    add_centred(frame, wizard_heading(QStringLiteral("Tavaro works in 3 modes")), 4);
    add_centred(frame,
                wizard_label(QStringLiteral("Tap the colored button in the pill anytime to "
                                            "switch between them."),
                             QStringLiteral("onboarding_body"), 12, false, "#6e7681", 560, true),
                10);
    // Tighter than the other steps: three cards of up to four lines each
    // must end clear of the navigation bar.
    for (const ModeCard& mode : kModeCards) {
        QFrame* card = wizard_card(QStringLiteral("onboarding_mode_card"), "#161b22", "#30363d", 8);
        auto* inner = new QVBoxLayout(card);
        inner->setContentsMargins(14, 7, 14, 7);
        inner->setSpacing(0);
        inner->addWidget(wizard_badge(QString::fromUtf8(mode.name), mode.color, 12, 10, 3), 0,
                         Qt::AlignLeft);
        inner->addSpacing(4);
        QLabel* description =
            wizard_label(QString::fromUtf8(mode.description),
                         QStringLiteral("onboarding_mode_description"), 12, false, "#8b949e", 600);
        description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        inner->addWidget(description, 0, Qt::AlignLeft);
        frame->addSpacing(4);
        frame->addWidget(card);
        frame->addSpacing(4);
    }
}

void OnboardingWizard::render_microphone(QVBoxLayout* frame) {
    // An unset hook counts as no error, so the step then reports the microphone as ready.
    const std::optional<std::string> error =
        hooks_.audio_error ? hooks_.audio_error() : std::nullopt;
    const bool ready = !error.has_value();
    const char* color = ready ? "#3fb950" : "#f85149";

    add_centred(frame, new MicrophoneIcon(QColor(QLatin1String(color))), 10);
    add_centred(frame, wizard_heading(QStringLiteral("Microphone Access")), 8);
    const QString status = ready ? QStringLiteral("Microphone detected and ready")
                                 : QStringLiteral("No microphone found: ") + q(*error);
    QLabel* status_label =
        wizard_label(status, QStringLiteral("onboarding_mic_status"), 13, false, color, 560, true);
    add_centred(frame, status_label, 8);
    if (ready) {
        add_centred(
            frame,
            wizard_label(microphone_note(hooks_.settings), QStringLiteral("onboarding_mic_note"),
                         12, false, "#6e7681", 0, true),
            0);
    } else {
        auto* recheck =
            wizard_button(QStringLiteral("Re-check"), QStringLiteral("onboarding_recheck"), 100, 30,
                          "#3b4657", "#4a5669");
        // The handler redraws the step and so discards this very button while its click is still
        // being handled; the deferred deletion in clear_content() is what allows that.
        connect(recheck, &QPushButton::clicked, this, &OnboardingWizard::recheck_mic);
        add_centred(frame, recheck, 0);
    }
}

void OnboardingWizard::render_done(QVBoxLayout* frame) {
    add_centred(frame, wizard_heading(QStringLiteral("You're all set!")), 8);
    add_centred(frame,
                wizard_label(QStringLiteral("Use your hotkey anywhere to start dictating.\n"
                                            "Tavaro runs in the background \u2014 always ready."),
                             QStringLiteral("onboarding_body"), 13, false, "#8b949e", 560, true),
                16);

    QFrame* panel =
        wizard_card(QStringLiteral("onboarding_confetti_panel"), "#111820", "#30445f", 10);
    auto* inner = new QVBoxLayout(panel);
    inner->setContentsMargins(10, 10, 10, 10);
    auto* canvas = new ConfettiCanvas;
    canvas->setObjectName(QStringLiteral("onboarding_confetti"));
    // Only a starting size. The height stays fixed at 180, but the layout sets the width, roughly
    // 632 - 2 * 8 - 2 * 10 = 596 px after the row's and the panel's margins.
    canvas->resize(620, 180);
    canvas->setFixedHeight(180);
    canvas->setMinimumWidth(0);
    canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    canvas->setFocusPolicy(Qt::NoFocus);
    inner->addWidget(canvas);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 0, 8, 0);
    row->addWidget(panel);
    frame->addLayout(row);
    step_widgets_.confetti_canvas = canvas;

    // Suppose this drawing is generation 9. Going back and returning within the delay makes it 11,
    // so the first timer finds 9 != 11 and does nothing, and only the newer one starts the
    // confetti. With `this` as the timer's context, the lambda is not called once the wizard is
    // destroyed.
    const unsigned generation = step_generation_;
    QTimer::singleShot(kConfettiDelayMs, this, [this, generation] {
        // Nothing is drawn once the user has left the step.
        if (generation == step_generation_ && step_widgets_.confetti_canvas) {
            confetti_.start_confetti(step_widgets_.confetti_canvas.data());
        }
    });
}

void OnboardingWizard::render_walkthrough() {
    // Reset on every entry, whether by Continue or by Back from the hotkey step. With Continue
    // hidden, the way forward is the walkthrough's finished hook.
    walkthrough_.reset();
    continue_->hide();
    walkthrough_.render_substep(content_.data());
}

void OnboardingWizard::next() {
    if (!active) {
        return;
    }
    // On the last step Continue finishes the wizard, so `step` does not run past the end of the
    // list.
    if (step >= static_cast<int>(steps.size()) - 1) {
        close(true);
        return;
    }
    ++step;
    render_step();
}

void OnboardingWizard::back() {
    if (!active || step <= 0) {
        return;
    }
    --step;
    render_step();
}

// The old error is cleared before the stream is opened again, so that the redraw, which asks
// audio_error() anew, shows the outcome of this attempt and not of the one before.
void OnboardingWizard::recheck_mic() {
    if (hooks_.clear_audio_error) {
        hooks_.clear_audio_error();
    }
    if (hooks_.init_audio_stream) {
        hooks_.init_audio_stream();
    }
    render_step();
}

bool OnboardingWizard::eventFilter(QObject* watched, QEvent* event) {
    // Installed on the application while the window is open: every event of
    // the process passes here, so only the wizard's own are looked at.
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::FocusIn && type != QEvent::FocusOut &&
        type != QEvent::MouseButtonPress) {
        return false;
    }
    // Qt hands a key press to the native QWindow before the focused widget. That object is not a
    // QWidget, so the cast lets it pass and Enter is handled once, at the widget. Widgets of other
    // windows are left alone too.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || !window || widget->window() != window) {
        return false;
    }
    if (type == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) {
            return false;
        }
        // `password` is null unless the current step has set it, so elsewhere Enter takes the
        // other branch and completes the wizard.
        if (step_widgets_.password && widget == step_widgets_.password) {
            sign_in();
        } else {
            close(true);
        }
        // Consumes the key so the focused button or field does not act on it as well. `widget`
        // still exists after close(), which only schedules the window's deletion.
        return true;
    }
    if (step_widgets_.test_box) {
        // A QPlainTextEdit takes keyboard focus itself, but mouse presses arrive at its viewport,
        // so both objects count as the box.
        const bool in_box =
            widget == step_widgets_.test_box || widget == step_widgets_.test_box->viewport();
        if (in_box && type == QEvent::FocusIn) {
            test_focus_in();
        } else if (in_box && type == QEvent::FocusOut) {
            test_focus_out();
        } else if (in_box && type == QEvent::MouseButtonPress &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // A click in a box that already has focus brings no FocusIn, so the press is reported
            // too. A first click can therefore call test_focus_in() twice, and that method has to
            // tolerate it.
            test_focus_in();
        }
    }
    // Focus and mouse events are only watched: returning true here would keep them from the box,
    // which needs them for its caret.
    return false;
}

// A failed save must not stop close() halfway with the window still open, so a std::exception ends
// here as a log line and the caller carries on. Other thrown types still pass through.
void OnboardingWizard::save_or_log() {
    try {
        hooks_.settings.save_settings();
    } catch (const std::exception& e) {
        log(std::string("Saving settings failed: ") + e.what());
    }
}

}  // namespace tavaro::onboarding
