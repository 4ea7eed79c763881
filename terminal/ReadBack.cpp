/*
 * Lets the player scroll back while new text arrives, by dividing the live pane's rectangle
 * between a find bar, a history view, a border bar and the shrunken live view. Wheel, scroll bar,
 * page, menu and find input lead to Open, Close or a scroll of the history, and Relayout turns
 * open_ and the find bar's hidden flag into geometry. FollowLive moves the history's end as the
 * live view lays itself out, further down when matchEnd_ asks for it. State has to be set before
 * Relayout, and Relayout has to run before scrolling, which depends on the new size.
 */
#include "terminal/ReadBack.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <climits>

#include "terminal/HistoryLines.h"
#include "terminal/HistoryView.h"
#include "terminal/SpokenText.h"
#include "terminal/TerminalView.h"

namespace {

constexpr int BarHeight = 14;
constexpr int WheelNotch = 120; // eighths of a degree in one notch

} // namespace

// The bar between the history and the live part: dragged, it moves the
// border; its button closes the history.
class TReadBack::TSplitterBar : public QWidget {
public:
    explicit TSplitterBar(TReadBack* owner)
        : QWidget(owner)
        , owner_(owner)
    {
        setObjectName(QStringLiteral("historySplitterBar"));
        setAccessibleName(QStringLiteral("History border"));
        setCursor(Qt::SplitVCursor);
        setFixedHeight(BarHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().button());
        painter.setPen(palette().mid().color());
        const int middle = height() / 2;
        painter.drawLine(width() / 2 - 20, middle - 1, width() / 2 + 20, middle - 1);
        painter.drawLine(width() / 2 - 20, middle + 1, width() / 2 + 20, middle + 1);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        // Global coordinates, because the bar itself moves during the drag and a position inside
        // it would shift with it.
        pressY_ = event->globalPosition().toPoint().y();
        startHeight_ = owner_->History()->height();
        dragging_ = true;
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // Each move counts from the height at the press, so a limit hit on the way leaves no
        // drift: pressed at y 500 with a height of 300, a pointer at 540 asks for 340.
        if (dragging_)
            owner_->SetHistoryHeight(startHeight_ + event->globalPosition().toPoint().y() - pressY_);
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

private:
    TReadBack* owner_;
    bool dragging_ = false;
    int pressY_ = 0;
    int startHeight_ = 0;
};

TReadBack::TReadBack(TTerminalView* live, QLineEdit* findBox)
    : QWidget(live->parentWidget())
    , live_(live)
    , pane_(live->geometry())
{
    setObjectName(QStringLiteral("readBack"));

    findBar_ = new QWidget(this);
    findBar_->setObjectName(QStringLiteral("findBar"));
    auto* findLayout = new QHBoxLayout(findBar_);
    findLayout->setContentsMargins(4, 2, 4, 2);
    auto* findLabel = new QLabel(tr("F&ind:"), findBar_);
    findBox_ = findBox ? findBox : new QLineEdit(findBar_);
    findBox_->setParent(findBar_);
    findBox_->setObjectName(QStringLiteral("findBox"));
    findBox_->setAccessibleName(QStringLiteral("Find"));
    findBox_->setAccessibleDescription(
        QStringLiteral("Enter or F3 finds the next match further back, Shift+Enter or Shift+F3 the next one "
                       "forward; Escape closes."));
    findLabel->setBuddy(findBox_);
    findStatus_ = new QLabel(findBar_);
    findStatus_->setObjectName(QStringLiteral("findStatus"));
    findStatus_->setMinimumWidth(160);
    findLayout->addWidget(findLabel);
    findLayout->addWidget(findBox_, 1);
    findLayout->addWidget(findStatus_);
    findBar_->setFixedHeight(FindBarHeight());
    findBar_->hide();

    history_ = new THistoryView(*live, this);
    history_->setObjectName(QStringLiteral("History"));
    history_->hide();

    bar_ = new TSplitterBar(this);
    close_ = new QToolButton(bar_);
    close_->setObjectName(QStringLiteral("closeHistory"));
    close_->setText(QStringLiteral("\u00D7"));
    close_->setAccessibleName(QStringLiteral("Close history"));
    close_->setToolTip(tr("Close the history (Escape)"));
    close_->setAutoRaise(true);
    // A click on the button leaves the focus where it is, so Close can still tell whether it was
    // inside and has to be given back.
    close_->setFocusPolicy(Qt::NoFocus);
    auto* barLayout = new QHBoxLayout(bar_);
    barLayout->setContentsMargins(0, 0, 2, 0);
    barLayout->addStretch(1);
    barLayout->addWidget(close_);
    close_->setFixedSize(BarHeight + 4, BarHeight);
    bar_->hide();
    connect(close_, &QToolButton::clicked, this, [this] { Close(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(findBar_);
    layout->addWidget(history_, 1);
    layout->addWidget(bar_);
    hide();

    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("paneMenu"));
    copy_ = menu_->addAction(tr("&Copy"), this, [this] {
        if (menuFrom_)
            menuFrom_->CopySelection();
    });
    copy_->setObjectName(QStringLiteral("copyAction"));
    QAction* readBack = menu_->addAction(tr("&Read back"), this, [this] { PageUp(); });
    readBack->setObjectName(QStringLiteral("readBackAction"));
    QAction* find = menu_->addAction(tr("&Find..."), this, [this] { ShowFind(); });
    find->setObjectName(QStringLiteral("findAction"));
    connect(menu_, &QMenu::aboutToShow, this, [this, readBack] {
        readBack->setEnabled(open_ || HasLinesAbove());
    });

    live_->OnContextMenu = [this](QPoint at) { ShowMenu(live_, at); };
    history_->OnContextMenu = [this](QPoint at) { ShowMenu(history_, at); };
    history_->OnEscape = [this] { Close(); };
    history_->OnFind = [this] { ShowFind(); };
    connect(live_, &TTerminalView::LaidOut, this, &TReadBack::FollowLive);
    live_->viewport()->installEventFilter(this);
    history_->viewport()->installEventFilter(this);
    findBox_->installEventFilter(this);

    // Dragging the pane's scroll bar up reads back: the live part stays at
    // the newest text and the history takes the way up.
    connect(live_->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int action) {
        // The signal comes after sliderPosition has moved but before the value follows, so putting
        // the slider back to the maximum here keeps the live pane at its end. With a maximum of
        // 500 and the slider dragged to 480, the history opens or moves 20 lines up.
        QScrollBar* bar = live_->verticalScrollBar();
        if (action == QAbstractSlider::SliderNoAction || bar->sliderPosition() >= bar->maximum())
            return;
        const int up = bar->maximum() - bar->sliderPosition();
        bar->setSliderPosition(bar->maximum());
        if (open_)
            history_->ScrollHistoryBy(-up);
        else
            Open(up);
    });
    // Moved down to its end by the player, the history closes.
    connect(history_->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int action) {
        // Close hides the very scroll bar that is still handling this action, so it is queued
        // until the event loop runs again.
        QScrollBar* bar = history_->verticalScrollBar();
        if (action != QAbstractSlider::SliderNoAction && bar->sliderPosition() >= bar->maximum())
            QMetaObject::invokeMethod(this, [this] { Close(); }, Qt::QueuedConnection);
    });
    // Only a move from outside to inside is remembered; going from the find box to the history
    // keeps the earlier widget.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (now && isAncestorOf(now) && !(old && isAncestorOf(old)))
            focusBefore_ = old;
    });

    // F3 types nothing in the pane, so it finds from anywhere in the window.
    auto* older = new QShortcut(QKeySequence(Qt::Key_F3), live_->window(), [this] { FindOlder(); });
    older->setObjectName(QStringLiteral("findOlderShortcut"));
    auto* newer = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), live_->window(), [this] { FindNewer(); });
    newer->setObjectName(QStringLiteral("findNewerShortcut"));
}

