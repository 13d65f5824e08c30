"""Drags files from a small GTK window onto a point of the screen, the way a file manager does
(XDND offering text/uri-list), with the pointer moved through XTEST as a user's hand would.

Usage: /usr/bin/python3 x-drag.py X,Y PATH...
Prints "dropped" and exits 0 when the target took the drop; 1 when it refused it or the drag
failed; 2 when the display, XTEST or GTK cannot be used.
"""
import ctypes
import ctypes.util
import sys
from pathlib import Path

SOURCE = (10, 10, 120, 80)  # the drag source window: x, y, width, height
STEPS = 30
STEP_MS = 25


def xtest():
    x11 = ctypes.CDLL(ctypes.util.find_library('X11') or 'libX11.so.6')
    xtst = ctypes.CDLL(ctypes.util.find_library('Xtst') or 'libXtst.so.6')
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    display = x11.XOpenDisplay(None)
    if not display:
        raise OSError('cannot open the X display')

    def move(x, y):
        xtst.XTestFakeMotionEvent(display, -1, int(x), int(y), 0)
        x11.XFlush(display)

    def button(pressed):
        xtst.XTestFakeButtonEvent(display, 1, 1 if pressed else 0, 0)
        x11.XFlush(display)

    return move, button


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    target_x, target_y = (int(v) for v in argv[0].split(','))
    uris = [Path(p).resolve().as_uri() for p in argv[1:]]
    try:
        import gi
        gi.require_version('Gtk', '3.0')
        from gi.repository import Gdk, GLib, Gtk
        move, button = xtest()
    except (ImportError, ValueError, OSError) as error:
        print(f'cannot drive a drag: {error}', file=sys.stderr)
        return 2

    outcome = {'code': 1}
    window = Gtk.Window(title='sorgente trascinamento')
    window.set_decorated(False)
    window.move(SOURCE[0], SOURCE[1])
    window.set_default_size(SOURCE[2], SOURCE[3])
    area = Gtk.EventBox()
    area.add(Gtk.Label(label='documenti'))
    window.add(area)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new('text/uri-list', 0, 0)],
                         Gdk.DragAction.COPY)
    area.connect('drag-data-get', lambda _w, _ctx, data, _info, _time: data.set_uris(uris))

    def finished(_widget, _context, result=None):
        if result is None:
            outcome['code'] = 0
            print('dropped', flush=True)
        else:
            print(f'drag failed: {result.value_nick}', file=sys.stderr, flush=True)
        GLib.timeout_add(200, Gtk.main_quit)

    area.connect('drag-end', lambda w, c: finished(w, c) if 'failed' not in outcome else None)
    area.connect('drag-failed', lambda w, c, r: (outcome.__setitem__('failed', True), finished(w, c, r), True)[2])
    window.show_all()

    start = (SOURCE[0] + SOURCE[2] // 2, SOURCE[1] + SOURCE[3] // 2)
    path = [(start[0] + (target_x - start[0]) * i / STEPS, start[1] + (target_y - start[1]) * i / STEPS)
            for i in range(STEPS + 1)]

    def script():
        move(*start)
        yield 150
        button(True)
        yield 150
        for x, y in path:
            move(x, y)
            yield STEP_MS
        yield 300  # the target answers the last position before the drop
        button(False)

    steps = script()

    def advance():
        try:
            GLib.timeout_add(next(steps), advance)
        except StopIteration:
            pass
        return False

    GLib.timeout_add(500, advance)
    GLib.timeout_add(15000, lambda: (print('no end of the drag', file=sys.stderr), Gtk.main_quit()))
    Gtk.main()
    return outcome['code']


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
