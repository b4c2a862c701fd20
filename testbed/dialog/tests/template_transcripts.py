"""The protocol lines the module sends for each dialog template, from HELLO up
to SHOW, with the texts filled the way the dialogs fill them. Used by the
presenter test and, when the gallery program is not built, by the screenshot
script."""

# Window and control styles of the templates.
DIALOG = 0x90C802C0          # popup, caption, system menu, modal frame, set font, set foreground
DIALOG_CENTRED = DIALOG | 0x800
FRAME = 0x50000007           # group box without text
LABEL = 0x50020000
CENTRED = 0x50020001
SUNKEN = 0x50021000
ICON = 0x50000003
PIN_EDIT = 0x508120A0        # border, tab stop, password, number, auto scroll
OK = 0x50010001              # default push button
CANCEL = 0x50010000
CHECK = 0x50010003           # auto check box


def _quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\t", "\\t") + '"'


def _control(cid, cls, style, rect, text=""):
    x, y, cx, cy = rect
    return f"CONTROL {cid} {cls} 0x{style:x} {x} {y} {cx} {cy} {_quote(text)}"


def _dialog(number, cx, cy, caption, style=DIALOG):
    return ["HELLO 1", f'DIALOG {number} {cx} {cy} 0x{style:x} {_quote(caption)} "MS Sans Serif" 8']


def _notice_fields(value_x, frame_height):
    return [
        _control(-1, "BUTTON", FRAME, (9, 6, 180, frame_height)),
        _control(-1, "STATIC", LABEL, (18, 18, 60, 8), "Terminal:"),
        _control(-1, "STATIC", LABEL, (18, 31, 60, 8), "Karte:"),
        _control(-1, "STATIC", LABEL, (18, 44, 60, 8), "Kartennummer:"),
        _control(1000, "STATIC", SUNKEN, (value_x, 18, 97, 9), "Tesmar PINPad 0"),
        _control(1001, "STATIC", SUNKEN, (value_x, 31, 97, 9), "Signaturkarte"),
        _control(1002, "STATIC", SUNKEN, (value_x, 44, 97, 9), "0123456789"),
    ]