TReadBack::~TReadBack()
{
    if (live_)
        live_->OnContextMenu = nullptr;
}

bool TReadBack::IsFindOpen() const
{
    // isHidden rather than isVisible: ShowFind shows the bar while this widget may still be
    // hidden, and Relayout must already count it as open.
    return !findBar_->isHidden();
}

bool TReadBack::HasFocusInside() const
{
    const QWidget* focus = QApplication::focusWidget();
    return focus && isAncestorOf(focus) && focus->isVisible();
}

// --- Layout ----------------------------------------------------------------

int TReadBack::FindBarHeight() const
{
    return std::max(26, findBox_->sizeHint().height() + 4);
}

int TReadBack::MinLiveHeight() const
{
    const int frame = live_->height() - live_->viewport()->height();
    return 3 * live_->LineHeight() + std::max(0, frame);
}

// Divides pane_ from the top: find bar, history, border bar, live view. In a pane 600 high with no
// find bar, lines of 16 pixels and a minimum of 50 for the live part, the history may take 20 to
// 536; the default wants 400 - 14 = 386, so the live view starts 400 down and keeps 200.
void TReadBack::Relayout()
{
    const int find = IsFindOpen() ? FindBarHeight() : 0;
    int top = find;
    if (open_) {
        const int maxHistory = std::max(0, pane_.height() - find - BarHeight - MinLiveHeight());
        // Lowered to maxHistory in a small pane, because std::clamp needs its lower bound not
        // above the upper.
        const int minHistory = std::min(maxHistory, history_->LineHeight() + 4);
        const int wanted = historyHeight_ > 0 ? historyHeight_ : pane_.height() * 2 / 3 - find - BarHeight;
        const int height = std::clamp(wanted, minHistory, maxHistory);
        // A chosen height is stored as limited, so HistoryHeight reports what is shown; 0 stays 0
        // and keeps following the default.
        if (historyHeight_ > 0)
            historyHeight_ = height;
        top += height + BarHeight;
    }
    history_->setVisible(open_);
    bar_->setVisible(open_);
    setGeometry(pane_.x(), pane_.y(), pane_.width(), top);
    setVisible(top > 0);
    live_->setGeometry(pane_.x(), pane_.y() + top, pane_.width(), pane_.height() - top);
    // Applied at once rather than on a later event: Open and Find position the history right after
    // this and need its new size.
    if (layout())
        layout()->activate();
}

