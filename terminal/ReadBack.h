#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "terminal/TextFind.h"

class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QToolButton;
class TTerminalView;
class THistoryView;

// Reading back while text arrives: a history above the live pane, inside the
// pane's own rectangle, with a splitter bar the player drags (a close button
// on it) and a find bar on top. The live pane goes on following the newest
// text below; the history is a second view on its lines (THistoryView made
// on the live one), frozen where the player reads.
//
// It opens only when there are lines above what the pane shows: with the
// wheel or the touchpad up over the pane, by dragging the pane's scroll bar
// up, with PageUp (PageUp() from the command box) and from the context menu.
// It closes when moved down to its end, on Escape in it or in the find bar,
// on the close button and when the pane is emptied.
//
// It also owns the pane's context menu, the one place for the pane's
// commands (Copy, Read back, Find), shown by both views. The window adds its
// own commands to it:
//   QAction* log = readBack->ContextMenu()->addAction(tr("Start &log..."));
//   connect(log, &QAction::triggered, ...);
// Actions added so come after the pane's own; to enable or hide them as the
// menu opens, connect to ContextMenu()'s aboutToShow.
class TReadBack : public QWidget {
    Q_OBJECT

public:
    // Takes the live view's present rectangle (in its parent) as the pane's
    // and lives beside it in the same parent. findBox: the find bar's box,
    // for a window whose boxes are its own kind (it takes it over); none, a
    // plain QLineEdit.
    explicit TReadBack(TTerminalView* live, QLineEdit* findBox = nullptr);
    ~TReadBack() override;

    TTerminalView* Live() const { return live_; }
    THistoryView* History() const { return history_; }
    QWidget* SplitterBar() const;
    QToolButton* CloseButton() const { return close_; }
    QWidget* FindBar() const { return findBar_; }
    QLineEdit* FindBox() const { return findBox_; }
    QLabel* FindStatus() const { return findStatus_; }
    QMenu* ContextMenu() const { return menu_; }

    bool IsOpen() const { return open_; }
    bool IsFindOpen() const;
    // Whether the history or the find bar has the keyboard focus.
    bool HasFocusInside() const;

    // Opens the history linesUp lines above its end (or moves it up so far
    // when open); false when no line lies above what the pane shows.
    bool Open(int linesUp);
    void Close();
    // A page up or down in the history (PageUp opens it, PageDown to its
    // end closes it); once open, each says the first line now in sight.
    void PageUp();
    void PageDown();
    // The history's height in pixels; the splitter bar moves it, keeping at
    // least three lines of the live part.
    int HistoryHeight() const { return historyHeight_; }
    void SetHistoryHeight(int height);

    // Find: shows the bar with the focus in it; each step goes to the next
    // match older or newer and opens the history at its line.
    void ShowFind();
    void FindOlder();
    void FindNewer();

    // What a screen reader should hear (opening, closing, a match with its
    // line, "Not found", the ends of the search).
    std::function<void(const QString&)> OnAnnounce;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class TSplitterBar;

    void Relayout();
    int MinLiveHeight() const;
    int FindBarHeight() const;
    bool HasLinesAbove();
    void FollowLive();
    void Wheel(int lines);
    void Find(bool older);
    void ShowMenu(TTerminalView* from, QPoint globalPos);
    void Announce(const QString& text);
    void AnnounceFirstShown();
    void RestoreFocus();

    QPointer<TTerminalView> live_; // a sibling, which may go first
    QRect pane_;
    THistoryView* history_ = nullptr;
    TSplitterBar* bar_ = nullptr;
    QToolButton* close_ = nullptr;
    QWidget* findBar_ = nullptr;
    QLineEdit* findBox_ = nullptr;
    QLabel* findStatus_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* copy_ = nullptr;
    QPointer<TTerminalView> menuFrom_;

    bool open_ = false;
    int historyHeight_ = 0; // 0: the default, two thirds of the pane
    int wheelRest_ = 0;     // eighths of a degree not yet worth a line
    // A match below the live part's first line stretches the history's end
    // down to it (a line number, see THistoryLines); 0: none.
    std::uint64_t matchEnd_ = 0;
    TTextFind find_;
    QPointer<QWidget> focusBefore_; // where the focus was before it came in
};
