"""The protocol lines the module sends for each of its dialog templates, taken
from the module itself: tesmar-dialog-gallery runs every dialog through the
module's window toolkit with its texts filled as the dialogs fill them, under
a dialog script that only records. Used by the presenter test and by the
screenshot script, so that neither keeps a copy of the templates."""

import os
import subprocess
import tempfile

# Module lines after SHOW that still belong to the window's first state.
_UPDATES = ("SETTEXT ", "FOCUS ", "LIMIT ", "SETCHECK ", "ENABLE ")


def _split(record):
    """{template: lines} from a record: HELLO up to SHOW and the updates right after it."""
    transcripts = {}
    lines = record.splitlines()
    for start, line in enumerate(lines):
        if not line.startswith("DIALOG "):
            continue
        number = int(line.split()[1])
        end = start + 1
        while end < len(lines) and not lines[end].startswith("SHOW "):
            end += 1
        end += 1
        while end < len(lines) and lines[end].startswith(_UPDATES):
            end += 1
        transcripts[number] = lines[start - 1:end]
    return transcripts


def module_transcripts(gallery):
    """Runs the gallery once; returns {template: lines} in the module's template order.
    Icons come from the folder of the gallery (as the module finds its own beside it,
    and InstallDir points there)."""
    folder = os.path.dirname(os.path.abspath(gallery)) + os.sep
    with tempfile.TemporaryDirectory() as scratch:
        script = os.path.join(scratch, "script")
        with open(script, "w") as f:
            f.write("dialog *\n" * 64)  # no actions: notices stay, modal dialogs end as cancelled
        machine = os.path.join(scratch, "machine.reg")
        with open(machine, "w", encoding="utf-8") as f:
            f.write("Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kolmara GmbH\\Tesmar Client]\n"
                    f'"InstallDir"="{folder}"\n')
        record = os.path.join(scratch, "record")
        env = {"PATH": "/usr/bin:/bin", "TESMAR_DIALOG_SCRIPT": script, "TESMAR_DIALOG_RECORD": record,
               "TESMAR_MACHINE_HIVE": machine, "TESMAR_USER_HIVE": os.path.join(scratch, "user.reg")}
        result = subprocess.run([gallery, "--hold-ms", "0"], env=env, capture_output=True, text=True, timeout=120)
        if not os.path.exists(record):
            raise RuntimeError(f"{gallery} recorded nothing: {result.stderr}")
        with open(record, encoding="utf-8") as f:
            transcripts = _split(f.read())
    if not transcripts:
        raise RuntimeError(f"{gallery} showed no dialog: {result.stderr}")
    return transcripts


def shown_at(lines, show):
    """The same lines with the SHOW line replaced by `show`."""
    return [show if line.startswith("SHOW ") else line for line in lines]


def control_text(lines, control):
    """The text the lines leave in `control` (its CONTROL line or a later SETTEXT), unquoted
    as it stands between the quotes."""
    text = None
    for line in lines:
        words = line.split(" ", 2)
        if words[0] == "CONTROL" and words[1] == str(control):
            text = line[line.index('"'):]
        elif words[0] == "SETTEXT" and words[1] == str(control):
            text = words[2]
    return None if text is None else text[1:-1]


def icon_line(lines, control):
    """The ICON line of `control`, or None."""
    return next((line for line in lines if line.startswith(f"ICON {control} ")), None)
