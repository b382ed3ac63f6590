/*
 * Builds the settings window's two fixed columns once, in the constructor, from the values in a
 * SettingsView. Small helpers make the headings, filled rows, labels and buttons, and the layouts
 * take ownership of them for the window. Clicks and toggles are passed on as signals without
 * changing any setting here. The constructor also notes an insertion index for each column, and
 * add_section later puts further sections there, moving the index on. Closing emits a last signal,
 * after which the window deletes itself.
 */
#include "ui/settings/settings_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <utility>

#include "ui/common/fonts.h"

namespace tavaro::settings_ui {
namespace {

// A line that shortens its text in the middle to the width it is given,
// with the whole text in its tool tip: a long e-mail address would
// otherwise run under the button beside it.
class ElidedLabel final : public QLabel {
  public:
    explicit ElidedLabel(QString text) : full_(std::move(text)) {
        setTextFormat(Qt::PlainText);
        setToolTip(full_);
        // Ignored lets the layout make the label narrower than its text; with the usual policy a
        // long address would claim its full width and push the button aside.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(full_);
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Shortened from the full text each time, so a wider label shows more again. This runs
        // only on a resize, so the font has to be set before the label is laid out.
        setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, event->size().width()));
    }

  private:
    // Kept apart because the label's own text may be the shortened form.
    QString full_;
};

constexpr char kText[] = "#dce4ee";
constexpr char kGray[] = "gray";
constexpr char kRowFill[] = "#2b2b2b";

// Changes only the colour a label draws its text with and leaves the rest of its palette alone.
// `colour` can be "#rrggbb" or a name such as "gray", as QColor reads both.
void set_text_color(QWidget* w, const char* colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, QColor(QLatin1String(colour)));
    w->setPalette(pal);
}

// Set on the window, from which the child widgets inherit it. Widgets with a style sheet take the
// colours named there instead.
QPalette dark_palette() {
    QPalette pal;
    pal.setColor(QPalette::Window, QColor(QStringLiteral("#242424")));
    pal.setColor(QPalette::WindowText, QColor(QLatin1String(kText)));
    pal.setColor(QPalette::Base, QColor(QStringLiteral("#343638")));
    pal.setColor(QPalette::Text, QColor(QLatin1String(kText)));
    pal.setColor(QPalette::PlaceholderText, QColor(QStringLiteral("#9e9e9e")));
    pal.setColor(QPalette::Button, QColor(QLatin1String(kRowFill)));
    pal.setColor(QPalette::ButtonText, QColor(QLatin1String(kText)));
    pal.setColor(QPalette::Highlight, QColor(QStringLiteral("#1f538d")));
    pal.setColor(QPalette::HighlightedText, QColor(Qt::white));
    return pal;
}

// Less than the 10 pixels at the sides, which keeps the right-hand column
// within the window's height.
constexpr int kRowPadding = 6;
// Both columns begin with a heading at this distance, which puts "Controls" and "Word Corrections"
// at the same height.
constexpr int kSectionAbove = 10;
// The row frames' style sheets would otherwise leave the entries in the
// style's light default.
constexpr char kEntryStyle[] =
    "QLineEdit { background-color: #343638; color: #dce4ee; border: 1px solid #565b5e;"
    " border-radius: 6px; padding: 0px 6px; } QLineEdit:focus { border: 1px solid #1f538d; }";

// Made without a parent; the layout it is added to hands it to the window.
QLabel* label(const QString& text, int point_size, bool bold = false) {
    auto* l = new QLabel(text);
    l->setFont(ui::font(point_size, bold));
    return l;
}

// Sets no size, so the layout decides the width, as the two Support buttons need. In the style
// sheet %1 is the fill, %2 the fill under the mouse and %3 the text colour; the arguments follow
// these numbers, not the order in the text.
QPushButton* button(const QString& text, const char* object_name, const char* fill,
                    const char* hover) {
    auto* b = new QPushButton(text);
    b->setObjectName(QLatin1String(object_name));
    b->setFont(ui::font(10));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %3; border: none;"
                                    " border-radius: 6px; padding: 0px 6px; }"
                                    " QPushButton:hover { background-color: %2; }")
                         .arg(QLatin1String(fill), QLatin1String(hover), QLatin1String(kText)));
    return b;
}