void TReadBack::SetHistoryHeight(int height)
{
    // 0 would mean the default height, so a drag to the top or beyond asks for 1 and is then
    // raised to the minimum.
    historyHeight_ = std::max(1, height);
    Relayout();
}

// --- Opening and closing ---------------------------------------------------

bool TReadBack::HasLinesAbove()
{
    return live_->FirstVisibleLine() > 0;
}

bool TReadBack::Open(int linesUp)
{
    if (open_) {
        history_->ScrollHistoryBy(-linesUp);
        return true;
    }
    if (!HasLinesAbove())
        return false;
    open_ = true;
    matchEnd_ = 0;
    Relayout();
    FollowLive();
    // ScrollHistoryBy counts from the top line in sight, so the view first goes to its last page;
    // the limit inside ScrollHistoryTo brings INT_MAX down to it.
    history_->ScrollHistoryTo(INT_MAX);
    history_->ScrollHistoryBy(-linesUp);
    // The reading caret starts on the last line read, just above the live part.
    history_->Terminal().SetCaretPosition({std::max(0, history_->HistoryEnd() - 1), 0});
    Announce(tr("History open"));
    return true;
}

void TReadBack::Close()
{
    if (!open_ && !IsFindOpen())
        return;
    // Read before anything is hidden, because Qt takes the focus away from a widget that is
    // hidden.
    const bool focusInside = HasFocusInside();
    const bool wasOpen = open_;
    open_ = false;
    matchEnd_ = 0;
    find_.Forget();
    findStatus_->clear();
    findBar_->hide();
    Relayout();
    if (focusInside)
        RestoreFocus();
    if (wasOpen)
        Announce(tr("History closed"));
}

void TReadBack::RestoreFocus()
{
    QWidget* before = focusBefore_;
    if (before && before->isVisible() && before->isEnabled() && !isAncestorOf(before))
        before->setFocus(Qt::OtherFocusReason);
    else if (live_->isVisible())
        live_->setFocus(Qt::OtherFocusReason);
}

void TReadBack::PageUp()
{
    if (!open_) {
        Open(0);
        return;
    }
    // One line of the old page stays in sight: with 20 visible lines it moves by 19. A view of a
    // single line still moves by 1.
    history_->ScrollHistoryBy(-std::max(1, history_->VisibleLines() - 1));
    AnnounceFirstShown();
}

void TReadBack::PageDown()
{
    if (!open_)
        return;
    history_->ScrollHistoryBy(std::max(1, history_->VisibleLines() - 1));
    if (history_->IsAtEnd())
        Close();
    else
        AnnounceFirstShown();
}

// Paging from outside the history moves no caret a screen reader follows:
// the line that came into view at the top is said, as the line a caret
// moves to would be.
void TReadBack::AnnounceFirstShown()
{
    const int first = history_->FirstVisibleLine();
    const TTerminalLines& lines = history_->Terminal().Lines();
    if (first >= 0 && first < lines.Count())
        Announce(SpokenLine(lines.Line(first).Text));
}