def transcript(number, logo, warning):
    """Lines for template `number`; `logo` and `warning` are icon files."""
    if number == 104:
        lines = _dialog(104, 202, 111, "PIN-Verifikation", DIALOG_CENTRED) + _notice_fields(81, 57) + [
            _control(1012, "STATIC", CENTRED, (9, 69, 150, 42),
                     "Bitte geben Sie Ihre\nPIN am PINPad des\nSmartcard Terminals ein."),
            _control(-1, "STATIC", ICON, (165, 72, 21, 20), "#111"),
            "SETTEXT 1012 " + _quote("Bitte geben Sie Ihre 6stellige\nSignatur-PIN am PINPad des\n"
                                     "Smartcard Terminals ein."),
        ]
    elif number == 105:
        lines = _dialog(105, 187, 51, "Eingabeaufforderung", DIALOG_CENTRED) + [
            _control(1012, "STATIC", CENTRED, (3, 9, 145, 36),
                     "Bitte ändern Sie Ihre\nPIN am PINPad des\nSmartcard Terminals."),
            _control(-1, "STATIC", ICON, (159, 15, 21, 20), "#111"),
            "SETTEXT 1012 " + _quote("Bitte ändern Sie Ihre Signatur-PIN\nam PINPad des Smartcard Terminals\n"
                                     "auf einen 6stelligen Wert."),
        ]
    elif number == 106:
        lines = _dialog(106, 210, 90, "PIN-Verifikation") + [
            _control(-1, "BUTTON", FRAME, (9, 6, 194, 51)),
            _control(1012, "STATIC", CENTRED, (25, 25, 113, 20), "Bitte geben Sie Ihre PIN ein:"),
            _control(1010, "EDIT", PIN_EDIT, (149, 29, 38, 12)),
            _control(1, "BUTTON", OK, (7, 65, 50, 14), "&Ok"),
            _control(2, "BUTTON", CANCEL, (76, 65, 50, 14), "&Abbruch"),
            _control(-1, "STATIC", ICON, (182, 63, 21, 20), "#111"),
            "SETTEXT 1012 " + _quote("Bitte geben Sie Ihre 4-8stellige\nSignatur-PIN ein."),
            "LIMIT 1010 8",
            "FOCUS 1010",
        ]
    elif number == 107:
        lines = _dialog(107, 169, 119, "PIN-Änderung") + [
            _control(-1, "BUTTON", FRAME, (9, 6, 153, 28)),
            _control(-1, "STATIC", LABEL, (17, 18, 60, 8), "alte PIN:"),
            _control(1011, "EDIT", PIN_EDIT, (89, 15, 51, 12)),
            _control(-1, "BUTTON", FRAME, (9, 33, 153, 50)),
            _control(-1, "STATIC", LABEL, (17, 46, 60, 8), "neue PIN:"),
            _control(1003, "EDIT", PIN_EDIT, (89, 42, 51, 12)),
            _control(-1, "STATIC", LABEL, (17, 66, 70, 8), "Bestätigen der PIN:"),
            _control(1004, "EDIT", PIN_EDIT, (89, 63, 49, 12)),
            _control(1, "BUTTON", OK, (9, 93, 50, 14), "&Ok"),
            _control(2, "BUTTON", CANCEL, (66, 93, 50, 14), "&Abbruch"),
            _control(-1, "STATIC", ICON, (129, 90, 21, 20), "#111"),
            "SETTEXT 0 " + _quote("Bitte ändern Sie Ihre 6stellige PIN"),
            "LIMIT 1011 6", "LIMIT 1003 8", "LIMIT 1004 8", "FOCUS 1011",
        ]
    elif number == 108:
        lines = _dialog(108, 181, 65, "Entsperren einer PIN") + [
            _control(-1, "BUTTON", FRAME, (9, 6, 160, 27)),
            _control(-1, "STATIC", LABEL, (18, 18, 35, 8), "PUK:"),
            _control(1002, "EDIT", PIN_EDIT, (57, 15, 99, 12)),
            _control(1, "BUTTON", OK, (9, 42, 50, 14), "&Ok"),
            _control(2, "BUTTON", CANCEL, (78, 42, 50, 14), "&Abbruch"),
            _control(-1, "STATIC", ICON, (147, 39, 21, 20), "#111"),
            "LIMIT 1002 16", "FOCUS 1002",
        ]
    elif number == 109:
        lines = _dialog(109, 217, 113, "Entsperren einer PIN") + [
            _control(-1, "BUTTON", FRAME, (9, 6, 195, 48)),
            _control(-1, "STATIC", LABEL, (18, 18, 70, 8), "PIN:"),
            _control(1003, "EDIT", PIN_EDIT, (93, 15, 99, 12)),
            _control(-1, "STATIC", LABEL, (18, 36, 70, 8), "Bestätigen der PIN:"),
            _control(1004, "EDIT", PIN_EDIT, (93, 33, 99, 12)),
            _control(-1, "BUTTON", FRAME, (9, 54, 195, 27)),
            _control(-1, "STATIC", LABEL, (18, 66, 70, 8), "PUK:"),
            _control(1002, "EDIT", PIN_EDIT, (93, 63, 99, 12)),
            _control(1, "BUTTON", OK, (9, 90, 50, 14), "&Ok"),
            _control(2, "BUTTON", CANCEL, (96, 90, 50, 14), "&Abbruch"),
            _control(-1, "STATIC", ICON, (183, 84, 21, 20), "#111"),
            "LIMIT 1003 8", "LIMIT 1004 8", "LIMIT 1002 16", "FOCUS 1003",
        ]
    elif number == 111:
        lines = _dialog(111, 202, 129, "PIN-Verifikation", DIALOG_CENTRED) + _notice_fields(78, 76) + [
            _control(-1, "STATIC", LABEL, (18, 64, 55, 8), "PIN:"),
            _control(1010, "STATIC", SUNKEN, (78, 64, 97, 9)),
            _control(1012, "STATIC", CENTRED, (12, 90, 150, 36),
                     "Bitte geben Sie Ihre\nPIN am PINPad des\nSmartcard Terminals ein."),
            _control(-1, "STATIC", ICON, (168, 93, 21, 20), "#111"),
            "SETTEXT 1012 " + _quote("Bitte geben Sie Ihre 4-8stellige\nSignatur-PIN am PINPad des\n"
                                     "Smartcard Terminals ein und\nschließen Sie die Eingabe mit OK ab."),
            "SETTEXT 1010 " + _quote("****"),
        ]
    elif number == 112:
        lines = _dialog(112, 196, 97, "Eingabeaufforderung", DIALOG_CENTRED) + [
            _control(-1, "BUTTON", FRAME, (9, 6, 180, 38)),
            _control(1013, "STATIC", LABEL, (18, 22, 93, 12), "Alte PIN:"),
            _control(1010, "STATIC", SUNKEN, (117, 21, 58, 9)),
            _control(1012, "STATIC", CENTRED, (12, 54, 145, 36),
                     "Bitte ändern Sie Ihre\nPIN am PINPad des\nSmartcard Terminals."),
            _control(-1, "STATIC", ICON, (168, 57, 21, 20), "#111"),
            "SETTEXT 1012 " + _quote("Bitte ändern Sie Ihre Signatur-PIN\nam PINPad des Smartcard Terminals\n"
                                     "auf einen 6stelligen Wert."),
            "SETTEXT 1013 " + _quote("Neue PIN wiederholen:"),
            "SETTEXT 1010 " + _quote("******"),
        ]
    elif number == 113:
        lines = _dialog(113, 250, 90, "", DIALOG_CENTRED) + [
            _control(-1, "STATIC", ICON, (12, 10, 21, 20), "#118"),
            _control(1012, "STATIC", CENTRED, (42, 14, 198, 20)),
            _control(1016, "BUTTON", CHECK, (60, 44, 156, 10), "Meldung zukünftig nicht mehr anzeigen"),
            _control(1, "BUTTON", OK, (102, 66, 50, 14), "&Ok"),
            "SETTEXT 0 " + _quote("Warnung !"),
            "SETTEXT 1012 " + _quote("Es konnte kein geeignetes Smartcard Terminal gefunden werden."),
        ]
        return lines + [f"ICON -1 {_quote(warning)}", f"ICON 0 {_quote(logo)}", "SHOW center"]
    else:
        raise ValueError(f"no template {number}")
    return lines + [f"ICON -1 {_quote(logo)}", f"ICON 0 {_quote(logo)}", "SHOW center"]


TEMPLATES = (104, 105, 106, 107, 108, 109, 111, 112, 113)