QPushButton* button(const QString& text, const char* object_name, int width, int height,
                    const char* fill, const char* hover) {
    auto* b = button(text, object_name, fill, hover);
    b->setFixedSize(width, height);
    return b;
}

// A section heading across the full width, with its own space around it.
void heading(QVBoxLayout* column, const QString& text, int above, int below) {
    column->addSpacing(above);
    column->addWidget(label(text, 14, true));
    column->addSpacing(below);
}

// A filled row across the full width, 5 pixels of space above and below;
// the returned layout keeps its items 10 pixels from the row's edges.
QHBoxLayout* row(QVBoxLayout* column, const char* object_name) {
    auto* frame = new QFrame;
    frame->setObjectName(QLatin1String(object_name));
    // The selector names this one frame because QLabel is itself a QFrame: a plain "QFrame" rule
    // would give the labels inside the row the same fill and rounded corners.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background-color: %2; border-radius: 6px; }")
                             .arg(QLatin1String(object_name), QLatin1String(kRowFill)));
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(10, kRowPadding, 10, kRowPadding);
    layout->setSpacing(20);
    // Two rows in succession end up 10 pixels apart, 5 from each.
    column->addSpacing(5);
    column->addWidget(frame);
    column->addSpacing(5);
    return layout;
}

}  // namespace

