#pragma once

// The window as it was laid out: each control's place (left, top, width,
// height in client pixels) and the order Tab walks them in. The tests of the
// form's positions and the layout's invariants read this one table.

#include <QCheckBox>
#include <QList>
#include <QPushButton>
#include <QRect>
#include <QWidget>

#include "terminal/TerminalView.h"
#include "window/Edit.h"
#include "window/SpinEdit.h"
#include "window/mainform.h"

namespace formlayout {

struct TPlace {
    const char* name;
    QRect rect;
    bool sizedToCaption;  // grows to fit a wider face than the designed one
};

inline const TPlace kPlaces[] = {
    {"edtServer", {56, 6, 161, 21}, false},
    {"edtPort", {272, 5, 57, 22}, false},
    {"btnConnect", {352, 8, 75, 25}, false},
    {"btnDisconnect", {440, 8, 75, 25}, false},
    {"Memo1", {0, 72, 683, 451}, false},
    {"edtSendCommand", {104, 40, 489, 21}, false},
    {"chkAnsiPassThrough", {520, 8, 153, 17}, true},
    {"sbrStatus", {0, 523, 683, 19}, false},
    {"lblServer", {16, 6, 34, 13}, true},
    {"lblPort", {248, 6, 19, 13}, true},
    {"Label1", {20, 44, 74, 13}, true},
};

// The controls that take the focus, in tab order.
inline QList<QWidget*> TabOrder(const TfrmTelnetDemo& form)
{
    return {form.edtServer, form.edtPort,        form.btnConnect,        form.btnDisconnect,
            form.Memo1,     form.edtSendCommand, form.chkAnsiPassThrough};
}

// The window's own controls that the focus chain holds, in its order,
// starting at the first in tab order.
inline QList<QWidget*> FocusChain(const TfrmTelnetDemo& form)
{
    const QList<QWidget*> order = TabOrder(form);
    QList<QWidget*> chain;
    QWidget* w = order.front();
    do {
        if (order.contains(w) && !chain.contains(w))
            chain.append(w);
        w = w->nextInFocusChain();
    } while (w != order.front());
    return chain;
}

}  // namespace formlayout
