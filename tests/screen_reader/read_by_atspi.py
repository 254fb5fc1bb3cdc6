#!/usr/bin/python3
"""What a screen reader hears from KAMO, read through the desktop's
accessibility bus (AT-SPI) as a reader reads it, not through Qt's own
interfaces: the program runs on a virtual X display of its own with the
accessibility bridge on, on a demo school; a teacher signs in with keys the
bus itself synthesises. Checked: each window is announced by a name as it
becomes active; the grade list and the subjects drop-down offer only the
columns a teacher sees (no FINAL, ETADO, NRO_REGISTRO, DNI_DOCENTE,
COD_CURSO, and no D.N.I. on every subject); cell names carry no aligning
blanks.

Run inside a D-Bus session of its own: dbus-run-session -- read_by_atspi.py
KAMO KAMO_DATOS. Exit status 0 when every check holds."""

import os
import subprocess
import sys
import tempfile
import time

# The bus's modules are loaded once the display runs (main): the registry the
# bus starts on demand synthesises keys on that display.
pyatspi = None
GLib = None

WAIT = 60  # seconds a step may take on a loaded machine before the test gives up

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FALLA:", what, flush=True)


def pump_until(done, seconds=WAIT):
    """Runs the bus's event loop until done() holds or time runs out."""
    deadline = time.monotonic() + seconds
    loop = GLib.MainLoop()

    def tick():
        if done() or time.monotonic() > deadline:
            loop.quit()
            return False
        return True

    GLib.timeout_add(20, tick)
    loop.run()
    return done()


announced = []  # names of the windows that became active, in order
focused = []  # (role, name, description) of what took the focus, in order


def on_activate(event):
    announced.append(event.source.name)


def on_focus(event):
    if event.detail1:
        focused.append((event.source.getRoleName(), event.source.name, event.source.description))


def app_named(name):
    for a in pyatspi.Registry.getDesktop(0):
        if a is not None and a.name == name:
            return a
    return None


def walk(acc):
    yield acc
    for i in range(acc.childCount):
        c = acc.getChildAtIndex(i)
        if c is not None:
            yield from walk(c)


def find(root, role, name=None):
    for acc in walk(root):
        if acc.getRole() == role and (name is None or acc.name == name):
            return acc
    return None


def keys(text):
    for ch in text:  # Latin-1 characters are their own key symbols
        pyatspi.Registry.generateKeyboardEvent(ord(ch), None, pyatspi.KEY_SYM)


KEYSYMS = {"Tab": 0xFF09, "Return": 0xFF0D, "Escape": 0xFF1B, "e": ord("e")}
MODIFIER_MASKS = {"alt": 1 << 3}  # Mod1


def key(combination):
    """Presses a key, or a modifier and a key ("alt+e"), as the keyboard would."""
    *modifiers, last = combination.split("+")
    mask = sum(MODIFIER_MASKS[m] for m in modifiers)
    if mask:
        pyatspi.Registry.generateKeyboardEvent(mask, None, pyatspi.KEY_LOCKMODIFIERS)
    pyatspi.Registry.generateKeyboardEvent(KEYSYMS[last], None, pyatspi.KEY_SYM)
    if mask:
        pyatspi.Registry.generateKeyboardEvent(mask, None, pyatspi.KEY_UNLOCKMODIFIERS)


def table_columns(table):
    t = table.queryTable()
    return [t.getColumnHeader(c).name if t.getColumnHeader(c) else "" for c in range(t.nColumns)]