// Qt::Window makes this a window of its own although it has a parent; the parent keeps it above
// itself and deletes it if it goes first. Naming the title and close hints leaves out the minimize
// and maximize buttons.
SettingsWindow::SettingsWindow(QWidget* owner, const SettingsView& view)
    : QWidget(owner, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("settings_window"));
    // Pointers to the window or its entries are not to be kept past a close; SettingsUi drops its
    // own when `closed` arrives.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Tavaro Settings"));
    setFixedSize(kWidth, kHeight);
    setPalette(dark_palette());
    setAutoFillBackground(true);
    // Inherited by children that set no font of their own, such as the two entries.
    setFont(ui::font(10));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addSpacing(10);
    auto* title = label(QStringLiteral("Settings"), 20, true);
    title->setObjectName(QStringLiteral("settings_title"));
    outer->addWidget(title, 0, Qt::AlignHCenter);
    outer->addSpacing(8);

    // Two columns side by side, so that every section is in view at once
    // on a 1280x720 screen: a single column that tall would need scrolling.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settings_content"));
    auto* columns = new QHBoxLayout(content);
    columns->setContentsMargins(10, 5, 10, 10);
    columns->setSpacing(20);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    for (QVBoxLayout* column : {left, right}) {
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // Equal stretch shares the width evenly: 880 less margins of 10 + 10 and the gap of 20
        // leaves 840, so 420 for each column as long as no content needs more.
        columns->addLayout(column, 1);
    }
    outer->addWidget(content, 1);

    // Controls
    QVBoxLayout* column = left;
    heading(column, QStringLiteral("Controls"), kSectionAbove, 5);
    auto* hotkey_row = row(column, "settings_hotkey_row");
    auto* hotkey = label(QStringLiteral("Hotkey: ") + view.hotkey_display, 12);
    hotkey->setObjectName(QStringLiteral("settings_hotkey_label"));
    hotkey_row->addWidget(hotkey);
    hotkey_row->addStretch(1);
    auto* change =
        button(QStringLiteral("Change"), "settings_change", 80, 24, "#1a4a7a", "#245d96");
    connect(change, &QPushButton::clicked, this, &SettingsWindow::change_requested);
    hotkey_row->addWidget(change);

    auto* chime_row = row(column, "settings_chime_row");
    chime_row->addWidget(label(QStringLiteral("Hotkey sound"), 12));
    chime_row->addStretch(1);
    auto* chime = new QCheckBox(QStringLiteral("Play start/stop chime"));
    chime->setObjectName(QStringLiteral("settings_chime"));
    chime->setFont(ui::font(10));
    // Set before the signal is connected; otherwise a box that opens checked would report a change
    // and have the setting saved again.
    chime->setChecked(view.chime_enabled);
    connect(chime, &QCheckBox::toggled, this, &SettingsWindow::chime_toggled);
    chime_row->addWidget(chime);
    if (view.start_at_sign_in_available) {
        auto* start_row = row(column, "settings_start_row");
        start_row->addWidget(label(QStringLiteral("Start-up"), 12));
        start_row->addStretch(1);
        auto* start = new QCheckBox(QStringLiteral("Start Tavaro when I sign in"));
        start->setObjectName(QStringLiteral("settings_start_at_sign_in"));
        start->setFont(ui::font(10));
        // Before the connection here too, so that opening the window does not write the start-up
        // setting.
        start->setChecked(view.start_at_sign_in);
        connect(start, &QCheckBox::toggled, this, &SettingsWindow::start_at_sign_in_toggled);
        start_row->addWidget(start);
    }
    // Taken before the stretch is added, so later sections land above it. Spacings count as items:
    // the heading and each row are three, which makes 9 here, or 12 with the start-up row.
    left_at_ = left->count();
    left->addStretch(1);

    // Word Corrections
    column = right;
    heading(column, QStringLiteral("Word Corrections"), kSectionAbove, 2);
    auto* description =
        label(QStringLiteral("Fix words or names the app consistently gets wrong."), 10);
    set_text_color(description, kGray);
    description->setContentsMargins(5, 0, 5, 0);
    column->addWidget(description);
    column->addSpacing(5);

    auto* input_row = row(column, "settings_input_row");
    // The gaps in this row are given one by one. Its items take 148 + 4 + 18 + 4 + 148 + 8 + 48 =
    // 378 pixels, with the row's margins 398, which fits the column's 420; a wider entry has only
    // 22 pixels to grow into.
    input_row->setSpacing(0);
    wrong_ = new QLineEdit;
    wrong_->setObjectName(QStringLiteral("settings_wrong"));
    wrong_->setPlaceholderText(QStringLiteral("Wrong (e.g. swiggi)"));
    wrong_->setFixedSize(148, 28);
    wrong_->setStyleSheet(QLatin1String(kEntryStyle));
    input_row->addWidget(wrong_);
    input_row->addSpacing(4);
    auto* arrow = label(QStringLiteral("\u2192"), 12);
    arrow->setFixedWidth(18);
    arrow->setAlignment(Qt::AlignCenter);
    input_row->addWidget(arrow);
    input_row->addSpacing(4);
    correct_ = new QLineEdit;
    correct_->setObjectName(QStringLiteral("settings_correct"));
    correct_->setPlaceholderText(QStringLiteral("Correct (e.g. Swiggy)"));
    correct_->setFixedSize(148, 28);
    correct_->setStyleSheet(QLatin1String(kEntryStyle));
    input_row->addWidget(correct_);
    input_row->addSpacing(4 + 4);
    auto* add = button(QStringLiteral("Add"), "settings_add", 48, 28, "#1a5a1a", "#237323");
    connect(add, &QPushButton::clicked, this, &SettingsWindow::add_requested);
    input_row->addWidget(add);
    input_row->addStretch(1);

    auto* count_row = new QHBoxLayout;
    // The same side margins as inside a filled row, so the count and the button line up with the
    // contents of the rows though this one has no frame.
    count_row->setContentsMargins(10, 0, 10, 0);
    count_ = label(view.correction_count, 10);
    count_->setObjectName(QStringLiteral("settings_count"));
    set_text_color(count_, kGray);
    count_row->addWidget(count_);
    count_row->addStretch(1);
    auto* clear =
        button(QStringLiteral("Clear All"), "settings_clear", 80, 24, "#5a1a1a", "#7a2a2a");
    connect(clear, &QPushButton::clicked, this, &SettingsWindow::clear_requested);
    count_row->addWidget(clear);
    column->addLayout(count_row);

    // Account
    heading(column, QStringLiteral("Account"), kSectionAbove, 5);
    auto* account_row = row(column, "settings_account_row");
    // The address alone decides: without one the row says "Not signed in" and offers the way in,
    // whatever local_account holds.
    const bool signed_in = !view.user_email.isEmpty();
    QString account_text = QStringLiteral("Not signed in");
    if (signed_in) {
        account_text = view.local_account ? QStringLiteral("On this computer (no account needed)")
                                          : QStringLiteral("Signed in as ") + view.user_email;
    }
    auto* account = new ElidedLabel(account_text);
    account->setFont(ui::font(11));
    account->setObjectName(QStringLiteral("settings_account"));
    set_text_color(account, signed_in ? "#e6edf3" : "#8b949e");
    // Takes the width the button leaves: in a 420 pixel column, less margins of 20, the gap of 20
    // and a button of 80, that is 300 pixels before the text is shortened.
    account_row->addWidget(account, 1);
    // Only someone signed in can sign out; the others get the way in. Out
    // of the local account, the wizard offers both ways again: the switch.
    if (!signed_in) {
        auto* sign_in =
            button(QStringLiteral("Sign In"), "settings_signin", 80, 24, "#1a4a7a", "#245d96");
        connect(sign_in, &QPushButton::clicked, this, &SettingsWindow::sign_in_requested);
        account_row->addWidget(sign_in);
    } else if (view.local_account) {
        auto* use_server = button(QStringLiteral("Use a Server"), "settings_signout", 100, 24,
                                  "#1a4a7a", "#245d96");
        // The same signal as Sign Out, so SettingsUi ends the local session, closes this window
        // and then opens the wizard.
        connect(use_server, &QPushButton::clicked, this, &SettingsWindow::signout_requested);
        account_row->addWidget(use_server);
    } else {
        auto* signout =
            button(QStringLiteral("Sign Out"), "settings_signout", 80, 24, "#5a1a1a", "#7a2a2a");
        connect(signout, &QPushButton::clicked, this, &SettingsWindow::signout_requested);
        account_row->addWidget(signout);
    }
    // Taken before Support is added, which keeps that section last. The items so far are 9 for
    // Word Corrections, with the count row's layout as one, and 6 for Account, so the first added
    // section starts at index 15.
    right_at_ = right->count();

    // Support
    heading(column, QStringLiteral("Support"), kSectionAbove, 5);
    // Side by side: one above the other, the right-hand column would need
    // more than the window's height.
    auto* support_row = new QHBoxLayout;
    support_row->setContentsMargins(0, 5, 0, 5);
    support_row->setSpacing(10);
    auto* feedback = button(QStringLiteral("Send Feedback / Report Bug"), "settings_feedback",
                            "#5a4020", "#735229");
    // Only the height is fixed; the equal stretch below shares the width between the two buttons.
    feedback->setFixedHeight(28);
    connect(feedback, &QPushButton::clicked, this, &SettingsWindow::feedback_requested);
    support_row->addWidget(feedback, 1);
    auto* rerun =
        button(QStringLiteral("Re-run Setup / Onboarding"), "settings_rerun", "#1e3a5f", "#284d7a");
    rerun->setFixedHeight(28);
    connect(rerun, &QPushButton::clicked, this, &SettingsWindow::rerun_requested);
    support_row->addWidget(rerun, 1);
    column->addLayout(support_row);
    // Takes up the height left over, so the sections stay together at the top instead of spreading
    // out.
    column->addStretch(1);
    left_ = left;
    right_ = right;
}

// Inserts four items and moves the index past them, so a second section follows the first:
// starting at 15, the heading lands at 16, the section at 18, and the next call begins at 19.
// Support moves down each time, and as the window's height is fixed, the added sections have to
// fit in what is left.
void SettingsWindow::add_section(const QString& text, QWidget* section) {
    right_->insertSpacing(right_at_++, 15);
    right_->insertWidget(right_at_++, label(text, 14, true));
    right_->insertSpacing(right_at_++, 5);
    right_->insertWidget(right_at_++, section);
}

// Adds neither heading nor space, so the section has to bring its own.
void SettingsWindow::add_section(QWidget* section) {
    left_->insertWidget(left_at_++, section);
}

void SettingsWindow::set_correction_count(const QString& text) {
    count_->setText(text);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // The base class settles first whether the close is accepted; an ignored one leaves the window
    // open and must not be reported. The window still exists while the signal's direct slots run,
    // as its deletion follows later. A window deleted with its owner may never come through here,
    // so a holder also needs a pointer that notices the deletion.
    if (event->isAccepted()) {
        Q_EMIT closed();
    }
}

}  // namespace tavaro::settings_ui