// The live part has moved on (or the store changed): the history ends
// above its first line, or above a match shown further down.
void TReadBack::FollowLive()
{
    if (!open_)
        return;
    const TTerminalLines& lines = live_->Terminal().Lines();
    int end = live_->FirstVisibleLine();
    if (matchEnd_ > 0)
        end = std::max(end, THistoryLines::IndexOf(lines, matchEnd_));
    if (end == 0) {
        Close(); // the pane was emptied, or all of it is in sight again
        return;
    }
    history_->SetHistoryEnd(end);
}

void TReadBack::Wheel(int lines)
{
    if (!open_) {
        if (lines < 0)
            Open(-lines);
        return;
    }
    history_->ScrollHistoryBy(lines);
    // Only a downward turn may close, so an upward one in a history too short to scroll leaves it
    // open.
    if (lines > 0 && history_->IsAtEnd())
        Close();
}

bool TReadBack::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel && (watched == live_->viewport() || watched == history_->viewport())) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const int delta = wheel->angleDelta().y();
        // Down over a pane with no history open scrolls the pane as ever.
        if (delta == 0 || (delta < 0 && !open_))
            return false;
        // A change of direction drops the remainder, so that the first turn back is not partly
        // eaten by it.
        if ((delta > 0) != (wheelRest_ > 0))
            wheelRest_ = 0;
        wheelRest_ += delta;
        // At 3 lines a notch a step is 40: a full notch of 120 gives 3 lines, while touchpad
        // deltas of 15 add up to 45 on the third, giving 1 line with 5 kept. The inner limit
        // avoids dividing by 0, the outer one keeps the step at 1 when more than 120 lines are
        // set.
        const int step = std::max(1, WheelNotch / std::max(1, QApplication::wheelScrollLines()));
        const int lines = wheelRest_ / step;
        wheelRest_ -= lines * step;
        if (lines != 0)
            Wheel(-lines);
        return true;
    }
    if (watched == findBox_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            Find(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            Close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- Find ------------------------------------------------------------------

void TReadBack::ShowFind()
{
    const bool opening = !IsFindOpen();
    findBar_->show();
    Relayout();
    findBox_->setFocus(Qt::ShortcutFocusReason);
    findBox_->selectAll();
    // The box's caret and selection reach a screen reader ahead of its
    // focus, which it then passes over in silence: the bar says itself.
    if (opening)
        Announce(tr("Find"));
}

void TReadBack::FindOlder()
{
    Find(true);
}

void TReadBack::FindNewer()
{
    Find(false);
}

void TReadBack::Find(bool older)
{
    if (!IsFindOpen() || findBox_->text().isEmpty()) {
        ShowFind();
        return;
    }
    if (findBox_->text() != find_.Text())
        find_.SetText(findBox_->text());
    const TTerminalLines& lines = live_->Terminal().Lines();
    QString said;
    switch (older ? find_.Older(lines) : find_.Newer(lines)) {
    case TTextFind::TResult::frFound: {
        const TTextPosition at = find_.MatchStart(lines);
        // Open is not used here: it refuses when nothing lies above the pane, and a match may be
        // in the lines still in sight.
        if (!open_) {
            open_ = true;
            Relayout();
        }
        // The end is exclusive, hence the line after the match. It has to be set before
        // FollowLive, which could otherwise end the history above the match or close it.
        matchEnd_ = THistoryLines::Number(lines, at.Line + 1);
        FollowLive();
        history_->ScrollHistoryTo(at.Line - history_->VisibleLines() / 2);
        // The match selected, the caret at its start: a screen reader reads
        // on from there.
        history_->Terminal().Select({at.Line, at.Column + find_.MatchLength()}, at);
        history_->RevealPosition(at);
        findStatus_->clear();
        Announce(lines.Line(at.Line).Text);
        return;
    }
    case TTextFind::TResult::frNotFound: said = tr("Not found"); break;
    case TTextFind::TResult::frOldestReached: said = tr("No older match"); break;
    case TTextFind::TResult::frNewestReached: said = tr("No newer match"); break;
    }
    findStatus_->setText(said);
    Announce(said);
}

// --- Menu ------------------------------------------------------------------

void TReadBack::ShowMenu(TTerminalView* from, QPoint globalPos)
{
    // popup returns at once and Copy is chosen later, so the view that asked is kept until then.
    menuFrom_ = from;
    copy_->setVisible(from->Terminal().HasSelection());
    menu_->popup(globalPos);
}

void TReadBack::Announce(const QString& text)
{
    if (OnAnnounce && !text.isEmpty())
        OnAnnounce(text);
}

QWidget* TReadBack::SplitterBar() const
{
    return bar_;
}