def main():
    kamo, datos = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="kamo-lector-")
    school = os.path.join(work, "escuela")
    subprocess.run([datos, "demo", school], check=True, stdout=subprocess.DEVNULL)

    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=[write_fd], stderr=subprocess.DEVNULL)
    os.close(write_fd)
    display = os.read(read_fd, 16).decode().strip()
    os.environ["DISPLAY"] = ":" + display
    subprocess.run(["dbus-update-activation-environment", "DISPLAY=:" + display], check=True)
    global pyatspi, GLib
    import pyatspi as atspi_module
    from gi.repository import GLib as glib_module
    pyatspi, GLib = atspi_module, glib_module
    env = dict(os.environ, DISPLAY=":" + display, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               XDG_CONFIG_HOME=os.path.join(work, "config"))
    env.pop("KAMO_DATOS", None)
    pyatspi.Registry.registerEventListener(on_activate, "window:activate")
    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    program = subprocess.Popen([kamo], cwd=school, env=env)
    try:
        sign_in = "KAMO: ingreso del docente"
        tracking = "KAMO: notas de Fernández de la Peña, José Ignacio"
        check(pump_until(lambda: sign_in in announced), "la ventana de ingreso no se anuncia por su nombre")
        app = app_named("kamo")
        check(app is not None, "el programa no aparece en el bus de accesibilidad")
        if app is None:
            return
        keys("25987654")
        key("Tab")
        check(pump_until(lambda: (lambda e: e is not None and e.getState().contains(pyatspi.STATE_FOCUSED))(
            find(app, pyatspi.ROLE_TEXT, "Clave (Fecha de Nacimiento):"))), "la clave no toma el foco")
        keys("02/11/1980")
        key("Return")
        check(pump_until(lambda: tracking in announced), "la ventana de notas no se anuncia por su nombre: "
              + repr(announced))
        frame = find(app, pyatspi.ROLE_DIALOG, tracking)
        check(frame is not None, "no hay ventana llamada " + tracking)
        if frame is None:
            return

        grades = find(frame, pyatspi.ROLE_TABLE, "Informe de Progreso")
        check(grades is not None, "no hay lista de notas")
        if grades is not None:
            check(table_columns(grades) == ["Nº Legajo", "ALUMNO", "Anual"],
                  "columnas de la lista de notas: " + repr(table_columns(grades)))
            t = grades.queryTable()
            first = t.getAccessibleAt(0, 0)
            check(first is not None and first.name == "4045", "el legajo de la primera fila se lee como "
                  + repr(first.name if first else None))
            check(first is not None and first.description.startswith("Acuña, Sofía, legajo 4045: nota anual"),
                  "la fila no se lee como una frase: " + repr(first.description if first else None))

        combo = find(frame, pyatspi.ROLE_COMBO_BOX)
        subjects = find(combo, pyatspi.ROLE_TABLE) if combo is not None else None
        check(subjects is not None, "no hay lista de materias")
        if subjects is not None:
            check(table_columns(subjects) == ["MATERIA", "CICLO", "CURSO", "", "ESPECIALIDAD"],
                  "columnas de la lista de materias: " + repr(table_columns(subjects)))

        # A mark outside 0-10: the refusal is an alert a reader announces.
        alerts = []
        pyatspi.Registry.registerEventListener(
            lambda e: alerts.append(e.source.name + ": " + (e.source.description or "")), "window:create")
        key("alt+e")
        check(pump_until(lambda: any(role == "text" and name == "Anual" for role, name, _ in focused)),
              "el editor de la nota no se anuncia como «Anual»: " + repr(focused))
        editor = [d for role, name, d in focused if role == "text" and name == "Anual"]
        check(bool(editor) and editor[-1].startswith("Acuña, Sofía, legajo 4045: nota anual"),
              "el editor no dice de quién es la nota: " + repr(editor))
        keys("11")
        key("Return")
        check(pump_until(lambda: find(app, pyatspi.ROLE_ALERT) is not None), "la nota fuera de rango no se anuncia")
        alert = find(app, pyatspi.ROLE_ALERT)
        if alert is not None:
            said = " ".join(a.name for a in walk(alert))
            check("las notas van de 0 a 10" in said, "el aviso no dice por qué: " + repr(said))
            check(find(alert, pyatspi.ROLE_PUSH_BUTTON, "Aceptar") is not None, "el aviso no tiene el botón Aceptar")
        key("Return")
        check(pump_until(lambda: find(app, pyatspi.ROLE_ALERT) is None), "el aviso no se cierra")
        key("Escape")

        # "Planilla": the preview is announced by its name.
        planilla = find(frame, pyatspi.ROLE_PUSH_BUTTON, "Planilla")
        check(planilla is not None, "no hay botón Planilla")
        if planilla is not None:
            planilla.queryAction().doAction(0)
            check(pump_until(lambda: any(n.startswith("Vista previa - ") for n in announced)),
                  "la vista previa no se anuncia por su nombre: " + repr(announced))

        hidden = {"FINAL", "ETADO", "NRO_REGISTRO", "DNI_DOCENTE", "COD_CURSO"}
        for acc in walk(frame):
            name = acc.name
            check(name not in hidden, "el lector llega a la columna oculta " + name)
            check("25.987.654" not in name and "25987654" not in name, "el lector lee el D.N.I. del docente: " + name)
            check(name == name.strip(), "un nombre con blancos: " + repr(name))
    finally:
        program.terminate()
        program.wait(WAIT)
        xvfb.terminate()
        xvfb.wait(WAIT)
    if failures:
        sys.exit(1)
    print("el lector de pantalla oye lo que el docente ve")


if __name__ == "__main__":
    main()
