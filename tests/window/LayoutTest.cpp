// The window's layout holds whatever face and screen density it meets: no two
// controls overlap, every caption is shown whole, and Tab walks the controls
// in their order. Run once per case of the table in CMakeLists.txt (scale 1
// and 2, with and without the Liberation faces), each in a process of its own:
// Qt takes the scale when it starts, fontconfig the faces.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <memory>
#include <optional>
#include <string>

#include "FormLayout.h"
#include "tests/support/MissingTool.h"
#include "tests/support/QtPrinters.h"
#include "terminal/TerminalView.h"
#include "window/mainform.h"

namespace {

// What the case asks for, from its environment; a run by hand without it
// checks the machine as it is.
struct TCase {
    std::optional<double> scale;
    std::optional<bool> liberation;  // the Liberation faces installed or hidden
};

TCase AskedCase()
{
    TCase asked;
    bool ok = false;
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    if (ok)
        asked.scale = scale;
    const QString liberation = qEnvironmentVariable("VORN_LAYOUT_LIBERATION");
    if (!liberation.isEmpty())
        asked.liberation = liberation == QLatin1String("1");
    return asked;
}

// A caption as it is shown: an ampersand marks the accelerator and is not drawn.
QString Shown(const QString& caption)
{
    QString shown;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size())
            ++i;
        shown += caption[i];
    }
    return shown;
}

// The room a caption has: what the control's style leaves for the text once
// its frame, margins and any indicator are taken.
QRect CaptionRoom(const QWidget* control)
{
    if (const auto* label = qobject_cast<const QLabel*>(control))
        return label->contentsRect();
    const auto* button = qobject_cast<const QAbstractButton*>(control);
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.rect = button->rect();
    const bool check = qobject_cast<const QCheckBox*>(button) != nullptr;
    return button->style()->subElementRect(check ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents,
                                           &option, button);
}

std::string Text(const QRect& r)
{
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

QString Caption(const QWidget* control)
{
    if (const auto* label = qobject_cast<const QLabel*>(control))
        return label->text();
    return qobject_cast<const QAbstractButton*>(control)->text();
}

class Layout : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TfrmTelnetDemo>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    QWidget* Control(const char* name) const { return form->findChild<QWidget*>(QLatin1String(name)); }

    std::unique_ptr<TfrmTelnetDemo> form;
};

TEST_F(Layout, RunsInTheCaseItWasStartedFor)
{
    const TCase asked = AskedCase();
    if (asked.scale) {
        EXPECT_DOUBLE_EQ(form->devicePixelRatioF(), *asked.scale);
    }
    const bool liberation = QFontDatabase::families().contains(QStringLiteral("Liberation Sans"));
    if (asked.liberation == true && !liberation) {
        VORN_FAIL_OR_SKIP_WITHOUT("fonts-liberation");
    }
    if (asked.liberation == false) {
        EXPECT_FALSE(liberation) << "the Liberation faces were to be hidden";
    }
    RecordProperty("window_face", QFontInfo(form->font()).family().toStdString());
    RecordProperty("pane_face", QFontInfo(form->Memo1->font()).family().toStdString());
}

TEST_F(Layout, ControlsStayWhereTheyWereLaidOut)
{
    for (const formlayout::TPlace& place : formlayout::kPlaces) {
        SCOPED_TRACE(place.name);
        const QWidget* control = Control(place.name);
        ASSERT_NE(control, nullptr);
        const QRect actual = control->geometry();
        if (place.sizedToCaption && control->sizeHint().width() > place.rect.width()) {
            // A wider face than the designed one: the control grows along its
            // row (whether far enough is the captions' test).
            EXPECT_EQ(actual.top(), place.rect.top());
            EXPECT_EQ(actual.height(), place.rect.height());
            EXPECT_GT(actual.width(), place.rect.width());
        } else {
            EXPECT_EQ(actual, place.rect);
        }
    }
}

TEST_F(Layout, NoTwoControlsOverlapAndEachLiesInTheWindow)
{
    const QRect client = form->rect();
    for (std::size_t i = 0; i < std::size(formlayout::kPlaces); ++i) {
        const QWidget* a = Control(formlayout::kPlaces[i].name);
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(client.contains(a->geometry())) << a->objectName().toStdString() << " " << Text(a->geometry());
        for (std::size_t j = i + 1; j < std::size(formlayout::kPlaces); ++j) {
            const QWidget* b = Control(formlayout::kPlaces[j].name);
            EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                << a->objectName().toStdString() << " " << Text(a->geometry()) << " overlaps "
                << b->objectName().toStdString() << " " << Text(b->geometry());
        }
    }
}

TEST_F(Layout, EveryCaptionFitsItsControl)
{
    for (const char* name : {"lblServer", "lblPort", "Label1", "btnConnect", "btnDisconnect", "chkAnsiPassThrough"}) {
        SCOPED_TRACE(name);
        const QWidget* control = Control(name);
        ASSERT_NE(control, nullptr);
        const QString shown = Shown(Caption(control));
        const QFontMetrics metrics = control->fontMetrics();
        const QRect room = CaptionRoom(control);
        // Across: the caption's advance; down: the ink of its letters, since a
        // caption without descenders may sit in a box lower than the face's height.
        EXPECT_LE(metrics.horizontalAdvance(shown), room.width())
            << "\"" << shown.toStdString() << "\" in " << Text(room);
        EXPECT_LE(metrics.boundingRect(shown).height(), room.height())
            << "\"" << shown.toStdString() << "\" in " << Text(room);
    }
}

TEST_F(Layout, TabWalksTheControlsInTheirOrder)
{
    const QList<QWidget*> order = formlayout::TabOrder(*form);
    EXPECT_EQ(formlayout::FocusChain(*form), order);

    // Tab from start reaches each enabled control after it, round to stop.
    // The pane takes Tab as text, so the walk goes in two stretches; the
    // disabled Disconnect is passed over.
    const auto walk = [&](QWidget* start, QWidget* stop) {
        start->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return start->hasFocus(); }));
        for (qsizetype i = order.indexOf(start) + 1;; ++i) {
            QWidget* expected = order[i % order.size()];
            if (!expected->isEnabled())
                continue;
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            const QWidget* focus = QApplication::focusWidget();
            EXPECT_TRUE(focus && (focus == expected || expected->isAncestorOf(focus)))
                << "after Tab: " << (focus ? focus->objectName().toStdString() : "nothing") << ", expected "
                << expected->objectName().toStdString();
            if (expected == stop)
                return;
        }
    };
    walk(form->edtServer, form->Memo1);
    walk(form->edtSendCommand, form->edtServer);
}

}  // namespace
