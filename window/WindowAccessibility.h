#pragma once

class TfrmTelnetDemo;

// Gives every control of the window a name and a description for assistive
// technology (a screen reader says them when the control takes the focus),
// and the window itself the role of a frame. The window's constructor calls
// it once its controls exist.
//
// What needs no code here: the labels and buttons are named by their
// captions (without the accelerator's ampersand), the terminal pane names
// itself "Output", and the status bar is named by the text it shows and
// tells assistive technology whenever that text changes (Qt does both).
void SetUpAccessibility(TfrmTelnetDemo& form);
