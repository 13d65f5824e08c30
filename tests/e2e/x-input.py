"""Sends real X input (through the XTEST extension) so it reaches the program the way a user's does.

Usage: x-input.py ACTION...   where ACTION is one of
  move:X,Y          pointer to screen position X,Y (or "centre")
  wheel:up|down     one wheel notch at the pointer
  key:KEYSYM        press and release a key (e.g. plus, minus, equal, 0, KP_Add)
  down:KEYSYM / up:KEYSYM
  sleep:MS
Exit status 2 when the display or XTEST cannot be used.
"""
import ctypes
import ctypes.util
import sys
import time


def load(name, fallback):
    path = ctypes.util.find_library(name) or fallback
    return ctypes.CDLL(path)


def main(actions):
    try:
        x11 = load('X11', 'libX11.so.6')
        xtst = load('Xtst', 'libXtst.so.6')
    except OSError as error:
        print(f'X libraries unavailable: {error}', file=sys.stderr)
        return 2
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

    display = x11.XOpenDisplay(None)
    if not display:
        print('cannot open the X display', file=sys.stderr)
        return 2
    screen = x11.XDefaultScreen(display)

    def keycode(name):
        code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
        if not code:
            raise SystemExit(f'no key for {name}')
        return code

    def send(action):
        kind, _, value = action.partition(':')
        if kind == 'move':
            if value == 'centre':
                x, y = x11.XDisplayWidth(display, screen) // 2, x11.XDisplayHeight(display, screen) // 2
            else:
                x, y = (int(v) for v in value.split(','))
            xtst.XTestFakeMotionEvent(display, screen, x, y, 0)
        elif kind == 'wheel':
            button = 4 if value == 'up' else 5
            xtst.XTestFakeButtonEvent(display, button, 1, 0)
            xtst.XTestFakeButtonEvent(display, button, 0, 0)
        elif kind in ('key', 'down', 'up'):
            code = keycode(value)
            if kind in ('key', 'down'):
                xtst.XTestFakeKeyEvent(display, code, 1, 0)
            if kind in ('key', 'up'):
                xtst.XTestFakeKeyEvent(display, code, 0, 0)
        elif kind == 'sleep':
            x11.XSync(display, 0)
            time.sleep(int(value) / 1000)
        else:
            raise SystemExit(f'unknown action {action}')
        x11.XSync(display, 0)

    for action in actions:
        send(action)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
